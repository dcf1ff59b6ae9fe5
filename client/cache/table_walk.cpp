// The checks' table walk.
#include "client/cache/table_walk.h"

#include <cstring>
#include <set>

#include "db/db.h"

namespace {

table_rows_read rows_through(int table, size_t size, const char* index, int& rc) {
  table_rows_read out;
  std::vector<uint8_t> row(size, 0);
  for (uint16_t mode = db_first; (rc = db_retrieve(table, row, mode, index)) == 0; mode = db_greater)
    out.push_back(row);
  if (rc == db_err_no_record) rc = 0;
  return out;
}

}  // namespace

container_key container_key_of(uint8_t kind, const uint8_t* sign) {
  container_key k(17);
  k[0] = kind;
  std::memcpy(k.data() + 1, sign, 16);
  return k;
}

void problem_list::add(const std::string& problem) {
  if (count_ >= 20) return;
  ++count_;
  text_ += problem + "\n";
}

std::map<int, table_rows_read> read_tables_through_indexes(std::span<const table_walk> walks,
                                                           int (*handle)(int row),
                                                           problem_list& problems) {
  std::map<int, table_rows_read> tables;
  for (const table_walk& w : walks) {
    int rc = 0;
    table_rows_read first = rows_through(handle(w.row), w.size, w.indexes[0], rc);
    if (rc < 0) problems.add("table " + std::to_string(w.row) + " walk: " + std::to_string(rc));
    if (w.indexes[1]) {
      table_rows_read second = rows_through(handle(w.row), w.size, w.indexes[1], rc);
      std::multiset<std::vector<uint8_t>> a(first.begin(), first.end()), b(second.begin(), second.end());
      if (rc < 0 || a != b) problems.add("table " + std::to_string(w.row) + ": indexes disagree");
    }
    tables[w.row] = std::move(first);
  }
  return tables;
}
