// The table walk that both database checks start from: every table read
// through its first index and, when it has a second, through that one too,
// which must give the same rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

struct table_walk {
  int row;      // the table's row number in its schema
  size_t size;  // its row size
  const char* indexes[2];
};

using table_rows_read = std::vector<std::vector<uint8_t>>;

// A container's name as the checks count it: its kind byte, then its
// 16-byte signature.
using container_key = std::vector<uint8_t>;
container_key container_key_of(uint8_t kind, const uint8_t* sign);

// At most 20 problems, one a line.
class problem_list {
 public:
  void add(const std::string& problem);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  int count_ = 0;
};

// The rows of each table in its first index's order, by row number; a walk
// that fails or indexes that disagree are added to the problems. handle
// gives the open table of a row number. Inside the caller's transaction.
std::map<int, table_rows_read> read_tables_through_indexes(std::span<const table_walk> walks,
                                                           int (*handle)(int row),
                                                           problem_list& problems);
