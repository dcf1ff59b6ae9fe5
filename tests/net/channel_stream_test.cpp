// Channel streams: serial arithmetic, out-of-order ranges, gap records,
// acknowledgement delays, round-trip samples, windows and spill files.
#include <gtest/gtest.h>

#include <numeric>

#include "net_test_util.h"

namespace {

std::vector<uint8_t> pattern(uint32_t from, uint32_t n) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t((from + i) * 7 + ((from + i) >> 8));
  return v;
}

struct stream_fixture : ::testing::Test {
  manual_clock_scope clock{5000};
  trace_capture trace;
  std::unique_ptr<test_transport> tt = std::make_unique<test_transport>(UDP_BOTH, false);
  uint32_t slot = 0;
  void SetUp() override {
    slot = uint32_t(open_connection(*tt->t, make_ipv4_address(127, 0, 0, 1, 9)));
  }
  channel_state& cs(int ch) { return tt->slot(slot).channels[ch]; }
  connection_record& con() { return tt->slot(slot); }
  void frame(int ch, uint32_t send, uint32_t ack, const std::vector<uint8_t>& payload) {
    store_incoming_frame(*tt->t, slot, frame_header{0, send, ack, uint8_t(ch), 0}, payload);
  }
  // Places a channel's streams at base, as if that many bytes had passed.
  void start_at(int ch, uint32_t base) {
    cs(ch).read_offset = cs(ch).received_offset = cs(ch).next_record_end = base;
    cs(ch).una = cs(ch).next_send = cs(ch).ready_end = cs(ch).write_offset = base;
  }
  std::vector<uint8_t> read_all(int ch) {
    std::vector<uint8_t> out(cs(ch).received_offset.load() - cs(ch).read_offset.load());
    checked_lock g(tt->t->channels[ch].get_lock);
    EXPECT_EQ(take_incoming_bytes(*tt->t, slot, ch, out), 0);
    return out;
  }
};

TEST(SerialArithmetic, AcrossTheWrap) {
  struct row {
    uint32_t a, b;
    bool at_or_after, after;
  } rows[] = {
      {5, 5, true, false},
      {6, 5, true, true},
      {5, 6, false, false},
      {0, 0xffffffffu, true, true},
      {0xffffffffu, 0, false, false},
      {0x7fffffffu, 0, true, true},
      {0x80000000u, 0, false, true},
      {0x80000001u, 0, false, false},
      {10, 0xfffffff0u, true, true},
      {0xfffffff0u, 10, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.a) + " vs " + std::to_string(r.b));
    EXPECT_EQ(seq_at_or_after(r.a, r.b), r.at_or_after);
    EXPECT_EQ(seq_after(r.a, r.b), r.after);
  }
  EXPECT_TRUE(deadline_reached(100, 100));
  EXPECT_TRUE(deadline_reached(0xfffffff0u, 5));
  EXPECT_FALSE(deadline_reached(5, 0xfffffff0u));
  EXPECT_TRUE(deadline_reached(0, 863999999u));
  EXPECT_FALSE(deadline_reached(0, 864000000u));  // ten days back counts as the future
}

TEST(ReceivedRanges, StaySortedDisjointAndMerged) {
  using list = std::vector<received_range>;
  auto eq = [](const list& a, const list& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].start != b[i].start || a[i].length != b[i].length) return false;
    return true;
  };
  struct row {
    uint32_t received;
    list before;
    received_range add;
    list after;
    // clang-format off
  } rows[] = {
      {0, {}, {10, 5}, {{10, 5}}},
      {0, {{10, 5}}, {30, 5}, {{10, 5}, {30, 5}}},
      {0, {{30, 5}}, {10, 5}, {{10, 5}, {30, 5}}},
      {0, {{10, 5}}, {15, 5}, {{10, 10}}},               // touching above
      {0, {{10, 5}}, {5, 5}, {{5, 10}}},                 // touching below
      {0, {{10, 5}, {20, 5}}, {15, 5}, {{10, 15}}},      // fills the hole between
      {0, {{10, 5}, {20, 5}}, {5, 30}, {{5, 30}}},       // encloses both
      {0, {{10, 20}}, {12, 3}, {{10, 20}}},              // duplicate inside
      {0, {{10, 5}, {40, 5}}, {12, 10}, {{10, 12}, {40, 5}}},
      // Across the wrap: order is taken from the received offset on.
      {0xfffffff0u, {{5, 5}}, {0xfffffff8u, 4}, {{0xfffffff8u, 4}, {5, 5}}},
      {0xfffffff0u, {{0xfffffff8u, 8}}, {0, 4}, {{0xfffffff8u, 12}}},
      {0xfffffff0u, {{0xfffffffcu, 2}, {2, 2}}, {0xfffffffeu, 4}, {{0xfffffffcu, 8}}},
  };
  // clang-format on
  for (const row& r : rows) {
    list l = r.before;
    insert_received_range(l, r.received, r.add.start, r.add.length);
    EXPECT_TRUE(eq(l, r.after)) << "add " << r.add.start << "+" << r.add.length;
  }
}

