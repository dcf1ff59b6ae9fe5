// The connection table: slots, ids, the index, closing, the end of sessions.
#include <gtest/gtest.h>

#include "net_test_util.h"

namespace {

// Runs the session-end step of every channel once, in order; the notices.
std::vector<int> step_all(net_transport& t, uint32_t slot, int32_t& wait) {
  std::vector<int> notices;
  for (int ch = 0; ch < CHANNEL_COUNT; ++ch)
    notices.push_back(run_session_end_step(t, slot, ch, clock_read_tick(), wait));
  return notices;
}

TEST(Connections, IdsAndParameters) {
  manual_clock_scope clock(5000);
  test_transport tt;
  net_transport& t = *tt.t;
  const net_address peer = make_ipv4_address(192, 168, 1, 9, 13000);
  int a = open_connection(t, peer), b = open_connection(t, peer);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  EXPECT_EQ(t.high_water.load(), 2u);
  const connection_record &ca = tt.slot(0), &cb = tt.slot(1);
  EXPECT_NE(ca.connection_id, cb.connection_id);
  EXPECT_TRUE(ca.connection_id & 0x80000000u);
  EXPECT_TRUE(cb.connection_id & 0x80000000u);
  EXPECT_EQ(t.index.size(), 2u);
  EXPECT_TRUE(t.registered[0] && ca.in_use);
  // Per-family parameters.
  EXPECT_EQ(ca.frame_overhead, 44u);
  EXPECT_EQ(ca.max_payload, 532u);
  EXPECT_EQ(ca.min_window, 53200u);
  EXPECT_EQ(ca.window, 53200u);
  EXPECT_EQ(ca.slow_start_threshold, 0xffffffffu);
  EXPECT_EQ(ca.srtt, 1000u);
  EXPECT_EQ(ca.decay_deadline, 15000u);
  EXPECT_EQ(ca.keep_alive_deadline, 30000u);
  EXPECT_EQ(ca.idle_deadline, 8500u);
  EXPECT_TRUE(ca.private_peer);
  int c = open_connection(t, make_ipv6_loopback(13000));
  EXPECT_EQ(tt.slot(c).frame_overhead, 64u);
  EXPECT_EQ(tt.slot(c).max_payload, 1216u);
  EXPECT_EQ(tt.slot(c).min_window, 49856u);
  EXPECT_TRUE(tt.slot(c).private_peer);
  ip_bytes pub{};
  pub[0] = 0x20;
  pub[1] = 0x01;
  net_address public_peer{};
  std::memcpy(public_peer.ip, pub.data(), 16);
  public_peer.port = 1;
  EXPECT_FALSE(tt.slot(open_connection(t, public_peer)).private_peer);
}

TEST(Connections, AllSlotsThenRefusedAndReuse) {
  manual_clock_scope clock;
  test_transport tt;
  net_transport& t = *tt.t;
  for (uint32_t i = 0; i < CONNECTION_SLOTS; ++i)
    ASSERT_EQ(open_connection(t, make_ipv4_address(10, 0, uint8_t(i >> 8), uint8_t(i), 1)), int(i));
  EXPECT_EQ(open_connection(t, make_ipv4_address(10, 9, 9, 9, 1)), -1);
  EXPECT_EQ(t.high_water.load(), CONNECTION_SLOTS);
  // Free 5 and 7: the lowest free slot comes back first.
  for (uint32_t s : {5u, 7u}) {
    close_connection(t, s);
    tt.slot(s).free_request = 1;
  }
  free_ended_connections(t);
  EXPECT_EQ(t.index.size(), CONNECTION_SLOTS - 2);
  EXPECT_EQ(open_connection(t, make_ipv4_address(10, 9, 9, 9, 1)), 5);
  // Freeing the top slots lowers the mark past every free slot below them.
  for (uint32_t s = 8; s < CONNECTION_SLOTS; ++s) tt.slot(s).free_request = 1;
  free_ended_connections(t);
  EXPECT_EQ(t.high_water.load(), 7u);
  tt.slot(6).free_request = 1;
  free_ended_connections(t);
  EXPECT_EQ(t.high_water.load(), 6u);
  EXPECT_EQ(t.index.size(), 6u);
}

TEST(Connections, ImmediateEndGivesBothNoticesWithoutLinger) {
  manual_clock_scope clock;
  test_transport tt;
  net_transport& t = *tt.t;
  int s = open_connection(t, make_ipv4_address(127, 0, 0, 1, 9));
  disconnect_session(t, s, true);
  EXPECT_FALSE(t.registered[s]);
  int32_t wait = -1;
  EXPECT_EQ(step_all(t, s, wait), std::vector<int>(8, 2));  // being disconnected, once each
  EXPECT_EQ(step_all(t, s, wait), std::vector<int>(8, 0));  // the last channel lingers
  EXPECT_EQ(wait, 0);
  EXPECT_EQ(tt.slot(s).channels[7].session_state.load(), 3u);
  // The lingering channel ends first, then every other one.
  EXPECT_EQ(run_session_end_step(t, s, 7, clock_read_tick(), wait), 3);
  EXPECT_EQ(step_all(t, s, wait), (std::vector<int>{3, 3, 3, 3, 3, 3, 3, 0}));
  EXPECT_FALSE(tt.slot(s).free_request);
  step_all(t, s, wait);
  EXPECT_TRUE(tt.slot(s).free_request);
  free_ended_connections(t);
  EXPECT_FALSE(tt.slot(s).in_use);
  EXPECT_EQ(t.high_water.load(), 0u);
  EXPECT_TRUE(t.index.empty());
}

TEST(Connections, LingerOfThirtySeconds) {
  manual_clock_scope clock(0xffff0000u);  // the linger runs across the tick's wrap
  test_transport tt;
  net_transport& t = *tt.t;
  int s = open_connection(t, make_ipv4_address(127, 0, 0, 1, 9));
  close_connection(t, s);
  int32_t wait = -1;
  step_all(t, s, wait);
  step_all(t, s, wait);
  EXPECT_EQ(wait, 30000);
  manual_clock_advance_ms(29999);
  wait = -1;
  EXPECT_EQ(run_session_end_step(t, s, 7, clock_read_tick(), wait), 0);
  EXPECT_EQ(wait, 1);
  for (int ch = 0; ch < 7; ++ch)
    EXPECT_EQ(run_session_end_step(t, s, ch, clock_read_tick(), wait), 0);
  manual_clock_advance_ms(1);
  EXPECT_EQ(run_session_end_step(t, s, 7, clock_read_tick(), wait), 3);
  EXPECT_EQ(run_session_end_step(t, s, 0, clock_read_tick(), wait), 3);
}

TEST(Connections, SemaphoresWakeEveryChannelOnClose) {
  manual_clock_scope clock;
  test_transport tt;
  net_transport& t = *tt.t;
  int s = open_connection(t, make_ipv4_address(127, 0, 0, 1, 9));
  for (channel_queue& q : t.channels) EXPECT_FALSE(q.semaphore.wait(0));
  close_connection(t, s);
  for (channel_queue& q : t.channels) EXPECT_TRUE(q.semaphore.wait(0));
  for (channel_queue& q : t.channels) EXPECT_FALSE(q.semaphore.wait(0));  // binary
}

TEST(Connections, DrainedClose) {
  manual_clock_scope clock(1000);
  test_transport tt;
  net_transport& t = *tt.t;
  int s = open_connection(t, make_ipv4_address(127, 0, 0, 1, 9));
  connection_record& c = tt.slot(s);
  EXPECT_FALSE(check_drained_close(t, c, 1000));  // not asked for
  ASSERT_EQ(put_bytes(t, s, 4, make_record({1, 2, 3})), 0);
  schedule_session_close(t, s, 500);
  EXPECT_TRUE(c.close_when_drained);
  EXPECT_FALSE(c.close_timer_armed);  // data of channel 4 not acknowledged
  c.channels[4].una = c.channels[4].write_offset.load();
  EXPECT_TRUE(check_drained_close(t, c, 1000));
  EXPECT_TRUE(c.close_timer_armed);
  EXPECT_EQ(c.close_time.load(), 1500u);
  ASSERT_EQ(put_bytes(t, s, 4, make_record({4})), 0);  // queuing disarms it
  EXPECT_FALSE(c.close_timer_armed);
}

}  // namespace
