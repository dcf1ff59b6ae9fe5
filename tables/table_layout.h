// A field of a stored row: its name, where it starts and how many bytes it
// takes. Every table header in this folder describes its rows with these, so
// that a test can hold them against the schema text the file is made from.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "db/db.h"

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

// A table as a type: its row size, its row number and the handle array it is
// opened into. Every table header names its own as `layout`.
template <const int* Handles, int Number, uint32_t Size>
struct table_rows {
  static constexpr int row_number = Number;
  static constexpr uint32_t row_size = Size;
  static db_sized_table<Size> table() { return {Handles[Number]}; }
};

// A row buffer whose size is its table's: row_of<object4_table::layout>.
// Two tables of one row size still give two types, so a row of one cannot
// be handed to the other's typed calls.
template <class T>
struct row_of : std::array<uint8_t, T::row_size> {
  using layout = T;
  // The bytes, as the arrays it replaces gave them to the field readers.
  operator uint8_t*() { return this->data(); }
  operator const uint8_t*() const { return this->data(); }
};

// The typed record calls: the table comes from the row's type.
template <class T>
[[nodiscard]] inline int db_retrieve(row_of<T>& row, uint16_t mode, std::string_view index_name) {
  return db_retrieve(T::table(), row, mode, index_name);
}
template <class T>
[[nodiscard]] inline int db_insert(const row_of<T>& row) {
  return db_insert(T::table(), row);
}
template <class T>
[[nodiscard]] inline int db_update(const row_of<T>& row, std::string_view index_name) {
  return db_update(T::table(), row, index_name);
}
template <class T>
[[nodiscard]] inline int db_delete(const row_of<T>& row, std::string_view index_name) {
  return db_delete(T::table(), row, index_name);
}
