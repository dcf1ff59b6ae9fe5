// The sender pass on a manual clock: the token bucket, strict channel
// order with connections taking turns, keep-alive frames, retransmission
// time-outs (reliable and lossy), window decay, idle closing, the first
// frames of a new connection and a failed send.
#include <gtest/gtest.h>

#include "net_test_util.h"

namespace {

constexpr uint32_t start_tick = 3000000;

struct sender_fixture : ::testing::Test {
  manual_clock_scope clock{start_tick};
  trace_capture trace;
  test_transport tt;
  raw_peer peer{false};
  raw_peer second_peer{false};
  net_transport& t() { return *tt.t; }
  // A connection that has heard from its peer: its whole window is usable.
  uint32_t open_answered(const raw_peer& p) {
    const int s = open_connection(t(), p.address());
    EXPECT_GE(s, 0);
    connection_record& c = tt.slot(uint32_t(s));
    c.peer_acknowledged = 1;
    c.idle_deadline = start_tick + 100000000;
    return uint32_t(s);
  }
  void queue(uint32_t s, int ch, uint32_t n, uint8_t fill = 1) {
    std::vector<uint8_t> bytes(n, fill);
    ASSERT_EQ(put_bytes(t(), s, ch, bytes), 0);
  }
  // Whole records of a lossy channel: each body bytes long.
  void queue_records(uint32_t s, int ch, int count, uint32_t body) {
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(put_bytes(t(), s, ch, make_record(std::vector<uint8_t>(body, uint8_t(i)))), 0);
  }
  uint32_t sent(uint32_t s, int ch) { return tt.slot(s).channels[ch].next_send.load(); }
  // The peer's acknowledgement of channel ch up to ack, as a frame from it.
  void raw_peer_ack(uint32_t s, int ch, uint32_t ack) {
    const connection_record& c = tt.slot(s);
    peer.send_to(tt.port(false),
                 seal_frame(c.connection_id ^ 0x80000000u, 0, ack, uint8_t(ch), {}));
    for (int i = 0; i < 100 && c.channels[ch].una.load() != ack; ++i) tt.pump(1);
    ASSERT_EQ(c.channels[ch].una.load(), ack);
  }
  // As if the peer had acknowledged everything sent.
  void ack_all(uint32_t s, int ch) { tt.slot(s).channels[ch].una = sent(s, ch); }
  // Budget of b bytes at the current tick.
  void give_budget(uint32_t bytes) {
    t().budget_clock = clock_read_tick() * 1024u - ((bytes << 10) >> t().throughput_level);
  }
};

TEST_F(sender_fixture, WithoutConnectionsSleepsUntilAnEvent) {
  EXPECT_EQ(send_frames(t()), 0xffffffffu);
  run_net_cycle(t());
}

TEST_F(sender_fixture, TokenBucketRefillsAtTheLevelAndHoldsHalfAMegabyte) {
  const uint32_t s = open_answered(peer);
  tt.slot(s).window = 64u << 20;
  queue(s, 6, 4u << 20);
  // The bucket starts full: 2^19 bytes, every frame charged 532 + 44.
  const uint32_t wait = send_frames(t());
  const uint32_t frames = (1u << 19) / 576;
  EXPECT_EQ(sent(s, 6), frames * 532);
  // Not the 256 ms of a full refill: the next frame fits after 1 ms, and
  // waking then loses nothing when the wake-up comes late.
  EXPECT_EQ(wait, 1u);
  manual_clock_advance_ms(1);
  uint32_t before = sent(s, 6);
  send_frames(t());
  EXPECT_EQ(sent(s, 6) - before, 3u * 532);  // 128 left + 2048 new bytes
  // 10 ms at level 11 give 20,480 bytes, the rest is carried over.
  ack_all(s, 6);
  manual_clock_advance_ms(10);
  before = sent(s, 6);
  send_frames(t());
  EXPECT_EQ(sent(s, 6) - before, 36u * 532);  // with the 448 bytes left
  ack_all(s, 6);
  manual_clock_advance_ms(10);
  before = sent(s, 6);
  send_frames(t());
  EXPECT_EQ(sent(s, 6) - before, 35u * 532);  // 192 left + 20,480
  // A long pause refills no more than the bucket holds.
  ack_all(s, 6);
  manual_clock_advance_ms(60000);
  before = sent(s, 6);
  send_frames(t());
  EXPECT_EQ(sent(s, 6) - before, frames * 532);
  // At level 13 the same 10 ms give four times as much.
  t().throughput_level = 13;
  ack_all(s, 6);
  manual_clock_advance_ms(1000);
  send_frames(t());
  ack_all(s, 6);
  manual_clock_advance_ms(10);
  before = sent(s, 6);
  send_frames(t());
  EXPECT_EQ(sent(s, 6) - before, (81920u / 576) * 532);
}

TEST_F(sender_fixture, ChannelsInStrictOrderConnectionsTakeTurns) {
  const uint32_t a = open_answered(peer);
  const uint32_t b = open_answered(second_peer);
  queue(a, 6, 5000, 6);
  queue(b, 6, 5000, 6);
  queue(a, 3, 532, 3);
  queue_records(a, 0, 2, 100);
  // Budget for one frame of channel 0, one of channel 3 and three more.
  give_budget((44 + 224) + (44 + 532) + 3 * (44 + 532));
  send_frames(t());
  EXPECT_EQ(sent(a, 0), 224u);
  EXPECT_EQ(sent(a, 3), 532u);
  // Channel 6: a, b, a in turn.
  EXPECT_EQ(sent(a, 6), 2u * 532);
  EXPECT_EQ(sent(b, 6), 532u);
  std::vector<uint8_t> order;
  for (const auto& d : peer.drain()) order.push_back(open_frame(d).channel);
  EXPECT_EQ(order, (std::vector<uint8_t>{0, 3, 6, 6}));
  EXPECT_EQ(second_peer.drain().size(), 1u);
  // The next cycle goes on where the pass stopped: b comes first.
  give_budget(44 + 532);
  send_frames(t());
  EXPECT_EQ(sent(b, 6), 2u * 532);
  EXPECT_EQ(sent(a, 6), 2u * 532);
}

TEST_F(sender_fixture, KeepAliveIsAnAckOnlyFrameOnChannelZero) {
  const uint32_t s = open_answered(peer);
  tt.slot(s).channels[2].received_offset = 777;
  tt.slot(s).channels[0].received_offset = 55;
  send_frames(t());
  EXPECT_TRUE(peer.drain(20).empty());
  manual_clock_advance_ms(24999);
  EXPECT_EQ(send_frames(t()), 1u);
  EXPECT_TRUE(peer.drain(20).empty());
  manual_clock_advance_ms(1);
  send_frames(t());
  auto frames = peer.drain();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0].size(), 16u);
  plain_frame f = open_frame(frames[0]);
  EXPECT_TRUE(f.sum_ok);
  EXPECT_EQ(f.channel, 0);
  EXPECT_EQ(f.ack, 55u);
  EXPECT_EQ(f.send, 0u);
  EXPECT_EQ(tt.slot(s).keep_alive_deadline, clock_read_tick() + 25000);
  // A data frame carries the acknowledgement and puts the keep-alive off.
  manual_clock_advance_ms(20000);
  queue(s, 4, 10);
  send_frames(t());
  EXPECT_EQ(peer.drain().size(), 1u);
  ack_all(s, 4);
  manual_clock_advance_ms(24999);
  send_frames(t());
  EXPECT_TRUE(peer.drain(20).empty());
}

