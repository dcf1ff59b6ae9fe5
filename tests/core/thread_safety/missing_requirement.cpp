// Fault: a function that needs the lock called without it.
#include "core/thread_owner.h"

checked_mutex table_lock;
void add_row() KEROVA_REQUIRES(table_lock);

void insert() { add_row(); }
