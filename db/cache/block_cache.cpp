// Getting, releasing and discarding cached blocks. Memory comes in 1 MB
// chunks up to the cache size; when it runs out, a room-making flush writes
// changed blocks early (behind the journal) and evicts old clean ones.
#include "db/cache/block_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/fatal.h"
#include "core/format.h"
#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "db/cache/cache_internal.h"
#include "db/cache/transaction.h"
#include "db/db_descriptor.h"
#include "db/db_errors.h"

namespace {

// Percentage of physical memory in use, from /proc/meminfo; 0 when unknown.
int memory_load_percent() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long total = 0, available = 0;
  while (std::fgets(line, sizeof line, f)) {
    std::sscanf(line, "MemTotal: %llu", &total);
    std::sscanf(line, "MemAvailable: %llu", &available);
  }
  std::fclose(f);
  if (total == 0 || available > total) return 0;
  return int(100 - available * 100 / total);
}

// Chunks of closed databases, for the next cache that needs one: a database
// opened again does not pay for fresh pages from the system. At most the
// default cache's worth stays. Plain storage, so that a descriptor destroyed
// at process exit still finds the pool in place.
checked_mutex spare_pool_lock;
uint8_t* spare_pool[default_cache_chunks] KEROVA_GUARDED_BY(spare_pool_lock);
uint32_t spare_pool_count KEROVA_GUARDED_BY(spare_pool_lock) = 0;

std::unique_ptr<uint8_t[]> take_spare_chunk() {
  checked_lock g(spare_pool_lock);
  if (spare_pool_count == 0) return nullptr;
  return std::unique_ptr<uint8_t[]>(spare_pool[--spare_pool_count]);
}

void give_spare_chunk(std::unique_ptr<uint8_t[]> chunk) {
  checked_lock g(spare_pool_lock);
  if (chunk && spare_pool_count < default_cache_chunks)
    spare_pool[spare_pool_count++] = chunk.release();
}

void* carve(db_descriptor& d, size_t size) {
  block_cache& c = d.cache;
  if (c.chunk_pos == nullptr || size_t(c.chunk_end - c.chunk_pos) < size) {
    if (c.chunk_count >= d.cache_size || c.chunk_count >= max_cache_chunks) return nullptr;
    if (c.chunk_count >= default_cache_chunks && memory_load_percent() > 75) return nullptr;
    if (!c.chunks) c.chunks = std::make_unique<std::unique_ptr<uint8_t[]>[]>(max_cache_chunks);
    if (c.spare_count > 0) c.chunks[c.chunk_count] = std::move(c.spare[--c.spare_count]);
    if (!c.chunks[c.chunk_count]) c.chunks[c.chunk_count] = take_spare_chunk();
    if (!c.chunks[c.chunk_count])
      c.chunks[c.chunk_count] = std::make_unique_for_overwrite<uint8_t[]>(cache_chunk_size);
    c.chunk_pos = c.chunks[c.chunk_count].get();
    c.chunk_end = c.chunk_pos + cache_chunk_size;
    c.chunk_count++;
  }
  void* p = c.chunk_pos;
  c.chunk_pos += size;
  return p;
}

cache_entry* take_entry(db_descriptor& d) {
  block_cache& c = d.cache;
  cache_entry* e = c.free_entries;
  if (e != nullptr) {
    std::memcpy(static_cast<void*>(&c.free_entries), static_cast<const void*>(e), sizeof(void*));
    c.nb_free_buffers--;
    // The next request reads the link in the new head: start fetching it now.
    __builtin_prefetch(c.free_entries);
  } else {
    e = static_cast<cache_entry*>(carve(d, sizeof(cache_entry)));
    if (e == nullptr) return nullptr;
    c.nb_buffers++;
  }
  e->dirty_slot = no_dirty_slot;
  e->journal_serial = 0;
  return e;
}

// Makes room for one more entry. Old clean entries leave a step at a time,
// so that a full cache costs each request a little instead of one request
// the walk over every entry; only when a whole turn over the table finds too
// few of them does the room-making flush write changed blocks early. When
// that frees nothing the request could never succeed, so the transaction gets
// a lasting error instead of an endless retry.
int make_room(db_descriptor& d) {
  block_cache& c = d.cache;
  int64_t free_before = c.nb_free_buffers;
  uint32_t wanted = uint32_t(std::max<int64_t>(1024, c.nb_buffers / 16));
  if (evict_some_cache_entries(c, wanted) >= wanted) return 0;
  journal_info info;
  int rc = flush_cache(d, 0, info);
  if (rc < 0) return rc;
  if (c.nb_free_buffers <= free_before) {
    trace_printf("error: db layer : cache : no room left, %d blocks locked\n", int(c.locked));
    d.room_error = db_err_failed;
    return d.room_error;
  }
  return 0;
}

}  // namespace

