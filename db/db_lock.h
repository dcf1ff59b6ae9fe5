// The global database lock: re-entrant, process-wide, with a waiter count of
// the levels held or awaited by all threads (read without locking).
#pragma once

void enter_db_lock();
void leave_db_lock();
int get_db_waiter_count();
// Marks the calling thread as one that gives way: its outermost enter waits
// while another thread, not so marked, waits for the lock.
void set_db_lock_gives_way(bool on);
// Threads that do not give way and wait for the lock now (for the tests).
int get_db_lock_first_waiters();
