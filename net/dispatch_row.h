// The row of a job-dispatch table, one shape for the server's channel
// tables and the client's: the job type, its size rule with two bounds
// (sizes count the 4-byte type), the handler and its flags. A table is an
// array of rows strictly ascending by type (sorted, no type twice), which
// dispatch_rows_ascending checks at compile time and find_dispatch_row
// searches. Each side has its own handler type.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

enum dispatch_size_rule : uint8_t {
  SIZE_EXACT,     // exactly a bytes
  SIZE_AT_LEAST,  // a bytes or more
  SIZE_AT_MOST,   // a bytes or fewer
  SIZE_BETWEEN,   // a to b bytes
  SIZE_ANY,       // the handler checks the body itself
  SIZE_ENTRIES,   // a 6-byte area head, then entries of a bytes, at most b of them
};

template <typename handler_type>
struct dispatch_row_of {
  uint32_t type;
  dispatch_size_rule rule;
  uint32_t a, b;
  handler_type handler;
  uint8_t flags = 0;  // the table's own meaning
};

constexpr bool job_size_allowed(dispatch_size_rule rule, uint32_t a, uint32_t b, size_t size) {
  switch (rule) {
    case SIZE_EXACT:
      return size == a;
    case SIZE_AT_LEAST:
      return size >= a;
    case SIZE_AT_MOST:
      return size <= a;
    case SIZE_BETWEEN:
      return size >= a && size <= b;
    case SIZE_ANY:
      return true;
    case SIZE_ENTRIES:
      return size >= 6 && a != 0 && (size - 6) / a <= b;
  }
  return false;
}

template <typename handler_type>
constexpr bool job_size_allowed(const dispatch_row_of<handler_type>& row, size_t size) {
  return job_size_allowed(row.rule, row.a, row.b, size);
}

// True when every type is greater than the one before it.
template <typename rows_type>
constexpr bool dispatch_rows_ascending(const rows_type& rows) {
  for (size_t i = 1; i < std::size(rows); ++i)
    if (rows[i - 1].type >= rows[i].type) return false;
  return true;
}

// The row of a type, or null.
template <typename row_type>
const row_type* find_dispatch_row(std::span<const row_type> rows, uint32_t type) {
  auto it = std::lower_bound(rows.begin(), rows.end(), type,
                             [](const row_type& r, uint32_t t) { return r.type < t; });
  return it != rows.end() && it->type == type ? &*it : nullptr;
}
