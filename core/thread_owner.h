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

// A mutex that knows which thread holds it.
class checked_mutex {
 public:
  void lock() {
    mutex_.lock();
    holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    holder_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // True when the calling thread holds the lock.
  bool held_here() const {
    return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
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