TEST_F(stream_fixture, ReliableOutOfOrderFramesJoin) {
  const auto data = pattern(0, 400);
  auto piece = [&](uint32_t at, uint32_t n) {
    return std::vector<uint8_t>(data.begin() + at, data.begin() + at + n);
  };
  frame(4, 0, 0, piece(0, 100));      // 1
  frame(4, 200, 0, piece(200, 100));  // 3
  EXPECT_TRUE(cs(4).ack_pending);
  EXPECT_EQ(cs(4).ack_deadline, clock_read_tick());  // out of order: at once
  frame(4, 300, 0, piece(300, 100));                 // 4
  ASSERT_EQ(cs(4).ranges.size(), 1u);
  EXPECT_EQ(cs(4).ranges[0].start, 200u);
  EXPECT_EQ(cs(4).ranges[0].length, 200u);
  EXPECT_EQ(cs(4).received_offset.load(), 100u);
  frame(4, 100, 0, piece(100, 100));  // 2
  EXPECT_EQ(cs(4).received_offset.load(), 400u);
  EXPECT_TRUE(cs(4).ranges.empty());
  EXPECT_EQ(read_all(4), data);
}

TEST_F(stream_fixture, InOrderFrameReachingPastAStoredRange) {
  // Resent frames may be cut differently: the range the new bytes cover
  // must not stay behind and block later joins.
  const auto data = pattern(0, 600);
  auto piece = [&](uint32_t at, uint32_t n) {
    return std::vector<uint8_t>(data.begin() + at, data.begin() + at + n);
  };
  frame(3, 100, 0, piece(100, 100));
  frame(3, 400, 0, piece(400, 100));
  frame(3, 0, 0, piece(0, 250));  // covers the first range and goes beyond it
  EXPECT_EQ(cs(3).received_offset.load(), 250u);
  ASSERT_EQ(cs(3).ranges.size(), 1u);
  frame(3, 250, 0, piece(250, 150));
  EXPECT_EQ(cs(3).received_offset.load(), 500u);
  EXPECT_TRUE(cs(3).ranges.empty());
  frame(3, 0, 0, piece(0, 150));  // a duplicate: nothing changes but the ack is due at once
  EXPECT_EQ(cs(3).received_offset.load(), 500u);
  EXPECT_EQ(cs(3).ack_deadline, clock_read_tick());
  frame(3, 500, 0, piece(500, 100));
  EXPECT_EQ(read_all(3), data);
}

TEST_F(stream_fixture, StreamsAcrossTheWrap) {
  const uint32_t base = 0xffffff00u;
  start_at(6, base);
  const auto data = pattern(base, 1000);
  auto piece = [&](uint32_t at, uint32_t n) {
    return std::vector<uint8_t>(data.begin() + at, data.begin() + at + n);
  };
  frame(6, base + 500, 0, piece(500, 500));  // beyond the wrap, out of order
  frame(6, base, 0, piece(0, 200));
  frame(6, base + 200, 0, piece(200, 300));              // crosses 2^32
  EXPECT_EQ(cs(6).received_offset.load(), base + 1000);  // = 744 after the wrap
  EXPECT_EQ(read_all(6), data);
}

