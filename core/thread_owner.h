// Who owns a shared record, in a form a check can see. A record that one
// lock guards uses a checked_mutex, so code reached only under that lock
// asserts that the caller holds it; a record that one thread owns carries
// an owning_thread, claimed by that thread when it starts, and its writers
// assert that they run on it. The checks are asserts: debug builds stop on
// a wrong thread, the ThreadSanitizer build sees the accesses themselves.
#pragma once

#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

#include "core/thread_annotations.h"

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
  // Tells the analysis, and a debug build, that the caller holds the lock.
  void assert_held() const KEROVA_ASSERT_CAPABILITY(this) { assert(held_here()); }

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

// The one thread that may write a record. Until a thread claims it (unit
// tests that call a handler from their own thread) every thread passes.
class owning_thread {
 public:
  void claim() { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  void release() { owner_.store(std::thread::id(), std::memory_order_relaxed); }
  bool held_here() const {
    const std::thread::id owner = owner_.load(std::memory_order_relaxed);
    return owner == std::thread::id() || owner == std::this_thread::get_id();
  }

 private:
  std::atomic<std::thread::id> owner_{};
};
