// The one queue for hand-offs between threads: a first-in-first-out list
// of records under its own lock. Producers push, one taker takes (one at a
// time, with a deadline, or all at once).
//
// Bound: capacity 0 is unbounded. A bounded queue that is full either
// refuses the new record or drops its oldest one; either way the record
// that did not stay is counted in dropped().
//
// Wake: the condition form wakes a taker waiting in take_until or
// wait_until_ready. The descriptor form also makes an eventfd readable on
// every push, for a taker that polls sockets beside the queue: it polls
// wake_descriptor(), then calls clear_wake() before it takes, so a push
// after the take makes the descriptor readable again. wake() alone (no
// record) is safe from a signal handler in the descriptor form.
//
// Lock: lock_ is a leaf. It is held only to link and unlink records,
// never while a caller's function runs, except the short predicates of
// drop_front_while and use_first, which must not touch the queue.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "core/thread_annotations.h"
#include "core/thread_owner.h"

enum class queue_full { refuse_new, drop_oldest };
enum class queue_wake { condition, descriptor };

struct queue_options {
  size_t capacity = 0;  // 0: unbounded
  queue_full when_full = queue_full::refuse_new;
  queue_wake wake = queue_wake::condition;
};

// The eventfd of the descriptor form (core/locked_queue.cpp).
class queue_wake_descriptor {
 public:
  queue_wake_descriptor() = default;
  ~queue_wake_descriptor();
  queue_wake_descriptor(const queue_wake_descriptor&) = delete;
  queue_wake_descriptor& operator=(const queue_wake_descriptor&) = delete;
  // Opens the eventfd; -1 stays when the system refuses one.
  void open();
  int descriptor() const { return fd_; }
  // Makes the descriptor readable; async-signal-safe.
  void signal() const;
  // Reads the count back to zero.
  void clear() const;
  // Waits until readable or the deadline; true when readable.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;

 private:
  int fd_ = -1;
};

template <typename T>
class locked_queue {
 public:
  using clock = std::chrono::steady_clock;

  locked_queue() = default;
  explicit locked_queue(queue_options o) : options_(o) {
    if (o.wake == queue_wake::descriptor) wake_.open();
  }
  locked_queue(const locked_queue&) = delete;
  locked_queue& operator=(const locked_queue&) = delete;

  // Appends. False when the queue is bounded, full and refuses new
  // records; with drop_oldest the oldest goes instead and this is true.
  bool push(T item) KEROVA_EXCLUDES(lock_) {
    {
      checked_lock g(lock_);
      if (options_.capacity != 0 && items_.size() >= options_.capacity) {
        ++dropped_;
        if (options_.when_full == queue_full::refuse_new) return false;
        items_.pop_front();
      }
      items_.push_back(std::move(item));
      if (waiters_ > 0) ready_.notify_one();
    }
    if (options_.wake == queue_wake::descriptor) wake_.signal();
    return true;
  }

  // Puts a record the taker could not finish back in front of the others;
  // it returns to where it was, so the bound does not apply.
  void push_front(T item) KEROVA_EXCLUDES(lock_) {
    {
      checked_lock g(lock_);
      items_.push_front(std::move(item));
      if (waiters_ > 0) ready_.notify_one();
    }
    if (options_.wake == queue_wake::descriptor) wake_.signal();
  }

  // The oldest record, if any.
  std::optional<T> try_take() KEROVA_EXCLUDES(lock_) {
    checked_lock g(lock_);
    return take_front();
  }

  // The oldest record, waiting for one until the deadline.
  std::optional<T> take_until(clock::time_point deadline) KEROVA_EXCLUDES(lock_) {
    if (options_.wake == queue_wake::descriptor) {
      for (;;) {
        wake_.clear();
        if (std::optional<T> r = try_take()) return r;
        if (!wake_.wait_until(deadline)) return try_take();
      }
    }
    checked_lock g(lock_);
    wait_locked(g, deadline);
    return take_front();
  }

