// The global database lock: re-entrant, process-wide, with a waiter count of
// the levels held or awaited by all threads (read without locking).
//
// Lock order of the database: the global lock, then a backup's own lock
// (db/backup.cpp); the block cache's spare-pool lock and the crash-report
// lock are leaves. Outside the database the global lock comes first too
// where another lock nests with it (the server's day clock), and no lock
// of the transport, the world or the web is held across a database call
// unless its lock-order block says so.
#pragma once

#include "core/thread_owner.h"

// The global lock as the lock analysis sees it: enter and leave acquire
// and release it, a function that needs it is KEROVA_REQUIRES(database_lock).
// It has no state of its own (the lock is db_lock.cpp's); being
// re-entrant, a nested enter is made through a function of its own,
// never in the same scope as the outer one.
class KEROVA_CAPABILITY("mutex") database_lock_capability {};
extern database_lock_capability database_lock;

void enter_db_lock() KEROVA_ACQUIRE(database_lock);
void leave_db_lock() KEROVA_RELEASE(database_lock);
int get_db_waiter_count();
// Marks the calling thread as one that gives way: its outermost enter waits
// while another thread, not so marked, waits for the lock.
void set_db_lock_gives_way(bool on);
// Threads that do not give way and wait for the lock now (for the tests).
int get_db_lock_first_waiters();
