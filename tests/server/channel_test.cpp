// The channel loops over a fake transport and a manual clock: time-outs,
// notices, the world tick every 112 ms with its output held, and the
// disconnection of refused jobs.
#include <gtest/gtest.h>

#include "net/job_types.h"
#include "platform/clock.h"
#include "server/channel_threads.h"
#include "server/event_log.h"
#include "server/login.h"
#include "server/server_state.h"
#include "server/sessions.h"
#include "server_test_util.h"
#include "tests/net/job_builder.h"

namespace {

// get_job sleeps its whole time-out on the manual clock when nothing comes.
void sleep_the_wait(int32_t ms) {
  if (fake().incoming.empty() && ms > 0) manual_clock_advance_ms(uint32_t(ms));
}

class ChannelLoops : public ::testing::Test {
 protected:
  void SetUp() override {
    use_fake_transport();
    use_manual_clock(134168295000000000LL, 0xFFFFFF00u, 0);  // the tick wraps during the test
    drop_pending_event_log_lines_for_tests();
    // No database here: a server on 15000 runs no exchange rounds on channel 7.
    saved_port = server_udp_port.load();
    server_udp_port = 15000;
  }
  void TearDown() override {
    server_udp_port = saved_port;
    set_clock_source(nullptr);
    restore_transport();
  }
  uint16_t saved_port = 0;
};

TEST_F(ChannelLoops, TimeOutsOfTheChannels) {
  for (uint8_t ch : {1, 3, 4, 5}) {
    channel_loop_state st;
    init_channel_loop(st, ch);
    (void)run_channel_pass(st);
  }
  channel_loop_state st0, st7;
  init_channel_loop(st0, 0);
  init_channel_loop(st7, 7);
  (void)run_channel_pass(st0);
  (void)run_channel_pass(st7);
  std::vector<int32_t> expected = {-1, -1, -1, -1, 16, 1000};
  EXPECT_EQ(fake().waits, expected);
}

TEST_F(ChannelLoops, Channel2WaitsForTheUpkeep) {
  channel_loop_state st;
  init_channel_loop(st, 2);
  uint32_t now = clock_read_tick();
  // At start the upkeep is due at once; then the wait runs to the next second.
  EXPECT_EQ(channel2_wait_time(st, now), 1000 + 50);
  EXPECT_EQ(st.upkeep_t, now);
  EXPECT_EQ(st.upkeep_l, now);
  EXPECT_EQ(channel2_wait_time(st, now + 500), 500 + 50);
  // A late run (1600 ms after the mark) keeps the once-a-second rhythm...
  EXPECT_EQ(channel2_wait_time(st, now + 1600), 800 + 50);
  EXPECT_EQ(st.upkeep_t, now + 1000);
  EXPECT_EQ(st.upkeep_l, now + 1600);
  // ...but the next one waits until 750 ms after it.
  EXPECT_EQ(channel2_wait_time(st, now + 2000), 400 + 50);
  EXPECT_EQ(st.upkeep_t, now + 1000);
  EXPECT_EQ(channel2_wait_time(st, now + 2350), 800 + 50);
  EXPECT_EQ(st.upkeep_t, now + 2000);
  EXPECT_EQ(st.upkeep_l, now + 2350);
}

TEST_F(ChannelLoops, ReadyToSendWhereNeverAskedIsFatal) {
  for (uint8_t ch : {0, 1, 2, 3, 4, 5}) {
    channel_loop_state st;
    init_channel_loop(st, ch);
    fake().incoming.push_back({JOB_NOTICE_READY_TO_SEND, 3, {}});
    EXPECT_DEATH((void)run_channel_pass(st), "") << int(ch);
    fake().incoming.clear();
  }
}

TEST_F(ChannelLoops, RefusedJobsDisconnectLater) {
  scratch_trace trace("refused_jobs");
  channel_loop_state st;
  init_channel_loop(st, 4);
  fake().incoming.push_back({JOB_NOTICE_JOB, 8, job_of(4999999, 8)});
  fake().incoming.push_back({JOB_NOTICE_JOB, 9, job_of(REQUEST_TYPE_CLIENT_ACTIVITY, 9)});
  (void)run_channel_pass(st);
  (void)run_channel_pass(st);
  ASSERT_EQ(fake().disconnects.size(), 2u);
  EXPECT_EQ(fake().disconnects[0], std::make_pair(8u, false));
  EXPECT_EQ(fake().disconnects[1], std::make_pair(9u, false));
  std::string t = trace.read();
  EXPECT_NE(t.find("channel=4  session=8 : received illegal job type 4999999 - disconnect\r\n"),
            std::string::npos)
      << t;
  // The job trace: a begin line and an end line with the milliseconds.
  EXPECT_NE(t.find("channel=4  session=9  size=9      begin   REQUEST_TYPE_CLIENT_ACTIVITY\r\n"),
            std::string::npos)
      << t;
  EXPECT_NE(
      t.find(
          "channel=4  session=9              end     REQUEST_TYPE_CLIENT_ACTIVITY  (0 msecs)\r\n"),
      std::string::npos)
      << t;
}

TEST_F(ChannelLoops, SessionNoticesOfChannel2) {
  scratch_server_database db("notices");
  channel_loop_state st;
  init_channel_loop(st, 2);
  session_at(20).state = SESSION_CHALLENGE_SENT;
  session_at(20).appearance_kind = 3;
  session_login_counters[20] = 1024;
  fake().incoming.push_back({JOB_NOTICE_DISCONNECTED, 20, {}});
  (void)run_channel_pass(st);
  EXPECT_EQ(session_at(20).state.load(), 0u);
  EXPECT_EQ(session_at(20).appearance_kind, 3);
  fake().incoming.push_back({JOB_NOTICE_CLOSED, 20, {}});
  (void)run_channel_pass(st);
  EXPECT_EQ(session_at(20).appearance_kind, 0);
  EXPECT_EQ(session_login_counters[20], 1024);
}

TEST_F(ChannelLoops, WorldTickEvery112msWithItsOutputHeld) {
  scratch_server_database db("tick");
  fake().on_wait = sleep_the_wait;
  channel_loop_state st;
  init_channel_loop(st, 6);
  uint32_t start = clock_read_tick();
  for (int i = 0; i < 10; i++) (void)run_channel_pass(st);
  // A tick at once, then one for each wait of 112 + 16 ms.
  EXPECT_EQ(st.ticks, 10u);
  ASSERT_EQ(fake().waits.size(), 10u);
  EXPECT_EQ(fake().waits[0], 112 + 16);
  std::vector<std::string> expected;
  for (int i = 0; i < 10; i++) {
    expected.push_back("hold 6");
    expected.push_back("release 6");
  }
  EXPECT_EQ(fake().calls, expected);
  // Each wait ran its whole time-out: the tick is at most 16 ms late.
  EXPECT_EQ(next_world_tick.load(), clock_read_tick() - 16);
  EXPECT_GT(uint32_t(clock_read_tick() - start), 9u * 112u) << "the clock wrapped on the way";

  // A job that arrives early does not bring the tick forward.
  fake().on_wait = nullptr;
  (void)run_channel_pass(st);  // the tick that is due
  uint32_t ticks = st.ticks;
  fake().incoming.push_back({JOB_NOTICE_JOB, 1, job_of(REQUEST_TYPE_MOVE_OBJECT, 28)});
  (void)run_channel_pass(st);
  manual_clock_advance_ms(50);
  (void)run_channel_pass(st);
  EXPECT_EQ(st.ticks, ticks);
  EXPECT_EQ(fake().waits.back(), 112 - 50 + 16);
}

TEST_F(ChannelLoops, ScriptTriggerPullsTheTickForward) {
  scratch_server_database db("trigger");
  channel_loop_state world, ch2;
  init_channel_loop(world, 6);
  init_channel_loop(ch2, 2);
  (void)run_channel_pass(world);  // the first tick
  EXPECT_EQ(world.ticks, 1u);
  manual_clock_advance_ms(20);
  (void)run_channel_pass(world);
  EXPECT_EQ(world.ticks, 1u);
  fake().incoming.push_back({JOB_NOTICE_JOB, 2, job_of(REQUEST_TYPE_EVENT_TOUCH, 33)});
  (void)run_channel_pass(ch2);
  manual_clock_advance_ms(5);
  (void)run_channel_pass(world);
  EXPECT_EQ(world.ticks, 2u) << "only 25 ms after the previous tick";
}

TEST_F(ChannelLoops, EventsPendingRunInTheirOwnHeldTransaction) {
  scratch_server_database db("pending");
  channel_loop_state st;
  init_channel_loop(st, 6);
  (void)run_channel_pass(st);
  fake().calls.clear();
  fake().incoming.push_back({JOB_NOTICE_JOB, 2, job_of(REQUEST_TYPE_SHOT, 7)});
  (void)run_channel_pass(st);
  EXPECT_TRUE(st.events_pending);
  manual_clock_advance_ms(10);
  (void)run_channel_pass(st);
  EXPECT_FALSE(st.events_pending);
  std::vector<std::string> expected = {"hold 6", "release 6"};
  EXPECT_EQ(fake().calls, expected);
  EXPECT_EQ(st.ticks, 1u);
}

TEST_F(ChannelLoops, TickStoresEventLogLines) {
  scratch_server_database db("tick_llg");
  channel_loop_state st;
  init_channel_loop(st, 6);
  add_event_log_line(u"hello");
  (void)run_channel_pass(st);
  EXPECT_TRUE(pending_event_log_lines().empty());
  std::vector<uint8_t> r(500, 0);
  EXPECT_EQ(db_retrieve(db.table(server_row::LLG), r, db_first, "PRIMARY"), 0);
}

TEST_F(ChannelLoops, Channel6ClosedDeletesSubscriptions) {
  scratch_server_database db("closed6");
  std::vector<uint8_t> a(206, 0);
  a[0] = 1;
  a[2] = 5;  // cs = 5
  ASSERT_EQ(db_insert(db.table(server_row::AREA_NOTIF), a), 0);
  channel_loop_state st;
  init_channel_loop(st, 6);
  next_world_tick = clock_read_tick() + 1000;
  fake().incoming.push_back({JOB_NOTICE_CLOSED, 5, {}});
  (void)run_channel_pass(st);
  std::vector<uint8_t> b(206, 0);
  EXPECT_EQ(db_retrieve(db.table(server_row::AREA_NOTIF), b, db_first, "area"), db_err_no_record);
}

// Channel 7's share of a session's end: the upload of a new server program
// by the closed session is cancelled; another session's upload goes on.
TEST_F(ChannelLoops, Channel7ClosedCancelsTheSessionsUpload) {
  channel_loop_state st;
  init_channel_loop(st, 7);
  update_supplier_session = 5;
  fake().incoming.push_back({JOB_NOTICE_DISCONNECTED, 5, {}});
  fake().incoming.push_back({JOB_NOTICE_CLOSED, 6, {}});
  (void)run_channel_pass(st);
  (void)run_channel_pass(st);
  EXPECT_EQ(update_supplier_session.load(), 5) << "a disconnection, and another session's close";
  fake().incoming.push_back({JOB_NOTICE_CLOSED, 5, {}});
  (void)run_channel_pass(st);
  EXPECT_EQ(update_supplier_session.load(), -1);
}

TEST_F(ChannelLoops, ReadyToSendOnChannels6And7) {
  scratch_trace trace("ready");
  for (uint8_t ch : {6, 7}) {
    channel_loop_state st;
    init_channel_loop(st, ch);
    next_world_tick = clock_read_tick() + 1000;
    fake().incoming.push_back({JOB_NOTICE_READY_TO_SEND, 14, {}});
    (void)run_channel_pass(st);
  }
  std::string t = trace.read();
  EXPECT_NE(t.find("channel=6  session=14 : begin READY_TO_SEND\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("channel=7  session=14 : end READY_TO_SEND\r\n"), std::string::npos) << t;
  EXPECT_TRUE(fake().ready_signals.empty()) << "nothing more to send";
}

}  // namespace
