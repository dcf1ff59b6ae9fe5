// The per-transaction block cache: every block read or changed above the file
// layer goes through it. Entries and tree nodes are carved from 1 MB chunks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file_watch.h"

struct db_descriptor;

// One cached block. Its before-image (the block as it is on disk) is not
// kept: a flush reads it from the file when it journals the block, so that a
// chunk holds about twice as many blocks.
struct cache_entry {
  uint32_t last_use;        // use counter at its last release
  uint32_t dirty_slot;      // its place in the dirty list, no_dirty_slot when not listed
  uint32_t journal_serial;  // the transaction whose journal holds its before-image
  uint8_t lock_count;
  uint8_t dirty;
  int64_t block;
  uint8_t data[512];  // the block as the transaction sees it
};
static_assert(sizeof(cache_entry) == 536, "a 1 MB chunk holds 1,956 entries");
constexpr uint32_t no_dirty_slot = UINT32_MAX;

constexpr uint32_t cache_chunk_size = 1048576;
constexpr uint32_t max_cache_chunks = 512;
constexpr uint32_t default_cache_chunks = 32;

// The entries by block number: open addressing with linear probing, at most
// half full, so that a lookup is one or two probes. A slot keeps the block
// number beside the entry, so that a probe touches only the table.
struct cache_slot {
  int64_t block;
  cache_entry* entry;  // null: the slot is empty
};
struct cache_table {
  std::unique_ptr<cache_slot[]> slots;
  uint32_t mask = 0;   // slot count - 1 (a power of two), 0 before the first entry
  uint32_t count = 0;  // entries in the table
};

struct block_cache {
  uint32_t chunk_count = 0;
  std::unique_ptr<std::unique_ptr<uint8_t[]>[]> chunks;  // max_cache_chunks slots
  uint8_t* chunk_pos = nullptr;
  uint8_t* chunk_end = nullptr;
  cache_entry* free_entries = nullptr;
  cache_table table;
  uint32_t use_counter = 0;
  int64_t nb_buffers = 0, nb_free_buffers = 0;
  // Chunks of earlier transactions kept for reuse: the memory stays, the
  // content does not.
  std::unique_ptr<std::unique_ptr<uint8_t[]>[]> spare;
  uint32_t spare_count = 0;
  // Entries that became dirty, so that a flush visits only them (sorted
  // into ascending block order first) and not the whole table.
  std::vector<cache_entry*> dirty;
  uint32_t locked = 0;  // entries with a lock count above 0
  // Where the next step of eviction looks first (a table slot).
  uint32_t evict_hand = 0;
  std::vector<cache_entry*> leaving;  // kept between eviction steps for its memory
  int64_t highest = 0;  // no entry has a higher block number
  // Numbers the transactions, so that "journaled" needs no reset per entry.
  uint32_t serial = 1;
  // Between transactions: the clean entries mirror the file as long as
  // nobody wrote to it and its header is still committed_header (bytes
  // 0-507; every changing commit changes the commit count).
  bool kept = false;
  // Changes whenever what the entries show may have changed (a block made
  // dirty or fresh, changes discarded, the cache dropped); never repeats in
  // the process, so anything derived from the blocks is valid while it holds.
  uint64_t generation = 0;
  // Generations this cache may still hand out, [next_generation, generation_end):
  // taken from the process-wide counter a range at a time, so that a change
  // costs no atomic step.
  uint64_t next_generation = 0, generation_end = 0;
  uint8_t committed_header[512] = {};
  file_write_watch watch;

  block_cache() = default;
  block_cache(const block_cache&) = delete;
  block_cache& operator=(const block_cache&) = delete;
  // Gives its chunks to the process's pool of spare chunks.
  ~block_cache();
};

inline bool is_journaled(const block_cache& c, const cache_entry* e) {
  return e->journal_serial == c.serial;
}

// Returns a locked entry for the block in out. fresh: the caller overwrites the
// whole block, so nothing is read and the entry is zeroed and dirty at once.
// -262 for a block outside the file, read errors, errors of a room-making flush.
int cache_get_block(db_descriptor& d, int64_t block, bool fresh, cache_entry** out);
void cache_release_block(cache_entry* e, db_descriptor& d);
// The entry of a block when the cache holds it, else null; adds nothing.
cache_entry* cache_find_block(block_cache& c, int64_t block);
void cache_mark_dirty(cache_entry* e, db_descriptor& d);
// Starts moving a cached block's entry into the processor's cache; nothing
// when the block is not cached.
void cache_prefetch_block(block_cache& c, int64_t block);
// Starts moving the table slots where the look-ups of count consecutive
// blocks begin into the processor's cache, without looking them up.
void cache_prefetch_lookups(block_cache& c, int64_t first, uint32_t count);

// A freed or reused block: a dirty entry leaves (the file holds the block as
// the transaction had it before the change).
void discard_block_changes(db_descriptor& d, int64_t block);

void mark_header_changed(db_descriptor& d);

// Gives the cache a new generation: what was derived from its blocks is stale.
void note_block_change(block_cache& c);

// Drops every entry and chunk (transaction start and end).
void clear_block_cache(block_cache& c);

// After a successful commit: keeps the clean entries for the next transaction,
// which uses them only when the file's header is still this one.
void keep_block_cache(db_descriptor& d);
// At transaction start: uses the kept entries when the header read from the
// file is the one they were kept with, else drops them.
void reuse_or_clear_block_cache(db_descriptor& d);

// Holds one locked cache entry and releases it when it goes.
class cached_block {
 public:
  cached_block() = default;
  cached_block(const cached_block&) = delete;
  cached_block& operator=(const cached_block&) = delete;
  cached_block(cached_block&& o) noexcept : d_(o.d_), e_(o.e_) { o.e_ = nullptr; }
  cached_block& operator=(cached_block&& o) noexcept {
    if (this != &o) {
      release();
      d_ = o.d_;
      e_ = o.e_;
      o.e_ = nullptr;
    }
    return *this;
  }
  ~cached_block() { release(); }
  int get(db_descriptor& d, int64_t block, bool fresh) {
    release();
    cache_entry* e = nullptr;
    int rc = cache_get_block(d, block, fresh, &e);
    if (rc < 0) return rc;
    d_ = &d;
    e_ = e;
    return 0;
  }
  void release() {
    if (e_) cache_release_block(e_, *d_);
    e_ = nullptr;
  }
  uint8_t* data() { return e_->data; }
  void mark_dirty() { cache_mark_dirty(e_, *d_); }

 private:
  db_descriptor* d_ = nullptr;
  cache_entry* e_ = nullptr;
};