// A due acknowledgement of a channel whose data leaves in the same pass
// rides on the data frame; one whose data cannot leave goes alone after it.
TEST_F(sender_fixture, DueAcksRideOnDataLeavingInThePass) {
  const uint32_t s = open_answered(peer);
  channel_state& cs4 = tt.slot(s).channels[4];
  cs4.received_offset = 900;
  cs4.ack_pending = 1;
  cs4.ack_deadline = clock_read_tick();
  queue(s, 4, 10);
  give_budget(100000);
  send_frames(t());
  auto frames = peer.drain();
  ASSERT_EQ(frames.size(), 1u);
  plain_frame f = open_frame(frames[0]);
  EXPECT_EQ(f.channel, 4);
  EXPECT_EQ(f.ack, 900u);
  EXPECT_EQ(frames[0].size(), 16u + 10u);
  EXPECT_FALSE(cs4.ack_pending);
  // The window is full: the data waits and the ack goes alone, after the
  // data pass, in the same pass.
  tt.slot(s).window = 0;
  cs4.received_offset = 950;
  cs4.ack_pending = 1;
  cs4.ack_deadline = clock_read_tick();
  queue(s, 4, 10);
  send_frames(t());
  frames = peer.drain();
  ASSERT_EQ(frames.size(), 1u);
  f = open_frame(frames[0]);
  EXPECT_EQ(frames[0].size(), 16u);
  EXPECT_EQ(f.ack, 950u);
  EXPECT_FALSE(cs4.ack_pending);
}