  // Waits until a record is queued or the deadline passes, taking none;
  // true when one is queued.
  bool wait_until_ready(clock::time_point deadline) KEROVA_EXCLUDES(lock_) {
    if (options_.wake == queue_wake::descriptor) {
      for (;;) {
        if (!empty()) return true;
        if (!wake_.wait_until(deadline)) return !empty();
        wake_.clear();
      }
    }
    checked_lock g(lock_);
    wait_locked(g, deadline);
    return !items_.empty();
  }

  // Every queued record, oldest first.
  std::vector<T> take_all() KEROVA_EXCLUDES(lock_) {
    std::deque<T> taken;
    {
      checked_lock g(lock_);
      taken.swap(items_);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
  }

  // Up to max of the oldest records, oldest first.
  std::vector<T> take_up_to(size_t max) KEROVA_EXCLUDES(lock_) {
    std::vector<T> out;
    checked_lock g(lock_);
    const size_t n = std::min(max, items_.size());
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      out.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    return out;
  }

  // The oldest record where it lies, or null. For a queue with one taker
  // that works on its front before it pops it: pushes append and never
  // move a queued record, so the pointer stays valid until that taker's
  // pop_front (or a clear).
  T* front_in_place() KEROVA_EXCLUDES(lock_) {
    checked_lock g(lock_);
    return items_.empty() ? nullptr : &items_.front();
  }
  void pop_front() KEROVA_EXCLUDES(lock_) {
    checked_lock g(lock_);
    if (!items_.empty()) items_.pop_front();
  }

  // Drops records from the front while drop(record) holds; the count.
  template <typename predicate>
  size_t drop_front_while(predicate drop) KEROVA_EXCLUDES(lock_) {
    checked_lock g(lock_);
    size_t n = 0;
    while (!items_.empty() && drop(items_.front())) {
      items_.pop_front();
      ++n;
    }
    return n;
  }

  // Calls use(record) on the first record that match(record) picks and
  // returns what use returns; false when none matches.
  template <typename predicate, typename function>
  bool use_first(predicate match, function use) KEROVA_EXCLUDES(lock_) {
    checked_lock g(lock_);
    for (T& item : items_)
      if (match(item)) return use(item);
    return false;
  }

  // Releases every queued record; the dropped count stays.
  void clear() KEROVA_EXCLUDES(lock_) {
    std::deque<T> gone;
    checked_lock g(lock_);
    gone.swap(items_);
  }

  size_t size() const KEROVA_EXCLUDES(lock_) {
    checked_lock g(lock_);
    return items_.size();
  }
  bool empty() const KEROVA_EXCLUDES(lock_) { return size() == 0; }
  // Records refused or dropped because the queue was full.
  uint64_t dropped() const KEROVA_EXCLUDES(lock_) {
    checked_lock g(lock_);
    return dropped_;
  }
  size_t capacity() const { return options_.capacity; }

  // The descriptor form's eventfd (-1 in the condition form).
  int wake_descriptor() const { return wake_.descriptor(); }
  void clear_wake() const { wake_.clear(); }
  // Wakes the taker without a record: the descriptor form only, and
  // async-signal-safe there.
  void wake() const { wake_.signal(); }

 private:
  std::optional<T> take_front() KEROVA_REQUIRES(lock_) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> r(std::move(items_.front()));
    items_.pop_front();
    return r;
  }

  void wait_locked(checked_lock& g, clock::time_point deadline) KEROVA_REQUIRES(lock_) {
    ++waiters_;
    while (items_.empty() && clock::now() < deadline) ready_.wait_until(g, deadline);
    --waiters_;
  }

  const queue_options options_{};
  mutable checked_mutex lock_;
  std::condition_variable_any ready_;  // a record queued while a taker waits
  std::deque<T> items_ KEROVA_GUARDED_BY(lock_);
  uint64_t dropped_ KEROVA_GUARDED_BY(lock_) = 0;
  uint32_t waiters_ KEROVA_GUARDED_BY(lock_) = 0;
  queue_wake_descriptor wake_;
};
