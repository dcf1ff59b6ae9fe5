// Fault: a lock taken and not released on every path.
#include "core/thread_owner.h"

checked_mutex table_lock;

bool maybe(bool x) {
  table_lock.lock();
  if (x) return false;
  table_lock.unlock();
  return true;
}
