// Block reads and writes with verification, growth, flush, opens with retries
// and region locks. Positional reads and writes (pread/pwrite) make each block
// transfer atomic by themselves, so no file position lock is needed.
#include "db/db_file.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/checksums.h"
#include "core/little_endian.h"
#include "db/db_errors.h"

namespace {

std::atomic<db_block_hook> block_hook{nullptr};
std::atomic<uint32_t> lock_wait_ms{120000};

bool block_position(int64_t block, uint64_t& offset) {
  if (block < 0 || block > (INT64_MAX / db_block_size)) return false;
  offset = uint64_t(block) * db_block_size;
  return true;
}

void sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int open_with_retries(std::string_view name, unsigned share, os_file& out) {
  int rc = 0;
  for (int attempt = 0; attempt < 9; attempt++) {
    if (attempt > 0) sleep_ms(250);
    rc = file_open_read_write(name, share, out);
    if (rc != FILE_SHARING_VIOLATION) return rc < 0 ? rc : 0;
  }
  return rc;
}

}  // namespace

void seal_db_block(int64_t block, uint8_t* copy) {
  store_u32(copy + db_block_content, db_block_check_value(block, copy));
  if (db_block_hook hook = block_hook.load(std::memory_order_relaxed)) hook(uint64_t(block), copy);
}

void set_db_block_hook(db_block_hook hook) { block_hook.store(hook); }
db_block_hook get_db_block_hook() { return block_hook.load(); }
void set_db_lock_wait_ms(uint32_t ms) { lock_wait_ms.store(ms); }
uint32_t db_lock_wait_ms() { return lock_wait_ms.load(); }

uint32_t db_block_check_value(int64_t block, const uint8_t* data) {
  uint8_t number[8];
  store_u64(number, uint64_t(block));
  uint32_t adler = 1;
  adler32_update(adler, std::span<const uint8_t>(number, 8));
  adler32_update(adler, std::span<const uint8_t>(data, db_block_content));
  return adler;
}

uint32_t zero_block_check_value(int64_t block) {
  // Past the block number's 8 bytes the zeros leave a alone and add it to b once each.
  uint8_t number[8];
  store_u64(number, uint64_t(block));
  uint32_t a = 1, b = 0;
  for (uint8_t n : number) {
    a += n;
    b += a;
  }
  a %= 65521;
  b = (b + uint32_t(db_block_content) * a) % 65521;
  return (b << 16) | a;
}

int db_read_block(os_file& f, int64_t block, uint8_t* buffer) {
  uint64_t offset;
  if (!block_position(block, offset)) {
    std::memset(buffer, 0, db_block_size);
    return db_err_failed;
  }
  int64_t n = file_read_at(f, offset, std::span<uint8_t>(buffer, db_block_size));
  if (n < 0) return int(n);
  if (n < db_block_size) return db_err_short_read;
  if (db_block_hook hook = block_hook.load(std::memory_order_relaxed))
    hook(uint64_t(block), buffer);
  if (db_block_check_value(block, buffer) == load_u32(buffer + db_block_content)) return 0;
  // The raw bytes go to the crash report, and stay in the buffer.
  n = file_read_at(f, offset, std::span<uint8_t>(buffer, db_block_size));
  if (n == db_block_size) dump_corrupted_block(block, db_block_size, buffer);
  return db_err_block_check;
}

int db_read_blocks(os_file& f, int64_t first, int count, uint8_t* buffer) {
  uint64_t offset;
  if (count <= 0 || !block_position(first, offset) || !block_position(first + count, offset))
    return -1;
  offset = uint64_t(first) * db_block_size;
  const size_t size = size_t(count) * db_block_size;
  if (file_read_at(f, offset, std::span<uint8_t>(buffer, size)) != int64_t(size)) return -1;
  db_block_hook hook = block_hook.load(std::memory_order_relaxed);
  for (int i = 0; i < count; i++) {
    uint8_t* b = buffer + size_t(i) * db_block_size;
    if (hook) hook(uint64_t(first + i), b);
    if (db_block_check_value(first + i, b) != load_u32(b + db_block_content)) return -1;
  }
  return 0;
}

