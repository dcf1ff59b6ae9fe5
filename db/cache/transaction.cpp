// Begin, commit, roll back and end of storage transactions, and the release
// of journal areas once their transaction is over.
#include "db/cache/transaction.h"

#include <cstring>

#include "core/little_endian.h"
#include "db/allocate.h"
#include "db/db_descriptor.h"
#include "db/db_errors.h"
#include "db/db_lock.h"

namespace {

int lock_header(db_descriptor& d) {
  if (d.header_lock_depth == 0) {
    int rc = db_file_lock_region(0, d.file, d.header_lock);
    if (rc < 0) return rc;
  }
  d.header_lock_depth++;
  return 0;
}

void unlock_header(db_descriptor& d) {
  if (d.header_lock_depth > 0 && --d.header_lock_depth == 0) db_file_unlock_region(d.header_lock);
}

int write_header(db_descriptor& d) {
  int rc = db_file_flush(d.file);
  if (rc < 0) return rc;
  if ((rc = db_write_block(d.file, 0, d.header)) < 0) return rc;
  return db_file_flush(d.file);
}

// Cuts the last free range off when it ends at the block count.
void cut_free_tail(uint8_t* header) {
  int n = count_free_ranges(header);
  if (n == 0) return;
  uint8_t* last = header + free_range_offset + 16 * (n - 1);
  int64_t first = load_i64(last), count = load_i64(last + 8);
  if (first + count == load_i64(header + header_block_count)) {
    store_i64(header + header_block_count, first);
    std::memset(last, 0, 16);
  }
}

// Moves ranges 12 to 23 of a full table into a spilled page at block.
int spill_free_ranges(db_descriptor& d, int64_t block) {
  uint8_t page[512] = {};
  store_i64(page, load_i64(d.header + spill_head_offset));
  std::memcpy(page + 8, d.header + free_range_offset + 16 * 12, 16 * 12);
  int rc = db_write_block(d.file, block, page);
  if (rc < 0) return rc;
  store_i64(d.header + spill_head_offset, block);
  std::memset(d.header + free_range_offset + 16 * 12, 0, 16 * 12);
  return 0;
}

}  // namespace

int release_journal_areas(db_descriptor& d) {
  if (d.header[header_journal_flag] != 0) return db_err_release_flagged;
  int64_t page = load_i64(d.header + header_journal_head);
  int64_t limit = load_i64(d.header + header_block_count);
  for (int64_t steps = 0; page != 0; steps++) {
    int64_t count = load_i64(d.header + header_block_count);
    if (page < 1 || page >= count || steps > limit) return db_err_block_range;
    uint8_t p[512];
    int rc = db_read_block(d.file, page, p);
    if (rc < 0) return rc;
    uint32_t n = load_u16(p + journal_count);
    int64_t next = load_i64(p + journal_next);
    if (n > uint32_t(journal_capacity)) return db_err_block_range;
    int64_t area = 1 + int64_t(n) + (next == 0 ? 1 : 0);
    if (page + area > count) return db_err_block_range;
    if (page + area == count) {
      store_i64(d.header + header_block_count, page);
      cut_free_tail(d.header);
    } else if (insert_free_range(d.header, page, area) < 0) {
      if (count_free_ranges(d.header) < free_range_slots) return db_err_spill_failed;
      if ((rc = spill_free_ranges(d, page + area - 1)) < 0) return rc;
      if (area > 1 && insert_free_range(d.header, page, area - 1) < 0) return db_err_spill_failed;
    }
    page = next;
    store_i64(d.header + header_journal_head, page);
  }
  return write_header(d);
}

// A storage transaction holds the global lock from its begin to its end,
// across calls: the analysis follows a lock within one function only.
int begin_storage_transaction(db_descriptor& d) KEROVA_NO_THREAD_SAFETY_ANALYSIS {
  d.sticky_error = 0;
  int rc = lock_header(d);
  if (rc < 0) return rc;
  rc = db_read_block(d.file, 0, d.header);
  if (rc >= 0) rc = check_db_header(d.file, d.header);
  if (rc >= 0 && d.header[header_journal_flag] != 0) {
    rc = replay_undo_journal(d.file, d.header, d.backup);
    if (rc >= 0 && d.header[header_journal_flag] != 0) rc = db_err_replay_flagged;
    if (rc >= 0) rc = check_db_header(d.file, d.header);
  }
  if (rc >= 0 && load_i64(d.header + header_journal_head) != 0) rc = release_journal_areas(d);
  if (rc >= 0 && has_companion(d)) {
    uint8_t* ch = d.companion_header;
    int64_t n = file_read_at(d.companion, 0, std::span<uint8_t>(ch, companion_header_size));
    if (n < 0)
      rc = int(n);
    else if (n < companion_header_size)
      rc = db_err_short_read;
    else if (std::memcmp(ch + 16, d.header + 16, 8) == 0)
      std::memcpy(ch + 28, ch + 16, 12);
    else if (std::memcmp(ch + 28, d.header + 16, 8) == 0)
      std::memcpy(ch + 16, ch + 28, 12);
    else
      rc = db_err_companion_state;
  }
  if (rc < 0) {
    unlock_header(d);
    return rc;
  }
  d.transaction_active = true;
  d.start_count = load_i64(d.header + header_block_count);
  d.header_changed = false;
  d.journal_on_disk = false;
  d.journal_newest = 0;
  d.journal_limit = 0;
  d.room_error = 0;
  d.physical_blocks = 0;  // another process may have grown the file
  d.cache_reusable = false;
  std::memcpy(d.header_at_start, d.header, sizeof d.header);
  reuse_or_clear_block_cache(d);
  enter_db_lock();
  return 0;
}

