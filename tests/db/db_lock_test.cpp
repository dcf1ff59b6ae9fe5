// The global database lock: threads that give way (page visits) never take it
// while another thread (the world tick) waits, and re-entering stays cheap
// for the thread that holds it whatever waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "db/db_lock.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Waits for the condition with a deadline; false when it never held.
template <typename F>
bool wait_for(F&& condition) {
  auto deadline = clock_type::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (clock_type::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

void busy_for(std::chrono::microseconds d) {
  auto until = clock_type::now() + d;
  while (clock_type::now() < until) {
  }
}

TEST(DbLock, WaiterThatDoesNotGiveWayGoesBeforeThreadsQueuedEarlier) {
  constexpr int pages = 6;
  for (int round = 0; round < 20; round++) {
    std::atomic<int> next{0}, world_place{-1};
    std::atomic<bool> release{false}, holding{false};
    std::thread holder([&] {
      set_db_lock_gives_way(true);
      enter_db_lock();
      holding = true;
      while (!release) std::this_thread::yield();
      leave_db_lock();
    });
    ASSERT_TRUE(wait_for([&] { return holding.load(); }));
    std::vector<std::thread> queued;
    for (int i = 0; i < pages; i++)
      queued.emplace_back([&] {
        set_db_lock_gives_way(true);
        enter_db_lock();
        next++;
        leave_db_lock();
      });
    // The page threads ask first.
    ASSERT_TRUE(wait_for([&] { return get_db_waiter_count() == 1 + pages; }));
    std::thread world([&] {
      enter_db_lock();
      world_place = next++;
      leave_db_lock();
    });
    ASSERT_TRUE(wait_for([&] { return get_db_lock_first_waiters() == 1; }));
    release = true;
    holder.join();
    world.join();
    for (auto& t : queued) t.join();
    EXPECT_EQ(world_place.load(), 0) << "round " << round;
    EXPECT_EQ(next.load(), pages + 1);
    EXPECT_EQ(get_db_waiter_count(), 0);
  }
}

// Readers take the lock one after another without a pause; each time the
// world thread waits, at most the reader holding the lock when it began to
// wait finishes before the world thread has it.
TEST(DbLock, WorldWaiterIsNotStarvedByAStreamOfReaders) {
  constexpr int readers = 8, rounds = 200;
  std::atomic<bool> stop{false};
  std::atomic<long> reader_grants{0};
  std::vector<std::thread> stream;
  for (int i = 0; i < readers; i++)
    stream.emplace_back([&] {
      set_db_lock_gives_way(true);
      while (!stop) {
        enter_db_lock();
        enter_db_lock();  // a nested level, as a transaction's calls take
        reader_grants++;
        busy_for(std::chrono::microseconds(50));
        leave_db_lock();
        leave_db_lock();
      }
    });
  ASSERT_TRUE(wait_for([&] { return reader_grants.load() > 100; }));

  std::vector<long> at_grant(rounds, -1), seen_waiting(rounds, -1);
  std::atomic<int> round_now{-1};
  std::atomic<bool> world_done{false};
  std::thread monitor([&] {
    while (!world_done) {
      int r = round_now.load();
      if (r < 0 || get_db_lock_first_waiters() != 1) continue;
      long g = reader_grants.load();
      if (round_now.load() == r && seen_waiting[size_t(r)] < 0) seen_waiting[size_t(r)] = g;
    }
  });
  std::thread world([&] {
    for (int r = 0; r < rounds; r++) {
      round_now = r;
      enter_db_lock();
      at_grant[size_t(r)] = reader_grants.load();
      leave_db_lock();
      // Lets the readers queue up again.
      long g = reader_grants.load();
      while (reader_grants.load() < g + readers) std::this_thread::yield();
    }
    world_done = true;
  });
  world.join();
  monitor.join();
  stop = true;
  for (auto& t : stream) t.join();

  int observed = 0;
  for (int r = 0; r < rounds; r++) {
    if (seen_waiting[size_t(r)] < 0) continue;
    observed++;
    EXPECT_LE(at_grant[size_t(r)] - seen_waiting[size_t(r)], 1) << "round " << r;
  }
  EXPECT_GT(observed, 0);
  EXPECT_EQ(get_db_waiter_count(), 0);
}

TEST(DbLock, HolderThatGivesWayReentersWhileOthersWait) {
  std::atomic<bool> world_has_it{false};
  set_db_lock_gives_way(true);
  enter_db_lock();
  std::thread world([&] {
    enter_db_lock();
    world_has_it = true;
    leave_db_lock();
  });
  ASSERT_TRUE(wait_for([] { return get_db_lock_first_waiters() == 1; }));
  for (int i = 0; i < 3; i++) enter_db_lock();  // no deadlock: the level is its own
  EXPECT_EQ(get_db_waiter_count(), 5);
  for (int i = 0; i < 3; i++) leave_db_lock();
  EXPECT_FALSE(world_has_it.load());
  leave_db_lock();
  world.join();
  EXPECT_TRUE(world_has_it.load());
  set_db_lock_gives_way(false);
  EXPECT_EQ(get_db_waiter_count(), 0);
}

}  // namespace
