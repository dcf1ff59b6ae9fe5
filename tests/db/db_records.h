// Record insertion and deletion over all indexes of a table, at the storage
// level, for the tests and the crash child (the record calls come later).
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "db/catalogue.h"
#include "db/index_tree.h"
#include "db/record_chain.h"
#include "db_test_util.h"

struct test_table {
  int64_t block = 0;
  table_definition def{};
  std::vector<index_definition> indexes;  // slot order
};

inline int load_test_table(db_descriptor& d, const char* name, test_table& t) {
  cached_block holder;
  t.block = find_table_block(d, name, holder);
  holder.release();
  if (t.block <= 0) return t.block == 0 ? db_err_no_table : int(t.block);
  int rc = load_table_definition(d, t.block, t.def);
  if (rc < 0) return rc;
  t.indexes.clear();
  for (int slot = 0; slot < max_indexes; slot++) {
    index_definition def;
    int64_t b;
    rc = load_table_index(d, t.block, slot, t.def.record_length, def, &b);
    if (rc < 0) return rc;
    if (b == 0) break;
    t.indexes.push_back(def);
  }
  return 0;
}

// 0 inserted, 1 a key existed (nothing changed), or an error.
inline int insert_test_record(db_descriptor& d, const test_table& t,
                              const std::vector<uint8_t>& rec) {
  int64_t first = store_new_record(d, rec);
  if (first < 0) return int(first);
  for (size_t i = 0; i < t.indexes.size(); i++) {
    int rc = insert_index_key(d, t.block, int(i), t.indexes[i], rec, first, nullptr);
    if (rc < 0) return rc;
    if (rc == 1) {
      for (size_t j = 0; j < i; j++) {
        int64_t removed;
        if (delete_index_key(d, t.block, int(j), t.indexes[j], rec, &removed) != 1) return -232;
      }
      rc = free_record_chain(d, first, t.def.record_length);
      return rc < 0 ? rc : 1;
    }
  }
  return 0;
}

// 1 deleted (rec receives the stored record), 0 no such key in index 0, or an error.
inline int delete_test_record(db_descriptor& d, const test_table& t, std::vector<uint8_t>& rec) {
  int64_t first;
  int rc = delete_index_key(d, t.block, 0, t.indexes[0], rec, &first);
  if (rc <= 0) return rc;
  if ((rc = read_record_chain(d, first, rec)) < 0) return rc;
  for (size_t i = 1; i < t.indexes.size(); i++) {
    int64_t other;
    rc = delete_index_key(d, t.block, int(i), t.indexes[i], rec, &other);
    if (rc < 0) return rc;
    if (rc == 0) return -239;
    if (other != first) return -235;
  }
  rc = free_record_chain(d, first, t.def.record_length);
  return rc < 0 ? rc : 1;
}

inline long env_count(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : fallback;
}
