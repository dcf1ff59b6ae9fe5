// Result codes of the storage layers. Callers and trace lines rely on the numbers.
#pragma once

constexpr int db_err_failed = -1;  // a finite error where nothing better applies
constexpr int db_err_not_found_file = -2;
constexpr int db_err_short_write = -28;  // short write, or a block count that would overflow
constexpr int db_err_sharing = -32;
constexpr int db_err_locked = -33;
constexpr int db_err_short_read = -201;
constexpr int db_err_too_many_databases = -202;
constexpr int db_err_bad_magic = -203;
constexpr int db_err_companion_magic = -204;
constexpr int db_err_companion_state = -205;
constexpr int db_err_bad_handle = -206;
constexpr int db_err_bad_name = -210;
constexpr int db_err_field_count = -211;
constexpr int db_err_record_length = -212;
constexpr int db_err_field_offset = -213;
constexpr int db_err_field_width = -214;
constexpr int db_err_field_type = -215;
constexpr int db_err_exists = -216;
constexpr int db_err_syntax = -217;
constexpr int db_err_no_table = -218;
constexpr int db_err_index_field_count = -219;
constexpr int db_err_key_too_long = -220;
constexpr int db_err_no_field = -221;
constexpr int db_err_too_many_indexes = -222;
constexpr int db_err_no_index = -223;
constexpr int db_err_duplicate = -231;
constexpr int db_err_key_lengths = -233;
constexpr int db_err_entry_range = -234;
constexpr int db_err_block_check = -237;
constexpr int db_err_no_record = -238;
constexpr int db_err_removal_count = -236;
constexpr int db_err_companion_full = -245;
constexpr int db_err_spill_return = -248;
constexpr int db_err_no_free_range = -249;
constexpr int db_err_spill_failed = -250;
constexpr int db_err_release_flagged = -251;
constexpr int db_err_no_split = -252;
constexpr int db_err_no_split_right = -253;
constexpr int db_err_index_block = -254;
constexpr int db_err_entry_fit = -255;
constexpr int db_err_insert_overflow = -256;
constexpr int db_err_root_fit = -257;
constexpr int db_err_merge_overflow = -258;
constexpr int db_err_successor_overflow = -259;
constexpr int db_err_journal_flagged = -260;
constexpr int db_err_replay_flagged = -261;
constexpr int db_err_block_range = -262;
constexpr int db_err_table_definition = -263;

// A short text for a result code of the engine or of the file layer below it,
// for people reading a tool's output or a trace; "unknown result code" for
// any other number. Never null.
const char* db_error_text(int code);
