// Online backup: the database copied block by block while other threads keep
// using it. Each block the engine is about to overwrite goes to the backup
// first in its old form, and the header copied at the start is written last,
// so the backup is the committed state at its start.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/interval_set.h"
#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "db/db_errors.h"
#include "db/db_interface.h"
#include "platform/files.h"

namespace {

struct backup_record {
  // Taken after the global database lock: the write path copies under both.
  checked_mutex lock KEROVA_ACQUIRED_AFTER(database_lock);  // guards everything below
  os_file file;
  os_file* source = nullptr;
  int status = 0;
  interval_set remaining = new_interval_set();
  uint8_t header_copy[db_block_size] = {};
  std::vector<uint8_t> transfer;  // a run of raw blocks
  std::atomic<bool> writer_waiting{false};
  db_backup_observer observer{};
};

// Blocks copied in one read and one write; the loop looks for a waiting
// writer between runs.
constexpr int64_t run_blocks = 64;

// Copies blocks [first, first + count) as they lie on disk, each verified
// first: a block's check value and scrambling belong to its position, which
// is the same in the backup.
int copy_raw_blocks(backup_record& r, int64_t first, int64_t count) {
  size_t bytes = size_t(count) * db_block_size;
  r.transfer.resize(bytes);
  std::span<uint8_t> run(r.transfer.data(), bytes);
  uint64_t offset = uint64_t(first) * db_block_size;
  int64_t n = file_read_at(*r.source, offset, run);
  if (n < 0) return int(n);
  if (n < int64_t(bytes)) return db_err_short_read;
  db_block_hook hook = get_db_block_hook();
  for (int64_t i = 0; i < count; i++) {
    uint8_t plain[db_block_size];
    std::memcpy(plain, run.data() + i * db_block_size, db_block_size);
    if (hook) hook(uint64_t(first + i), plain);
    if (db_block_check_value(first + i, plain) != load_u32(plain + db_block_content)) {
      dump_corrupted_block(first + i, db_block_size, run.data() + i * db_block_size);
      return db_err_block_check;
    }
  }
  n = file_write_at(r.file, offset, run);
  if (n < 0) return int(n);
  return n < int64_t(bytes) ? db_err_short_write : 0;
}

bool still_remaining(const backup_record& r, int64_t block) {
  int64_t from = 0, to = 0;
  return interval_set_find_from(r.remaining, block, from, to) && from == block;
}

// Copy-before-write: the storage layer calls this before it overwrites a block.
// A failure stops the backup, never the write.
int copy_block_to_backup(void* context, int64_t block) {
  auto* r = static_cast<backup_record*>(context);
  if (r->status < 0) return 0;
  r->writer_waiting = true;
  checked_lock g(r->lock);
  r->writer_waiting = false;
  if (r->status < 0 || !still_remaining(*r, block)) return 0;
  int rc = copy_raw_blocks(*r, block, 1);
  if (rc < 0) r->status = rc;
  interval_set_remove_range(r->remaining, block, block);
  return 0;
}

// A level of the block 0 region lock, counted with the transactions' levels.
int take_header_level(db_descriptor& d) {
  if (d.header_lock_depth == 0) {
    int rc = db_file_lock_region(0, d.file, d.header_lock);
    if (rc < 0) return rc;
  }
  d.header_lock_depth++;
  return 0;
}

void drop_header_level(db_descriptor& d) {
  if (d.header_lock_depth > 0 && --d.header_lock_depth == 0) db_file_unlock_region(d.header_lock);
}

int check_backup_allowed(int database, db_descriptor*& d) {
  d = get_db_descriptor(database);
  if (d == nullptr) return db_err_bad_handle;
  if (d->user_transaction || d->transaction_active || d->backup != nullptr)
    return db_err_transaction_open;
  return 0;
}

int intern_db_backup_database(int database, std::string_view backup_file_name,
                              db_backup_progress progress) {
  std::string name(db_text(backup_file_name));
  int64_t first_count;
  {
    db_call_lock lock;
    db_descriptor* d;
    int rc = check_backup_allowed(database, d);
    if (rc < 0) return rc;
    if ((rc = take_header_level(*d)) < 0) return rc;
    uint8_t header[db_block_size];
    rc = db_read_block(d->file, 0, header);
    drop_header_level(*d);
    if (rc < 0) return rc;
    first_count = load_i64(header + header_block_count);
    if (first_count < 1) return db_err_block_range;
  }

  auto r = std::make_unique<backup_record>();
  int rc = file_create(name, FILE_SHARE_NONE, r->file);
  if (rc < 0) return rc;
  auto discard = [&](int code) {
    file_close(r->file);
    file_delete(name);
    return code;
  };
  if ((rc = db_file_extend(r->file, first_count)) < 0) return discard(rc);
  {
    db_call_lock lock;
    if (db_descriptor* source = get_db_descriptor(database))
      copy_file_permissions(source->name, name);
  }

  db_descriptor* d = nullptr;
  int64_t c;
  {
    db_call_lock lock;
    if ((rc = check_backup_allowed(database, d)) < 0) return discard(rc);
    if ((rc = take_header_level(*d)) < 0) return discard(rc);
    if ((rc = db_read_block(d->file, 0, r->header_copy)) < 0) {
      drop_header_level(*d);
      return discard(rc);
    }
    std::memcpy(d->header, r->header_copy, db_block_size);
    c = load_i64(r->header_copy + header_block_count);
    if (c < 1) {
      drop_header_level(*d);
      return discard(db_err_block_range);
    }
    if (c > 1) interval_set_add(r->remaining, 1, c - 1);
    r->source = &d->file;
    r->observer.save_block = copy_block_to_backup;
    r->observer.context = r.get();
    d->backup = &r->observer;
  }

  for (;;) {
    bool complete = false;
    bool pause = false;
    int64_t s = 0;
    {
      checked_lock g(r->lock);
      if (r->status < 0) break;
      int64_t e = 0;
      if (!interval_set_find_from(r->remaining, 0, s, e)) {
        complete = true;
      } else {
        int64_t b = s;  // the next block to copy
        while (b <= e) {
          int64_t count = std::min(run_blocks, e - b + 1);
          int code = copy_raw_blocks(*r, b, count);
          if (code < 0) {
            r->status = code;
            break;
          }
          b += count;
          if (r->writer_waiting) break;
        }
        if (b > s) interval_set_remove_range(r->remaining, s, b - 1);
        complete = r->remaining.count == 0;
      }
      pause = r->writer_waiting;
    }
    if (r->status < 0) break;
    if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (progress) progress(database, complete ? 100.0f : float(s) * (100.0f / float(c)));
    if (complete) break;
  }

  {
    db_call_lock lock;
    d->backup = nullptr;
    drop_header_level(*d);
  }
  if (r->status < 0) return discard(r->status);
  if ((rc = db_write_block(r->file, 0, r->header_copy)) < 0) return discard(rc);
  if ((rc = db_file_flush(r->file)) < 0) return discard(rc);
  if ((rc = file_close(r->file)) < 0) {
    file_delete(name);
    return rc;
  }
  return 0;
}

}  // namespace

int db_backup_database(int database, std::string_view backup_file_name,
                       db_backup_progress progress) {
  return intern_db_backup_database(database, backup_file_name, progress);
}
