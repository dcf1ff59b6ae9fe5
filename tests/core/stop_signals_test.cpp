// The stop signals: a SIGTERM or SIGINT sent to the process is taken by the
// thread that waits (it does not end the process), a wait without one
// times out, and a stop asked from inside wakes the waiter the same way.
#include "core/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace {

using steady = std::chrono::steady_clock;

TEST(StopSignals, ASignalIsTakenByTheWaiterAndNamed) {
  ASSERT_EQ(install_stop_signals(), 0);
  reset_stop_for_tests();
  EXPECT_EQ(wait_for_stop_signal(0), 0);
  const steady::time_point t = steady::now();
  EXPECT_EQ(wait_for_stop_signal(50), 0);
  EXPECT_GE(steady::now() - t, std::chrono::milliseconds(45));

  for (int s : {SIGTERM, SIGINT}) {
    reset_stop_for_tests();
    // From another thread, as a service manager's signal comes to any thread.
    std::thread sender([s] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      kill(getpid(), s);
    });
    EXPECT_EQ(wait_for_stop_signal(10000), s);
    sender.join();
    // Taken once, answered at once from then on.
    EXPECT_EQ(wait_for_stop_signal(10000), s);
    EXPECT_EQ(stop_signal_taken(), s);
  }
  EXPECT_STREQ(stop_signal_name(SIGTERM), "SIGTERM");
  EXPECT_STREQ(stop_signal_name(SIGINT), "SIGINT");
  EXPECT_STREQ(stop_signal_name(SIGHUP), "signal 1");
  reset_stop_for_tests();
}

TEST(StopSignals, AStopAskedFromInsideWakesTheWaiter) {
  ASSERT_EQ(install_stop_signals(), 0);
  reset_stop_for_tests();
  std::thread asker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    request_stop(SIGTERM);
  });
  const steady::time_point t = steady::now();
  EXPECT_EQ(wait_for_stop_signal(10000), SIGTERM);
  EXPECT_LT(steady::now() - t, std::chrono::seconds(5));
  asker.join();
  reset_stop_for_tests();
  EXPECT_EQ(stop_signal_taken(), 0);
}

}  // namespace