// While the network thread looks for the answer of a reader it woke in this
// cycle, that channel's due ack waits for the look; in the next cycle it
// goes, alone or on the answer.
TEST_F(sender_fixture, AckOfAWokenReaderWaitsForTheLook) {
  const uint32_t s = open_answered(peer);
  channel_state& cs6 = tt.slot(s).channels[6];
  cs6.received_offset = 532;
  cs6.ack_pending = 1;
  cs6.ack_deadline = clock_read_tick();
  t().cycle = 7;
  cs6.reader_woken_cycle = 7;
  t().looks_for_answers = true;
  give_budget(100000);
  EXPECT_EQ(send_frames(t()), 0u);  // due: the thread does not sleep past it
  EXPECT_TRUE(t().acks_deferred);
  EXPECT_TRUE(peer.drain(20).empty());
  // Without the look (a busy transport, or a direct call) it goes at once.
  t().looks_for_answers = false;
  send_frames(t());
  auto frames = peer.drain();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(open_frame(frames[0]).ack, 532u);
  EXPECT_FALSE(t().acks_deferred);
  // The next cycle: the answer queued meanwhile carries the ack.
  cs6.received_offset = 1064;
  cs6.ack_pending = 1;
  cs6.ack_deadline = clock_read_tick();
  t().looks_for_answers = true;
  send_frames(t());
  EXPECT_TRUE(peer.drain(20).empty());
  t().cycle = 8;
  cs6.reader_woken_cycle = 8;  // even when this cycle woke the reader again
  queue(s, 6, 40);
  send_frames(t());
  frames = peer.drain();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size(), 16u + 40u);
  EXPECT_EQ(open_frame(frames[0]).ack, 1064u);
  EXPECT_FALSE(cs6.ack_pending);
  // An ack waits for one look only: frames that wake the reader cycle after
  // cycle still get theirs, every other cycle at the latest.
  for (uint32_t cycle = 9; cycle < 13; ++cycle) {
    cs6.received_offset = 1064 + 532 * cycle;
    cs6.ack_pending = 1;
    cs6.ack_deadline = clock_read_tick();
    t().cycle = cycle;
    cs6.reader_woken_cycle = cycle;
    send_frames(t());
    if (cycle % 2 == 1) {
      EXPECT_TRUE(peer.drain(20).empty()) << cycle;
      t().cycle = ++cycle;
      cs6.reader_woken_cycle = cycle;
      send_frames(t());
    }
    frames = peer.drain();
    ASSERT_EQ(frames.size(), 1u) << cycle;
    EXPECT_EQ(frames[0].size(), 16u);
    EXPECT_FALSE(cs6.ack_pending);
  }
}

