// The world tick over a recording task table, the fake transport and a
// manual clock that starts just before the 32-bit tick wraps: the order of
// the tasks, which run inside the transaction and with channel 6 held, the
// minute, five-minute and ten-minute marks, and the rounds that resume at
// the next tick when they report themselves unfinished.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db.h"
#include "platform/clock.h"
#include "server/channel_threads.h"
#include "server/server_database_link.h"
#include "server/world_tick.h"
#include "server_test_util.h"

namespace {

constexpr uint32_t start_tick = 0xFFFFF000u;  // wraps 4096 ms in

bool cleanup_done = true, sea_done = true;

// "name" when inside the tick's transaction, "name (outside)" otherwise.
void note(const char* name) {
  int r = db_begin_transaction(server_database);
  if (r == 0) {
    EXPECT_EQ(db_end_transaction(server_database), 0);
    fake().calls.push_back(std::string(name) + " (outside)");
  } else {
    EXPECT_EQ(r, db_err_transaction_open);
    fake().calls.push_back(name);
  }
}

const world_tick_tasks recorder = {
    [] { note("event log"); },
    [] { note("listen lines"); },
    [] { note("tcp"); },
    [] { note("timers"); },
    [] { note("memberships"); },
    [](uint32_t) { note("area cache"); },
    [] {
      note("cleanup");
      return cleanup_done;
    },
    [] {
      note("sea");
      return sea_done;
    },
    [] { note("moves"); },
    [] { note("particles"); },
    [] { note("vehicles"); },
    [] { note("scripts"); },
    [] { note("world queues"); },
    [](uint32_t) { note("appearance"); },
};

using names = std::vector<std::string>;

class WorldTick : public ::testing::Test {
 protected:
  void SetUp() override {
    use_fake_transport();
    use_manual_clock(134168295000000000LL, start_tick, 0);
    set_world_tick_tasks(&recorder);
    cleanup_done = sea_done = true;
    init_channel_loop(st, 6);
  }
  void TearDown() override {
    set_world_tick_tasks(nullptr);
    set_clock_source(nullptr);
    restore_transport();
  }
  // The tasks of the tick at start + ms (the clock is set there).
  names tick_at(uint32_t ms) {
    manual_clock_set_tick(start_tick + ms);
    fake().calls.clear();
    run_world_tick(st, clock_read_tick());
    return fake().calls;
  }
  bool ran(const names& calls, const std::string& task) {
    return std::find(calls.begin(), calls.end(), task) != calls.end();
  }
  scratch_server_database db{"world_tick"};
  channel_loop_state st;
};

TEST_F(WorldTick, TasksInTheirOrderInsideOneHeldTransaction) {
  const names first = {"event log", "listen lines", "tcp",   "timers",
                       "memberships", "area cache", "hold 6", "moves",
                       "particles", "vehicles",   "scripts", "world queues",
                       "release 6", "appearance (outside)"};
  EXPECT_EQ(tick_at(0), first) << "both minute marks are reached at the thread's start";
  const names plain = {"event log", "listen lines", "tcp",          "timers",
                       "hold 6",    "moves",        "particles",    "vehicles",
                       "scripts",   "world queues", "release 6",    "appearance (outside)"};
  EXPECT_EQ(tick_at(112), plain);
  EXPECT_EQ(next_world_tick.load(), start_tick + 112 + WORLD_TICK_MS);
}

TEST_F(WorldTick, MarksAcrossTheWrapOfTheClock) {
  (void)tick_at(0);
  // The clock wraps 4096 ms in; the minute marks lie beyond it.
  for (uint32_t ms = 112; ms < 60000; ms += 112 * 53) {
    names calls = tick_at(ms);
    EXPECT_FALSE(ran(calls, "memberships")) << ms;
    EXPECT_FALSE(ran(calls, "area cache")) << ms;
  }
  names minute = tick_at(60000);
  EXPECT_TRUE(ran(minute, "memberships"));
  EXPECT_TRUE(ran(minute, "area cache"));
  EXPECT_FALSE(ran(tick_at(60112), "memberships"));
  EXPECT_FALSE(ran(tick_at(119999), "memberships")) << "60 s after the last run, not the start";
  EXPECT_TRUE(ran(tick_at(120000), "memberships"));
  EXPECT_FALSE(ran(tick_at(299999), "cleanup"));
  EXPECT_TRUE(ran(tick_at(300000), "cleanup"));
  EXPECT_FALSE(ran(tick_at(300112), "cleanup"));
  EXPECT_FALSE(ran(tick_at(599999), "sea"));
  names both = tick_at(600000);
  EXPECT_TRUE(ran(both, "sea"));
  EXPECT_TRUE(ran(both, "cleanup")) << "five minutes after its own last run";
}

TEST_F(WorldTick, UnfinishedRoundsResumeAtTheNextTick) {
  (void)tick_at(0);
  cleanup_done = false;
  EXPECT_TRUE(ran(tick_at(300000), "cleanup"));
  EXPECT_TRUE(ran(tick_at(300112), "cleanup")) << "resumed at once, not five minutes later";
  cleanup_done = true;
  EXPECT_TRUE(ran(tick_at(300224), "cleanup"));
  EXPECT_FALSE(ran(tick_at(300336), "cleanup"));

  sea_done = false;
  names both = tick_at(600224);
  EXPECT_TRUE(ran(both, "cleanup"));
  EXPECT_TRUE(ran(both, "sea"));
  EXPECT_TRUE(ran(tick_at(600336), "sea"));
  sea_done = true;
  EXPECT_TRUE(ran(tick_at(600448), "sea"));
  EXPECT_FALSE(ran(tick_at(600560), "sea"));
  EXPECT_FALSE(ran(tick_at(1200447), "sea"));
  EXPECT_TRUE(ran(tick_at(1200448), "sea"));
}

TEST_F(WorldTick, TheThreadWaitsForTheNextTickPlusOneStep) {
  // A tick at once; with nothing to do the wait lasts 112 + 16 ms.
  fake().on_wait = nullptr;
  (void)run_channel_pass(st);
  EXPECT_EQ(st.ticks, 1u);
  ASSERT_EQ(fake().waits.size(), 1u);
  EXPECT_EQ(fake().waits[0], int32_t(WORLD_TICK_MS + 16));
  // Past the wrap: 100 ms later the next tick is 12 ms away.
  manual_clock_advance_ms(100);
  (void)run_channel_pass(st);
  EXPECT_EQ(st.ticks, 1u);
  EXPECT_EQ(fake().waits.back(), 12 + 16);
  // A late tick runs at once and counts its 112 ms from then.
  manual_clock_advance_ms(500);
  fake().calls.clear();
  (void)run_channel_pass(st);
  EXPECT_EQ(st.ticks, 2u);
  EXPECT_EQ(fake().waits.back(), int32_t(WORLD_TICK_MS + 16));
}

}  // namespace
