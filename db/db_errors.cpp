// The meaning of each result code, in one table, for tools and traces that
// show a code to a person.
#include "db/db_errors.h"

#include <algorithm>
#include <iterator>

#include "db/db.h"
#include "platform/files.h"

namespace {

struct code_text {
  int code;
  const char* text;
};

// Sorted by code, descending (-1 first), checked at compile time.
constexpr code_text code_texts[] = {
    {db_err_failed, "the operation failed"},
    {db_err_not_found_file, "the file does not exist"},
    {FILE_PATH_NOT_FOUND, "a folder of the path does not exist"},
    {FILE_ACCESS_DENIED, "access denied"},
    {db_err_short_write, "short write, or a block count that would overflow"},
    {db_err_sharing, "the file is held by another opener"},
    {db_err_locked, "the file's header region stayed locked by another process"},
    {FILE_EXISTS, "the file exists already"},
    {FILE_DISK_FULL, "the disk is full"},
    {FILE_INVALID_NAME, "invalid file name"},
    {FILE_NOT_LOCKED, "unlock of a range not locked"},
    {FILE_ALREADY_EXISTS, "the name exists already"},
    {db_err_short_read, "short read"},
    {db_err_too_many_databases, "16 databases are open already"},
    {db_err_bad_magic, "not a database file (header magic wrong)"},
    {db_err_companion_magic, "companion log damaged (magic wrong)"},
    {db_err_companion_state, "companion log of another state"},
    {db_err_bad_handle, "malformed handle, or the database or table is not open"},
    {db_err_transaction_open, "a transaction is open already"},
    {db_err_no_transaction, "no transaction is open"},
    {db_err_bad_name, "malformed name"},
    {db_err_field_count, "bad number of fields"},
    {db_err_record_length, "bad record length"},
    {db_err_field_offset, "field offsets overlap or leave gaps"},
    {db_err_field_width, "bad field width"},
    {db_err_field_type, "unknown field type"},
    {db_err_exists, "the name exists already"},
    {db_err_syntax, "syntax error in a definition"},
    {db_err_no_table, "no table of that name"},
    {db_err_index_field_count, "bad number of index fields"},
    {db_err_key_too_long, "index key longer than 116 bytes"},
    {db_err_no_field, "index field not in the table"},
    {db_err_too_many_indexes, "16 indexes exist already"},
    {db_err_no_index, "no index of that name"},
    {db_err_no_such_number, "no table or index of that number"},
    {db_err_index_field, "a stored index names a field the table lacks"},
    {db_err_definition_differs, "the table's stored definition differs"},
    {db_err_too_many_tables, "64 tables are open already"},
    {db_err_record_size, "buffer size is not the record length"},
    {db_err_table_without_index, "the table has no index"},
    {db_err_duplicate, "the record exists already"},
    {db_err_undo_insert, "damaged index: a key just inserted is missing"},
    {db_err_key_lengths, "damaged index: key lengths do not fit the node"},
    {db_err_entry_range, "damaged index: entry or depth out of range"},
    {db_err_other_record, "damaged index: another index leads to another record"},
    {db_err_removal_count, "damaged index: removal count wrong"},
    {db_err_block_check, "damaged block: check value wrong"},
    {db_err_no_record, "no such record"},
    {db_err_entry_missing, "damaged index: another index lacks the record's key"},
    {db_err_search_mode, "unknown search mode"},
    {db_err_undo_missing, "damaged index: a new key cannot be found again"},
    {db_err_undo_other, "damaged index: a new key leads to another record"},
    {db_err_old_key_missing, "damaged index: an old key is missing"},
    {db_err_old_key_other, "damaged index: an old key leads to another record"},
    {db_err_companion_full, "companion log full"},
    {db_err_spill_return, "damaged free-range page"},
    {db_err_no_free_range, "damaged free ranges"},
    {db_err_spill_failed, "free ranges could not be spilled"},
    {db_err_release_flagged, "journal release while the journal flag is set"},
    {db_err_no_split, "damaged index: node cannot be split"},
    {db_err_no_split_right, "damaged index: node cannot be split to the right"},
    {db_err_index_block, "damaged index definition block"},
    {db_err_entry_fit, "damaged index: entry does not fit"},
    {db_err_insert_overflow, "damaged index: insertion overflows the node"},
    {db_err_root_fit, "damaged index: root entry does not fit"},
    {db_err_merge_overflow, "damaged index: merge overflows the node"},
    {db_err_successor_overflow, "damaged index: successor overflows the node"},
    {db_err_journal_flagged, "damaged journal: its header image carries the journal flag"},
    {db_err_replay_flagged, "the journal flag stayed set after the replay"},
    {db_err_block_range, "damaged file: a block number outside the file, or a looping chain"},
    {db_err_table_definition, "damaged table definition"},
};

constexpr bool sorted_descending() {
  for (size_t i = 1; i < std::size(code_texts); i++)
    if (code_texts[i - 1].code <= code_texts[i].code) return false;
  return true;
}
static_assert(sorted_descending(), "code_texts: one entry per code, in descending order");

}  // namespace

const char* db_error_text(int code) {
  auto it = std::lower_bound(std::begin(code_texts), std::end(code_texts), code,
                             [](const code_text& e, int c) { return e.code > c; });
  if (it != std::end(code_texts) && it->code == code) return it->text;
  return "unknown result code";
}
