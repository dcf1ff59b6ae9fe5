// Frames: the byte layout against OpenSSL and zlib, the frame key, and the
// incoming tests driven by datagrams that Python crafts and sends.
#include <gtest/gtest.h>

#include "net_test_util.h"
#include "python_peer.h"

namespace {

const uint8_t other_key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(FrameFormat, HeaderIsOneAesBlockWithAdlerCheck) {
  const std::vector<uint8_t> payload = {'k', 'e', 'r', 'o', 'v', 'a', 0, 255};
  frame_header h{0x80001234u, 0xfffffff0u, 77, 6, 0};
  uint8_t out[FRAME_BUFFER_SIZE];
  ASSERT_EQ(encode_frame(h, payload, out), 24);
  plain_frame f = open_frame(std::vector<uint8_t>(out, out + 24));
  EXPECT_EQ(f.id, 0x80001234u);
  EXPECT_EQ(f.send, 0xfffffff0u);
  EXPECT_EQ(f.ack, 77u);
  EXPECT_EQ(f.channel, 6);
  EXPECT_TRUE(f.sum_ok);
  EXPECT_EQ(f.payload, payload);  // the payload travels as it is
  // And the other way: a frame sealed by OpenSSL and zlib decodes here.
  std::vector<uint8_t> sealed = seal_frame(5, 6, 7, 3, payload);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 24),
            seal_frame(0x80001234u, 0xfffffff0u, 77, 6, payload));
  frame_header d;
  ASSERT_TRUE(decode_frame(sealed, d));
  EXPECT_EQ(d.connection_id, 5u);
  EXPECT_EQ(d.send_offset, 6u);
  EXPECT_EQ(d.ack_offset, 7u);
  EXPECT_EQ(d.channel, 3);
  // A changed payload byte, or another key, fails the check.
  sealed.back() ^= 1;
  EXPECT_FALSE(decode_frame(sealed, d));
  EXPECT_FALSE(decode_frame(seal_frame(5, 6, 7, 3, payload, other_key), d));
  // A 16-byte ack-only frame is whole.
  EXPECT_TRUE(decode_frame(seal_frame(1, 2, 3, 0, {}), d));
  EXPECT_FALSE(decode_frame(std::vector<uint8_t>(15, 0), d));
}