TEST_F(sender_fixture, RetransmissionTimeOutGoesBackOnReliableChannels) {
  const uint32_t s = open_answered(peer);
  connection_record& c = tt.slot(s);
  c.srtt = 300;
  c.deviation = 10;
  c.window = 40 * 532;
  queue(s, 3, 10 * 532);
  send_frames(t());
  ASSERT_EQ(sent(s, 3), 10u * 532);
  EXPECT_EQ(c.channels[3].retransmit_deadline, start_tick + 270 + 300 + 40);
  EXPECT_NE(c.channels[3].timing_stamp, 0u);
  peer.drain();
  // The probe after the estimate and four deviations: the frame at una alone.
  manual_clock_advance_ms(340);
  send_frames(t());
  auto probe = peer.drain(20);
  ASSERT_EQ(probe.size(), 1u);
  EXPECT_EQ(open_frame(probe[0]).send, 0u);
  EXPECT_EQ(probe[0].size(), 16u + 532u);
  EXPECT_EQ(sent(s, 3), 10u * 532);
  manual_clock_advance_ms(609 - 340);
  send_frames(t());
  EXPECT_TRUE(peer.drain(20).empty());  // the next probe waits twice as long
  manual_clock_advance_ms(1);
  send_frames(t());
  EXPECT_EQ(trace.count("net warning: con 0 : channel 3 : retransmitting frames una=0"), 1);
  // Everything from una again, in the same pass, under the new window:
  // half the flight, but not under the minimum window.
  EXPECT_EQ(c.slow_start_threshold, c.min_window);
  EXPECT_EQ(c.window, c.min_window);
  EXPECT_EQ(c.srtt, 600u);
  EXPECT_TRUE(c.srtt_doubled);  // no measurement: the next sample starts afresh
  auto again = peer.drain();
  ASSERT_EQ(again.size(), 10u);
  EXPECT_EQ(open_frame(again[0]).send, 0u);
  EXPECT_EQ(sent(s, 3), 10u * 532);
  // Doubling stops at one second.
  c.srtt = 900;
  manual_clock_advance_ms(5000);
  send_frames(t());
  EXPECT_EQ(c.srtt, 1000u);
  // The threshold never falls under the minimum window.
  EXPECT_GE(c.slow_start_threshold, c.min_window);
}

// A hole being mended: the frame at una goes again alone, ahead of new
// data, with the acknowledgement in its header; the frames beyond it stay
// sent. A peer that stays silent gets probes further and further apart,
// NET_MAX_PROBES at most, until it is heard again.
TEST_F(sender_fixture, TheFrameAtUnaGoesAgainAloneAndProbesBackOff) {
  const uint32_t s = open_answered(peer);
  connection_record& c = tt.slot(s);
  c.srtt = 100;
  c.deviation = 0;
  c.window = 40 * 532;
  queue(s, 3, 8 * 532);
  send_frames(t());
  ASSERT_EQ(sent(s, 3), 8u * 532);
  peer.drain();
  c.channels[3].timing_stamp = 0;  // no sample: the estimate stays 100 ms
  raw_peer_ack(s, 3, 532);
  c.channels[3].resend_due = 1;
  c.channels[3].received_offset = 77;
  c.channels[3].ack_pending = 1;
  queue(s, 3, 532, 9);
  send_frames(t());
  auto frames = peer.drain(20);
  ASSERT_EQ(frames.size(), 2u);
  const plain_frame again = open_frame(frames[0]);
  EXPECT_EQ(again.send, 532u);
  EXPECT_EQ(again.ack, 77u);
  EXPECT_EQ(frames[0].size(), 16u + 532u);
  EXPECT_EQ(open_frame(frames[1]).send, 8u * 532);  // then the new data
  EXPECT_FALSE(c.channels[3].resend_due);
  EXPECT_FALSE(c.channels[3].ack_pending);
  EXPECT_EQ(sent(s, 3), 9u * 532);
  // Silence: a probe of the frame at una after the estimate, the next one
  // twice as long after it; the time-out (270 + 100 ms from the last
  // send) comes before the third.
  std::vector<uint32_t> at;
  const uint32_t start = clock_read_tick();
  while (clock_read_tick() - start < 360) {
    send_frames(t());
    for (const auto& d : peer.drain(0))
      if (open_frame(d).channel == 3) {
        EXPECT_EQ(open_frame(d).send, 532u);
        EXPECT_EQ(d.size(), 16u + 532u);
        at.push_back(clock_read_tick() - start);
      }
    manual_clock_advance_ms(1);
  }
  EXPECT_EQ(at, (std::vector<uint32_t>{100, 300}));
  EXPECT_EQ(c.channels[3].probes, 2u);
  EXPECT_EQ(sent(s, 3), 9u * 532);
  EXPECT_EQ(trace.count("retransmitting"), 0);
  // Other frames of the peer leave the count; an acknowledgement that
  // moves una starts it again.
  peer.send_to(tt.port(false), seal_frame(c.connection_id ^ 0x80000000u, 0, 0, 2, {}));
  tt.pump(2);
  EXPECT_EQ(c.channels[3].probes, 2u);
  raw_peer_ack(s, 3, 1064);
  EXPECT_EQ(c.channels[3].probes, 0u);
}

