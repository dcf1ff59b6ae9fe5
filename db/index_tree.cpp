// Insertion with splits, deletion with merges and redistribution, and walks
// over index trees. Nodes are decoded whole, changed as entry lists and
// encoded again: an unchanged entry after an unchanged predecessor encodes to
// the same bytes, so this is the node rebuild of a work area.
#include "db/index_tree.h"

#include <cstring>

#include "core/little_endian.h"
#include "db/allocate.h"
#include "db/cache/block_cache.h"
#include "db/catalogue.h"
#include "db/db_descriptor.h"
#include "db/db_errors.h"
#include "db/index_node.h"
#include "db/record_chain.h"

namespace {

struct tree_ctx {
  db_descriptor& d;
  const index_definition& def;
  // Whole-tree walks visit each node once; in a damaged tree whose links
  // loop, this budget (the file's block count) ends the walk.
  int64_t budget = INT64_MAX;
};

int64_t walk_budget(db_descriptor& d) { return load_i64(d.header + header_block_count); }

struct split_result {
  bool split = false;
  node_entry separator{};  // its child is the new right node
};

int read_node(tree_ctx& t, int64_t block, node_image& img, bool expand = false) {
  cached_block b;
  int rc = b.get(t.d, block, false);
  if (rc < 0) return rc;
  return decode_node(t.def, b.data(), img, expand);
}

// Searches one node in place; inner tells whether it has children.
int search_block(tree_ctx& t, int64_t block, const uint8_t* key, node_search& s, bool& inner) {
  cached_block b;
  int rc = b.get(t.d, block, false);
  if (rc < 0) return rc;
  inner = b.data()[2] != 0;
  return search_node(t.def, b.data(), key, s);
}

int write_area(tree_ctx& t, int64_t block, bool inner, const uint8_t* area, int used) {
  cached_block b;
  int rc = b.get(t.d, block, true);
  if (rc < 0) return rc;
  store_u16(b.data(), uint16_t(used));
  b.data()[2] = inner ? 1 : 0;
  std::memcpy(b.data() + node_area_offset, area, size_t(used));
  return 0;
}

int write_node(tree_ctx& t, int64_t block, const node_image& img) {
  cached_block b;
  int rc = b.get(t.d, block, true);
  if (rc < 0) return rc;
  rc = store_node(t.def, img, b.data());
  return rc < 0 ? rc : 0;
}

int64_t child_at(const node_image& img, size_t k) {
  return k == 0 ? img.leftmost : img.entries[k - 1].w.child;
}

// Where an overfull work area splits: entry s becomes the separator. An entry
// encodes to the same bytes after the same predecessor at the same place, so
// the left node is the area's first starts[s] bytes as they are; the right
// node's bytes are kept from the size test that chose s.
struct split_place {
  size_t s = 0;
  int right_used = 0;
  uint8_t right_area[work_area_size + 200];
};

// The right node when entry s is the separator, encoded into p; its size.
int encode_right(tree_ctx& t, const node_image& all, size_t s, split_place& p) {
  int64_t leftmost = all.inner ? all.entries[s].w.child : 0;
  return encode_node_area(t.def, all, s + 1, all.entries.size() - s - 1, leftmost, p.right_area,
                          sizeof p.right_area, nullptr);
}

int find_split(tree_ctx& t, const node_image& all, const std::vector<uint32_t>& starts,
               split_place& p) {
  size_t c = all.entries.size();
  if (c < 3) return db_err_no_split_right;
  size_t last = 0;
  for (size_t i = 0; i < c; i++)
    if (starts[i] <= node_area_size) last = i;
  if (last > c - 2) last = c - 2;
  size_t s = 0;
  for (size_t i = 0; i < c; i++)
    if (starts[i] <= node_half) s = i;
  if (s < 1) s = 1;
  if (s > last) s = last;
  if (s < 1) return db_err_no_split_right;
  int rsize = 0;
  for (;;) {
    rsize = encode_right(t, all, s, p);
    if (rsize < 0) return rsize;
    uint32_t lsize = starts[s];
    bool too_big = rsize > node_area_size || lsize > node_area_size;
    if (too_big || (uint32_t(rsize) > lsize && s < last)) {
      if (s >= last) {
        if (!too_big) break;
        return db_err_no_split;
      }
      s++;
      continue;
    }
    break;
  }
  p.s = s;
  p.right_used = rsize;
  return 0;
}

// Writes a changed node back, splitting it into a new block when it overflows;
// used_out gets the used bytes of a node that stayed whole.
int place_node(tree_ctx& t, int64_t block, const node_image& img, split_result& up,
               int overflow_code, int* used_out = nullptr) {
  uint8_t area[work_area_size];
  std::vector<uint32_t> starts;
  int used = encode_node_area(t.def, img, 0, img.entries.size(), img.leftmost, area, work_area_size,
                              &starts);
  if (used == db_err_entry_fit) return overflow_code;
  if (used < 0) return used;
  up.split = false;
  if (used <= node_area_size) {
    if (used_out) *used_out = used;
    return write_area(t, block, img.inner, area, used);
  }
  split_place p;
  int rc = find_split(t, img, starts, p);
  if (rc < 0) return rc;
  int64_t fresh = allocate_block(t.d, block, 1);
  if (fresh < 0) return int(fresh);
  if ((rc = write_area(t, block, img.inner, area, int(starts[p.s]))) < 0) return rc;
  if ((rc = write_area(t, fresh, img.inner, p.right_area, p.right_used)) < 0) return rc;
  up.split = true;
  up.separator = img.entries[p.s];
  up.separator.w.child = fresh;
  return 0;
}

int insert_rec(tree_ctx& t, int64_t block, int depth, const uint8_t* key,
               const node_entry& fresh_entry, split_result& up, int64_t* existing) {
  if (depth > max_tree_depth) return db_err_entry_range;
  node_search s;
  bool inner;
  int rc = search_block(t, block, key, s, inner);
  if (rc < 0) return rc;
  if (s.found) {
    if (existing) *existing = s.record;
    return 1;
  }
  split_result sub;
  if (inner) {
    rc = insert_rec(t, s.child, depth + 1, key, fresh_entry, sub, existing);
    if (rc != 0 || !sub.split) return rc;
  }
  up.split = false;
  {
    // Most insertions fit the node: only the new entry and its successor change.
    cached_block b;
    if ((rc = b.get(t.d, block, false)) < 0) return rc;
    working_entry w = inner ? sub.separator.w : fresh_entry.w;
    if (!inner) w.child = 0;
    uint32_t used;
    rc = insert_entry_in_node(t.def, b.data(), s, w, used);
    if (rc < 0) return rc;
    if (rc == 1) {
      b.mark_dirty();
      return 0;
    }
  }
  node_image img;
  if ((rc = read_node(t, block, img)) < 0) return rc;
  size_t pos = size_t(s.index);
  if (pos > img.entries.size()) return db_err_entry_range;
  if (!inner) {
    img.entries.insert(img.entries.begin() + long(pos), fresh_entry);
    img.entries[pos].w.child = 0;
  } else {
    img.entries.insert(img.entries.begin() + long(pos), sub.separator);
  }
  return place_node(t, block, img, up, db_err_insert_overflow);
}

int set_root(tree_ctx& t, int64_t table_block, int slot, int64_t root) {
  cached_block b;
  int rc = b.get(t.d, table_block, false);
  if (rc < 0) return rc;
  store_i64(b.data() + table_root_offset(slot), root);
  b.mark_dirty();
  return 0;
}

// A new root above a split one.
int grow_root(tree_ctx& t, int64_t table_block, int slot, int64_t old_root,
              const split_result& up) {
  int64_t root = allocate_block(t.d, old_root, 1);
  if (root < 0) return int(root);
  node_image img;
  img.inner = true;
  img.leftmost = old_root;
  img.entries.push_back(up.separator);
  cached_block b;
  int rc = b.get(t.d, root, true);
  if (rc < 0) return rc;
  if (store_node(t.def, img, b.data()) < 0) return db_err_root_fit;
  b.release();
  return set_root(t, table_block, slot, root);
}

struct delete_result {
  bool underfull = false;
  split_result split;
};

int finish_node(tree_ctx& t, int64_t block, const node_image& img, delete_result& up) {
  int used = 0;
  int rc = place_node(t, block, img, up.split, db_err_merge_overflow, &used);
  if (rc < 0) return rc;
  up.underfull = !up.split.split && uint32_t(used) <= underfull_limit(t.def, img.inner);
  return 0;
}

// Rebalances child k of an inner node with a sibling: merges the two when they
// fit one node, else splits them again around a new separator.
int rebalance(tree_ctx& t, node_image& parent, size_t k) {
  if (parent.entries.empty()) return 0;  // only a root can be left with one child
  size_t sep = k < parent.entries.size() ? k : k - 1;
  int64_t left_block = child_at(parent, sep);
  int64_t right_block = parent.entries[sep].w.child;
  node_image left, right;
  int rc = read_node(t, left_block, left);
  if (rc < 0) return rc;
  if ((rc = read_node(t, right_block, right)) < 0) return rc;
  if (left.inner != right.inner) return db_err_entry_range;
  node_image all;
  all.inner = left.inner;
  all.leftmost = left.leftmost;
  all.entries = std::move(left.entries);
  all.entries.push_back(parent.entries[sep]);
  all.entries.back().w.child = right.inner ? right.leftmost : 0;
  all.entries.insert(all.entries.end(), right.entries.begin(), right.entries.end());

  uint8_t area[work_area_size];
  std::vector<uint32_t> starts;
  int used = encode_node_area(t.def, all, 0, all.entries.size(), all.leftmost, area, work_area_size,
                              &starts);
  if (used == db_err_entry_fit) return db_err_merge_overflow;
  if (used < 0) return used;
  if (used <= node_area_size) {
    if ((rc = write_area(t, left_block, all.inner, area, used)) < 0) return rc;
    if ((rc = free_block(right_block, t.d)) < 0) return rc;
    parent.entries.erase(parent.entries.begin() + long(sep));
    return 0;
  }
  split_place p;
  if ((rc = find_split(t, all, starts, p)) < 0) return rc;
  if ((rc = write_area(t, left_block, all.inner, area, int(starts[p.s]))) < 0) return rc;
  if ((rc = write_area(t, right_block, all.inner, p.right_area, p.right_used)) < 0) return rc;
  parent.entries[sep] = all.entries[p.s];
  parent.entries[sep].w.child = right_block;
  return 0;
}

// After child k of img changed: takes in its separator or rebalances it.
int absorb_child(tree_ctx& t, node_image& img, size_t k, const delete_result& sub) {
  if (sub.split.split) {
    img.entries.insert(img.entries.begin() + long(k), sub.split.separator);
    return 0;
  }
  if (sub.underfull) return rebalance(t, img, k);
  return 0;
}

int take_smallest(tree_ctx& t, int64_t block, int depth, node_entry& out, delete_result& up) {
  if (depth > max_tree_depth) return db_err_entry_range;
  node_image img;
  int rc = read_node(t, block, img);
  if (rc < 0) return rc;
  if (!img.inner) {
    if (img.entries.empty()) return db_err_successor_overflow;
    out = img.entries.front();
    img.entries.erase(img.entries.begin());
  } else {
    delete_result sub;
    if ((rc = take_smallest(t, img.leftmost, depth + 1, out, sub)) < 0) return rc;
    if ((rc = absorb_child(t, img, 0, sub)) < 0) return rc;
  }
  return finish_node(t, block, img, up);
}

int delete_rec(tree_ctx& t, int64_t block, int depth, const uint8_t* key, int64_t* removed,
               delete_result& up) {
  if (depth > max_tree_depth) return db_err_entry_range;
  node_search s;
  bool inner;
  int rc = search_block(t, block, key, s, inner);
  if (rc < 0) return rc;
  if (!s.found && !inner) return 0;
  delete_result down;
  if (!s.found) {
    rc = delete_rec(t, s.child, depth + 1, key, removed, down);
    if (rc <= 0) return rc;
    if (!down.split.split && !down.underfull) return 1;  // this node stays as it is
  } else if (!inner) {
    cached_block b;
    if ((rc = b.get(t.d, block, false)) < 0) return rc;
    uint32_t used;
    rc = remove_entry_from_node(t.def, b.data(), s, used);
    if (rc < 0) return rc;
    if (rc == 1) {
      b.mark_dirty();
      if (removed) *removed = s.record;
      up.split.split = false;
      up.underfull = used <= underfull_limit(t.def, false);
      return 1;
    }
  }
  node_image img;
  if ((rc = read_node(t, block, img)) < 0) return rc;
  size_t pos = size_t(s.index);
  if (pos > img.entries.size() || (s.found && pos == img.entries.size())) return db_err_entry_range;
  bool equal = s.found;
  if (equal) {
    if (removed) *removed = img.entries[pos].w.record;
    if (!img.inner) {
      img.entries.erase(img.entries.begin() + long(pos));
    } else {
      node_entry successor;
      delete_result sub;
      int64_t right = img.entries[pos].w.child;
      if ((rc = take_smallest(t, right, depth + 1, successor, sub)) < 0) return rc;
      successor.w.child = right;
      img.entries[pos] = successor;
      if ((rc = absorb_child(t, img, pos + 1, sub)) < 0) return rc;
    }
  } else {
    if ((rc = absorb_child(t, img, pos, down)) < 0) return rc;
  }
  rc = finish_node(t, block, img, up);
  return rc < 0 ? rc : 1;
}

int walk_rec(tree_ctx& t, int64_t block, int depth, index_visitor visit, void* context) {
  if (depth > max_tree_depth || --t.budget < 0) return db_err_entry_range;
  // The node is read where it lies in the cache, held there while its subtrees are walked.
  cached_block b;
  int rc = b.get(t.d, block, false);
  if (rc < 0) return rc;
  const uint8_t* node = b.data();
  uint32_t used = load_u16(node);
  bool inner = node[2] != 0;
  if (used > node_area_size || (inner && used < 8)) return db_err_entry_range;
  uint32_t cursor = 0;
  if (inner) {
    if ((rc = walk_rec(t, load_i64(node + node_area_offset), depth + 1, visit, context)) != 0)
      return rc;
    cursor = 8;
  }
  working_entry entries[2];
  const working_entry* prev = nullptr;
  uint8_t full[max_key_length];
  for (int i = 0; cursor < used; i++) {
    working_entry& e = entries[i & 1];
    if ((rc = decode_next_entry(t.def, node, cursor, prev, e)) < 0) return rc;
    if ((rc = expand_entry_key(t.def, e, full)) < 0) return rc;
    if ((rc = visit(context, full, e.record)) != 0) return rc;
    if (inner && (rc = walk_rec(t, e.child, depth + 1, visit, context)) != 0) return rc;
    prev = &e;
  }
  return 0;
}

int free_rec(tree_ctx& t, int64_t block, int depth) {
  if (depth > max_tree_depth || --t.budget < 0) return db_err_entry_range;
  node_image img;
  int rc = read_node(t, block, img);
  if (rc < 0) return rc;
  if (img.inner) {
    if ((rc = free_rec(t, img.leftmost, depth + 1)) < 0) return rc;
    for (const node_entry& e : img.entries)
      if ((rc = free_rec(t, e.w.child, depth + 1)) < 0) return rc;
  }
  return free_block(block, t.d);
}

}  // namespace