TEST_F(stream_fixture, GapRecordsOnLossyChannels) {
  frame(0, 0, 0, make_record(std::vector<uint8_t>(13, 1)));  // 25 bytes
  EXPECT_EQ(cs(0).received_offset.load(), 25u);
  EXPECT_FALSE(cs(0).ack_pending);  // the first frame of a lossy stream asks for nothing
  frame(0, 75, 0, make_record(std::vector<uint8_t>(3, 2)));  // 50 bytes lost before it
  EXPECT_EQ(trace.lines().back(),
            "net: con 0 : channel 0 : creating gap frame in cache (50 bytes)");
  EXPECT_EQ(cs(0).received_offset.load(), 75u + 15u);
  EXPECT_TRUE(cs(0).ack_pending);
  std::vector<uint8_t> all = read_all(0);
  ASSERT_EQ(all.size(), 90u);
  EXPECT_EQ(load_u32(&all[25]), uint32_t(-38));  // -(50 - 12)
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 75, all.end()), make_record({2, 2, 2}));
  // A hole of 12 bytes or less makes no gap and the frame is not stored.
  const int lines = int(trace.lines().size());
  frame(0, 90 + 12, 0, make_record({3}));
  EXPECT_EQ(cs(0).received_offset.load(), 90u);
  EXPECT_EQ(int(trace.lines().size()), lines);
  // A late frame (before the received offset) is not stored, only acknowledged.
  cs(0).ack_pending = 0;
  frame(0, 25, 0, make_record({4}));
  EXPECT_EQ(cs(0).received_offset.load(), 90u);
  EXPECT_TRUE(cs(0).ack_pending);
  EXPECT_EQ(cs(0).ack_deadline, clock_read_tick());
}

// Channel 5's ring is 1024 bytes, exactly its largest record. A frame that
// completes a record beside the record's start may not fit whole: the ring
// takes the part that fits and acknowledges it at once (dropping it left the
// reader waiting for bytes that could never come in); a full ring drops.
TEST_F(stream_fixture, IncomingRingTakesThePartOfAFrameThatFits) {
  frame(5, 0, 0, pattern(0, 1000));
  cs(5).ack_pending = 0;
  frame(5, 1000, 0, pattern(1000, 25));  // one byte too many
  EXPECT_EQ(cs(5).received_offset.load(), 1024u);
  EXPECT_TRUE(cs(5).ack_pending);
  EXPECT_EQ(cs(5).ack_deadline, clock_read_tick());
  EXPECT_FALSE(cs(5).spilling);
  std::vector<uint8_t> want = pattern(0, 1024);
  EXPECT_EQ(read_all(5), want);
  // Read, the ring takes the rest; full, it drops what comes.
  frame(5, 1024, 0, pattern(1024, 1024));
  EXPECT_EQ(cs(5).received_offset.load(), 2048u);
  frame(5, 2048, 0, pattern(2048, 10));
  EXPECT_EQ(cs(5).received_offset.load(), 2048u);
  EXPECT_EQ(trace.lines().back(), "net: con 0 : channel 5 : incoming queue full");
  // The outgoing ring takes a whole ring of records too, and not a byte more.
  EXPECT_EQ(put_bytes(*tt->t, slot, 5, pattern(0, 1024)), 0);
  EXPECT_EQ(put_bytes(*tt->t, slot, 5, pattern(0, 1)), -1);
}

TEST_F(stream_fixture, AcknowledgementDelays) {
  const uint32_t now = clock_read_tick();
  const uint32_t full = con().max_payload;
  frame(2, 0, 0, pattern(0, full));  // a full frame with nothing to send: at once
  EXPECT_EQ(cs(2).ack_deadline, now);
  cs(2).ack_pending = 0;
  ASSERT_EQ(put_bytes(*tt->t, slot, 2, {1, 2, 3}), 0);  // now something waits to go out
  frame(2, full, 0, pattern(full, full));
  EXPECT_EQ(cs(2).ack_deadline, now + 125);
  cs(2).ack_pending = 0;
  frame(2, 2 * full, 0, pattern(0, 10));  // shorter frame
  EXPECT_EQ(cs(2).ack_deadline, now + 250);
  manual_clock_advance_ms(100);
  frame(2, 2 * full + 10, 0, pattern(0, 10));  // the pending deadline is sooner: it stays
  EXPECT_EQ(cs(2).ack_deadline, now + 250);
  frame(2, 2 * full + 20, 0, pattern(0, full));  // 150 away: a full frame brings it nearer
  EXPECT_EQ(cs(2).ack_deadline, now + 225);
  manual_clock_advance_ms(110);
  frame(2, 3 * full + 20, 0, pattern(0, full));  // 15 away: stays
  EXPECT_EQ(cs(2).ack_deadline, now + 225);
}