// While a hole is mended, the resend of the frame at una vouches for every
// frame sent before it (frames reach the peer in the order they left): an
// acknowledgement that then stops short of them has the frame at the new
// una sent again at once, without waiting for two more duplicates.
TEST_F(sender_fixture, AResendVouchesForTheFramesSentBeforeIt) {
  const uint32_t s = open_answered(peer);
  connection_record& c = tt.slot(s);
  c.window = 40 * 532;
  channel_state& c3 = c.channels[3];
  // Whether the frame at offset went (again) in what the peer got since.
  auto resent = [&](uint32_t offset) {
    give_budget(1u << 19);
    send_frames(t());
    bool found = false;
    for (const auto& d : peer.drain(20))
      if (open_frame(d).channel == 3 && open_frame(d).send == offset) found = true;
    return found;
  };
  queue(s, 3, 4 * 532);
  give_budget(1u << 19);
  send_frames(t());
  ASSERT_EQ(sent(s, 3), 4u * 532);
  peer.drain();
  for (int i = 0; i < 2; ++i) {
    peer.send_to(tt.port(false), seal_frame(c.connection_id ^ 0x80000000u, 0, 0, 3, {}));
    for (int k = 0; k < 100 && !c3.resending && c3.duplicate_acks == uint32_t(i); ++k) tt.pump(1);
  }
  ASSERT_TRUE(c3.resending);
  EXPECT_TRUE(resent(0));  // the hole at 0 goes again
  queue(s, 3, 16 * 532);
  give_budget(1u << 19);
  send_frames(t());
  ASSERT_EQ(sent(s, 3), 20u * 532);
  peer.drain();
  raw_peer_ack(s, 3, 2 * 532);  // the next hole, among the first frames
  EXPECT_TRUE(resent(2 * 532));
  EXPECT_EQ(c3.resent_up_to, 20u * 532);
  raw_peer_ack(s, 3, 10 * 532);  // a frame sent before that resend is missing
  EXPECT_TRUE(resent(10 * 532));
  EXPECT_TRUE(c3.resending);
}

// A round-trip sample running over a frame beyond the hole being mended
// would time the mending too (hundreds of ms on a lossy link, which then
// set the time-outs): the resend of the frame at una ends it.
TEST_F(sender_fixture, MendingAHoleEndsTheSampleBeyondIt) {
  const uint32_t s = open_answered(peer);
  connection_record& c = tt.slot(s);
  c.window = 40 * 532;
  queue(s, 3, 8 * 532);
  send_frames(t());
  ASSERT_EQ(sent(s, 3), 8u * 532);
  peer.drain();
  raw_peer_ack(s, 3, 532);
  queue(s, 3, 532, 9);
  send_frames(t());
  ASSERT_EQ(sent(s, 3), 9u * 532);
  ASSERT_NE(c.channels[3].timing_stamp, 0u);
  ASSERT_EQ(c.channels[3].timed_offset, 9u * 532);
  peer.drain();
  c.channels[3].resend_due = 1;
  send_frames(t());
  auto frames = peer.drain(20);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(open_frame(frames[0]).send, 532u);
  EXPECT_EQ(c.channels[3].timing_stamp, 0u);
}

