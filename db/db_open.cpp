// Opening and closing database files, the companion log and the slot table.
#include <cstring>
#include <memory>

#include "core/little_endian.h"
#include "db/cache/transaction.h"
#include "db/db_descriptor.h"
#include "db/db_errors.h"
#include "db/schema.h"

namespace {

std::unique_ptr<db_descriptor> slots[max_open_databases];

int open_companion(db_descriptor& d, bool exclusive) {
  std::string name(db_text(reinterpret_cast<const char*>(d.header + header_companion_name),
                           header_companion_name_length));
  int rc = exclusive ? db_file_open_exclusive(name, d.companion)
                     : db_file_open_shared(name, d.companion);
  if (rc < 0) return rc;
  int64_t n =
      file_read_at(d.companion, 0, std::span<uint8_t>(d.companion_header, companion_header_size));
  if (n < 0)
    rc = int(n);
  else if (n < companion_header_size)
    rc = db_err_short_read;
  else if (load_u32(d.companion_header) != companion_magic)
    rc = db_err_companion_magic;
  else if (std::memcmp(d.companion_header + 16, d.header + 16, 8) != 0 &&
           std::memcmp(d.companion_header + 28, d.header + 16, 8) != 0)
    rc = db_err_companion_state;
  if (rc < 0) file_close(d.companion);
  return rc;
}

}  // namespace

bool has_companion(const db_descriptor& d) { return d.companion.is_open(); }

int extend_database_file(db_descriptor& d, int64_t n) {
  // db_file_extend leaves the file alone for every count below its last target.
  if (n < d.physical_blocks) return 0;
  int rc = db_file_extend(d.file, n);
  if (rc < 0) return rc;
  d.physical_blocks = (n & ~int64_t(db_growth_blocks - 1)) + db_growth_blocks;
  return 0;
}

int open_database_files(db_descriptor& d, std::string_view name, bool exclusive,
                        bool with_companion) {
  int rc = exclusive ? db_file_open_exclusive(name, d.file) : db_file_open_shared(name, d.file);
  if (rc < 0) return rc;
  d.name = std::string(name);
  rc = db_file_lock_region(0, d.file, d.header_lock);
  if (rc >= 0) {
    rc = db_read_block(d.file, 0, d.header);
    if (rc >= 0) rc = check_db_header(d.file, d.header);
    if (rc >= 0 && d.header[header_journal_flag] != 0)
      rc = replay_undo_journal(d.file, d.header, nullptr);
    if (rc >= 0) rc = check_db_header(d.file, d.header);
    if (rc >= 0 && with_companion && d.header[header_companion_name] != 0)
      rc = open_companion(d, exclusive);
    db_file_unlock_region(d.header_lock);
  }
  if (rc < 0) {
    file_close(d.file);
    return rc;
  }
  d.cache_size = default_cache_chunks;
  return 0;
}

int close_database_files(db_descriptor& d) {
  int rc = file_close(d.file);
  if (d.companion.is_open()) {
    int rc2 = file_close(d.companion);
    if (rc >= 0) rc = rc2;
  }
  return rc < 0 ? rc : 0;
}

int append_to_companion_log(db_descriptor& d, const uint8_t* bytes, uint32_t length) {
  if (!has_companion(d)) return 0;
  uint32_t end = load_u32(d.companion_header + 36);
  if (uint64_t(end) + length > 0x7FFFFFFF) return db_err_companion_full;
  int64_t n = file_write_at(d.companion, end, std::span<const uint8_t>(bytes, length));
  if (n < 0) return int(n);
  if (n < int64_t(length)) return db_err_short_write;
  store_u32(d.companion_header + 36, end + length);
  return 0;
}

int append_byte_to_companion_log(db_descriptor& d, uint8_t value) {
  return append_to_companion_log(d, &value, 1);
}

int append_u16_to_companion_log(db_descriptor& d, uint16_t value) {
  uint8_t b[2];
  store_u16(b, value);
  return append_to_companion_log(d, b, 2);
}

db_descriptor* get_db_descriptor(int handle) {
  if (handle < 0 || (handle & 0xFF) != 0) return nullptr;
  int slot = handle / 256;
  if (slot >= max_open_databases) return nullptr;
  return slots[slot].get();
}

int intern_db_open_database(std::string_view name, bool exclusive, bool with_companion) {
  int slot = 0;
  while (slot < max_open_databases && slots[slot]) slot++;
  if (slot == max_open_databases) return db_err_too_many_databases;
  auto d = std::make_unique<db_descriptor>();
  int rc = open_database_files(*d, name, exclusive, with_companion);
  if (rc < 0) return rc;
  slots[slot] = std::move(d);
  return slot * 256;
}

int intern_db_close_database(int handle) {
  db_descriptor* d = get_db_descriptor(handle);
  if (d == nullptr) return db_err_bad_handle;
  if (d->transaction_active) {
    roll_back_storage_transaction(*d);
    end_storage_transaction(*d);
  }
  int rc = close_database_files(*d);
  slots[handle / 256].reset();
  return rc;
}