[[noreturn]] void cache_fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_string_v(format, args);
  va_end(args);
  trace_printf("%s", text.c_str());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  fatal_check_failed(text.c_str());
}

void table_insert(cache_table& t, cache_entry* e) {
  if (2 * (uint64_t(t.count) + 1) > uint64_t(t.mask) + 1) {
    // Grow to twice the size (1,024 slots at first) and place every entry again.
    uint32_t old_size = t.slots ? t.mask + 1 : 0;
    uint32_t size = old_size == 0 ? 1024 : 2 * old_size;
    auto old = std::move(t.slots);
    t.slots = std::make_unique<cache_slot[]>(size);
    t.mask = size - 1;
    uint32_t n = t.count;
    t.count = 0;
    for (uint32_t i = 0; i < old_size && t.count < n; i++)
      if (old[i].entry != nullptr) table_insert(t, old[i].entry);
  }
  uint32_t i = table_home(t, e->block);
  while (t.slots[i].entry != nullptr) i = (i + 1) & t.mask;
  t.slots[i] = cache_slot{e->block, e};
  t.count++;
}

void table_remove(cache_table& t, cache_entry* e) {
  uint32_t i = table_home(t, e->block);
  while (t.slots[i].entry != e) {
    if (t.slots[i].entry == nullptr)
      cache_fatal("fatal error: db layer : cache : block %d is not in the table\n", int(e->block));
    i = (i + 1) & t.mask;
  }
  // Backward shift: later slots of the probe run move up into the hole, so
  // that no search stops early at it.
  uint32_t hole = i;
  for (uint32_t j = (i + 1) & t.mask; t.slots[j].entry != nullptr; j = (j + 1) & t.mask) {
    uint32_t home = table_home(t, t.slots[j].block);
    // The slot at j stays when its home lies cyclically in (hole, j].
    bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (stays) continue;
    t.slots[hole] = t.slots[j];
    hole = j;
  }
  t.slots[hole] = cache_slot{0, nullptr};
  t.count--;
}

void table_clear(cache_table& t) {
  if (t.count != 0) std::fill_n(t.slots.get(), size_t(t.mask) + 1, cache_slot{0, nullptr});
  t.count = 0;
}

void free_cache_entry(block_cache& c, cache_entry* e) {
  std::memcpy(static_cast<void*>(e), static_cast<const void*>(&c.free_entries), sizeof(void*));
  c.free_entries = e;
  c.nb_free_buffers++;
}

void evict_cache_entries(block_cache& c) { evict_some_cache_entries(c, UINT32_MAX); }

uint32_t evict_some_cache_entries(block_cache& c, uint32_t wanted) {
  cache_table& t = c.table;
  if (t.count == 0) return 0;
  const uint32_t now = c.use_counter;
  std::vector<cache_entry*>& leaving = c.leaving;
  leaving.clear();
  uint32_t i = c.evict_hand & t.mask;
  for (uint32_t seen = 0; seen <= t.mask && leaving.size() < wanted; seen++) {
    // The entries themselves lie all over the chunks: ask for a few ahead.
    __builtin_prefetch(t.slots[(i + 8) & t.mask].entry);
    const cache_entry* e = t.slots[i].entry;
    i = (i + 1) & t.mask;
    if (e == nullptr || e->dirty || e->lock_count != 0 || uint32_t(now - e->last_use) <= 100)
      continue;
    leaving.push_back(const_cast<cache_entry*>(e));
  }
  c.evict_hand = i;
  for (cache_entry* e : leaving) {
    unlist_dirty(c, e);
    table_remove(t, e);
    free_cache_entry(c, e);
  }
  return uint32_t(leaving.size());
}

namespace {
std::atomic<uint64_t> last_generation{0};

}  // namespace

block_cache::~block_cache() {
  for (uint32_t i = 0; i < chunk_count; i++) give_spare_chunk(std::move(chunks[i]));
  for (uint32_t i = 0; i < spare_count; i++) give_spare_chunk(std::move(spare[i]));
}

void note_block_change(block_cache& c) {
  if (c.next_generation == c.generation_end) {
    constexpr uint64_t range = 65536;
    c.next_generation = last_generation.fetch_add(range, std::memory_order_relaxed) + 1;
    c.generation_end = c.next_generation + range;
  }
  c.generation = c.next_generation++;
}

void clear_block_cache(block_cache& c) {
  note_block_change(c);
  if (!c.spare) c.spare = std::make_unique<std::unique_ptr<uint8_t[]>[]>(max_cache_chunks);
  for (uint32_t i = 0; i < c.chunk_count; i++) {
    if (c.spare_count < default_cache_chunks)
      c.spare[c.spare_count++] = std::move(c.chunks[i]);
    else
      c.chunks[i].reset();
  }
  c.chunk_count = 0;
  c.chunk_pos = c.chunk_end = nullptr;
  c.free_entries = nullptr;
  table_clear(c.table);
  c.use_counter = 0;
  c.nb_buffers = c.nb_free_buffers = 0;
  c.dirty.clear();
  c.locked = 0;
  c.evict_hand = 0;
  c.highest = 0;
  c.serial++;
  c.kept = false;
}