// Channel 5's sender cannot put another largest record before our
// acknowledgement: once we have acknowledged anything of the channel, each
// frame is acknowledged at once. Its first bytes wait as on any channel (a
// peer whose first job ends its session hears nothing).
TEST_F(stream_fixture, ASenderWaitingOnItsRingIsAcknowledgedAtOnce) {
  const uint32_t now = clock_read_tick();
  frame(5, 0, 0, pattern(0, 10));
  EXPECT_EQ(cs(5).ack_deadline, now + 250);
  std::vector<uint8_t> out(16 + 10);
  EXPECT_EQ(encode_channel_frame(*tt->t, slot, 5, {}, out.data()), 16);  // the ack leaves
  EXPECT_EQ(cs(5).ack_sent, 10u);
  cs(5).ack_pending = 0;
  frame(5, 10, 0, pattern(10, 10));
  EXPECT_EQ(cs(5).ack_deadline, now);
  // A channel with room for many records keeps its delays.
  frame(3, 0, 0, pattern(0, 10));
  ASSERT_EQ(encode_channel_frame(*tt->t, slot, 3, {}, out.data()), 16);
  frame(3, 10, 0, pattern(10, 10));
  EXPECT_EQ(cs(3).ack_deadline, now + 250);
}

TEST_F(stream_fixture, AcknowledgementsMoveUnaAndSampleTheRoundTrip) {
  ASSERT_EQ(put_bytes(*tt->t, slot, 3, pattern(0, 1000)), 0);
  channel_state& c3 = cs(3);
  c3.next_send = 532;
  c3.timing_stamp = uint64_t(clock_read_stamp());
  c3.timed_offset = 532;
  frame(3, 0, 2000, {});  // beyond the released data: ignored
  EXPECT_EQ(c3.una.load(), 0u);
  manual_clock_advance_ms(82);  // 820,000 units = 100 samples of 0.8192 ms
  frame(3, 0, 532, {});
  EXPECT_EQ(c3.una.load(), 532u);
  EXPECT_EQ(c3.timing_stamp, 0u);
  EXPECT_EQ(con().srtt, (7 * 1000u + 100) / 8);
  EXPECT_EQ(con().deviation, (0 + (con().srtt - 100)) / 4);
  EXPECT_TRUE(con().peer_acknowledged);
  frame(3, 0, 532, {});  // not beyond una: nothing
  EXPECT_EQ(c3.una.load(), 532u);
  // An ack beyond next send moves next send along (the peer has it).
  frame(3, 0, 900, {});
  EXPECT_EQ(c3.next_send.load(), 900u);
  // A sample above 1000 units changes nothing but ends the measurement.
  const uint32_t srtt = con().srtt;
  c3.timing_stamp = uint64_t(clock_read_stamp());
  c3.timed_offset = 950;
  c3.next_send = 1000;
  manual_clock_advance_ms(900);
  frame(3, 0, 1000, {});
  EXPECT_EQ(con().srtt, srtt);
  EXPECT_EQ(c3.timing_stamp, 0u);
}

