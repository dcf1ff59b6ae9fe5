// Storage transactions: begin rereads the header (replaying an interrupted
// journal), commit writes the journal, the header with its journal flag, the
// home blocks and finally the header without the flag (the commit point).
#pragma once

#include <cstdint>

struct db_descriptor;

// What a flush wrote into the journal.
struct journal_info {
  int64_t first_block = 0;  // 0 = none
  uint32_t block_count = 0;
  int64_t previous_head = 0;
  bool any = false;
  // The flush ended with the file flushed after its last write (the header
  // with its journal flag, no home block after it): a further flush before
  // anything else is written would add nothing.
  bool flushed_last = false;
};

int begin_storage_transaction(db_descriptor& d);
int commit_storage_transaction(db_descriptor& d);
int roll_back_storage_transaction(db_descriptor& d);
void end_storage_transaction(db_descriptor& d);

// Inside a user transaction returns the sticky error; otherwise begins an implicit one.
int ensure_storage_transaction(db_descriptor& d);
// Ends a call: commits or rolls back an implicit transaction; in a user
// transaction a remembered failure becomes the sticky error.
int finish_storage_operation(db_descriptor& d, int status, bool remember);

// mode 0 makes room, mode 1 writes everything for the commit.
int flush_cache(db_descriptor& d, int mode, journal_info& info);

// Gives the journal areas that the header still lists back to the file.
int release_journal_areas(db_descriptor& d);

// Sets the largest number of 1 MB chunks (clamped to 1..512).
void set_cache_chunks(db_descriptor& d, uint32_t n);
