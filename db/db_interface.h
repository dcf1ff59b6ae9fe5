// What the interface calls share: the open tables of each database, the
// resolution of handles, and the guard of the global database lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/db_descriptor.h"
#include "db/db_file.h"
#include "db/db_lock.h"
#include "db/index_key.h"

// The keys around the last search of one index: the leaf it ended in and the
// nearest ancestor entries on both sides. No key of the tree lies between two
// neighbours here, so successive searches nearby are answered without a
// descent while the block cache's generation is the one it was filled under.
struct index_window {
  uint64_t generation = 0;  // 0: empty
  bool bottom = false;      // no key of the tree lies below the first
  bool top = false;         // none above the last
  uint32_t count = 0;
  uint32_t last = 0;          // the place of the last answer: a walk's next key is there
  std::vector<uint8_t> keys;  // count keys of the index's key length, ascending
  std::vector<int64_t> records;
};

struct open_table {
  char name[32] = {};
  int64_t block = 0;    // the table's descriptor block
  db_lock_record mark;  // the table-open mark in the file
  uint16_t record_length = 0;
  bool has_index[16] = {};
  index_definition indexes[16] = {};
  index_window windows[16];
};

// One level of the global database lock for the life of the guard.
class KEROVA_SCOPED_CAPABILITY db_call_lock {
 public:
  db_call_lock() KEROVA_ACQUIRE(database_lock) { enter_db_lock(); }
  ~db_call_lock() KEROVA_RELEASE() { leave_db_lock(); }
  db_call_lock(const db_call_lock&) = delete;
  db_call_lock& operator=(const db_call_lock&) = delete;
};

// The open table of a table handle and its database, or null (-206).
open_table* resolve_table_handle(int table, db_descriptor** database);

// Gives a copy of a database file the permission bits of the original, so a
// private file (an inventory holds a key) stays private through a copy.
void copy_file_permissions(const std::string& from, const std::string& to);

// The slot of an index of an open table by its exact name, or -1.
int find_open_index(const open_table& t, std::string_view index_name);
