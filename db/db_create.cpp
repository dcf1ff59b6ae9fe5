// Creating and deleting database files, the corrupted-block dump, and the
// replay of an interrupted transaction's undo journal.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "db/db_companion.h"
#include "db/db_descriptor.h"
#include "db/db_errors.h"
#include "db/db_file.h"
#include "db/schema.h"

namespace {

std::atomic<uint32_t> creation_counter{0};
checked_mutex report_mutex;
std::string report_file KEROVA_GUARDED_BY(report_mutex) = "CRASH-REPORT.TXT";

uint32_t database_id(std::string_view name) {
  uint32_t id = creation_counter.fetch_add(1);
  for (size_t i = 0; i < name.size(); i++) id += uint32_t(uint8_t(name[i])) << (i % 16);
  return id;
}

}  // namespace

int create_database_file(std::string_view name) {
  os_file f;
  int rc = file_create(name, FILE_SHARE_NONE, f);
  if (rc < 0) return rc;
  uint8_t header[db_block_size] = {};
  store_u32(header, db_magic);
  store_u64(header + header_block_count, 1);
  store_u32(header + header_stamp, database_id(name));
  if ((rc = db_write_block(f, 0, header)) < 0) return rc;
  if ((rc = db_file_extend(f, 1)) < 0) return rc;
  rc = file_close(f);
  return rc < 0 ? rc : 0;
}

int delete_database_companion(std::string_view name) {
  uint8_t header[db_block_size];
  {
    os_file f;
    int rc = db_file_open_exclusive(name, f);
    if (rc < 0) return rc;
    if ((rc = db_read_block(f, 0, header)) < 0) return rc;
  }
  if (load_u32(header) != db_magic) return db_err_bad_magic;
  if (header[header_companion_name] != 0) {
    std::string companion =
        std::string(db_text(reinterpret_cast<const char*>(header + header_companion_name),
                            header_companion_name_length));
    int rc = file_delete(companion);
    if (rc < 0) return rc;
  }
  return 0;
}

int delete_database_files(std::string_view name) {
  int rc = delete_database_companion(name);
  if (rc < 0) return rc;
  rc = file_delete(name);
  return rc < 0 ? rc : 0;
}

void set_crash_report_file_for_tests(const char* name) {
  checked_lock g(report_mutex);
  report_file = name;
}

void dump_corrupted_block(int64_t block, uint32_t length, const uint8_t* buffer) {
  std::string text;
  char line[160];
  std::snprintf(line, sizeof line, "corrupted db block %lld\n", static_cast<long long>(block));
  text += line;
  for (uint32_t row = 0; row * 64 < length; row++) {
    std::string hex;
    for (uint32_t i = row * 64; i < row * 64 + 64 && i < length; i++) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", buffer[i]);
      hex += two;
    }
    text += hex + "\n";
  }
  text += "------\n";
  checked_lock g(report_mutex);
  os_file f;
  if (file_open(report_file, FILE_READ | FILE_WRITE,
                FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS, file_disposition::open_always,
                f) < 0)
    return;
  int64_t end = file_size(f);
  if (end < 0) return;
  file_write_at(
      f, uint64_t(end),
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

namespace {

// Walks the journal that the header names, newest page first, reading every
// page and image. With apply false it only checks: a damaged chain, a page or
// home block outside the file, a bad image or a flagged or foreign header
// image is found before anything is written. With apply true it writes the
// images home and finally the saved header.
int walk_undo_journal(os_file& f, uint8_t* header, db_backup_observer* backup, bool apply) {
  int64_t page = load_i64(header + header_journal_head);
  // A work area of 62 blocks: one page and its images.
  std::vector<uint8_t> work(size_t(journal_capacity + 1) * db_block_size);
  uint8_t saved_header[db_block_size];
  // Each page and its images lie below the newer page (the bound keeps a
  // damaged chain finite), and every home block below the oldest page: the
  // journal was appended past the blocks it saves, so an image written home
  // never lands on a page or image still to be read.
  int64_t limit = load_i64(header + header_block_count);
  int64_t newer = limit, highest_home = 0;
  for (int64_t steps = 0; page != 0; steps++) {
    if (page < 1 || page >= newer || steps > limit) return db_err_block_range;
    uint8_t* p = work.data();
    int rc = db_read_block(f, page, p);
    if (rc < 0) return rc;
    uint32_t n = load_u16(p + journal_count);
    if (n > uint32_t(journal_capacity)) return db_err_block_range;
    int64_t next = load_i64(p + journal_next);
    if (int64_t(n) + (next == 0 ? 1 : 0) >= newer - page) return db_err_block_range;
    // A home block beyond the file would make the file grow to reach it.
    for (uint32_t i = 0; i < n; i++) {
      int64_t home = load_i64(p + journal_blocks + 8 * i);
      if (home < 1 || home >= limit) return db_err_block_range;
      if (home > highest_home) highest_home = home;
    }
    if (next == 0 && highest_home >= page) return db_err_block_range;
    newer = page;
    for (uint32_t i = 0; i < n; i++)
      if ((rc = db_read_block(f, page + 1 + i, work.data() + (i + 1) * db_block_size)) < 0)
        return rc;
    if (next == 0) {
      if ((rc = db_read_block(f, page + 1 + n, saved_header)) < 0) return rc;
      if (saved_header[header_journal_flag] != 0) return db_err_journal_flagged;
      if (load_u32(saved_header) != db_magic) return db_err_bad_magic;
    }
    if (apply) {
      for (uint32_t i = 0; i < n; i++) {
        int64_t home = load_i64(p + journal_blocks + 8 * i);
        if (backup && backup->save_block && (rc = backup->save_block(backup->context, home)) < 0)
          return rc;
        if ((rc = db_write_block(f, home, work.data() + (i + 1) * db_block_size)) < 0) return rc;
      }
      if (next == 0) {
        if ((rc = db_file_flush(f)) < 0) return rc;
        std::memcpy(header, saved_header, db_block_size);
        if ((rc = db_write_block(f, 0, header)) < 0) return rc;
        if ((rc = db_file_flush(f)) < 0) return rc;
      }
    }
    page = next;
  }
  return 0;
}

}  // namespace

int replay_undo_journal(os_file& f, uint8_t* header, db_backup_observer* backup) {
  // Damage anywhere in the journal leaves the file exactly as it is.
  int rc = walk_undo_journal(f, header, backup, false);
  if (rc < 0) return rc;
  return walk_undo_journal(f, header, backup, true);
}
