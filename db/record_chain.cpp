// Records laid over chains of blocks.
#include "db/record_chain.h"

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "core/zero_bytes.h"
#include "db/allocate.h"
#include "db/cache/block_cache.h"
#include "db/db_descriptor.h"
#include "db/db_errors.h"
#include "db/db_file.h"
#include "db/schema.h"

uint32_t record_block_count(uint32_t length) {
  if (length <= record_last_payload) return 1;
  return (length - record_last_payload + record_chain_payload - 1) / record_chain_payload + 1;
}

int64_t store_new_record(db_descriptor& d, std::span<const uint8_t> record) {
  uint32_t n = record_block_count(uint32_t(record.size()));
  std::vector<int64_t> blocks(n);
  for (uint32_t i = 0; i < n; i++) {
    int64_t b = allocate_block(d, 0, int64_t(n - i));
    if (b < 0) {
      for (uint32_t j = 0; j < i; j++) free_block(blocks[j], d);
      return b;
    }
    blocks[i] = b;
  }
  const uint8_t* p = record.data();
  for (uint32_t i = 0; i < n; i++) {
    cached_block b;
    int rc = b.get(d, blocks[i], true);
    if (rc < 0) return rc;
    if (i + 1 < n) {
      store_i64(b.data(), blocks[i + 1]);
      std::memcpy(b.data() + 8, p, record_chain_payload);
      p += record_chain_payload;
    } else {
      std::memcpy(b.data(), p, size_t(record.data() + record.size() - p));
    }
    b.mark_dirty();
  }
  return blocks[0];
}

namespace {

// A 500-byte copy through the library's copy: inlined, the compiler makes
// it a string move, which is slow at the odd destinations a chain gives.
inline void copy_payload(uint8_t* to, const uint8_t* from, size_t length) {
  asm("" : "+r"(length));
  std::memcpy(to, from, length);
}

}  // namespace

int read_cached_record_chain(db_descriptor& d, int64_t first, std::span<uint8_t> record) {
  constexpr uint32_t most_blocks = 132;  // the longest record's chain
  static_assert((max_record_length - record_last_payload) / record_chain_payload + 2 <= most_blocks);
  const uint32_t n = record_block_count(uint32_t(record.size()));
  if (n < 2 || n > most_blocks || d.room_error != 0) return 0;
  const int64_t count = load_i64(d.header + header_block_count);
  // A chain is mostly a run of consecutive blocks: their entries are looked
  // up together, so that the processor fetches them side by side instead of
  // one link after the other.
  const cache_entry* entries[most_blocks];
  for (uint32_t i = 0; i < n; i++) {
    const cache_entry* e = first + i < count ? cache_find_block(d.cache, first + i) : nullptr;
    entries[i] = e;
    if (e != nullptr)
      for (size_t line = 0; line < sizeof e->data; line += 64) __builtin_prefetch(e->data + line);
  }
  int64_t block = first;
  for (uint32_t i = 0; i < n; i++) {
    if (block <= 0 || block >= count) return 0;
    const cache_entry* e = entries[i];
    if (e == nullptr || e->block != block) {
      if ((e = cache_find_block(d.cache, block)) == nullptr) return 0;
      entries[i] = e;
    }
    if (i + 1 < n) block = load_i64(e->data);
  }
  // Under the global lock nothing changes the entries between the walk and the copy.
  uint8_t* p = record.data();
  for (uint32_t i = 0; i + 1 < n; i++, p += record_chain_payload)
    copy_payload(p, entries[i]->data + 8, record_chain_payload);
  copy_payload(p, entries[n - 1]->data, size_t(record.data() + record.size() - p));
  return 1;
}