// A peer that answered once and then went silent, on a link so fast that
// the estimate sat at its floor: after the grace the time-out doubles per
// resend up to its ceiling (it used to stay at 270 ms: 239 resends in
// 65 s, 370 in 100 s), and the first acknowledgement brings it back.
TEST_F(sender_fixture, SilentPeerGetsResendsFurtherAndFurtherApart) {
  const uint32_t s = open_answered(peer);
  connection_record& c = tt.slot(s);
  c.srtt = NET_SRTT_FLOOR_MS;
  c.deviation = 0;
  queue(s, 3, 100);
  std::vector<uint32_t> at;  // ticks of the frames the peer got
  const uint32_t start = clock_read_tick();
  while (clock_read_tick() - start < 100000) {
    send_frames(t());
    for (const auto& d : peer.drain(0))
      if (open_frame(d).channel == 3)
        at.push_back(clock_read_tick() - start);  // not the keep-alives
    manual_clock_advance_ms(10);
  }
  for (const auto& d : peer.drain()) EXPECT_NE(open_frame(d).channel, 3) << "a frame came late";
  ASSERT_GE(at.size(), 5u + NET_MAX_PROBES);
  EXPECT_LE(at.size(), 14u + NET_MAX_PROBES) << "resends to a silent peer";
  for (size_t i = 2; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], at[i - 1] - at[i - 2]) << i;
  // First the probes, each waiting twice as long as the one before, then
  // the time-outs.
  EXPECT_EQ(at[1], NET_SRTT_FLOOR_MS);  // no sample yet: the estimate's floor
  EXPECT_EQ(at[2] - at[1], 2 * NET_SRTT_FLOOR_MS);
  EXPECT_EQ(at[NET_MAX_PROBES + 1], NET_RETRANSMIT_BASE_MS + NET_SRTT_FLOOR_MS);
  EXPECT_EQ(at.back() - at[at.size() - 2], NET_RETRANSMIT_CEILING_MS);
  EXPECT_GE(c.srtt, NET_SRTT_FLOOR_MS);
  EXPECT_EQ(retransmit_time_out(c, c.channels[3]), NET_RETRANSMIT_CEILING_MS);
  // The peer acknowledges: the next frame has the plain time-out again.
  raw_peer_ack(s, 3, 100);
  EXPECT_EQ(c.channels[3].retransmit_backoff, 0u);
  queue(s, 3, 100);
  send_frames(t());
  EXPECT_EQ(c.channels[3].retransmit_deadline,
            clock_read_tick() + retransmit_time_out(c, c.channels[3]));
  EXPECT_LT(retransmit_time_out(c, c.channels[3]),
            2 * (NET_RETRANSMIT_BASE_MS + NET_SRTT_CEILING_MS));
}

// Frames of one channel leave together in segmented sends, or one by one
// where the kernel refuses: either way the peer gets the same datagrams,
// each a frame of its own.
TEST_F(sender_fixture, BurstsArriveAsSingleFramesWithOrWithoutSegmentation) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "one by one" : "segmented");
    raw_peer p{false};
    const uint32_t s = open_answered(p);
    tt.slot(s).window = 1u << 20;
    t().endpoint.segmentation_refused = refused;
    const uint32_t total = 70 * 532 + 100;
    std::vector<uint8_t> bytes(total);
    for (uint32_t i = 0; i < total; ++i) bytes[i] = uint8_t(i * 7 + i / 532);
    ASSERT_EQ(put_bytes(t(), s, 6, bytes), 0);
    give_budget(1u << 19);
    send_frames(t());
    ASSERT_EQ(sent(s, 6), total);
    std::vector<std::vector<uint8_t>> got;
    while (got.size() < 71) {
      auto more = p.drain();
      if (more.empty()) break;
      got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_EQ(got.size(), 71u);
    uint32_t offset = 0;
    for (const auto& d : got) {
      const plain_frame f = open_frame(d);
      EXPECT_TRUE(f.sum_ok);
      EXPECT_EQ(f.channel, 6);
      EXPECT_EQ(f.send, offset);
      EXPECT_EQ(f.id, tt.slot(s).connection_id);
      ASSERT_TRUE(std::equal(f.payload.begin(), f.payload.end(), bytes.begin() + offset));
      offset += uint32_t(f.payload.size());
    }
    EXPECT_EQ(offset, total);
    EXPECT_EQ(open_frame(got.back()).payload.size(), 100u);
  }
}

