// The open database: its files, the live header of the running transaction,
// the transaction state and the block cache.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/cache/block_cache.h"
#include "db/db_file.h"

// Told about every block before the engine overwrites it (the online backup).
struct db_backup_observer {
  int (*save_block)(void* context, int64_t block);
  void* context;
};

constexpr int companion_header_size = 116;
constexpr uint32_t companion_magic = 0x13764FE6;

struct db_descriptor {
  os_file file;
  os_file companion;  // closed when the database has no companion log
  db_lock_record header_lock;
  uint8_t header[512] = {};
  uint8_t companion_header[companion_header_size] = {};
  int header_lock_depth = 0;
  bool transaction_active = false;
  bool user_transaction = false;
  int sticky_error = 0;
  int64_t start_count = 0;
  uint8_t header_at_start[512] = {};
  bool header_changed = false;
  // The last header written to disk carried the journal flag: a failed
  // transaction must replay even when the live header was cleared already.
  bool journal_on_disk = false;
  int64_t journal_newest = 0;  // newest journal page written, and the block count after it
  int64_t journal_limit = 0;
  // The error of a room-making flush that freed nothing, returned at once
  // by every later request of the transaction.
  int room_error = 0;
  // Counts below this need no growth of the file in this transaction (0 = ask the file).
  int64_t physical_blocks = 0;
  // The transaction committed (or changed nothing): its clean cached blocks
  // mirror the file and may serve the next one.
  bool cache_reusable = false;
  block_cache cache;
  uint32_t cache_size = default_cache_chunks;
  db_backup_observer* backup = nullptr;
  std::string name;
};

bool has_companion(const db_descriptor& d);

// Grows the file to hold n blocks, asking the file only when it may be shorter.
int extend_database_file(db_descriptor& d, int64_t n);

// The file steps of opening: open, lock block 0, check the header, replay an
// interrupted transaction, open and check the companion log.
int open_database_files(db_descriptor& d, std::string_view name, bool exclusive,
                        bool with_companion);

// Closes both files; the first error is returned.
int close_database_files(db_descriptor& d);

// Appends to the companion log at its current end (nothing without one).
int append_to_companion_log(db_descriptor& d, const uint8_t* bytes, uint32_t length);
int append_byte_to_companion_log(db_descriptor& d, uint8_t value);
int append_u16_to_companion_log(db_descriptor& d, uint16_t value);

// The slot table of open databases: handle = slot * 256.
constexpr int max_open_databases = 16;
db_descriptor* get_db_descriptor(int handle);
// Opens into the first free slot; returns the handle or an error (-202 when full).
int intern_db_open_database(std::string_view name, bool exclusive, bool with_companion);
// Rolls back an open transaction, closes the files and empties the slot.
int intern_db_close_database(int handle);