// Ack-only frames that acknowledge nothing new while data is in flight tell
// of a frame lost: the second one has the frame at una sent again (and only
// it: the peer keeps what came beyond the hole), lowers the window to half
// the flight but not under the minimum, and leaves the round-trip estimate;
// every acknowledgement short of the flight's end then points at the next
// hole. Once per flight, only on reliable channels, and frames with data
// never count.
TEST_F(stream_fixture, DuplicateAcksMendTheHoleAtUnaOncePerFlight) {
  ASSERT_EQ(put_bytes(*tt->t, slot, 3, pattern(0, 4000)), 0);
  ASSERT_EQ(put_bytes(*tt->t, slot, 2, pattern(0, 4000)), 0);
  channel_state& c3 = cs(3);
  con().window = 200000;
  c3.next_send = 2128;
  frame(3, 0, 532, {});
  ASSERT_EQ(c3.una.load(), 532u);
  EXPECT_FALSE(c3.resend_due);
  const uint32_t srtt = con().srtt;
  frame(3, 0, 532, {});
  frame(2, 0, 0, pattern(0, 10));  // data of the peer's own: no duplicate
  store_incoming_frame(*tt->t, slot, frame_header{0, 0, 532, 3, 0}, pattern(0, 10));
  EXPECT_FALSE(c3.resend_due);
  EXPECT_EQ(trace.count("net warning: con 0 : channel 3 : retransmitting frames una=532"), 0);
  frame(3, 10, 532, {});
  EXPECT_TRUE(c3.resend_due);
  EXPECT_EQ(c3.next_send.load(), 2128u);  // nothing else goes again
  EXPECT_EQ(con().window, con().min_window);
  EXPECT_EQ(con().slow_start_threshold, con().min_window);
  EXPECT_EQ(con().srtt, srtt);
  EXPECT_EQ(trace.count("net warning: con 0 : channel 3 : retransmitting frames una=532"), 1);
  // The flight draws more duplicates: they start no other.
  c3.resend_due = 0;
  for (int i = 0; i < 4; ++i) frame(3, 10, 532, {});
  EXPECT_FALSE(c3.resend_due);
  // The hole is filled and the peer's stored bytes carry the ack on to
  // the next hole: that frame goes again at once.
  frame(3, 10, 1596, {});
  ASSERT_EQ(c3.una.load(), 1596u);
  EXPECT_TRUE(c3.resend_due);
  c3.resend_due = 0;
  // Once una has reached the flight's end, the next loss counts again; a
  // flight of two frames draws one duplicate, and one is enough.
  frame(3, 10, 2128, {});
  ASSERT_EQ(c3.una.load(), 2128u);
  EXPECT_FALSE(c3.resend_due);
  EXPECT_FALSE(c3.resending);
  c3.next_send = 3000;
  frame(3, 10, 2128, {});
  EXPECT_TRUE(c3.resend_due);
  EXPECT_EQ(c3.next_send.load(), 3000u);
  EXPECT_EQ(trace.count("net warning: con 0 : channel 3 : retransmitting frames una=2128"), 1);
  // Nothing in flight, or a lossy channel: nothing to resend.
  frame(3, 10, 3000, {});
  c3.resend_due = 0;
  frame(3, 10, 3000, {});
  frame(3, 10, 3000, {});
  EXPECT_FALSE(c3.resend_due);
  ASSERT_EQ(put_bytes(*tt->t, slot, 1, pattern(0, 400)), 0);
  cs(1).next_send = 400;
  for (int i = 0; i < 4; ++i) frame(1, 0, 0, {});
  EXPECT_EQ(cs(1).next_send.load(), 400u);
  EXPECT_FALSE(cs(1).resend_due);
}

// While a hole is mended, duplicates that go on coming twice the round trip
// after the frame at una went again tell that the resend was lost too: it
// goes again without waiting for a probe. Duplicates soon after it do not.
TEST_F(stream_fixture, DuplicatesLongAfterAResendSendItAgain) {
  ASSERT_EQ(put_bytes(*tt->t, slot, 3, pattern(0, 20 * 532)), 0);
  channel_state& c3 = cs(3);
  connection_record& c = con();
  c.fine_sampled = 1;
  c.rtt_floor_us = c.last_rtt_us = 100;
  c3.next_send = 16 * 532;
  c3.resending = 1;
  c3.resent_up_to = 16 * 532;
  c3.resent_stamp = uint64_t(clock_read_stamp());
  c3.duplicates_since_resend = 0;
  for (int i = 0; i < 4; ++i) frame(3, 0, 0, {});
  EXPECT_FALSE(c3.resend_due);
  manual_clock_advance_ms(1);  // well past twice 100 us and the slack
  frame(3, 0, 0, {});
  EXPECT_TRUE(c3.resend_due);
  EXPECT_EQ(trace.count("retransmitting"), 0);  // the same loss, still being mended
}

// At the tail of the data no later frame will draw a second duplicate: one
// has the frame at una sent again; with more data to come it takes two.
TEST_F(stream_fixture, AtTheTailOneDuplicateResends) {
  for (bool tail : {true, false}) {
    SCOPED_TRACE(tail);
    start_at(3, tail ? 0 : 100000);
    const uint32_t base = cs(3).una.load();
    ASSERT_EQ(put_bytes(*tt->t, slot, 3, pattern(0, 8 * 532 + (tail ? 0 : 532))), 0);
    channel_state& c3 = cs(3);
    c3.next_send = base + 8 * 532;
    c3.resending = 0;
    c3.resend_due = 0;
    frame(3, 0, base, {});
    EXPECT_EQ(bool(c3.resend_due), tail);
    frame(3, 0, base, {});
    EXPECT_TRUE(c3.resend_due);
  }
}

