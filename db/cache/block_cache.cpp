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
#include <string>

#include "core/fatal.h"
#include "core/format.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/cache/cache_internal.h"
#include "db/cache/transaction.h"
#include "db/db_descriptor.h"
#include "db/db_errors.h"

namespace {

// Percentage of physical memory in use, from /proc/meminfo; 0 when unknown.
int memory_load_percent()
{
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

void* carve(db_descriptor& d, size_t size)
{
    block_cache& c = d.cache;
    if (c.chunk_pos == nullptr || size_t(c.chunk_end - c.chunk_pos) < size) {
        if (c.chunk_count >= d.cache_size || c.chunk_count >= max_cache_chunks) return nullptr;
        if (c.chunk_count >= default_cache_chunks && memory_load_percent() > 75) return nullptr;
        if (!c.chunks) c.chunks = std::make_unique<std::unique_ptr<uint8_t[]>[]>(max_cache_chunks);
        if (c.spare_count > 0)
            c.chunks[c.chunk_count] = std::move(c.spare[--c.spare_count]);
        else
            c.chunks[c.chunk_count] = std::make_unique_for_overwrite<uint8_t[]>(cache_chunk_size);
        c.chunk_pos = c.chunks[c.chunk_count].get();
        c.chunk_end = c.chunk_pos + cache_chunk_size;
        c.chunk_count++;
    }
    void* p = c.chunk_pos;
    c.chunk_pos += size;
    return p;
}

cache_node* take_node(db_descriptor& d)
{
    block_cache& c = d.cache;
    cache_node* n = c.free_nodes;
    if (n != nullptr) {
        c.free_nodes = static_cast<cache_node*>(n->child[0]);
        c.nb_free_arrows--;
    } else {
        n = static_cast<cache_node*>(carve(d, sizeof(cache_node)));
        if (n == nullptr) return nullptr;
        c.nb_arrows++;
    }
    n->child[0] = n->child[1] = nullptr;
    return n;
}

cache_entry* take_entry(db_descriptor& d)
{
    block_cache& c = d.cache;
    cache_entry* e = c.free_entries;
    if (e != nullptr) {
        std::memcpy(static_cast<void*>(&c.free_entries), static_cast<const void*>(e), sizeof(void*));
        c.nb_free_buffers--;
    } else {
        e = static_cast<cache_entry*>(carve(d, sizeof(cache_entry)));
        if (e == nullptr) return nullptr;
        c.nb_buffers++;
    }
    e->dirty_slot = no_dirty_slot;
    e->journal_serial = 0;
    return e;
}

// Removes the nodes of a block's path that lead to nothing, bottom up.
bool prune_path(block_cache& c, void*& slot, int depth, int64_t block)
{
    if (slot == nullptr) return true;
    if (depth == 63) return false;  // an entry
    auto* n = static_cast<cache_node*>(slot);
    int side = int((uint64_t(block) >> (62 - depth)) & 1);
    if (prune_path(c, n->child[side], depth + 1, block)) n->child[side] = nullptr;
    if (n->child[0] == nullptr && n->child[1] == nullptr) {
        free_cache_node(c, n);
        slot = nullptr;
        return true;
    }
    return false;
}

void prune(block_cache& c, int64_t block)
{
    void* root = c.root;
    prune_path(c, root, 0, block);
    c.root = static_cast<cache_node*>(root);
}

// A room-making flush; when it frees nothing the request could never succeed,
// so the transaction gets a lasting error instead of an endless retry.
int make_room(db_descriptor& d)
{
    block_cache& c = d.cache;
    int64_t free_before = c.nb_free_buffers + c.nb_free_arrows;
    journal_info info;
    int rc = flush_cache(d, 0, info);
    if (rc < 0) return rc;
    if (c.nb_free_buffers + c.nb_free_arrows <= free_before) {
        trace_printf("error: db layer : cache : no room left, %d blocks locked\n", int(c.locked));
        d.room_error = db_err_failed;
        return d.room_error;
    }
    return 0;
}

}  // namespace

[[noreturn]] void cache_fatal(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = format_string_v(format, args);
    va_end(args);
    trace_printf("%s", text.c_str());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    fatal_check_failed(text.c_str());
}

void forget_recent(block_cache& c, cache_entry* e)
{
    if (!c.recent) return;
    cache_entry*& slot = c.recent[size_t(e->block) & (block_cache::recent_slots - 1)];
    if (slot == e) slot = nullptr;
}

void free_cache_entry(block_cache& c, cache_entry* e)
{
    std::memcpy(static_cast<void*>(e), static_cast<const void*>(&c.free_entries), sizeof(void*));
    c.free_entries = e;
    c.nb_free_buffers++;
}

void free_cache_node(block_cache& c, cache_node* n)
{
    n->child[0] = c.free_nodes;
    n->child[1] = nullptr;
    c.free_nodes = n;
    c.nb_free_arrows++;
}

void evict_cache_entries(block_cache& c)
{
    uint32_t now = c.use_counter;
    walk_cache(c, [&c, now](cache_entry* e) {
        if (e->dirty || e->lock_count != 0 || uint32_t(now - e->last_use) <= 100) return 0;
        unlist_dirty(c, e);
        return 1;
    });
}

namespace {
std::atomic<uint64_t> last_generation{0};

void note_present(block_cache& c, int64_t block)
{
    size_t word = size_t(block) >> 6;
    if (word >= block_cache::maybe_present_words) return;
    if (word >= c.maybe_present.size()) c.maybe_present.resize(std::max(word + 1, c.maybe_present.size() * 2), 0);
    c.maybe_present[word] |= uint64_t(1) << (block & 63);
}

bool maybe_present(const block_cache& c, int64_t block)
{
    size_t word = size_t(block) >> 6;
    if (word >= block_cache::maybe_present_words) return true;
    return word < c.maybe_present.size() && (c.maybe_present[word] >> (block & 63) & 1) != 0;
}
}  // namespace

void note_block_change(block_cache& c) { c.generation = last_generation.fetch_add(1, std::memory_order_relaxed) + 1; }

void clear_block_cache(block_cache& c)
{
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
    c.free_nodes = nullptr;
    c.free_entries = nullptr;
    c.root = nullptr;
    c.use_counter = 0;
    c.nb_buffers = c.nb_free_buffers = c.nb_arrows = c.nb_free_arrows = 0;
    if (c.recent)
        std::fill_n(c.recent.get(), block_cache::recent_slots, nullptr);
    else
        c.recent = std::make_unique<cache_entry*[]>(block_cache::recent_slots);
    c.dirty.clear();
    std::fill(c.maybe_present.begin(), c.maybe_present.end(), 0);
    c.locked = 0;
    c.highest = 0;
    c.serial++;
    c.kept = false;
}

void keep_block_cache(db_descriptor& d)
{
    block_cache& c = d.cache;
    if (c.locked != 0 || !c.dirty.empty() || !c.watch.watch(d.file)) {
        clear_block_cache(c);
        return;
    }
    // Blocks cut off the end of the file at commit are no longer part of it.
    int64_t count = load_i64(d.header + header_block_count);
    if (c.highest >= count) {
        walk_cache(c, [&c, count](cache_entry* e) {
            if (e->block < count) return 0;
            forget_recent(c, e);
            return 1;
        });
        c.highest = count - 1;
    }
    std::memcpy(c.committed_header, d.header, sizeof c.committed_header);
    c.watch.settle();  // our own writes are done
    c.kept = true;
}

void reuse_or_clear_block_cache(db_descriptor& d)
{
    block_cache& c = d.cache;
    if (c.kept && c.serial != UINT32_MAX && c.chunk_count <= d.cache_size && !c.watch.written() &&
        std::memcmp(c.committed_header, d.header, 508) == 0) {
        c.kept = false;
        c.serial++;
        return;
    }
    clear_block_cache(c);
}

int cache_get_block(db_descriptor& d, int64_t block, bool fresh, cache_entry** out)
{
    block_cache& c = d.cache;
    if (d.room_error != 0) return d.room_error;
    if (block <= 0 || block >= load_i64(d.header + header_block_count)) return db_err_block_range;
    if (!c.recent) c.recent = std::make_unique<cache_entry*[]>(block_cache::recent_slots);
    cache_entry*& recent = c.recent[size_t(block) & (block_cache::recent_slots - 1)];
    cache_entry* e = recent;
    if (e == nullptr || e->block != block) {
        e = nullptr;
        for (;;) {
            void** slot = reinterpret_cast<void**>(&c.root);
            bool short_of_memory = false;
            for (int depth = 0; depth < 63; depth++) {
                if (*slot == nullptr) {
                    cache_node* n = take_node(d);
                    if (n == nullptr) {
                        short_of_memory = true;
                        break;
                    }
                    *slot = n;
                }
                int side = int((uint64_t(block) >> (62 - depth)) & 1);
                slot = &static_cast<cache_node*>(*slot)->child[side];
            }
            if (!short_of_memory && *slot != nullptr) {
                e = static_cast<cache_entry*>(*slot);
                break;
            }
            if (!short_of_memory) {
                e = take_entry(d);
                if (e != nullptr) {
                    e->block = block;
                    e->lock_count = 1;
                    e->last_use = c.use_counter;
                    if (fresh) {
                        note_block_change(c);
                        e->dirty = 1;
                        e->has_before = 0;
                        std::memset(e->data, 0, sizeof e->data);
                        list_dirty(c, e);
                    } else {
                        e->dirty = 0;
                        int rc = db_read_block(d.file, block, e->data);
                        if (rc < 0) {
                            free_cache_entry(c, e);
                            prune(c, block);
                            return rc;
                        }
                        std::memcpy(e->before, e->data, sizeof e->data);
                        e->has_before = 1;
                    }
                    *slot = e;
                    note_present(c, block);
                    recent = e;
                    c.locked++;
                    if (block > c.highest) c.highest = block;
                    *out = e;
                    return 0;
                }
            }
            prune(c, block);
            int rc = make_room(d);
            if (rc < 0) return rc;
        }
    }
    if (fresh) {
        note_block_change(c);
        if (e->lock_count != 0) cache_fatal("fatal error: db layer : cache : fresh block %d is locked\n", int(block));
        e->dirty = 1;
        std::memset(e->data, 0, sizeof e->data);
        list_dirty(c, e);
    }
    if (e->lock_count == 255) cache_fatal("fatal error: db layer : cache : nb_locks > 255\n");
    if (e->lock_count++ == 0) c.locked++;
    recent = e;
    *out = e;
    return 0;
}

cache_entry* cache_find_block(block_cache& c, int64_t block)
{
    if (block <= 0) return nullptr;
    if (c.recent) {
        cache_entry* e = c.recent[size_t(block) & (block_cache::recent_slots - 1)];
        if (e != nullptr && e->block == block) return e;
    }
    if (!maybe_present(c, block)) return nullptr;
    void* node = c.root;
    for (int depth = 0; depth < 63 && node != nullptr; depth++) {
        int side = int((uint64_t(block) >> (62 - depth)) & 1);
        node = static_cast<cache_node*>(node)->child[side];
    }
    return static_cast<cache_entry*>(node);
}

void cache_release_block(cache_entry* e, db_descriptor& d)
{
    if (e->lock_count == 0) cache_fatal("fatal error: db layer : cache : release of unlocked block %d\n", int(e->block));
    if (--e->lock_count == 0) d.cache.locked--;
    e->last_use = d.cache.use_counter++;
}

void cache_mark_dirty(cache_entry* e, db_descriptor& d)
{
    if (e->lock_count == 0) cache_fatal("fatal error: db layer : cache : dirty mark on unlocked block %d\n", int(e->block));
    note_block_change(d.cache);
    e->dirty = 1;
    list_dirty(d.cache, e);
}

void discard_block_changes(db_descriptor& d, int64_t block)
{
    block_cache& c = d.cache;
    void** slot = reinterpret_cast<void**>(&c.root);
    for (int depth = 0; depth < 63 && *slot != nullptr; depth++) {
        int side = int((uint64_t(block) >> (62 - depth)) & 1);
        slot = &static_cast<cache_node*>(*slot)->child[side];
    }
    if (*slot == nullptr) return;
    auto* e = static_cast<cache_entry*>(*slot);
    note_block_change(c);
    if (e->lock_count != 0) cache_fatal("fatal error: db layer : cache : discard of locked block %d\n", int(block));
    if (!e->dirty) return;
    if (e->has_before) {
        std::memcpy(e->data, e->before, sizeof e->data);
        e->dirty = 0;
        return;
    }
    unlist_dirty(c, e);
    forget_recent(c, e);
    free_cache_entry(c, e);
    *slot = nullptr;
    prune(c, block);
}

void mark_header_changed(db_descriptor& d)
{
    note_block_change(d.cache);
    d.header_changed = true;
}
