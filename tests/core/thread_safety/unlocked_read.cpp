// Fault: a guarded record read without its lock.
#include "core/thread_owner.h"

checked_mutex table_lock;
int table_rows KEROVA_GUARDED_BY(table_lock) = 0;

int count_rows() { return table_rows; }
