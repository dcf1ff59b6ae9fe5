// The global database lock: re-entrant, process-wide, with a waiter count of
// the levels held or awaited by all threads (read without locking).
#pragma once

void enter_db_lock();
void leave_db_lock();
int get_db_waiter_count();