// A loss that duplicates reveal while the round trip stands at the path's
// own halves nothing (a link that drops at random); one while the latest
// sample shows a queue halves the window as before.
TEST_F(stream_fixture, OnlyALossWithAQueueHalvesTheWindow) {
  ASSERT_EQ(put_bytes(*tt->t, slot, 3, pattern(0, 40000)), 0);
  channel_state& c3 = cs(3);
  connection_record& c = con();
  struct row {
    uint32_t floor_us, last_us;
    bool halves;
  };
  const row rows[] = {{100, 100, false},
                      {100, NET_QUEUE_FACTOR * 100 + NET_QUEUE_SLACK_US, false},
                      {100, NET_QUEUE_FACTOR * 100 + NET_QUEUE_SLACK_US + 1, true},
                      {2000, 9000, false},
                      {2000, 20000, true}};
  uint32_t una = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.last_us);
    c.fine_sampled = 1;
    c.rtt_floor_us = r.floor_us;
    c.last_rtt_us = r.last_us;
    c.window = c.slow_start_threshold = 400000;
    c3.next_send = una + 8 * 532;
    c3.resending = 0;
    c3.resend_due = 0;
    frame(3, 0, una, {});
    frame(3, 0, una, {});
    EXPECT_TRUE(c3.resend_due);
    EXPECT_EQ(c.window, r.halves ? c.min_window : 400000u);
    una += 8 * 532;
    frame(3, 0, una, {});  // the flight's end: the next row is a new flight
    ASSERT_EQ(c3.una.load(), una);
  }
}

// An acknowledgement that falls inside a frame we sent tells that the
// peer's ring took only part of it: the rest goes again at once, without
// waiting for a probe.
TEST_F(stream_fixture, AnAckInsideASentFrameSendsTheRestAgain) {
  ASSERT_EQ(put_bytes(*tt->t, slot, 5, pattern(0, 1000)), 0);
  channel_state& c5 = cs(5);
  c5.recent_frames[0] = {0, 532};
  c5.recent_frames[1] = {532, 1000};
  c5.next_send = 1000;
  frame(5, 0, 532, {});  // a frame's end: nothing to mend
  EXPECT_FALSE(c5.resend_due);
  frame(5, 0, 700, {});
  EXPECT_EQ(c5.una.load(), 700u);
  EXPECT_TRUE(c5.resend_due);
}

// The estimate a time-out doubled is no measurement: the next sample starts
// it afresh (blended, the doubling would stay on as deviation and every
// later time-out would wait four times it); the samples after it blend.
TEST_F(stream_fixture, FirstSampleAfterATimeOutRestartsTheEstimate) {
  ASSERT_EQ(put_bytes(*tt->t, slot, 3, pattern(0, 1000)), 0);
  channel_state& c3 = cs(3);
  con().srtt = 800;
  con().deviation = 300;
  con().srtt_doubled = 1;
  c3.next_send = 532;
  c3.timing_stamp = uint64_t(clock_read_stamp());
  c3.timed_offset = 532;
  manual_clock_advance_ms(82);  // a sample of 100 units
  frame(3, 0, 532, {});
  EXPECT_EQ(con().srtt, 100u);
  EXPECT_EQ(con().deviation, 50u);
  EXPECT_FALSE(con().srtt_doubled);
  c3.next_send = 1000;
  c3.timing_stamp = uint64_t(clock_read_stamp());
  c3.timed_offset = 1000;
  manual_clock_advance_ms(164);  // 200 units
  frame(3, 0, 1000, {});
  EXPECT_EQ(con().srtt, (7 * 100u + 200) / 8);
  EXPECT_EQ(con().deviation, (3 * 50u + (200 - con().srtt)) / 4);
}

// Samples of zero (a fast link in units of 0.82 ms) leave the estimate at
// its floor, not at zero, where doubling on time-outs could not lift it.
TEST_F(stream_fixture, RoundTripEstimateStopsAtItsFloor) {
  ASSERT_EQ(put_bytes(*tt->t, slot, 3, pattern(0, 4000)), 0);
  channel_state& c3 = cs(3);
  for (uint32_t k = 1; k <= 40; ++k) {
    c3.next_send = 100 * k;
    c3.timing_stamp = uint64_t(clock_read_stamp());
    c3.timed_offset = 100 * k;
    frame(3, 0, 100 * k, {});
    ASSERT_EQ(c3.una.load(), 100 * k);
  }
  EXPECT_EQ(con().srtt, NET_SRTT_FLOOR_MS);
  // Samples under the floor are no deviation from it: the time-outs and
  // probes of a fast link stay at their shortest.
  EXPECT_EQ(con().deviation, 0u);
  EXPECT_EQ(c3.retransmit_backoff, 0u);
}

