// The database engine's public face. Every call validates its handles, runs
// under the global database lock and inside a storage transaction (its own,
// or the caller's user transaction) and returns 0 or a positive value on
// success, a negative code on failure.
//
// Handles: a database handle is its slot (0..15) times 256; a table handle
// is the database handle plus the table slot (0..63) plus 1.
//
// Ordinary outcomes callers test for: -2 from db_open_database (create the
// file), -218 from db_open_table (create the table), -238 no such record,
// -231 the record exists. Inside a user transaction the first "remembered"
// failure poisons it: later calls return that code and the end rolls back.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "db/db_errors.h"
#include "db/db_lock.h"
#include "db/schema.h"

// Codes of the interface and the record calls beyond those of the storage layers.
constexpr int db_err_transaction_open = -208;  // a user transaction (or a backup) is open already
constexpr int db_err_no_transaction = -209;    // end or abort without a user transaction
constexpr int db_err_no_such_number = -225;    // no n-th table or index
constexpr int db_err_index_field = -226;       // a stored index names a field the table lacks
constexpr int db_err_definition_differs =
    -227;  // db_open_table: the given layout is not the stored one
constexpr int db_err_too_many_tables = -228;      // 64 tables open in this database
constexpr int db_err_record_size = -229;          // buffer size is not the record length
constexpr int db_err_table_without_index = -230;  // db_insert on a table with no index
constexpr int db_err_undo_insert = -232;      // undoing a duplicate: a key just inserted is missing
constexpr int db_err_other_record = -235;     // db_delete: another index leads to another record
constexpr int db_err_entry_missing = -239;    // db_delete: another index lacks the record's key
constexpr int db_err_search_mode = -240;      // db_retrieve: mode above 6
constexpr int db_err_undo_missing = -241;     // db_update undo: a new key cannot be found
constexpr int db_err_undo_other = -242;       // db_update undo: a new key leads to another record
constexpr int db_err_old_key_missing = -243;  // db_update: an old key is missing
constexpr int db_err_old_key_other = -244;    // db_update: an old key leads to another record

// True for the codes that mean the file or one of its indexes is damaged.
bool is_db_damage_code(int code);

// Search modes of db_retrieve.
enum db_search_mode : uint16_t {
  db_first = 0,          // smallest key (buffer ignored)
  db_less = 1,           // largest key below the buffer's
  db_equal = 2,          // the buffer's key
  db_less_or_equal = 3,  // largest key at or below
  db_greater = 4,        // smallest key above
  db_last = 5,           // largest key (buffer ignored)
  db_greater_or_equal = 6,
};

constexpr int max_open_tables = 64;

// Files.
[[nodiscard]] int db_create_database(std::string_view file_name);
[[nodiscard]] int db_open_database(std::string_view file_name);
[[nodiscard]] int db_close_database(int database);
[[nodiscard]] int db_delete_database(std::string_view file_name);

// Tables and indexes (definitions are built from texts, db/schema.h).
[[nodiscard]] int db_create_table(int database, std::string_view table_name,
                                  const table_definition& def);
[[nodiscard]] int db_query_table_definition(int database, std::string_view table_name,
                                            table_definition& out);
[[nodiscard]] int db_create_index(int database, std::string_view table_name,
                                  std::string_view index_name,
                                  const index_definition_record& fields);
[[nodiscard]] int db_query_index_definition(int database, std::string_view table_name,
                                            std::string_view index_name,
                                            index_definition_record& out);
// Returns a table handle; def may be null to take the stored layout as it is.
[[nodiscard]] int db_open_table(int database, std::string_view table_name,
                                const table_definition* def);
[[nodiscard]] int db_close_table(int table);
// The n-th table of the catalogue walk (most recent first), into a zeroed 32-byte buffer.
[[nodiscard]] int db_query_table_name(int database, int n, char name[32]);
// The n-th occupied index slot of a table.
[[nodiscard]] int db_query_index_name(int database, std::string_view table_name, int n,
                                      char name[32]);
// Record length of an open table, or -206.
[[nodiscard]] int db_query_record_length(int table);

// User transactions.
[[nodiscard]] int db_begin_transaction(int database);
[[nodiscard]] int db_end_transaction(int database);
[[nodiscard]] int db_abort_transaction(int database);

// Records (buffers are exactly the table's record length).
[[nodiscard]] int db_retrieve(int table, std::span<uint8_t> record, uint16_t mode,
                              std::string_view index_name);
[[nodiscard]] int db_insert(int table, std::span<const uint8_t> record);
[[nodiscard]] int db_update(int table, std::span<const uint8_t> record,
                            std::string_view index_name);
[[nodiscard]] int db_delete(int table, std::span<const uint8_t> record,
                            std::string_view index_name);

// A table handle that knows its row size: these forms take only a buffer of
// exactly that many bytes, so a buffer of another size does not compile.
template <uint32_t N>
struct db_sized_table {
  int handle;
};
template <uint32_t N>
[[nodiscard]] inline int db_retrieve(db_sized_table<N> table,
                                     std::type_identity_t<std::span<uint8_t, N>> record,
                                     uint16_t mode, std::string_view index_name) {
  return db_retrieve(table.handle, std::span<uint8_t>(record), mode, index_name);
}
template <uint32_t N>
[[nodiscard]] inline int db_insert(db_sized_table<N> table,
                                   std::type_identity_t<std::span<const uint8_t, N>> record) {
  return db_insert(table.handle, std::span<const uint8_t>(record));
}
template <uint32_t N>
[[nodiscard]] inline int db_update(db_sized_table<N> table,
                                   std::type_identity_t<std::span<const uint8_t, N>> record,
                                   std::string_view index_name) {
  return db_update(table.handle, std::span<const uint8_t>(record), index_name);
}
template <uint32_t N>
[[nodiscard]] inline int db_delete(db_sized_table<N> table,
                                   std::type_identity_t<std::span<const uint8_t, N>> record,
                                   std::string_view index_name) {
  return db_delete(table.handle, std::span<const uint8_t>(record), index_name);
}

[[nodiscard]] int db_query_transaction_count(int database, uint64_t& out);
[[nodiscard]] int db_set_cache_size(int database, uint32_t chunks);

// Rebuilds the file through a ".DFRG" copy, which then replaces it in one
// step; 0 or -1 (details in the trace). The file must be closed everywhere.
[[nodiscard]] int db_defragment(std::string_view file_name);
[[nodiscard]] int db_defragment_locked(std::string_view file_name);
[[nodiscard]] int copy_db_objects(int source, int destination);

// Copies an open database block by block while it stays in use; the copy
// is the committed state at the start. progress gets non-decreasing percentages.
using db_backup_progress = void (*)(int database, float percent);
[[nodiscard]] int db_backup_database(int database, std::string_view backup_file_name,
                                     db_backup_progress progress);

// Tests only: how long the defragmentation waits between rename attempts
// (60,000 ms normally), a bound on the attempts (0: none, the normal endless
// retry; at the bound db_defragment returns -1), and the rename itself
// (nullptr: the file system's).
using db_rename_function = int (*)(std::string_view from, std::string_view to);
void set_db_defragment_rename_retry_for_tests(uint32_t wait_ms, uint32_t max_attempts,
                                              db_rename_function rename = nullptr);