void keep_block_cache(db_descriptor& d) {
  block_cache& c = d.cache;
  if (c.locked != 0 || !c.dirty.empty() || !c.watch.watch(d.file)) {
    clear_block_cache(c);
    return;
  }
  // Blocks cut off the end of the file at commit are no longer part of it.
  int64_t count = load_i64(d.header + header_block_count);
  if (c.highest >= count) {
    walk_cache(c, [count](cache_entry* e) { return e->block < count ? 0 : 1; });
    c.highest = count - 1;
  }
  std::memcpy(c.committed_header, d.header, sizeof c.committed_header);
  c.watch.settle();  // our own writes are done
  c.kept = true;
}

void reuse_or_clear_block_cache(db_descriptor& d) {
  block_cache& c = d.cache;
  if (c.kept && c.serial != UINT32_MAX && c.chunk_count <= d.cache_size && !c.watch.written() &&
      std::memcmp(c.committed_header, d.header, 508) == 0) {
    c.kept = false;
    c.serial++;
    return;
  }
  clear_block_cache(c);
}

int cache_get_block(db_descriptor& d, int64_t block, bool fresh, cache_entry** out) {
  block_cache& c = d.cache;
  if (d.room_error != 0) return d.room_error;
  if (block <= 0 || block >= load_i64(d.header + header_block_count)) return db_err_block_range;
  cache_entry* e = table_find(c.table, block);
  if (e == nullptr) {
    for (;;) {
      e = take_entry(d);
      if (e != nullptr) break;
      int rc = make_room(d);
      if (rc < 0) return rc;
    }
    e->block = block;
    e->lock_count = 1;
    e->last_use = c.use_counter;
    if (fresh) {
      note_block_change(c);
      e->dirty = 1;
      std::memset(e->data, 0, sizeof e->data);
      list_dirty(c, e);
    } else {
      e->dirty = 0;
      int rc = db_read_block(d.file, block, e->data);
      if (rc < 0) {
        free_cache_entry(c, e);
        return rc;
      }
    }
    table_insert(c.table, e);
    c.locked++;
    if (block > c.highest) c.highest = block;
    *out = e;
    return 0;
  }
  if (fresh) {
    note_block_change(c);
    if (e->lock_count != 0)
      cache_fatal("fatal error: db layer : cache : fresh block %d is locked\n", int(block));
    e->dirty = 1;
    std::memset(e->data, 0, sizeof e->data);
    list_dirty(c, e);
  }
  if (e->lock_count == 255) cache_fatal("fatal error: db layer : cache : nb_locks > 255\n");
  if (e->lock_count++ == 0) c.locked++;
  *out = e;
  return 0;
}

cache_entry* cache_find_block(block_cache& c, int64_t block) {
  return block <= 0 ? nullptr : table_find(c.table, block);
}

void cache_prefetch_block(block_cache& c, int64_t block) {
  const cache_entry* e = cache_find_block(c, block);
  if (e == nullptr) return;
  const auto* p = reinterpret_cast<const uint8_t*>(e);
  for (size_t line = 0; line < sizeof *e; line += 64) __builtin_prefetch(p + line);
}

void cache_prefetch_lookups(block_cache& c, int64_t first, uint32_t count) {
  const cache_table& t = c.table;
  if (t.count == 0) return;
  for (uint32_t i = 0; i < count; i++) __builtin_prefetch(&t.slots[table_home(t, first + i)]);
}

void cache_release_block(cache_entry* e, db_descriptor& d) {
  if (e->lock_count == 0)
    cache_fatal("fatal error: db layer : cache : release of unlocked block %d\n", int(e->block));
  if (--e->lock_count == 0) d.cache.locked--;
  e->last_use = d.cache.use_counter++;
}

void cache_mark_dirty(cache_entry* e, db_descriptor& d) {
  if (e->lock_count == 0)
    cache_fatal("fatal error: db layer : cache : dirty mark on unlocked block %d\n", int(e->block));
  note_block_change(d.cache);
  e->dirty = 1;
  list_dirty(d.cache, e);
}

void discard_block_changes(db_descriptor& d, int64_t block) {
  block_cache& c = d.cache;
  cache_entry* e = table_find(c.table, block);
  if (e == nullptr) return;
  note_block_change(c);
  if (e->lock_count != 0)
    cache_fatal("fatal error: db layer : cache : discard of locked block %d\n", int(block));
  if (!e->dirty) return;
  unlist_dirty(c, e);
  table_remove(c.table, e);
  free_cache_entry(c, e);
}

void mark_header_changed(db_descriptor& d) {
  note_block_change(d.cache);
  d.header_changed = true;
}