// Probes follow the shortest recent round trip, not the blended estimate:
// a sample that waited for a delayed ack (or for a hole before it) would
// put the probe after the time-out. A path that became slower raises the
// floor once a whole window of samples has gone by without a short one.
TEST_F(stream_fixture, ProbesFollowTheShortestRecentRoundTrip) {
  ASSERT_EQ(put_bytes(*tt->t, slot, 3, pattern(0, 20000)), 0);
  channel_state& c3 = cs(3);
  uint32_t offset = 0;
  auto sample = [&](uint32_t ms) {
    offset += 100;
    c3.next_send = offset;
    c3.timing_stamp = uint64_t(clock_read_stamp());
    c3.timed_offset = offset;
    manual_clock_advance_ms(ms);
    frame(3, 0, offset, {});
    ASSERT_EQ(c3.una.load(), offset);
  };
  sample(1);
  EXPECT_EQ(probe_time_out(con(), c3), 3u);  // twice 1 ms, and 1 ms
  for (uint32_t ms : {250u, 300u, 125u, 1u, 250u}) sample(ms);
  EXPECT_EQ(probe_time_out(con(), c3), 3u);
  // Timed by the blended estimate and its deviations, as they were, the
  // probe would wait 200 ms and more.
  EXPECT_GT(2ull * con().fine_rtt_us + 4ull * con().fine_deviation_us, 200000u);
  for (uint32_t i = 0; i < 2 * NET_RTT_FLOOR_SAMPLES; ++i) sample(5);
  EXPECT_EQ(probe_time_out(con(), c3), 11u);
  // A probe that draws nothing waits twice as long as the one before.
  c3.probes = 2;
  EXPECT_EQ(probe_time_out(con(), c3), 44u);
}

TEST_F(stream_fixture, WindowGrowsInSlowStartThenAvoidance) {
  ASSERT_EQ(put_bytes(*tt->t, slot, 6, pattern(0, 500000)), 0);
  connection_record& c = con();
  cs(6).next_send = 500000;
  c.bytes_in_flight = 10;  // the window did not limit: no growth
  frame(6, 0, 1000, {});
  EXPECT_EQ(c.window, 53200u);
  c.bytes_in_flight = c.window;
  frame(6, 0, 2000, {});
  EXPECT_EQ(c.window, 54200u);
  c.slow_start_threshold = 54200;
  c.bytes_in_flight = c.window;
  frame(6, 0, 2000 + 4 * 54200 - 1, {});
  EXPECT_EQ(c.window, 54200u);
  EXPECT_EQ(c.avoidance_accumulator, 4 * 54200u - 1);
  frame(6, 0, 2000 + 4 * 54200 + 9, {});
  EXPECT_EQ(c.window, 54200u + c.max_payload);
  EXPECT_EQ(c.avoidance_accumulator, 9u);
}

TEST_F(stream_fixture, ReadyToSendWakesTheReader) {
  channel_queue& q = tt->t->channels[3];
  ASSERT_EQ(put_bytes(*tt->t, slot, 3, pattern(0, 262144 - 2000)), 0);
  cs(3).ready_to_send_wanted = 1;
  cs(3).next_send = cs(3).ready_end.load();
  EXPECT_FALSE(q.semaphore.wait(0));
  frame(3, 0, 10, {});  // room 2010: not yet a largest record (2061)
  EXPECT_FALSE(q.semaphore.wait(0));
  frame(3, 0, 100, {});
  EXPECT_TRUE(q.semaphore.wait(0));
}

