// The count changes before taking and before releasing, so a thread that
// holds one level and reads more than its own share knows another one waits.
#include "db/db_lock.h"

#include <atomic>
#include <mutex>

namespace {

std::recursive_mutex& global_lock() {
  static std::recursive_mutex lock;
  return lock;
}
std::atomic<int> waiter_count{0};

}  // namespace

void enter_db_lock() {
  waiter_count.fetch_add(1);
  global_lock().lock();
}

void leave_db_lock() {
  waiter_count.fetch_sub(1);
  global_lock().unlock();
}

int get_db_waiter_count() { return waiter_count.load(std::memory_order_relaxed); }
