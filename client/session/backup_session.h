// The server-backup data this client receives: the session that sends it
// and the file it is written to. The backup code fills them; the channel-7
// thread ends them when the session closes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/thread_owner.h"

struct server_backup_receiving {
  int32_t session = -1;
  std::FILE* file = nullptr;
};

extern checked_mutex backup_lock;
extern server_backup_receiving backup_receiving KEROVA_GUARDED_BY(backup_lock);

// Result 3 of the channel-7 thread: when session is the one sending backup
// data, its open file is closed and both are forgotten.
void end_backup_session(int32_t session);
