// Helpers shared by the storage tests: scratch database files and
// transactions at the storage level.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/cache/transaction.h"
#include "db/catalogue.h"
#include "db/db_descriptor.h"
#include "db/db_errors.h"
#include "platform/files.h"

inline std::string scratch_name(const std::string& what) {
  return "scratch_" + what + "_" + std::to_string(getpid()) + ".db";
}

// A new database file, deleted at the end of the test.
struct scratch_db {
  std::string name;
  int handle = -1;
  explicit scratch_db(const std::string& what, bool open = true) : name(scratch_name(what)) {
    file_delete(name);
    if (create_database_file(name) == 0 && open)
      handle = intern_db_open_database(name, false, true);
  }
  ~scratch_db() {
    if (handle >= 0) intern_db_close_database(handle);
    file_delete(name);
  }
  db_descriptor& d() { return *get_db_descriptor(handle); }
  int reopen() {
    if (handle >= 0) intern_db_close_database(handle);
    handle = intern_db_open_database(name, false, true);
    return handle;
  }
};

// A user transaction: calls inside it do not commit on their own.
inline int begin_user(db_descriptor& d) {
  int rc = begin_storage_transaction(d);
  if (rc == 0) d.user_transaction = true;
  return rc;
}

inline int commit_user(db_descriptor& d) {
  int rc = d.sticky_error;
  if (rc == 0) rc = commit_storage_transaction(d);
  if (rc != 0) roll_back_storage_transaction(d);
  end_storage_transaction(d);
  return rc;
}

inline void abort_user(db_descriptor& d) {
  roll_back_storage_transaction(d);
  end_storage_transaction(d);
}

inline std::vector<uint8_t> read_file_bytes(const std::string& name) {
  std::vector<uint8_t> out;
  os_file f;
  if (file_open(name, FILE_READ, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS,
                file_disposition::open_existing, f) < 0) {
    out.assign(1, 0xEE);  // never equal to a real file's bytes
    return out;
  }
  int64_t size = file_size(f);
  out.resize(size_t(size));
  file_read_at(f, 0, out);
  return out;
}

inline table_definition table_from_text(const char* text) {
  table_definition def;
  if (db_construct_table_definition(def, text) < 0)
    std::abort();  // a test's own layout text is wrong
  return def;
}

inline index_definition_record fields_from_text(const char* text) {
  index_definition_record r;
  if (db_construct_index_definition(r, text) < 0) std::abort();
  return r;
}