int read_index_root(db_descriptor& d, int64_t table_block, int slot, int64_t* root) {
  cached_block b;
  int rc = b.get(d, table_block, false);
  if (rc < 0) return rc;
  *root = load_i64(b.data() + table_root_offset(slot));
  return 0;
}

int insert_index_key_bytes(db_descriptor& d, int64_t table_block, int slot,
                           const index_definition& def, const uint8_t key[max_key_length],
                           int64_t record_block, int64_t* existing) {
  tree_ctx t{d, def};
  int64_t root;
  int rc = read_index_root(d, table_block, slot, &root);
  if (rc < 0) return rc;
  node_entry e{};
  compress_index_key(def, key, e.w);
  std::memcpy(e.full, key, max_key_length);
  e.w.record = record_block;
  e.w.child = 0;
  if (root == 0) {
    int64_t block = allocate_block(d, 0, 1);
    if (block < 0) return int(block);
    node_image img;
    img.entries.push_back(e);
    if ((rc = write_node(t, block, img)) < 0) return rc;
    return set_root(t, table_block, slot, block);
  }
  split_result up;
  rc = insert_rec(t, root, 0, key, e, up, existing);
  if (rc != 0 || !up.split) return rc;
  return grow_root(t, table_block, slot, root, up);
}

int insert_index_key(db_descriptor& d, int64_t table_block, int slot, const index_definition& def,
                     std::span<const uint8_t> record, int64_t record_block, int64_t* existing) {
  uint8_t key[max_key_length];
  build_index_key(def, record, key);
  return insert_index_key_bytes(d, table_block, slot, def, key, record_block, existing);
}

