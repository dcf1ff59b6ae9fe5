// Who keeps a slot: empty opening frames hold theirs only for the
// first-answer limit, a server's incoming connections must log in within
// the login limit, when every slot is taken the connections that have not
// logged in make way for new ones (silent ones first, then the oldest), and
// a session closing once drained takes no new jobs and waits for a dead
// peer's acknowledgements only for the drain limit.
#include <gtest/gtest.h>

#include "net/jobs.h"
#include "net_test_util.h"

namespace {

constexpr uint32_t start_tick = 7000000;

struct admission_fixture : ::testing::Test {
  manual_clock_scope clock{start_tick};
  trace_capture trace;
  test_transport tt{UDP_IPV4_ONLY};
  net_transport& t() { return *tt.t; }
  uint32_t next_id = 0x80000100u;

  // An opening frame from p (a fresh id) with or without stream bytes on
  // channel 2; the slot it got, or -1.
  int open_from(const raw_peer& p, bool with_data) {
    const uint32_t id = next_id++;
    const size_t refusals = count_refusals();
    const std::vector<uint8_t> data =
        with_data ? std::vector<uint8_t>(40, 7) : std::vector<uint8_t>{};
    p.send_to(tt.port(false), seal_frame(id, 0, 0, 2, data));
    for (int i = 0; i < 500; ++i) {
      tt.pump(1);
      if (count_refusals() > refusals) return -1;
      checked_lock g(t().table_lock);
      auto it = t().index.find(make_connection_key(p.address(), id ^ 0x80000000u));
      if (it != t().index.end()) return int(it->second);
    }
    ADD_FAILURE() << "the opening frame was neither taken nor refused";
    return -1;
  }
  size_t count_refusals() {
    size_t n = 0;
    for (const std::string& l : trace.lines())
      n += l.find("because we're out of slots") != std::string::npos;
    return n;
  }
  // Runs every channel's end steps until the slot is freed.
  void finish_session(uint32_t s) {
    for (int round = 0; round < 10 && t().connections[s].in_use; ++round) {
      for (int ch = 0; ch < CHANNEL_COUNT; ++ch) {
        int32_t wait = -1;
        (void)run_session_end_step(t(), s, ch, clock_read_tick(), wait);
      }
      free_ended_connections(t());
    }
    ASSERT_FALSE(t().connections[s].in_use);
  }
};

TEST_F(admission_fixture, EmptyOpeningFramesHoldTheirSlotOnlyForTheFirstAnswerLimit) {
  raw_peer empty{false}, talking{false};
  const int e = open_from(empty, false);
  const int d = open_from(talking, true);
  ASSERT_GE(e, 0);
  ASSERT_GE(d, 0);
  // More empty frames on the same connection do not keep it.
  manual_clock_advance_ms(3000);
  empty.send_to(tt.port(false), seal_frame(0x80000100u, 0, 0, 0, {}));
  tt.pump();
  manual_clock_advance_ms(NET_FIRST_ANSWER_LIMIT_MS - 3000 - 1);
  send_frames(t());
  EXPECT_TRUE(t().registered[e]);
  manual_clock_advance_ms(1);
  send_frames(t());
  EXPECT_FALSE(t().registered[e]);
  // The peer that sent data keeps its slot until the idle limit.
  EXPECT_TRUE(t().registered[d]);
  EXPECT_EQ(tt.slot(uint32_t(d)).idle_deadline, start_tick + NET_IDLE_LIMIT_MS);
  manual_clock_advance_ms(NET_IDLE_LIMIT_MS - NET_FIRST_ANSWER_LIMIT_MS - 1);
  send_frames(t());
  EXPECT_TRUE(t().registered[d]);
  manual_clock_advance_ms(1);
  send_frames(t());
  EXPECT_FALSE(t().registered[d]);
}

TEST_F(admission_fixture, IncomingConnectionsMustLogInWithinTheLimit) {
  t().login_limit_ms = 15000;
  raw_peer a{false}, b{false};
  const int late = open_from(a, true);
  const int in = open_from(b, true);
  ASSERT_GE(late, 0);
  ASSERT_GE(in, 0);
  // Our own connections owe us no login.
  const int out = open_connection(t(), make_ipv4_address(127, 0, 0, 1, 9));
  ASSERT_GE(out, 0);
  tt.slot(uint32_t(out)).peer_acknowledged = 1;
  tt.slot(uint32_t(out)).idle_deadline = start_tick + 100000000;
  mark_session_logged_in(t(), uint32_t(in));
  manual_clock_advance_ms(15000 - 1);
  send_frames(t());
  EXPECT_TRUE(t().registered[late]);
  manual_clock_advance_ms(1);
  send_frames(t());
  EXPECT_FALSE(t().registered[late]);
  EXPECT_TRUE(tt.slot(uint32_t(late)).immediate_end);
  EXPECT_EQ(trace.count("net warning: con " + std::to_string(late) +
                        " : no login within 15000 ms - disconnect"),
            1);
  EXPECT_TRUE(t().registered[in]);
  EXPECT_TRUE(t().registered[out]);
}

TEST_F(admission_fixture, WithoutLimitIncomingConnectionsNeedNoLogin) {
  raw_peer a{false};
  const int s = open_from(a, true);
  ASSERT_GE(s, 0);
  manual_clock_advance_ms(NET_IDLE_LIMIT_MS - 1);
  send_frames(t());
  EXPECT_TRUE(t().registered[s]);
}

TEST_F(admission_fixture, OutOfSlotsConnectionsThatHaveNotLoggedInMakeWay) {
  // Our own connections fill all but four slots; they never give way.
  for (uint32_t i = 0; i < CONNECTION_SLOTS - 4; ++i) {
    const int s =
        open_connection(t(), make_ipv4_address(10, 0, uint8_t(i >> 8), uint8_t(i), 13000));
    ASSERT_GE(s, 0);
    tt.slot(uint32_t(s)).idle_deadline = start_tick + 100000000;
  }
  raw_peer p{false};
  const int old_data = open_from(p, true);
  manual_clock_advance_ms(10);
  const int old_silent = open_from(p, false);
  manual_clock_advance_ms(10);
  const int logged = open_from(p, true);
  mark_session_logged_in(t(), uint32_t(logged));
  manual_clock_advance_ms(10);
  const int young_silent = open_from(p, false);
  ASSERT_GE(young_silent, 0);
  ASSERT_EQ(t().high_water.load(), CONNECTION_SLOTS);
  // Each refused opening frame ends one connection at once: silent ones
  // first, the oldest first, then those that talked without logging in.
  for (int expected : {old_silent, young_silent, old_data}) {
    EXPECT_EQ(open_from(p, true), -1);
    EXPECT_FALSE(t().registered[expected]) << expected;
    EXPECT_TRUE(tt.slot(uint32_t(expected)).immediate_end);
  }
  EXPECT_TRUE(t().registered[logged]);
  EXPECT_EQ(trace.count("net warning: a connection that has not logged in makes way for a new one"),
            3);
  // Nothing is left to give way.
  EXPECT_EQ(open_from(p, true), -1);
  EXPECT_EQ(trace.count("net warning: a connection that has not logged in makes way for a new one"),
            3);
  EXPECT_TRUE(t().registered[logged]);
  // Once the ended session is freed, the next try gets its slot.
  finish_session(uint32_t(old_silent));
  EXPECT_EQ(open_from(p, true), old_silent);
}

// A burst of refused opening frames while the slots are slow to free (no
// session-end steps run meanwhile): at most NET_MAKING_WAY_MAX connections
// are ended, all of them silent, and a client that has sent its login but
// not finished it keeps its slot; once they are freed, the next ones go.
TEST_F(admission_fixture, ABurstOfRefusedFramesEndsOnlyABoundedNumberAtATime) {
  constexpr uint32_t silent_count = NET_MAKING_WAY_MAX + 4;
  for (uint32_t i = 0; i < CONNECTION_SLOTS - silent_count - 1; ++i) {
    const int s =
        open_connection(t(), make_ipv4_address(10, 0, uint8_t(i >> 8), uint8_t(i), 13000));
    ASSERT_GE(s, 0);
    tt.slot(uint32_t(s)).idle_deadline = start_tick + 100000000;
  }
  raw_peer p{false};
  const int logging_in = open_from(p, true);  // the oldest, and it talked
  ASSERT_GE(logging_in, 0);
  std::vector<int> silent;
  for (uint32_t i = 0; i < silent_count; ++i) {
    manual_clock_advance_ms(1);
    silent.push_back(open_from(p, false));
    ASSERT_GE(silent.back(), 0);
  }
  ASSERT_EQ(t().high_water.load(), CONNECTION_SLOTS);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(open_from(p, false), -1);
  const std::string made_way =
      "net warning: a connection that has not logged in makes way for a new one";
  EXPECT_EQ(trace.count(made_way), int(NET_MAKING_WAY_MAX));
  EXPECT_TRUE(t().registered[logging_in]);
  std::vector<uint32_t> ended;
  for (int s : silent)
    if (!t().registered[s]) ended.push_back(uint32_t(s));
  // The oldest silent ones went.
  ASSERT_EQ(ended.size(), NET_MAKING_WAY_MAX);
  for (uint32_t k = 0; k < NET_MAKING_WAY_MAX; ++k) EXPECT_EQ(ended[k], uint32_t(silent[k]));
  // Freed, their slots take new connections, and the next burst goes on
  // with the silent ones that are left.
  for (uint32_t s : ended) finish_session(s);
  EXPECT_GE(open_from(p, false), 0);
  for (uint32_t k = 1; k < NET_MAKING_WAY_MAX; ++k) EXPECT_GE(open_from(p, false), 0);
  EXPECT_EQ(open_from(p, false), -1);
  EXPECT_EQ(trace.count(made_way), int(NET_MAKING_WAY_MAX) + 1);
  EXPECT_FALSE(t().registered[silent[NET_MAKING_WAY_MAX]]);
  EXPECT_TRUE(t().registered[logging_in]);
}

TEST_F(admission_fixture, DrainedCloseTakesNoNewJobsAndEndsWithinTheDrainLimit) {
  raw_peer dead{false};
  const int s = open_from(dead, true);
  ASSERT_GE(s, 0);
  const std::vector<uint8_t> job = {1, 2, 3, 4, 5, 6, 7, 8};
  put_job(t(), 3, uint32_t(s), job);
  channel_state& c3 = tt.slot(uint32_t(s)).channels[3];
  const uint32_t queued = c3.write_offset.load();
  ASSERT_GT(queued, 0u);
  schedule_session_close(t(), uint32_t(s), 0);
  put_job(t(), 3, uint32_t(s), job);  // world traffic after the last job: dropped
  EXPECT_EQ(c3.write_offset.load(), queued);
  // The peer never acknowledges what was queued before.
  send_frames(t());
  EXPECT_FALSE(dead.drain().empty());
  manual_clock_advance_ms(NET_DRAIN_LIMIT_MS - 1);
  EXPECT_LE(send_frames(t()), 1u);
  EXPECT_TRUE(t().registered[s]);
  manual_clock_advance_ms(1);
  send_frames(t());
  EXPECT_FALSE(t().registered[s]);
}

// A peer that does acknowledge is closed as soon as everything has left.
TEST_F(admission_fixture, DrainedCloseOfALivePeerComesWithItsAcknowledgement) {
  raw_peer live{false};
  const int s = open_from(live, true);
  ASSERT_GE(s, 0);
  put_job(t(), 3, uint32_t(s), std::vector<uint8_t>{9, 9, 9, 9, 9});
  schedule_session_close(t(), uint32_t(s), 0);
  send_frames(t());
  const uint32_t end = tt.slot(uint32_t(s)).channels[3].write_offset.load();
  live.send_to(tt.port(false), seal_frame(0x80000100u, 0, end, 3, {}));
  for (int i = 0; i < 200 && !tt.slot(uint32_t(s)).close_timer_armed; ++i) tt.pump(1);
  EXPECT_TRUE(tt.slot(uint32_t(s)).close_timer_armed);
  send_frames(t());
  EXPECT_FALSE(t().registered[s]);
}

}  // namespace
