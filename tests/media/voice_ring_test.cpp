// The voice frame ring with packets made by stock libopus: each received
// frame is compared with what a libopus decoder fed the same packets in
// the same order produces, so "frame k was played" means exactly that.
#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/voice_ring.h"

namespace {

// Packets of a 300 Hz tone whose amplitude differs per frame.
struct packets {
  std::vector<std::vector<uint8_t>> p;
  explicit packets(int n) {
    int err = 0;
    OpusEncoder* e = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(e, OPUS_SET_BITRATE(16000));
    double phase = 0;
    for (int k = 0; k < n; k++) {
      int16_t pcm[320];
      for (int i = 0; i < 320; i++, phase += 2 * M_PI * 300 / 8000)
        pcm[i] = int16_t((3000 + 200 * (k % 40)) * std::sin(phase));
      uint8_t out[100];
      int len = opus_encode(e, pcm, 320, out, 100);
      p.emplace_back(out, out + len);
    }
    opus_encoder_destroy(e);
  }
};

// A stock decoder run over an order of frames (-1: lost).
std::vector<std::vector<int16_t>> reference(const packets& ps, const std::vector<int>& order) {
  int err = 0;
  OpusDecoder* d = opus_decoder_create(8000, 1, &err);
  std::vector<std::vector<int16_t>> out;
  for (int k : order) {
    std::vector<int16_t> pcm(320);
    int n = k < 0 ? opus_decode(d, nullptr, 0, pcm.data(), 320, 0)
                  : opus_decode(d, ps.p[size_t(k)].data(), opus_int32(ps.p[size_t(k)].size()),
                                pcm.data(), 320, 0);
    EXPECT_EQ(n, 320);
    out.push_back(pcm);
  }
  opus_decoder_destroy(d);
  return out;
}

struct ring_fixture : ::testing::Test {
  std::unique_ptr<voice_stream_state> s = std::make_unique<voice_stream_state>();
  packets ps{200};
  uint8_t frame[VOICE_FRAME_BYTES];
  ~ring_fixture() override { close_voice_stream(*s); }
  void queue(uint32_t seq, int k = -1) {
    const auto& p = ps.p[size_t(k < 0 ? seq : uint32_t(k))];
    queue_voice_packet(*s, seq, p);
  }
  bool read(uint32_t& cursor) { return read_voice_jitter_frame(*s, cursor, frame); }
  bool frame_is(const std::vector<int16_t>& pcm) const {
    return std::memcmp(frame, pcm.data(), 640) == 0;
  }
  bool frame_is_zero() const {
    for (uint8_t b : frame)
      if (b) return false;
    return true;
  }
};

TEST_F(ring_fixture, InOrderThenSilenceWithTheCursorStaying) {
  for (uint32_t k = 0; k < 3; k++) queue(k);
  auto ref = reference(ps, {0, 1, 2});
  uint32_t c = 0;
  for (int k = 0; k < 3; k++) {
    ASSERT_TRUE(read(c));
    EXPECT_TRUE(frame_is(ref[size_t(k)])) << k;
  }
  EXPECT_FALSE(read(c));
  EXPECT_TRUE(frame_is_zero());
  EXPECT_EQ(c, 3u);
  EXPECT_FALSE(read(c));
  EXPECT_EQ(c, 3u);
}

TEST_F(ring_fixture, ALostFrameIsConcealedAndSilent) {
  queue(0);
  queue(2);
  auto ref = reference(ps, {0, -1, 2});
  uint32_t c = 0;
  ASSERT_TRUE(read(c));
  EXPECT_TRUE(frame_is(ref[0]));
  EXPECT_FALSE(read(c));
  EXPECT_TRUE(frame_is_zero());
  // Frame 2 decodes after the concealment, as the stock decoder's does.
  ASSERT_TRUE(read(c));
  EXPECT_TRUE(frame_is(ref[2]));
}

TEST_F(ring_fixture, AReorderedPacketBeforeAnyReaderPlaysNormally) {
  queue(0);
  queue(2);
  queue(1);
  auto ref = reference(ps, {0, 1, 2});
  uint32_t c = 0;
  for (int k = 0; k < 3; k++) {
    ASSERT_TRUE(read(c)) << k;
    EXPECT_TRUE(frame_is(ref[size_t(k)])) << k;
  }
}

TEST_F(ring_fixture, APacketAfterItsConcealmentIsKeptButNotDecoded) {
  queue(0);
  queue(2);
  uint32_t a = 0;
  read(a);
  EXPECT_FALSE(read(a));  // frame 1 concealed
  queue(1);               // arrives now
  auto ref = reference(ps, {0, -1, 2});
  uint32_t b = 1;  // a second reader that reaches frame 1 afterwards
  ASSERT_TRUE(read(b));
  EXPECT_TRUE(frame_is(ref[1]));  // the concealment audio left in the slot
  ASSERT_TRUE(read(a));
  EXPECT_TRUE(frame_is(ref[2]));
}

TEST_F(ring_fixture, DuplicatesChangeNothing) {
  queue(0);
  queue(1);
  auto before = std::make_unique<voice_stream_state>(*s);
  queue(1, 7);  // same number, other bytes
  queue(0, 9);
  EXPECT_EQ(std::memcmp(before.get(), s.get(), sizeof *s), 0);
  auto ref = reference(ps, {0, 1});
  uint32_t c = 0;
  ASSERT_TRUE(read(c));
  ASSERT_TRUE(read(c));
  EXPECT_TRUE(frame_is(ref[1]));
  queue(1, 7);
  EXPECT_EQ(s->next_seq, 2u);
  EXPECT_EQ(s->decoded_seq, 2u);
}

TEST_F(ring_fixture, TwentyFivePacketsKeepTheLastTwentyDecodedInOrder) {
  for (uint32_t k = 0; k < 25; k++) queue(k);
  EXPECT_EQ(s->oldest_seq, 5u);
  EXPECT_EQ(s->next_seq, 25u);
  EXPECT_EQ(s->decoded_seq, 5u);  // 0 .. 4 decoded as they left
  std::vector<int> order;
  for (int k = 0; k < 25; k++) order.push_back(k);
  auto ref = reference(ps, order);
  uint32_t c = 0;
  ASSERT_TRUE(read(c));
  EXPECT_EQ(c, 6u);  // jumped to 5
  EXPECT_TRUE(frame_is(ref[5]));
  // A late packet below the window is ignored.
  queue(3);
  EXPECT_EQ(s->oldest_seq, 5u);
}

TEST_F(ring_fixture, TwoReadersGetEveryFrameOnceAndEachFrameIsDecodedOnce) {
  for (uint32_t k = 0; k < 6; k++) queue(k);
  auto ref = reference(ps, {0, 1, 2, 3, 4, 5});
  uint32_t a = 0, b = 0;
  for (int k = 0; k < 6; k++) {
    ASSERT_TRUE(read(a));
    EXPECT_TRUE(frame_is(ref[size_t(k)]));
    EXPECT_EQ(s->decoded_seq, uint32_t(k + 1));
    ASSERT_TRUE(read(b));
    // Decoding twice would have moved the decoder on: the frame would differ.
    EXPECT_TRUE(frame_is(ref[size_t(k)]));
    EXPECT_EQ(s->decoded_seq, uint32_t(k + 1));
  }
  EXPECT_FALSE(read(a));
  EXPECT_FALSE(read(b));
}

TEST_F(ring_fixture, ALaggingReaderSkipsOneFrameAtEachMultipleOf64) {
  // The reader stays more than two frames behind the newest packet.
  uint32_t c = 0;
  uint32_t next = 0;
  std::vector<uint32_t> taken;
  for (; next < 10; next++) queue(next);
  while (c < 140) {
    queue(next);
    next++;
    uint32_t before = c;
    read(c);
    taken.push_back(before);
    if (c - before == 2)
      EXPECT_EQ(c % 64, 1u) << before;
    else
      EXPECT_EQ(c - before, 1u) << before;
  }
  // Skipped exactly frames 63 and 127: reaching 64 and 128 drops them.
  int skips = 0;
  for (size_t i = 1; i < taken.size(); i++) skips += taken[i] - taken[i - 1] == 2;
  EXPECT_EQ(skips, 2);
}

TEST_F(ring_fixture, AReaderThatKeepsUpNeverSkips) {
  uint32_t c = 0;
  for (uint32_t k = 0; k < 200; k++) {
    queue(k);
    ASSERT_TRUE(read(c));
    EXPECT_EQ(c, k + 1);
  }
}

TEST_F(ring_fixture, ANumberFarAheadRestartsTheWindow) {
  queue(0);
  queue(1);
  uint32_t c = 0;
  read(c);
  queue(4000000000u, 2);
  EXPECT_EQ(s->oldest_seq, 4000000000u);
  EXPECT_EQ(s->next_seq, 4000000001u);
  EXPECT_EQ(s->decoded_seq, 4000000000u);
  ASSERT_TRUE(read(c));  // the old reader jumps to the new frame
  EXPECT_EQ(c, 4000000001u);
  // The last number is refused: one past it would wrap the window.
  queue(0xFFFFFFFFu, 4);
  EXPECT_EQ(s->next_seq, 4000000001u);
  // A gap of one ring or less still steps through, with concealment.
  queue(4000000021u, 3);
  EXPECT_EQ(s->next_seq, 4000000022u);
  EXPECT_EQ(s->oldest_seq, 4000000002u);
  EXPECT_FALSE(read(c));  // 4000000002 was lost
}

TEST_F(ring_fixture, OpenAndCloseKeepTheReceivedCount) {
  s->packets_received = 7;
  ASSERT_EQ(open_voice_stream(*s), 0);
  EXPECT_TRUE(s->is_open);
  EXPECT_EQ(s->packets_received, 7u);
  voice_decoder* d = s->decoder;
  ASSERT_EQ(open_voice_stream(*s), 0);  // nothing on an open stream
  EXPECT_EQ(s->decoder, d);
  queue(0);
  close_voice_stream(*s);
  EXPECT_FALSE(s->is_open);
  EXPECT_EQ(s->next_seq, 0u);
  EXPECT_EQ(s->decoder, nullptr);
  EXPECT_EQ(s->packets_received, 7u);
  uint32_t c = 0;
  EXPECT_FALSE(read(c));
}

TEST_F(ring_fixture, APacketThatIsNotOneFrameCountsAsLost) {
  // 20 ms of audio, and bytes that do not decode.
  int err = 0;
  OpusEncoder* e = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
  int16_t pcm[160] = {1000};
  uint8_t short_packet[100];
  int n = opus_encode(e, pcm, 160, short_packet, 100);
  opus_encoder_destroy(e);
  queue_voice_packet(*s, 0, {short_packet, size_t(n)});
  const uint8_t junk[5] = {0xFF, 1, 2, 3, 4};
  queue_voice_packet(*s, 1, junk);
  queue(2);
  uint32_t c = 0;
  EXPECT_FALSE(read(c));
  EXPECT_TRUE(frame_is_zero());
  EXPECT_FALSE(read(c));
  EXPECT_TRUE(read(c));
}

}  // namespace
