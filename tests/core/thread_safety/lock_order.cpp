// Fault: two locks taken against their declared order.
#include "core/thread_owner.h"

checked_mutex table_lock;
checked_mutex row_lock KEROVA_ACQUIRED_AFTER(table_lock);

void reversed() {
  checked_lock row(row_lock);
  checked_lock table(table_lock);
}
