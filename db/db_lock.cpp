// The count changes before taking and before releasing, so a thread that
// holds one level and reads more than its own share knows another one waits.
//
// Threads that give way (the web site's connection threads) take the lock
// only while no other thread waits for it: a stream of page visits must not
// keep the world tick's transaction waiting. A thread that does not give way
// and finds the lock held is queued and handed the lock by the thread that
// leaves it, in the order they came. A thread that gives way is only woken
// to try again, one at a time, so running page threads may take the lock
// before it.
//
// Waiters sleep on words of their own: a condition variable's notify
// can wait until earlier woken waiters have run, which on a loaded machine
// held the leaving world thread for hundreds of milliseconds. The word is
// waited on with the kernel's futex directly: the library's semaphore first
// spins through sched_yield calls, which under a stream of page visits cost
// more processor time than the transactions the threads waited for.
#include "db/db_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// A binary signal: release() sets it and wakes its one waiter, acquire()
// sleeps until it is set and clears it.
class wake_word {
 public:
  void acquire() {
    while (word_.exchange(0, std::memory_order_acquire) == 0)
      syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  }
  void release() {
    word_.store(1, std::memory_order_release);
    syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }

 private:
  std::atomic<uint32_t> word_{0};
};
static_assert(sizeof(std::atomic<uint32_t>) == 4, "a futex word is 32 bits");

struct lock_waiter {
  wake_word go;
  std::thread::id id = std::this_thread::get_id();
};

struct global_lock_state {
  std::mutex m;
  bool held = false;
  std::deque<lock_waiter*> first;  // handed the lock in turn
  std::deque<lock_waiter*> later;  // woken to try again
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

lock_waiter& own_waiter() {
  thread_local lock_waiter w;
  return w;
}

}  // namespace

database_lock_capability database_lock;

// The lock's own implementation: its hand-offs between threads are what the
// analysis cannot follow, and what the capability stands for.
void enter_db_lock() KEROVA_NO_THREAD_SAFETY_ANALYSIS {
  waiter_count.fetch_add(1);
  global_lock_state& s = global_lock();
  const std::thread::id self = std::this_thread::get_id();
  if (s.owner.load(std::memory_order_relaxed) == self) {
    s.depth++;
    return;
  }
  lock_waiter& w = own_waiter();
  std::unique_lock<std::mutex> g(s.m);
  if (!gives_way) {
    if (s.held) {
      s.first.push_back(&w);
      g.unlock();
      w.go.acquire();  // the leaving thread made it ours
      s.depth = 1;
      return;
    }
  } else {
    bool woken = false;
    while (s.held || !s.first.empty()) {
      if (woken)
        s.later.push_front(&w);  // it waited already: next in line
      else
        s.later.push_back(&w);
      g.unlock();
      w.go.acquire();
      g.lock();
      woken = true;
    }
  }
  s.held = true;
  s.owner.store(self, std::memory_order_relaxed);
  s.depth = 1;
}

void leave_db_lock() KEROVA_NO_THREAD_SAFETY_ANALYSIS {
  waiter_count.fetch_sub(1);
  global_lock_state& s = global_lock();
  if (--s.depth > 0) return;
  lock_waiter* next = nullptr;
  {
    std::lock_guard<std::mutex> g(s.m);
    if (!s.first.empty()) {
      next = s.first.front();
      s.first.pop_front();
      s.owner.store(next->id, std::memory_order_relaxed);  // held stays set
    } else {
      s.held = false;
      s.owner.store(std::thread::id(), std::memory_order_relaxed);
      if (!s.later.empty()) {
        next = s.later.front();
        s.later.pop_front();
      }
    }
  }
  if (next) next->go.release();
}

int get_db_waiter_count() { return waiter_count.load(std::memory_order_relaxed); }

void set_db_lock_gives_way(bool on) { gives_way = on; }

int get_db_lock_first_waiters() {
  global_lock_state& s = global_lock();
  std::lock_guard<std::mutex> g(s.m);
  return int(s.first.size());
}
