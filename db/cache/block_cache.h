// The per-transaction block cache: every block read or changed above the file
// layer goes through it. Entries and tree nodes are carved from 1 MB chunks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file_watch.h"

struct db_descriptor;

// One cached block.
struct cache_entry {
    uint32_t last_use;       // use counter at its last release
    uint32_t dirty_slot;     // its place in the dirty list, no_dirty_slot when not listed
    uint32_t journal_serial; // the transaction whose journal holds its before-image
    uint8_t lock_count;
    uint8_t dirty;
    uint8_t has_before;
    int64_t block;
    uint8_t data[512];    // the block as the transaction sees it
    uint8_t before[512];  // the block as it is on disk
};
constexpr uint32_t no_dirty_slot = UINT32_MAX;

// Binary trie over the 63 low bits of the block number; at depth 63 the child
// slot refers to the entry.
struct cache_node {
    void* child[2];
};

constexpr uint32_t cache_chunk_size = 1048576;
constexpr uint32_t max_cache_chunks = 512;
constexpr uint32_t default_cache_chunks = 32;

struct block_cache {
    uint32_t chunk_count = 0;
    std::unique_ptr<std::unique_ptr<uint8_t[]>[]> chunks;  // max_cache_chunks slots
    uint8_t* chunk_pos = nullptr;
    uint8_t* chunk_end = nullptr;
    cache_node* free_nodes = nullptr;
    cache_entry* free_entries = nullptr;
    cache_node* root = nullptr;
    uint32_t use_counter = 0;
    int64_t nb_buffers = 0, nb_free_buffers = 0, nb_arrows = 0, nb_free_arrows = 0;
    // Entries found lately, by the low bits of their block number: a shortcut
    // past the tree walk. An entry leaves this table when it leaves the tree.
    static constexpr size_t recent_slots = 16384;
    std::unique_ptr<cache_entry*[]> recent;
    // Chunks of earlier transactions kept for reuse: the memory stays, the
    // content does not.
    std::unique_ptr<std::unique_ptr<uint8_t[]>[]> spare;
    uint32_t spare_count = 0;
    // Entries that became dirty, so that a flush visits only them (sorted
    // into ascending block order first) and not the whole tree.
    std::vector<cache_entry*> dirty;
    // A bit per block (up to a bound) set when an entry for it goes into the
    // tree, cleared only when the cache is dropped: a clear bit proves the
    // block is not cached, without the tree walk.
    std::vector<uint64_t> maybe_present;
    static constexpr size_t maybe_present_words = size_t(1) << 21;
    uint32_t locked = 0;   // entries with a lock count above 0
    int64_t highest = 0;   // no entry has a higher block number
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
    uint8_t committed_header[512] = {};
    file_write_watch watch;
};

inline bool is_journaled(const block_cache& c, const cache_entry* e) { return e->journal_serial == c.serial; }

// Returns a locked entry for the block in out. fresh: the caller overwrites the
// whole block, so nothing is read and the entry is zeroed and dirty at once.
// -262 for a block outside the file, read errors, errors of a room-making flush.
int cache_get_block(db_descriptor& d, int64_t block, bool fresh, cache_entry** out);
void cache_release_block(cache_entry* e, db_descriptor& d);
// The entry of a block when the cache holds it, else null; adds nothing.
cache_entry* cache_find_block(block_cache& c, int64_t block);
void cache_mark_dirty(cache_entry* e, db_descriptor& d);

// A freed or reused block: a dirty entry gets its before-image back, or leaves.
void discard_block_changes(db_descriptor& d, int64_t block);

void mark_header_changed(db_descriptor& d);

// Gives the cache a new generation: what was derived from its blocks is stale.
void note_block_change(block_cache& c);

// Drops every entry, node and chunk (transaction start and end).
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
    cached_block& operator=(cached_block&& o) noexcept
    {
        if (this != &o) {
            release();
            d_ = o.d_;
            e_ = o.e_;
            o.e_ = nullptr;
        }
        return *this;
    }
    ~cached_block() { release(); }
    int get(db_descriptor& d, int64_t block, bool fresh)
    {
        release();
        cache_entry* e = nullptr;
        int rc = cache_get_block(d, block, fresh, &e);
        if (rc < 0) return rc;
        d_ = &d;
        e_ = e;
        return 0;
    }
    void release()
    {
        if (e_) cache_release_block(e_, *d_);
        e_ = nullptr;
    }
    uint8_t* data() { return e_->data; }
    void mark_dirty() { cache_mark_dirty(e_, *d_); }

private:
    db_descriptor* d_ = nullptr;
    cache_entry* e_ = nullptr;
};