int delete_index_key_bytes(db_descriptor& d, int64_t table_block, int slot,
                           const index_definition& def, const uint8_t key[max_key_length],
                           int64_t* removed) {
  tree_ctx t{d, def};
  int64_t root;
  int rc = read_index_root(d, table_block, slot, &root);
  if (rc < 0) return rc;
  if (root == 0) return 0;
  delete_result up;
  rc = delete_rec(t, root, 0, key, removed, up);
  if (rc <= 0) return rc;
  if (up.split.split) {
    rc = grow_root(t, table_block, slot, root, up.split);
    return rc < 0 ? rc : 1;
  }
  cached_block b;
  if ((rc = b.get(d, root, false)) < 0) return rc;
  bool inner = b.data()[2] != 0;
  uint32_t used = load_u16(b.data());
  if (used == (inner ? 8u : 0u)) {
    // A root without entries goes; its only child (or nothing) takes its place.
    int64_t next = inner ? load_i64(b.data() + node_area_offset) : 0;
    b.release();
    if ((rc = free_block(root, d)) < 0) return rc;
    if ((rc = set_root(t, table_block, slot, next)) < 0) return rc;
  }
  return 1;
}

int delete_index_key(db_descriptor& d, int64_t table_block, int slot, const index_definition& def,
                     std::span<const uint8_t> record, int64_t* removed) {
  uint8_t key[max_key_length];
  build_index_key(def, record, key);
  return delete_index_key_bytes(d, table_block, slot, def, key, removed);
}

