// A field of a stored row: its name, where it starts and how many bytes it
// takes. Every table header in this folder describes its rows with these, so
// that a test can hold them against the schema text the file is made from.
#pragma once

#include <cstdint>

struct table_column {
  const char* name;
  uint32_t offset;
  uint32_t size;

  constexpr uint32_t end() const { return offset + size; }
  // A column stands for its offset where a row pointer is advanced to it:
  // row + user_table::tokens.
  constexpr operator uint32_t() const { return offset; }
};

// Bytes carried from a row of an earlier layout into its successor.
struct table_move {
  uint32_t from;
  uint32_t to;
  uint32_t size;
};
