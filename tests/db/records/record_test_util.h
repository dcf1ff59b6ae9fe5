// Scratch databases through the public calls, and small record builders.
#pragma once

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_file.h"
#include "platform/files.h"

inline std::string scratch_file(const std::string& what) {
  return "scratch_rec_" + what + "_" + std::to_string(getpid()) + ".db";
}

// Damage the tests make on purpose is dumped here, not beside the program.
struct crash_report_redirect {
  std::string name = "scratch_rec_crash_" + std::to_string(getpid()) + ".txt";
  crash_report_redirect() { set_crash_report_file_for_tests(name.c_str()); }
  ~crash_report_redirect() {
    set_crash_report_file_for_tests("CRASH-REPORT.TXT");
    file_delete(name);
  }
};

// A new database opened through the interface, closed and deleted at the end.
struct scratch_database {
  std::string name;
  int handle = -1;
  explicit scratch_database(const std::string& what) : name(scratch_file(what)) {
    file_delete(name);
    file_delete(name + ".DFRG");
    if (db_create_database(name) == 0) handle = db_open_database(name);
  }
  ~scratch_database() {
    if (handle >= 0) (void)db_close_database(handle);
    file_delete(name);
    file_delete(name + ".DFRG");
  }
  int reopen() {
    if (handle >= 0) (void)db_close_database(handle);
    handle = db_open_database(name);
    return handle;
  }
};

inline table_definition make_table(const char* text) {
  table_definition def;
  EXPECT_GE(db_construct_table_definition(def, text), 0);
  return def;
}

inline index_definition_record make_fields(const char* text) {
  index_definition_record r;
  EXPECT_GE(db_construct_index_definition(r, text), 0);
  return r;
}

// Creates a table with its indexes ("name:fields" pairs) and opens it.
inline int create_and_open(int db, const char* table, const char* layout,
                           std::vector<std::pair<const char*, const char*>> indexes) {
  table_definition def = make_table(layout);
  int rc = db_create_table(db, table, def);
  if (rc < 0) return rc;
  for (auto& [name, fields] : indexes)
    if ((rc = db_create_index(db, table, name, make_fields(fields))) < 0) return rc;
  return db_open_table(db, table, &def);
}

inline std::vector<uint8_t> read_whole_file(const std::string& name) {
  std::vector<uint8_t> out;
  os_file f;
  if (file_open(name, FILE_READ, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS,
                file_disposition::open_existing, f) < 0) {
    out.assign(1, 0xEE);  // never equal to a real file's bytes
    return out;
  }
  out.resize(size_t(file_size(f)));
  file_read_at(f, 0, out);
  return out;
}

inline bool file_present(const std::string& name) {
  os_file f;
  return file_open(name, FILE_READ, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS,
                   file_disposition::open_existing, f) == 0;
}

// Spoils the check value of the file block that begins with these bytes.
inline bool damage_block_starting_with(const std::string& file, const std::vector<uint8_t>& start) {
  os_file f;
  if (file_open(file, FILE_READ | FILE_WRITE, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS,
                file_disposition::open_existing, f) < 0)
    return false;
  int64_t size = file_size(f);
  for (int64_t at = 512; at + 512 <= size; at += 512) {
    uint8_t block[512];
    if (file_read_at(f, uint64_t(at), block) != 512) return false;
    if (std::memcmp(block, start.data(), start.size()) != 0) continue;
    block[200] ^= 0x5A;
    return file_write_at(f, uint64_t(at), block) == 512;
  }
  return false;
}