namespace {

// Long records (container pages) would push everything else out of the
// block cache and cost a read call per block: the blocks the cache does not
// hold come straight from the file, a run of consecutive ones per read, and
// stay out of the cache. What the transaction changed is always in the cache.
constexpr uint32_t direct_read_blocks = 8;
constexpr int direct_run_limit = 16;

// blocks, when given, gets the chain's block numbers (n of them).
int read_long_record_chain(db_descriptor& d, int64_t first, std::span<uint8_t> record, uint32_t n,
                           int64_t* blocks = nullptr) {
  uint8_t* p = record.data();
  uint8_t* const end = record.data() + record.size();
  const int64_t count = load_i64(d.header + header_block_count);
  thread_local std::vector<uint8_t> run(size_t(direct_run_limit) * 512);
  int64_t block = first;
  uint32_t i = 0;
  auto take = [&](const uint8_t* data) {
    if (blocks != nullptr) blocks[i] = block;
    if (++i < n) {
      block = load_i64(data);
      std::memcpy(p, data + 8, record_chain_payload);
      p += record_chain_payload;
    } else {
      std::memcpy(p, data, size_t(end - p));
    }
  };
  // The chain usually goes on to the following block: its entry is looked
  // up and fetched into the processor's cache while this one is copied.
  const cache_entry* ahead = nullptr;
  while (i < n) {
    if (d.room_error != 0) return d.room_error;
    if (block <= 0 || block >= count) return db_err_block_range;
    // Under the global lock nothing runs between the look-up and the copy.
    const cache_entry* e =
        ahead != nullptr && ahead->block == block ? ahead : cache_find_block(d.cache, block);
    if (e != nullptr) {
      ahead = i + 1 < n && block + 1 < count ? cache_find_block(d.cache, block + 1) : nullptr;
      if (ahead != nullptr)
        for (size_t line = 0; line < sizeof ahead->data; line += 64)
          __builtin_prefetch(ahead->data + line);
      take(e->data);
      continue;
    }
    ahead = nullptr;
    const int64_t start = block;
    int k = 1;
    while (k < direct_run_limit && uint32_t(k) < n - i && start + k < count &&
           cache_find_block(d.cache, start + k) == nullptr)
      k++;
    if (k == 1 || db_read_blocks(d.file, start, k, run.data()) != 0) {
      k = 1;
      int rc = db_read_block(d.file, start, run.data());
      if (rc < 0) return rc;
    }
    // The chain usually runs on through the blocks just read.
    for (int j = 0; j < k && i < n && block == start + j; j++) take(run.data() + size_t(j) * 512);
  }
  return 0;
}

// A long record rewritten over its chain: the stored record is read as a
// long read does (the blocks the cache lacks straight from the file, a run
// per read), and only the blocks whose part differs, and the last block,
// whose rest must also be zero, come into the cache.
int write_long_record_chain(db_descriptor& d, int64_t first, std::span<const uint8_t> record,
                            uint32_t n) {
  thread_local std::vector<uint8_t> stored;
  thread_local std::vector<int64_t> blocks;
  stored.resize(record.size());
  blocks.resize(n);
  int rc = read_long_record_chain(d, first, stored, n, blocks.data());
  if (rc < 0) return rc;
  const uint8_t* p = record.data();
  const uint8_t* q = stored.data();
  for (uint32_t i = 0; i + 1 < n; i++, p += record_chain_payload, q += record_chain_payload) {
    if (std::memcmp(p, q, record_chain_payload) == 0) continue;
    cached_block b;
    if ((rc = b.get(d, blocks[i], false)) < 0) return rc;
    // Under the global lock the cache and the read agree on the chain.
    if (load_i64(b.data()) != blocks[i + 1]) return db_err_block_range;
    std::memcpy(b.data() + 8, p, record_chain_payload);
    b.mark_dirty();
  }
  cached_block b;
  if ((rc = b.get(d, blocks[n - 1], false)) < 0) return rc;
  size_t rest = size_t(record.data() + record.size() - p);
  if (std::memcmp(b.data(), p, rest) != 0 ||
      !bytes_are_zero(b.data() + rest, record_last_payload - rest)) {
    std::memcpy(b.data(), p, rest);
    std::memset(b.data() + rest, 0, record_last_payload - rest);
    b.mark_dirty();
  }
  return 0;
}

}  // namespace

int write_record_chain(db_descriptor& d, int64_t first, std::span<const uint8_t> record) {
  uint32_t n = record_block_count(uint32_t(record.size()));
  if (n >= direct_read_blocks) return write_long_record_chain(d, first, record, n);
  const uint8_t* p = record.data();
  int64_t block = first;
  // A block that already holds its part of the record stays clean: it is
  // neither journaled nor written again (a long record rewritten with a few
  // changed bytes changes only their blocks).
  for (uint32_t i = 0; i < n; i++) {
    cached_block b;
    int rc = b.get(d, block, false);
    if (rc < 0) return rc;
    bool same;
    if (i + 1 < n) {
      block = load_i64(b.data());
      same = std::memcmp(b.data() + 8, p, record_chain_payload) == 0;
      if (!same) std::memcpy(b.data() + 8, p, record_chain_payload);
      p += record_chain_payload;
    } else {
      size_t rest = size_t(record.data() + record.size() - p);
      same = std::memcmp(b.data(), p, rest) == 0 &&
             bytes_are_zero(b.data() + rest, record_last_payload - rest);
      if (!same) {
        std::memcpy(b.data(), p, rest);
        std::memset(b.data() + rest, 0, record_last_payload - rest);
      }
    }
    if (!same) b.mark_dirty();
  }
  return 0;
}


int read_record_chain(db_descriptor& d, int64_t first, std::span<uint8_t> record) {
  uint32_t n = record_block_count(uint32_t(record.size()));
  if (n > 1 && read_cached_record_chain(d, first, record) == 1) return 0;
  if (n >= direct_read_blocks) return read_long_record_chain(d, first, record, n);
  uint8_t* p = record.data();
  int64_t block = first;
  for (uint32_t i = 0; i < n; i++) {
    cached_block b;
    int rc = b.get(d, block, false);
    if (rc < 0) return rc;
    if (i + 1 < n) {
      block = load_i64(b.data());
      std::memcpy(p, b.data() + 8, record_chain_payload);
      p += record_chain_payload;
    } else {
      std::memcpy(p, b.data(), size_t(record.data() + record.size() - p));
    }
  }
  return 0;
}

int free_record_chain(db_descriptor& d, int64_t first, uint32_t record_length) {
  uint32_t n = record_block_count(record_length);
  int64_t block = first;
  for (uint32_t i = 0; i < n; i++) {
    int64_t next = 0;
    if (i + 1 < n) {
      cached_block b;
      int rc = b.get(d, block, false);
      if (rc < 0) return rc;
      next = load_i64(b.data());
    }
    int rc = free_block(block, d);
    if (rc < 0) return rc;
    block = next;
  }
  return 0;
}
