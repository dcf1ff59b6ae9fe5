// The end of a server-backup session.
#include "client/session/backup_session.h"

checked_mutex backup_lock;
server_backup_receiving backup_receiving;

void end_backup_session(int32_t session) {
  checked_lock g(backup_lock);
  if (session < 0 || backup_receiving.session != session) return;
  if (backup_receiving.file) std::fclose(backup_receiving.file);
  backup_receiving.file = nullptr;
  backup_receiving.session = -1;
}
