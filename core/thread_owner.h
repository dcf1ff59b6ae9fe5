// Who owns a shared record, in a form both the compiler and a running
// check can see. A record that one lock guards uses a checked_mutex and is
// marked KEROVA_GUARDED_BY(its lock); a record that one thread owns is
// marked KEROVA_GUARDED_BY(its owning_thread), claimed by that thread when
// it starts. clang's -Wthread-safety (scripts/build thread-safety) refuses
// an access without the lock or off the owner's path; at run time the
// owner checks (KEROVA_OWNER_CHECKS: debug and ThreadSanitizer builds) stop
// a process whose caller does not hold the lock or runs on the wrong thread.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/thread_annotations.h"

// On in debug builds; the tsan build turns it on too (CMakeLists.txt), so
// that the sanitizer run also stops on a wrong owner.
#ifndef KEROVA_OWNER_CHECKS
#ifdef NDEBUG
#define KEROVA_OWNER_CHECKS 0
#else
#define KEROVA_OWNER_CHECKS 1
#endif
#endif

[[noreturn]] inline void owner_check_failed(const char* check, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: owner check failed: %s\n", file, line, check);
  std::fflush(stderr);
  std::abort();
}

#if KEROVA_OWNER_CHECKS
#define KEROVA_OWNER_CHECK(ok) ((ok) ? void(0) : owner_check_failed(#ok, __FILE__, __LINE__))
#else
#define KEROVA_OWNER_CHECK(ok) ((void)0)
#endif

// A mutex that knows which thread holds it.
class KEROVA_CAPABILITY("mutex") checked_mutex {
 public:
  void lock() KEROVA_ACQUIRE() {
    mutex_.lock();
    holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() KEROVA_TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() KEROVA_RELEASE() {
    holder_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // True when the calling thread holds the lock.
  bool held_here() const {
    return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  // Tells the analysis, and a build with owner checks, that the caller
  // holds the lock.
  void assert_held() const KEROVA_ASSERT_CAPABILITY(this) { KEROVA_OWNER_CHECK(held_here()); }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
};

// Holds a checked_mutex for one scope, in a form the analysis follows.
// Waiting on a std::condition_variable_any with the guard itself releases
// and retakes the lock.
class KEROVA_SCOPED_CAPABILITY checked_lock {
 public:
  explicit checked_lock(checked_mutex& m) KEROVA_ACQUIRE(m) : mutex_(m) { mutex_.lock(); }
  ~checked_lock() KEROVA_RELEASE() { mutex_.unlock(); }
  checked_lock(const checked_lock&) = delete;
  checked_lock& operator=(const checked_lock&) = delete;

  // For condition variables: they unlock and relock through these.
  void lock() KEROVA_ACQUIRE() { mutex_.lock(); }
  void unlock() KEROVA_RELEASE() { mutex_.unlock(); }

 private:
  checked_mutex& mutex_;
};

// The one thread that may write a record: a capability held by being that
// thread. The thread's loop claims it when it starts and releases it when
// it ends; a function reached only on that thread is marked
// KEROVA_REQUIRES(the owner), and an entry point the thread reaches
// through a table of handlers states it with assert_held(). Until a
// thread claims it (unit tests that call a handler from their own thread)
// every thread passes the run-time check.
class KEROVA_CAPABILITY("thread") owning_thread {
 public:
  void claim() KEROVA_ACQUIRE() {
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void release() KEROVA_RELEASE() { owner_.store(std::thread::id(), std::memory_order_relaxed); }
  bool held_here() const {
    const std::thread::id owner = owner_.load(std::memory_order_relaxed);
    return owner == std::thread::id() || owner == std::this_thread::get_id();
  }
  // Tells the analysis, and a build with owner checks, that the caller runs
  // on the owner (or that nobody claimed it).
  void assert_held() const KEROVA_ASSERT_CAPABILITY(this) { KEROVA_OWNER_CHECK(held_here()); }

 private:
  std::atomic<std::thread::id> owner_{};
};