TEST(FrameKey, SettingAndText) {
  uint8_t key[16];
  EXPECT_EQ(parse_frame_key("000102030405060708090a0B0c0D0e0F", key), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(key[i], i);
  EXPECT_EQ(parse_frame_key("000102030405060708090a0b0c0d0e0", key), -1);    // 31 digits
  EXPECT_EQ(parse_frame_key("000102030405060708090a0b0c0d0e0f0", key), -1);  // 33 digits
  EXPECT_EQ(parse_frame_key("000102030405060708090a0b0c0d0e0g", key), -1);
  set_frame_key(std::span<const uint8_t, 16>(other_key, 16));
  uint8_t out[16];
  EXPECT_GE(encode_frame(frame_header{1, 2, 3, 4, 0}, {}, out), 0);
  EXPECT_TRUE(open_frame(std::vector<uint8_t>(out, out + 16), other_key).sum_ok);
  set_frame_key(std::span<const uint8_t, 16>(default_frame_key, 16));
  get_frame_key(out);
  EXPECT_EQ(std::memcmp(out, default_frame_key, 16), 0);
}

struct incoming : ::testing::TestWithParam<bool> {
  manual_clock_scope clock;
  trace_capture trace;
  test_transport tt;
  bool v6() const { return GetParam(); }
  std::string host() const { return v6() ? "::1" : "127.0.0.1"; }
  std::string text() const { return v6() ? "[::1]" : "127.0.0.1"; }
  std::vector<unsigned> send(const std::vector<std::string>& specs) {
    std::string all = "[";
    for (size_t i = 0; i < specs.size(); ++i) all += (i ? "," : "") + specs[i];
    all += "]";
    std::string out = run_datagram_script(host(), tt.port(v6()), all);
    EXPECT_FALSE(out.empty());
    tt.pump(2 + int(specs.size()) / 16);
    return parse_ports(out);
  }
};

TEST_P(incoming, ChainOfTestsWithTheirTraceLines) {
  const uint8_t* key = default_frame_key;
  std::vector<unsigned> ports = send({
      "{\"raw\":\"000102030405060708090a0b0c0d0e\"}",   // 15 bytes
      frame_spec(0x80000001u, 0, 0, 2, "", other_key),  // another key
      frame_spec(0x00000001u, 0, 0, 2, "", key),        // from an answering side
      frame_spec(0x80000002u, 5, 0, 2, "", key),        // not initial
      frame_spec(0x80000003u, 0, 0, 8, "", key),        // new, channel out of range
      frame_spec(0x80000004u, 0, 0, 0, "", key),        // new, ack-only
  });
  ASSERT_EQ(ports.size(), 1u);
  const std::string from = text() + ":" + std::to_string(ports[0]);
  const std::vector<std::string> want = {
      "net warning: ignore short incoming frame from " + from,
      "net warning: ignore frame with bad checksum from " + text(),
      "net warning: ignore incoming frame of non-existant connection from " + from,
      "net warning: ignore incoming non-initial frame from " + from,
      "           session=0              incoming connection from (" + from + ")",
      "net warning: ignore incoming frame from " + text() + " because channel is out of range",
      "           session=1              incoming connection from (" + from + ")",
  };
  EXPECT_EQ(trace.lines(), want);
  net_transport& t = *tt.t;
  EXPECT_EQ(t.high_water.load(), 2u);
  EXPECT_EQ(tt.slot(0).connection_id, 3u);  // held with bit 31 clear
  EXPECT_EQ(tt.slot(1).connection_id, 4u);
  EXPECT_GT(tt.slot(1).info.length, 0u);  // the local address of the first datagram
  // Frames of a closed session are refused by slot until it is freed.
  close_connection(t, 1);
  std::string again = frame_spec(0x80000004u, 0, 0, 3, "", key);
  again.insert(again.size() - 1, ",\"port\":" + std::to_string(ports[0]));
  send({again});
  EXPECT_EQ(trace.lines().back(),
            "net warning: ignore incoming frame from disconnected session 1 channel 3");
}

TEST_P(incoming, TwentyFiveConnectionsPerAddress) {
  std::vector<std::string> specs;
  for (int i = 0; i < 26; ++i)
    specs.push_back(frame_spec(0x80000000u + i, 0, 0, 2, "", default_frame_key, i));
  std::vector<unsigned> ports = send(specs);
  ASSERT_EQ(ports.size(), 26u);
  EXPECT_EQ(tt.t->index.size(), 25u);
  EXPECT_EQ(trace.lines().back(),
            "net warning: ignore incoming frame from " + text() + " that floods our connection");
  // Another address is not counted with them.
  EXPECT_GE(open_connection(*tt.t, make_ipv4_address(10, 0, 0, 1, 1)), 0);
  EXPECT_EQ(tt.t->index.size(), 26u);
}

TEST_P(incoming, OutOfSlots) {
  for (uint32_t i = 0; i < CONNECTION_SLOTS; ++i)
    ASSERT_GE(open_connection(*tt.t, make_ipv4_address(10, 1, uint8_t(i >> 8), uint8_t(i), 9)), 0);
  send({frame_spec(0x80000009u, 0, 0, 2, "", default_frame_key)});
  EXPECT_EQ(trace.lines().back(),
            "net warning: ignore incoming frame from " + text() + " because we're out of slots");
}

TEST_P(incoming, PayloadReachesTheStream) {
  send({frame_spec(0x80000010u, 0, 0, 4, "0102030405", default_frame_key)});
  ASSERT_EQ(tt.t->high_water.load(), 1u);
  channel_state& cs = tt.slot(0).channels[4];
  EXPECT_EQ(cs.received_offset.load(), 5u);
  std::vector<uint8_t> got(5);
  ASSERT_EQ(take_incoming_bytes(*tt.t, 0, 4, got), 0);
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

INSTANTIATE_TEST_SUITE_P(Families, incoming, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

TEST(FrameSizes, FullFramesByFamily) {
  manual_clock_scope clock;
  for (bool v6 : {false, true}) {
    test_transport tt;
    raw_peer peer(v6);
    int s = open_connection(*tt.t, peer.address());
    tt.slot(s).peer_acknowledged = 1;
    ASSERT_EQ(put_bytes(*tt.t, s, 6, std::vector<uint8_t>(3000, 0x5a)), 0);
    send_frames(*tt.t);
    std::vector<size_t> sizes;
    for (const auto& d : peer.drain()) sizes.push_back(d.size());
    if (v6)
      EXPECT_EQ(sizes, (std::vector<size_t>{1232, 1232, 16 + 3000 - 2 * 1216}));
    else
      EXPECT_EQ(sizes, (std::vector<size_t>{548, 548, 548, 548, 548, 16 + 3000 - 5 * 532}));
  }
}

}  // namespace
