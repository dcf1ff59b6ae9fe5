// Hand-offs between the transport's threads: the channel semaphore on its
// futex word (a sleeper is woken, nothing is lost between two threads that
// pass a token back and forth, even with more threads than processors, a
// time-out returns), the gauge that decides whether a thread looks before
// it sleeps, and the check that a processor is spare for a look.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "net/connections.h"
#include "net/handoff.h"

namespace {

using steady = std::chrono::steady_clock;

TEST(Handoff, ASleepingReaderIsWokenByARelease) {
  channel_semaphore s;
  bool taken = false;
  std::thread reader([&] { taken = s.wait(-1); });
  // Wait (with a deadline) until the reader has gone past its look and sleeps.
  const auto until = steady::now() + std::chrono::seconds(30);
  while (s.sleepers.load() == 0 && steady::now() < until) std::this_thread::yield();
  ASSERT_EQ(s.sleepers.load(), 1u) << "the reader never went to sleep";
  s.release();
  reader.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(s.sleepers.load(), 0u);
  EXPECT_FALSE(s.wait(0));  // the one release was taken
}

TEST(Handoff, ATimeOutReturnsFalseAndKeepsALaterRelease) {
  channel_semaphore s;
  const auto start = steady::now();
  EXPECT_FALSE(s.wait(30));
  EXPECT_GE(steady::now() - start, std::chrono::milliseconds(30));
  s.release();
  s.release();  // binary: at most one is kept
  EXPECT_TRUE(s.wait(0));
  EXPECT_FALSE(s.wait(0));
}

// Two threads hand a token back and forth through two semaphores: a lost
// wake-up would leave one of them waiting until its time-out.
TEST(Handoff, PingPongLosesNoWakeUp) {
  for (bool look : {false, true}) {
    SCOPED_TRACE(look ? "looking before sleeping" : "sleeping at once");
    channel_semaphore ping, pong;
    constexpr int rounds = 20000;
    int missed = 0;
    std::thread other([&] {
      for (int i = 0; i < rounds; ++i) {
        if (!ping.wait(30000, look)) ++missed;
        pong.release();
      }
    });
    int lost = 0;
    for (int i = 0; i < rounds; ++i) {
      ping.release();
      if (!pong.wait(30000, look)) ++lost;
    }
    other.join();
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(lost, 0);
  }
}

// Pairs of threads pass tokens as above while busy threads keep every
// processor taken, and many releasers race one reader: the looks give way
// to sleeping (no processor to spare) or run beside the sleeps, and no
// release between a look and a sleep is lost.
TEST(Handoff, NoWakeUpIsLostWithMoreThreadsThanProcessors) {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<bool> busy{true};
  std::vector<std::thread> hogs;
  for (unsigned i = 0; i < processors; ++i)
    hogs.emplace_back([&] {
      while (busy.load(std::memory_order_relaxed)) handoff_pause();
    });
  constexpr int pairs = 4, rounds = 2000;
  std::atomic<int> lost{0};
  std::vector<std::thread> players;
  std::vector<channel_semaphore> pings(pairs), pongs(pairs);
  for (int p = 0; p < pairs; ++p) {
    players.emplace_back([&, p] {
      for (int i = 0; i < rounds; ++i) {
        if (!pings[p].wait(30000, true)) ++lost;
        pongs[p].release();
      }
    });
    players.emplace_back([&, p] {
      for (int i = 0; i < rounds; ++i) {
        pings[p].release();
        if (!pongs[p].wait(30000, true)) ++lost;
      }
    });
  }
  // Releasers count their jobs before each release; the reader takes
  // whatever is counted after each wake-up and must see every job.
  constexpr int releasers = 4, jobs_each = 3000;
  channel_semaphore s;
  std::atomic<int> posted{0};
  std::vector<std::thread> posters;
  for (int r = 0; r < releasers; ++r)
    posters.emplace_back([&] {
      for (int i = 0; i < jobs_each; ++i) {
        posted.fetch_add(1);
        s.release();
      }
    });
  int taken = 0;
  bool stalled = false;
  while (taken < releasers * jobs_each) {
    const int now = posted.load();
    if (now > taken) {
      taken = now;
      continue;
    }
    if (!s.wait(30000, true)) {
      stalled = true;
      break;
    }
  }
  for (std::thread& t : posters) t.join();
  for (std::thread& t : players) t.join();
  busy = false;
  for (std::thread& t : hogs) t.join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_FALSE(stalled) << "a release was lost: " << taken << " of " << releasers * jobs_each;
}

TEST(Handoff, GaugeStopsLookingWhenLooksFindNothingAndStartsAgainWhenTheyDo) {
  spin_gauge g;
  EXPECT_TRUE(g.worth_a_look());
  g.found(false);
  g.found(false);  // score 2 -> 0
  int looks = 0;
  for (int i = 0; i < 160; ++i) looks += g.worth_a_look();
  EXPECT_EQ(looks, 10);  // every 16th wait still looks
  g.found(true);
  EXPECT_TRUE(g.worth_a_look());
  for (int i = 0; i < 20; ++i) g.found(true);
  for (int i = 0; i < 7; ++i) g.found(false);
  EXPECT_TRUE(g.worth_a_look());  // the score is capped at 8
  g.found(false);
  EXPECT_FALSE(g.worth_a_look());
}

TEST(Handoff, SpinReturnsAsSoonAsTheConditionHoldsAndGivesUpAfterItsTime) {
  int calls = 0;
  EXPECT_TRUE(spin_briefly([&] { return ++calls == 3; }));
  EXPECT_EQ(calls, 3);
  const auto start = steady::now();
  EXPECT_FALSE(spin_briefly([] { return false; }));
  EXPECT_GE(steady::now() - start, std::chrono::nanoseconds(NET_HANDOFF_SPIN_NS));
}

// A channel thread looks twice its usual wait for a job, within bounds; the
// usual wait is a running mean in which long pauses count as the cap.
TEST(Handoff, AReaderLooksTwiceItsUsualWaitWithinBounds) {
  const uint64_t look_rows[][2] = {{0, NET_HANDOFF_SPIN_NS},
                                   {30000, NET_HANDOFF_SPIN_NS},
                                   {80000, 160000},
                                   {200000, 400000},
                                   {300000, NET_READER_SPIN_MAX_NS},
                                   {10000000, NET_READER_SPIN_MAX_NS}};
  for (const auto& r : look_rows) EXPECT_EQ(reader_look_ns(r[0]), r[1]) << r[0];
  EXPECT_EQ(next_usual_wait_ns(0, 100000), 25000u);
  EXPECT_EQ(next_usual_wait_ns(100000, 100000), 100000u);
  EXPECT_EQ(next_usual_wait_ns(0, 1000000000), NET_READER_GAP_CAP_NS / 4);
  uint64_t usual = 0;
  for (int i = 0; i < 30; ++i) usual = next_usual_wait_ns(usual, 120000);
  EXPECT_NEAR(double(usual), 120000.0, 1200.0);
  const auto start = steady::now();
  EXPECT_FALSE(spin_briefly([] { return false; }, 3 * NET_HANDOFF_SPIN_NS));
  EXPECT_GE(steady::now() - start, std::chrono::nanoseconds(3 * NET_HANDOFF_SPIN_NS));
}

// Waits that may look and end with a release are counted in the usual
// wait; others are not.
TEST(Handoff, SignalledWaitsThatMayLookSetTheUsualWait) {
  for (const bool may_look : {false, true}) {
    channel_semaphore s;
    std::thread releaser([&] {
      // Once the waiter sleeps (after its look, if any), release it.
      const auto until = steady::now() + std::chrono::seconds(20);
      while (s.sleepers.load() == 0 && steady::now() < until) std::this_thread::yield();
      s.release();
    });
    EXPECT_TRUE(s.wait(-1, may_look));
    releaser.join();
    if (may_look)
      EXPECT_GT(s.usual_wait_ns.load(), 0u);
    else
      EXPECT_EQ(s.usual_wait_ns.load(), 0u);
  }
}

TEST(Handoff, AProcessorIsSpareWhileFewerThreadsAreRunnableThanProcessors) {
  struct row {
    const char* text;
    uint32_t processors;
    bool spare;
  };
  const row rows[] = {
      {"0.50 0.40 0.30 3/412 9876\n", 15, true},
      {"14.01 12.00 9.00 14/1315 4087\n", 15, true},
      {"45.39 43.06 31.25 15/1315 4087\n", 15, false},
      {"45.39 43.06 31.25 47/1315 4087\n", 15, false},
      {"0.00 0.00 0.00 1/80 12\n", 1, false},
      {"0.00 0.00 0.00 1/80 12", 2, true},
      // Text without a count spares a processor: looks go on as before.
      {"", 4, true},
      {"0.50 0.40 0.30", 4, true},
      {"0.50 0.40 0.30 x/412 9876", 4, true},
      {"0.50 0.40 0.30 99999", 4, true},
      {"0.50 0.40 0.30 99999999999999/5 1", 4, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(processors_to_spare(r.text, r.processors), r.spare);
  }
}

// The live answer follows the kernel's count of runnable threads: with
// every processor busy several times over it turns to "none spare" within
// a few checks, and back once the busy threads end.
TEST(Handoff, TheLiveCheckSeesABusyMachine) {
  std::ifstream probe("/proc/loadavg");
  if (!probe) GTEST_SKIP() << "no /proc/loadavg";
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<bool> busy{true};
  std::vector<std::thread> hogs;
  for (unsigned i = 0; i < 3 * processors; ++i)
    hogs.emplace_back([&] {
      while (busy.load(std::memory_order_relaxed)) handoff_pause();
    });
  bool seen_busy = false;
  const auto until = steady::now() + std::chrono::seconds(30);
  while (!seen_busy && steady::now() < until) {
    seen_busy = !processors_to_spare();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  busy = false;
  for (std::thread& t : hogs) t.join();
  EXPECT_TRUE(seen_busy);
}

}  // namespace