int find_index_key(db_descriptor& d, int64_t root, const index_definition& def,
                   const uint8_t key[max_key_length], int64_t* record) {
  int64_t block = root;
  for (int depth = 0; block != 0; depth++) {
    if (depth > max_tree_depth) return db_err_entry_range;
    cached_block b;
    int rc = b.get(d, block, false);
    if (rc < 0) return rc;
    node_search s;
    if ((rc = search_node(def, b.data(), key, s)) < 0) return rc;
    if (s.found) {
      if (record) *record = s.record;
      return 1;
    }
    if (b.data()[2] == 0) return 0;
    block = s.child;
  }
  return 0;
}

int walk_index_tree(db_descriptor& d, int64_t root, const index_definition& def,
                    index_visitor visit, void* context) {
  if (root == 0) return 0;
  tree_ctx t{d, def, walk_budget(d)};
  return walk_rec(t, root, 0, visit, context);
}

namespace {

struct rebuild_context {
  db_descriptor* d;
  int64_t table_block;
  int slot;
  const index_definition* def;
  std::span<uint8_t> record;
};

int insert_one_key(void* context, const uint8_t*, int64_t record) {
  auto* c = static_cast<rebuild_context*>(context);
  int rc = read_record_chain(*c->d, record, c->record);
  if (rc < 0) return rc;
  return insert_index_key(*c->d, c->table_block, c->slot, *c->def, c->record, record, nullptr);
}

}  // namespace

int insert_keys_from_index(db_descriptor& d, int64_t source_root,
                           const index_definition& source_def, int64_t table_block, int new_slot,
                           const index_definition& new_def, std::span<uint8_t> record_buffer) {
  rebuild_context c{&d, table_block, new_slot, &new_def, record_buffer};
  return walk_index_tree(d, source_root, source_def, insert_one_key, &c);
}

int free_index_tree(db_descriptor& d, int64_t root, const index_definition& def) {
  if (root == 0) return 0;
  tree_ctx t{d, def, walk_budget(d)};
  return free_rec(t, root, 0);
}