int commit_storage_transaction(db_descriptor& d) {
  journal_info info;
  int rc = flush_cache(d, 1, info);
  if (rc < 0) return rc;
  if (!d.header_changed && d.header[header_journal_flag] == 0) {
    d.cache_reusable = true;
    return 0;
  }
  // Nothing went home after the flagged header's flush: the file is on disk already.
  if (!info.flushed_last && (rc = db_file_flush(d.file)) < 0) return rc;
  uint32_t commits = load_u32(d.header + header_commit_count) + 1;
  store_u32(d.header + header_commit_count, commits);
  store_u32(d.header + header_stamp, load_u32(d.header + header_stamp) + commits);
  if (has_companion(d)) {
    if ((rc = file_flush(d.companion)) < 0) return rc;
    std::memcpy(d.companion_header + 28, d.header + 16, 8);
    int64_t n = file_write_at(d.companion, 0,
                              std::span<const uint8_t>(d.companion_header, companion_header_size));
    if (n < 0) return int(n);
    if (n < companion_header_size) return db_err_short_write;
    if ((rc = file_flush(d.companion)) < 0) return rc;
  }
  d.header[header_journal_flag] = 0;
  int64_t count = load_i64(d.header + header_block_count);
  if (info.any && info.first_block + int64_t(info.block_count) == count) {
    store_i64(d.header + header_journal_head, info.previous_head);
    store_i64(d.header + header_block_count, count - info.block_count);
  }
  if ((rc = db_write_block(d.file, 0, d.header)) < 0) return rc;
  if ((rc = db_file_flush(d.file)) < 0) return rc;
  // Committed: the journal is no longer needed to undo anything.
  d.journal_on_disk = false;
  if (load_i64(d.header + header_journal_head) != 0) {
    uint8_t committed[512];
    std::memcpy(committed, d.header, sizeof committed);
    rc = release_journal_areas(d);
    if (rc < 0) {
      // The areas stay listed and the next begin releases them; what
      // matters is that the committed header is whole on disk.
      std::memcpy(d.header, committed, sizeof committed);
      if (write_header(d) < 0) return rc;
      return 0;
    }
  }
  d.cache_reusable = true;
  return 0;
}

int roll_back_storage_transaction(db_descriptor& d) {
  note_block_change(d.cache);
  if (!d.journal_on_disk) return 0;
  // Replay from the newest page written, even when a failed commit had
  // already cleared the flag in the live header.
  uint8_t header[512];
  std::memcpy(header, d.header, sizeof header);
  store_i64(header + header_journal_head, d.journal_newest);
  store_i64(header + header_block_count, d.journal_limit);
  int rc = replay_undo_journal(d.file, header, d.backup);
  if (rc < 0) return rc;
  std::memcpy(d.header, header, sizeof header);
  d.journal_on_disk = false;
  return 0;
}

void end_storage_transaction(db_descriptor& d) KEROVA_NO_THREAD_SAFETY_ANALYSIS {
  unlock_header(d);
  if (d.cache_reusable)
    keep_block_cache(d);
  else
    clear_block_cache(d.cache);
  d.cache_reusable = false;
  d.transaction_active = false;
  d.user_transaction = false;
  d.header_changed = false;
  leave_db_lock();
}

int ensure_storage_transaction(db_descriptor& d) {
  if (d.transaction_active && d.user_transaction) return d.sticky_error;
  return begin_storage_transaction(d);
}

int finish_storage_operation(db_descriptor& d, int status, bool remember) {
  if (d.transaction_active && d.user_transaction) {
    if (remember && status != 0 && d.sticky_error == 0) d.sticky_error = status;
    return status;
  }
  if (status == 0) {
    status = commit_storage_transaction(d);
    if (status != 0) roll_back_storage_transaction(d);
  } else {
    roll_back_storage_transaction(d);
  }
  end_storage_transaction(d);
  return status;
}

void set_cache_chunks(db_descriptor& d, uint32_t n) {
  if (n < 1) n = 1;
  if (n > max_cache_chunks) n = max_cache_chunks;
  d.cache_size = n;
}
