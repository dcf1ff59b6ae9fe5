// Walks over the cache tree shared by the cache and its flush.
#pragma once

#include "db/cache/block_cache.h"

struct db_descriptor;

// Visits every entry in ascending block order; an entry for which visit
// returns 1 leaves the tree (and goes to the free list), a negative result
// stops the walk and is returned.
template <class F>
int walk_cache(block_cache& c, F&& visit);

void free_cache_entry(block_cache& c, cache_entry* e);
void free_cache_node(block_cache& c, cache_node* n);
void forget_recent(block_cache& c, cache_entry* e);

// The dirty list: an entry is listed once, from its first dirty mark until a
// flush finds it clean or it leaves the cache.
inline void list_dirty(block_cache& c, cache_entry* e)
{
    if (e->dirty_slot != no_dirty_slot) return;
    e->dirty_slot = uint32_t(c.dirty.size());
    c.dirty.push_back(e);
}
inline void unlist_dirty(block_cache& c, cache_entry* e)
{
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

// A broken cache invariant: traces the formatted text and stops through the
// crash handler (fatal_check_failed) like every other broken invariant.
[[noreturn]] void cache_fatal(const char* format, ...);

namespace cache_detail {

template <class F>
int walk_node(block_cache& c, cache_node* n, int depth, F& visit, bool& empty)
{
    for (int side = 0; side < 2; side++) {
        void* child = n->child[side];
        if (child == nullptr) continue;
        if (depth == 62) {
            auto* e = static_cast<cache_entry*>(child);
            int rc = visit(e);
            if (rc < 0) return rc;
            if (rc == 1) {
                forget_recent(c, e);
                free_cache_entry(c, e);
                n->child[side] = nullptr;
            }
        } else {
            auto* sub = static_cast<cache_node*>(child);
            bool sub_empty = false;
            int rc = walk_node(c, sub, depth + 1, visit, sub_empty);
            if (sub_empty) {
                free_cache_node(c, sub);
                n->child[side] = nullptr;
            }
            if (rc < 0) {
                empty = n->child[0] == nullptr && n->child[1] == nullptr;
                return rc;
            }
        }
    }
    empty = n->child[0] == nullptr && n->child[1] == nullptr;
    return 0;
}

}  // namespace cache_detail

template <class F>
int walk_cache(block_cache& c, F&& visit)
{
    if (c.root == nullptr) return 0;
    bool empty = false;
    int rc = cache_detail::walk_node(c, c.root, 0, visit, empty);
    if (empty) {
        free_cache_node(c, c.root);
        c.root = nullptr;
    }
    return rc;
}