int db_write_block(os_file& f, int64_t block, const uint8_t* buffer) {
  uint64_t offset;
  if (!block_position(block, offset)) return db_err_failed;
  uint8_t copy[db_block_size];
  std::memcpy(copy, buffer, db_block_size);
  seal_db_block(block, copy);
  int64_t n = file_write_at(f, offset, std::span<const uint8_t>(copy, db_block_size));
  if (n < 0) return int(n);
  if (n < db_block_size) return db_err_short_write;
  return 0;
}

int db_file_extend(os_file& f, int64_t needed) {
  int64_t size = file_size(f);
  if (size < 0) return int(size);
  int64_t present = size / db_block_size;
  if (needed < 0 || needed > INT64_MAX - db_growth_blocks) return db_err_short_write;
  int64_t target = (needed & ~int64_t(db_growth_blocks - 1)) + db_growth_blocks;
  if (target <= 0 || target > INT64_MAX / db_block_size) return db_err_short_write;
  if (present >= target) return 0;
  // Zero-content blocks, each with its check value, written in large pieces.
  constexpr int64_t batch = 128;
  std::vector<uint8_t> buf(size_t(batch) * db_block_size);
  const bool plain = get_db_block_hook() == nullptr;
  for (int64_t b = present; b < target; b += batch) {
    int64_t count = std::min(batch, target - b);
    for (int64_t i = 0; i < count; i++) {
      uint8_t* p = buf.data() + i * db_block_size;
      std::memset(p, 0, db_block_size);
      if (plain)
        store_u32(p + db_block_content, zero_block_check_value(b + i));
      else
        seal_db_block(b + i, p);
    }
    size_t bytes = size_t(count) * db_block_size;
    int64_t n =
        file_write_at(f, uint64_t(b) * db_block_size, std::span<const uint8_t>(buf.data(), bytes));
    if (n < 0) return int(n);
    if (size_t(n) < bytes) return db_err_short_write;
  }
  return 0;
}

// What a replay or a reader needs is the data and the file's size; its times
// need not reach the disk, which spares a metadata write at every flush.
int db_file_flush(os_file& f) { return file_flush_data(f); }

int check_db_header(os_file& f, const uint8_t* header) {
  if (load_u32(header) != db_magic) return db_err_bad_magic;
  int64_t size = file_size(f);
  if (size < 0) return int(size);
  int64_t count = load_i64(header + header_block_count);
  if (count < 1 || count > size / db_block_size) return db_err_block_range;
  return 0;
}

int db_file_open_exclusive(std::string_view name, os_file& out) {
  return open_with_retries(name, FILE_SHARE_NONE, out);
}

int db_file_open_shared(std::string_view name, os_file& out) {
  return open_with_retries(name, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS, out);
}

int db_file_lock_region(int64_t block, os_file& f, db_lock_record& record) {
  uint64_t offset;
  if (!block_position(block, offset)) return db_err_failed;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    int rc = file_lock(f, offset, db_block_size, true, true);
    if (rc >= 0) break;
    if (rc != FILE_LOCK_VIOLATION) return rc;
    auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= std::chrono::milliseconds(lock_wait_ms.load())) return db_err_locked;
    sleep_ms(125);
  }
  record.file = &f;
  record.offset = offset;
  record.length = db_block_size;
  return 0;
}

int db_file_unlock_region(db_lock_record& record) {
  if (record.file == nullptr) return 0;
  int rc = file_unlock(*record.file, record.offset, record.length);
  record.file = nullptr;
  return rc < 0 ? rc : 0;
}

int lock_table_open(int64_t block, os_file& f, db_lock_record& record) {
  uint64_t offset;
  if (!block_position(block, offset)) return db_err_failed;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    int rc = file_lock(f, offset, 1, true, true);
    if (rc >= 0) break;
    if (rc != FILE_LOCK_VIOLATION) return rc;
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(lock_wait_ms.load()))
      return db_err_locked;
    sleep_ms(125);
  }
  record = db_lock_record{};
  for (uint64_t mark = 1; mark < db_block_size; mark++) {
    if (file_lock(f, offset + mark, 1, true, true) >= 0) {
      record.file = &f;
      record.offset = offset + mark;
      record.length = 1;
      break;
    }
  }
  // When every mark is taken the open goes on without one.
  file_unlock(f, offset, 1);
  return 0;
}

int wait_table_closed_elsewhere(int64_t block, os_file& f) {
  db_lock_record record;
  int rc = db_file_lock_region(block, f, record);
  if (rc < 0) return rc;
  return db_file_unlock_region(record);
}
