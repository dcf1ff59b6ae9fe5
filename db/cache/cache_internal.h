// The entry table shared by the cache and its flush.
#pragma once

#include <vector>

#include "db/cache/block_cache.h"

struct db_descriptor;

// Eight consecutive blocks (a run of a record chain, a table's neighbouring
// blocks) have neighbouring home slots, two cache lines of the table, so
// that a chain's look-ups do not each miss; the groups spread by a
// multiplicative hash. The table has at least 1,024 slots.
inline uint32_t table_home(const cache_table& t, int64_t block) {
  uint32_t group = uint32_t(((uint64_t(block) >> 3) * 0x9E3779B97F4A7C15ull) >> 32);
  return ((group << 3) | uint32_t(block & 7)) & t.mask;
}

// The entry of a block, or null.
inline cache_entry* table_find(const cache_table& t, int64_t block) {
  if (t.count == 0) return nullptr;
  for (uint32_t i = table_home(t, block);; i = (i + 1) & t.mask) {
    const cache_slot& s = t.slots[i];
    if (s.entry == nullptr) return nullptr;
    if (s.block == block) return s.entry;
  }
}

// Adds an entry whose block is not in the table.
void table_insert(cache_table& t, cache_entry* e);
// Takes an entry that is in the table out of it.
void table_remove(cache_table& t, cache_entry* e);
void table_clear(cache_table& t);

void free_cache_entry(block_cache& c, cache_entry* e);

// Visits every entry, in no particular order; an entry for which visit
// returns 1 leaves the table (and goes to the free list), a negative result
// stops the walk and is returned.
template <class F>
int walk_cache(block_cache& c, F&& visit) {
  std::vector<cache_entry*> leaving;
  int rc = 0;
  for (uint32_t i = 0; c.table.count > 0 && i <= c.table.mask; i++) {
    cache_entry* e = c.table.slots[i].entry;
    if (e == nullptr) continue;
    rc = visit(e);
    if (rc < 0) break;
    if (rc == 1) leaving.push_back(e);
  }
  for (cache_entry* e : leaving) {
    table_remove(c.table, e);
    free_cache_entry(c, e);
  }
  return rc < 0 ? rc : 0;
}

// The dirty list: an entry is listed once, from its first dirty mark until a
// flush finds it clean or it leaves the cache.
inline void list_dirty(block_cache& c, cache_entry* e) {
  if (e->dirty_slot != no_dirty_slot) return;
  e->dirty_slot = uint32_t(c.dirty.size());
  c.dirty.push_back(e);
}
inline void unlist_dirty(block_cache& c, cache_entry* e) {
  uint32_t slot = e->dirty_slot;
  if (slot == no_dirty_slot) return;
  cache_entry* last = c.dirty.back();
  c.dirty[slot] = last;
  last->dirty_slot = slot;
  c.dirty.pop_back();
  e->dirty_slot = no_dirty_slot;
}

// Evicts clean, unlocked entries released more than 100 releases ago.
void evict_cache_entries(block_cache& c);
// One step of the same eviction: looks at the table from where the last step
// stopped until wanted entries left or every slot was seen once; returns how
// many left.
uint32_t evict_some_cache_entries(block_cache& c, uint32_t wanted);

// A broken cache invariant: traces the formatted text and stops through the
// crash handler (fatal_check_failed) like every other broken invariant.
[[noreturn]] void cache_fatal(const char* format, ...);