TEST_F(stream_fixture, HeldReleasesWakeEachReaderOnceAtTheEnd) {
  channel_queue& q6 = tt->t->channels[6];
  channel_queue& q3 = tt->t->channels[3];
  tt->t->hold_releases = true;
  frame(6, 0, 0, pattern(0, 532));
  frame(6, 532, 0, pattern(532, 100));
  frame(3, 0, 0, pattern(0, 40));
  EXPECT_FALSE(q6.semaphore.wait(0));
  EXPECT_FALSE(q3.semaphore.wait(0));
  EXPECT_EQ(tt->t->held_releases, uint8_t(1u << 6 | 1u << 3));
  release_held_readers(*tt->t);
  EXPECT_FALSE(tt->t->hold_releases);
  EXPECT_EQ(tt->t->held_releases, 0);
  EXPECT_TRUE(q6.semaphore.wait(0));
  EXPECT_FALSE(q6.semaphore.wait(0));  // one wake for both frames
  EXPECT_TRUE(q3.semaphore.wait(0));
  EXPECT_EQ(read_all(6), pattern(0, 632));
  // Without the hold a frame wakes its reader at once.
  frame(6, 632, 0, pattern(632, 10));
  EXPECT_TRUE(q6.semaphore.wait(0));
}

TEST_F(stream_fixture, ThroughputLevelRisesOnlyForPublicPeers) {
  // This peer is loopback: acknowledgements leave the level alone.
  ASSERT_EQ(put_bytes(*tt->t, slot, 6, pattern(0, 5000000)), 0);
  cs(6).next_send = 5000000;
  frame(6, 0, 1000000, {});
  manual_clock_advance_ms(1000);
  frame(6, 0, 2000000, {});
  EXPECT_EQ(tt->t->throughput_level, 11u);
  // A public peer: 1,000,000 bytes in 1000 ms, (2 * 1000) >> 11 = 0: no rise.
  con().private_peer = 0;
  frame(6, 0, 2100000, {});
  manual_clock_advance_ms(1000);
  frame(6, 0, 3000000, {});
  EXPECT_EQ(tt->t->throughput_level, 11u);
  // 1,200,000 bytes in 1000 ms: (2 * 1200) >> 11 = 1, one level up.
  frame(6, 0, 3100000, {});
  manual_clock_advance_ms(1000);
  frame(6, 0, 4200000, {});
  EXPECT_EQ(tt->t->throughput_level, 12u);
}

struct spill_fixture : stream_fixture {
  void SetUp() override {
    tt = std::make_unique<test_transport>(UDP_BOTH, true);
    stream_fixture::SetUp();
  }
};

TEST_F(spill_fixture, OverflowMovesIntoASpillFileWithOutOfOrderBytes) {
  // Channel 5 (1024-byte ring): 600 bytes in order, 300 out of order ahead,
  // then 400 more out of order that do not fit the ring.
  const auto data = pattern(0, 2400);
  auto piece = [&](uint32_t at, uint32_t n) {
    return std::vector<uint8_t>(data.begin() + at, data.begin() + at + n);
  };
  frame(5, 0, 0, piece(0, 600));
  frame(5, 700, 0, piece(700, 300));
  EXPECT_FALSE(cs(5).spilling);
  frame(5, 1000, 0, piece(1000, 400));  // spills, carrying the range 700..1000 along
  EXPECT_TRUE(cs(5).spilling);
  EXPECT_EQ(trace.count("net: con 0 : channel 5 : incoming queue full"), 1);
  ASSERT_EQ(cs(5).ranges.size(), 1u);
  EXPECT_EQ(cs(5).ranges[0].length, 700u);
  frame(5, 600, 0, piece(600, 100));  // the hole closes: everything joins
  EXPECT_EQ(cs(5).received_offset.load(), 1400u);
  frame(5, 1400, 0, piece(1400, 400));  // beyond the ring's size, in the spill file
  EXPECT_EQ(read_all(5), piece(0, 1800));
  // The first frame after the reader has taken everything ends the spill.
  frame(5, 1800, 0, piece(1800, 600));
  EXPECT_FALSE(cs(5).spilling);
  EXPECT_EQ(cs(5).spill_fd, -1);
  EXPECT_EQ(read_all(5), piece(1800, 600));
}

TEST_F(spill_fixture, LossyChannelsNeverSpill) {
  frame(1, 0, 0, make_record(std::vector<uint8_t>(500, 1)));
  for (int i = 1; i < 10; ++i) frame(1, 512 * i, 0, make_record(std::vector<uint8_t>(500, 1)));
  EXPECT_FALSE(cs(1).spilling);
  EXPECT_LE(cs(1).received_offset.load() - cs(1).read_offset.load(), 4096u);
}

}  // namespace