TEST_F(sender_fixture, LossyChannelsGiveLostFramesUp) {
  const uint32_t s = open_answered(peer);
  connection_record& c = tt.slot(s);
  queue_records(s, 1, 3, 150);  // 162-byte records: three to a frame
  send_frames(t());
  ASSERT_EQ(sent(s, 1), 3u * 162);
  EXPECT_EQ(peer.drain().size(), 1u);
  manual_clock_advance_ms(1270);
  send_frames(t());
  EXPECT_EQ(c.channels[1].una.load(), 3u * 162);
  EXPECT_TRUE(peer.drain(20).empty());
  EXPECT_EQ(trace.count("net warning: con 0 : channel 1 : retransmitting frames una=0"), 0);
  // The next records start after the lost ones, whole.
  queue_records(s, 1, 4, 150);
  send_frames(t());
  auto frames = peer.drain();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(open_frame(frames[0]).send, 3u * 162);
  EXPECT_EQ(open_frame(frames[0]).payload.size(), 3u * 162);
  EXPECT_EQ(open_frame(frames[1]).payload.size(), 162u);
}

TEST_F(sender_fixture, WindowDecaysToItsMinimumThenRestsADay) {
  const uint32_t s = open_answered(peer);
  connection_record& c = tt.slot(s);
  c.window = 4 * c.min_window + 100;
  c.channels[2].timing_stamp = 5;
  manual_clock_advance_ms(10000);
  send_frames(t());
  EXPECT_EQ(c.window, 2 * c.min_window + 50);
  EXPECT_EQ(c.decay_deadline, clock_read_tick() + 10000);
  EXPECT_EQ(c.channels[2].timing_stamp, 0u);
  manual_clock_advance_ms(10000);
  send_frames(t());
  EXPECT_EQ(c.window, c.min_window + 25);
  manual_clock_advance_ms(10000);
  send_frames(t());
  EXPECT_EQ(c.window, c.min_window);
  EXPECT_EQ(c.decay_deadline, clock_read_tick() + 86400000);
  // Sending brings the ten seconds back.
  queue(s, 2, 10);
  send_frames(t());
  EXPECT_EQ(c.decay_deadline, clock_read_tick() + 10000);
}

TEST_F(sender_fixture, NewConnectionsCloseAfterThreeAndAHalfSecondsAndFlyTwoFrames) {
  const int s = open_connection(t(), peer.address());
  ASSERT_EQ(s, 0);
  queue(0, 6, 20 * 532);
  send_frames(t());
  // Until the peer answers, about two frames' worth flies.
  EXPECT_EQ(sent(0, 6), 2u * 532);
  EXPECT_EQ(peer.drain().size(), 2u);
  manual_clock_advance_ms(3499);
  send_frames(t());
  EXPECT_TRUE(t().registered[0]);
  peer.drain();  // retransmissions meanwhile
  manual_clock_advance_ms(1);
  send_frames(t());
  EXPECT_FALSE(t().registered[0]);
  // Nothing more is sent on it, also not the data still queued.
  manual_clock_advance_ms(5000);
  send_frames(t());
  EXPECT_TRUE(peer.drain(20).empty());
}

TEST(SenderFailure, FailedSendLeavesNextSendAndEndsTheCycle) {
  manual_clock_scope clock(start_tick);
  trace_capture trace;
  test_transport tt(UDP_IPV4_ONLY);
  const int s = open_connection(*tt.t, make_ipv6_loopback(9));  // no IPv6 socket to send with
  ASSERT_EQ(s, 0);
  tt.slot(0).peer_acknowledged = 1;
  ASSERT_EQ(put_bytes(*tt.t, 0, 2, std::vector<uint8_t>(100, 1)), 0);
  const uint32_t wait = send_frames(*tt.t);
  EXPECT_EQ(tt.slot(0).channels[2].next_send.load(), 0u);
  EXPECT_EQ(trace.count("net warning: con 0 : sending failed : output buffers full"), 1);
  EXPECT_EQ(wait, (1u << 19) >> 11);
}

}  // namespace
