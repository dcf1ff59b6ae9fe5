// The database file layer: 512-byte blocks with an Adler-32 check value over
// the block number and content, passed through the process-wide block hook;
// region locks; growth in steps of 512 blocks; creation and deletion.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/files.h"

constexpr int db_block_size = 512;
constexpr int db_block_content = 508;
constexpr int64_t db_growth_blocks = 512;

// The transformation applied to every block on its way to and from the disk.
using db_block_hook = void (*)(uint64_t block_number, uint8_t* block512);
void set_db_block_hook(db_block_hook hook);  // nullptr: blocks are stored plainly
db_block_hook get_db_block_hook();

// The check value of a block at a position: Adler-32 of the u64 number and bytes 0-507.
uint32_t db_block_check_value(int64_t block, const uint8_t* data);
// The same for a block whose bytes 0-507 are zero, without passing over them.
uint32_t zero_block_check_value(int64_t block);

// Fills in a block's check value and passes it through the hook, ready for the disk.
void seal_db_block(int64_t block, uint8_t* copy);

// Reads and verifies a block: -1 (position), read errors, -201 short, -237 check value.
int db_read_block(os_file& f, int64_t block, uint8_t* buffer);
// Reads and verifies count consecutive blocks with one read; 0 when every one
// is sound, -1 otherwise (db_read_block then tells what is wrong and reports it).
int db_read_blocks(os_file& f, int64_t first, int count, uint8_t* buffer);
// Writes a copy with its check value filled in: write errors, -28 short.
int db_write_block(os_file& f, int64_t block, const uint8_t* buffer);
// Makes the file hold at least n blocks, in whole steps of 512 blocks.
int db_file_extend(os_file& f, int64_t needed_blocks);
int db_file_flush(os_file& f);

// Opens with 9 attempts 250 ms apart while another opener refuses the sharing.
int db_file_open_exclusive(std::string_view name, os_file& out);
int db_file_open_shared(std::string_view name, os_file& out);

struct db_lock_record {
  os_file* file = nullptr;
  uint64_t offset = 0;
  uint32_t length = 0;
};
// Exclusive lock of a block's 512 bytes, retried every 125 ms for up to 120 s.
int db_file_lock_region(int64_t block, os_file& f, db_lock_record& record);
int db_file_unlock_region(db_lock_record& record);

// Tests only: how long a region lock is retried (120,000 ms normally).
void set_db_lock_wait_ms(uint32_t ms);
uint32_t db_lock_wait_ms();

// Appends a block's bytes to the crash report file.
void dump_corrupted_block(int64_t block, uint32_t length, const uint8_t* buffer);
// Tests only: the file the dumps go to ("CRASH-REPORT.TXT" normally).
void set_crash_report_file_for_tests(const char* name);

// Header block layout.
constexpr uint32_t db_magic = 0x7D43148A;
constexpr int header_journal_flag = 7;
constexpr int header_journal_head = 8;
constexpr int header_commit_count = 16;
constexpr int header_stamp = 20;
constexpr int header_first_table = 24;
constexpr int header_block_count = 32;
constexpr int header_companion_name = 40;
constexpr int header_companion_name_length = 76;

// Journal page layout.
constexpr int journal_next = 0;
constexpr int journal_count = 14;
constexpr int journal_blocks = 16;
constexpr int journal_capacity = 61;

// Checks a header read from the file: magic (-203), and a block count that the
// file physically holds (-262; growth always precedes the header that counts it).
int check_db_header(os_file& f, const uint8_t* header);

int create_database_file(std::string_view name);
int delete_database_files(std::string_view name);

struct db_backup_observer;
// Applies the journal that the header names, newest page first; on success the
// header buffer holds the header as it was before the interrupted transaction.
// The whole journal is checked first: a page or home block at or beyond the
// header's block count (-262), a damaged block (-237), a flagged (-260) or
// foreign (-203) header image, and nothing is written then.
int replay_undo_journal(os_file& f, uint8_t* header, db_backup_observer* backup);

// Table open marks in the byte range of a table's lock block.
int lock_table_open(int64_t block, os_file& f, db_lock_record& record);
int wait_table_closed_elsewhere(int64_t block, os_file& f);
