// The public database calls on a mutated file: every table the catalogue
// names is opened, walked in both directions through each index, searched in
// every mode, changed by insert, update and delete inside a user transaction,
// then backed up and defragmented. Damage must end in a result code; which
// code does not matter here, so the results go unread.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "db/db.h"
#include "platform/files.h"

inline void exercise_db_interface(const std::string& name, const uint8_t* data, size_t size) {
  set_db_defragment_rename_retry_for_tests(0, 1);
  int db = db_open_database(name);
  if (db < 0) return;
  char table[32];
  for (int n = 0; n < 6 && db_query_table_name(db, n, table) == 0; n++) {
    std::string tname(table, strnlen(table, 32));
    table_definition def;
    if (db_query_table_definition(db, tname, def) < 0) continue;
    int t = db_open_table(db, tname, &def);
    if (t < 0) continue;
    std::vector<uint8_t> r(def.record_length);
    for (size_t i = 0; i < r.size(); i++) r[i] = size ? data[i % size] : uint8_t(i);
    (void)db_begin_transaction(db);
    char index[32];
    for (int i = 0; i < 16 && db_query_index_name(db, tname, i, index) == 0; i++) {
      std::string iname(index, strnlen(index, 32));
      index_definition_record fields;
      (void)db_query_index_definition(db, tname, iname, fields);
      std::vector<uint8_t> w(r.size(), 0);
      int steps = 0;
      for (uint16_t mode = db_first; steps < 64 && db_retrieve(t, w, mode, iname) == 0;
           mode = db_greater)
        steps++;
      for (uint16_t mode = db_last; steps < 128 && db_retrieve(t, w, mode, iname) == 0;
           mode = db_less)
        steps++;
      for (uint16_t mode = 0; mode <= 7; mode++) {
        w = r;
        (void)db_retrieve(t, w, mode, iname);
      }
      (void)db_update(t, r, iname);
      (void)db_delete(t, w, iname);
    }
    (void)db_insert(t, r);
    (void)db_update(t, r, "PRIMARY");
    (void)db_delete(t, r, "PRIMARY");
    if (size & 1)
      (void)db_abort_transaction(db);
    else
      (void)db_end_transaction(db);
    (void)db_close_table(t);
  }
  std::string copy = name + ".bak";
  (void)db_backup_database(db, copy, nullptr);
  file_delete(copy);
  (void)db_close_database(db);
  (void)db_defragment_locked(name);
  file_delete(name + ".DFRG");
}
