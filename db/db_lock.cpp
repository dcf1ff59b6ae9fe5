// The count changes before taking and before releasing, so a thread that
// holds one level and reads more than its own share knows another one waits.
//
// Threads that give way (the web site's connection threads) take the lock
// only while no other thread waits for it: a stream of page visits must not
// keep the world tick's transaction waiting. Among themselves, and among the
// others, the lock is taken in no particular order.
#include "db/db_lock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct global_lock_state {
  std::mutex m;
  std::condition_variable first_turn;  // threads that do not give way
  std::condition_variable later_turn;  // threads that give way
  bool held = false;
  int first_waiting = 0;
  int later_waiting = 0;
  // Written under m; the owner alone compares it with itself unlocked.
  std::atomic<std::thread::id> owner{};
  int depth = 0;  // the owner's alone
};

global_lock_state& global_lock() {
  static global_lock_state lock;
  return lock;
}
std::atomic<int> waiter_count{0};
thread_local bool gives_way = false;

}  // namespace

void enter_db_lock() {
  waiter_count.fetch_add(1);
  global_lock_state& s = global_lock();
  const std::thread::id self = std::this_thread::get_id();
  if (s.owner.load(std::memory_order_relaxed) == self) {
    s.depth++;
    return;
  }
  std::unique_lock<std::mutex> g(s.m);
  if (gives_way) {
    s.later_waiting++;
    s.later_turn.wait(g, [&] { return !s.held && s.first_waiting == 0; });
    s.later_waiting--;
  } else {
    s.first_waiting++;
    s.first_turn.wait(g, [&] { return !s.held; });
    s.first_waiting--;
  }
  s.held = true;
  s.owner.store(self, std::memory_order_relaxed);
  s.depth = 1;
}

void leave_db_lock() {
  waiter_count.fetch_sub(1);
  global_lock_state& s = global_lock();
  if (--s.depth > 0) return;
  std::unique_lock<std::mutex> g(s.m);
  s.held = false;
  s.owner.store(std::thread::id(), std::memory_order_relaxed);
  bool first = s.first_waiting > 0, later = s.later_waiting > 0;
  g.unlock();
  if (first)
    s.first_turn.notify_one();
  else if (later)
    s.later_turn.notify_one();
}

int get_db_waiter_count() { return waiter_count.load(std::memory_order_relaxed); }

void set_db_lock_gives_way(bool on) { gives_way = on; }

int get_db_lock_first_waiters() {
  global_lock_state& s = global_lock();
  std::lock_guard<std::mutex> g(s.m);
  return s.first_waiting;
}
