// Hand-offs between the transport's threads: the channel semaphore on its
// futex word (a sleeper is woken, nothing is lost between two threads that
// pass a token back and forth, a time-out returns), and the gauge that
// decides whether a thread looks before it sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

}  // namespace
