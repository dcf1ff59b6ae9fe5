// The record calls: search of one index in any of seven modes, and insert,
// update and delete kept unique across every index of the table, with the
// undo of a partial change when a later index refuses a key.
#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/cache/transaction.h"
#include "db/catalogue.h"
#include "db/db_errors.h"
#include "db/db_interface.h"
#include "db/index_node.h"
#include "db/index_tree.h"
#include "db/record_chain.h"

namespace {

// One node of a search: the entries are decoded in place, in order, up to the
// first one not below the key (and for mode 4 one more). Returns 1 when the
// answer is final (found), 0 to go on in next (0 at a leaf), or an error.
int search_one_node(const index_definition& def, const uint8_t* node,
                    const uint8_t key[max_key_length], int mode, int64_t& candidate, bool& have,
                    int64_t& next) {
  uint32_t used = load_u16(node);
  if (used > node_area_size) return db_err_entry_range;
  bool inner = node[2] != 0;
  uint32_t cursor = 0;
  int64_t left_child = 0;  // the subtree just left of the current entry
  if (inner) {
    if (used < 8) return db_err_entry_range;
    left_child = load_i64(node + node_area_offset);
    cursor = 8;
  }
  working_entry entries[2];
  working_entry* prev = nullptr;
  uint8_t full[max_key_length];
  bool below_mode = mode == db_less || mode == db_less_or_equal;
  bool above_mode = mode == db_greater || mode == db_greater_or_equal;
  for (int i = 0; cursor < used; i++) {
    working_entry& e = entries[i & 1];
    int rc = decode_next_entry(def, node, cursor, prev, e);
    if (rc < 0) return rc;
    const uint8_t* entry_key = e.key;  // without compressed parts it is the whole key
    if (def.compressed_count > 0) {
      if ((rc = expand_entry_key(def, e, full)) < 0) return rc;
      entry_key = full;
    } else if (e.stored_length != def.key_length) {
      return db_err_key_lengths;
    }
    int cmp = compare_keys(entry_key, key, def.key_length);
    if (cmp < 0) {
      if (below_mode) candidate = e.record, have = true;
      left_child = e.child;
      prev = &e;
      continue;
    }
    if (cmp == 0) {
      if (mode == db_equal || mode == db_less_or_equal || mode == db_greater_or_equal) {
        candidate = e.record;
        have = true;
        return 1;
      }
      if (mode == db_greater) {
        if (cursor < used) {
          working_entry& after = entries[(i + 1) & 1];
          if ((rc = decode_next_entry(def, node, cursor, &e, after)) < 0) return rc;
          candidate = after.record;
          have = true;
        }
        next = inner ? e.child : 0;
        return 0;
      }
      // db_less: the entry before the match was taken already.
      next = inner ? left_child : 0;
      return 0;
    }
    if (above_mode) candidate = e.record, have = true;
    next = inner ? left_child : 0;
    return 0;
  }
  next = inner ? left_child : 0;
  return 0;
}

// Walks from the root down to a leaf, keeping the best candidate that the mode
// allows; 1 with its record address, 0 when none, or an error.
int search_index(db_descriptor& d, int64_t root, const index_definition& def,
                 const uint8_t key[max_key_length], int mode, int64_t& found) {
  int64_t candidate = 0;
  bool have = false;
  int64_t block = root;
  for (int depth = 0; block != 0; depth++) {
    if (depth > max_tree_depth) return db_err_entry_range;
    cached_block b;
    int rc = b.get(d, block, false);
    if (rc < 0) return rc;
    int64_t next = 0;
    rc = search_one_node(def, b.data(), key, mode, candidate, have, next);
    if (rc < 0) return rc;
    if (rc == 1) break;
    block = next;
  }
  if (!have) return 0;
  found = candidate;
  return 1;
}

// Fills the window for key: descends as a search for it does (past an equal
// inner entry to its right when right_on_equal), keeping the nearest entries
// on both sides, and takes the whole leaf it ends in. 0 when filled, 1 when
// the nodes do not make a sound window, or an error.
int fill_window(db_descriptor& d, int64_t root, const index_definition& def,
                const uint8_t key[max_key_length], bool right_on_equal, index_window& w) {
  const uint32_t length = def.key_length;
  w.generation = 0;
  w.keys.clear();
  w.records.clear();
  const uint64_t generation = d.cache.generation;
  struct side {
    bool have = false;
    uint8_t key[max_key_length];
    int64_t record = 0;
  } low, high;
  uint8_t full[max_key_length];
  auto entry_key = [&](const working_entry& e, const uint8_t*& out) {
    if (def.compressed_count > 0) {
      int rc = expand_entry_key(def, e, full);
      out = full;
      return rc < 0 ? rc : 0;
    }
    out = e.key;
    return e.stored_length == length ? 0 : db_err_key_lengths;
  };
  int64_t block = root;
  for (int depth = 0;; depth++) {
    if (depth > max_tree_depth || block == 0) return 1;
    cached_block b;
    int rc = b.get(d, block, false);
    if (rc < 0) return rc;
    const uint8_t* node = b.data();
    uint32_t used = load_u16(node);
    if (used > node_area_size) return 1;
    bool inner = node[2] != 0;
    uint32_t cursor = 0;
    working_entry entries[2];
    working_entry* prev = nullptr;
    if (!inner) {
      for (int i = 0; cursor < used; i++) {
        working_entry& e = entries[i & 1];
        const uint8_t* k = nullptr;
        if (decode_next_entry(def, node, cursor, prev, e) < 0 || entry_key(e, k) < 0) return 1;
        w.keys.insert(w.keys.end(), k, k + length);
        w.records.push_back(e.record);
        prev = &e;
      }
      break;
    }
    if (used < 8) return 1;
    int64_t child = load_i64(node + node_area_offset);
    cursor = 8;
    for (int i = 0; cursor < used; i++) {
      working_entry& e = entries[i & 1];
      const uint8_t* k = nullptr;
      if (decode_next_entry(def, node, cursor, prev, e) < 0 || entry_key(e, k) < 0) return 1;
      int cmp = compare_keys(k, key, length);
      side& s = cmp < 0 || (cmp == 0 && right_on_equal) ? low : high;
      s.have = true;
      std::memcpy(s.key, k, length);
      s.record = e.record;
      if (&s == &high) break;
      child = e.child;
      prev = &e;
    }
    block = child;
  }
  if (w.records.empty()) return 1;
  if (low.have) {
    w.keys.insert(w.keys.begin(), low.key, low.key + length);
    w.records.insert(w.records.begin(), low.record);
  }
  if (high.have) {
    w.keys.insert(w.keys.end(), high.key, high.key + length);
    w.records.push_back(high.record);
  }
  const uint32_t count = uint32_t(w.records.size());
  for (uint32_t i = 1; i < count; i++)
    if (compare_keys(&w.keys[(i - 1) * length], &w.keys[i * length], length) >= 0) return 1;
  // Only reads happened; a room-making flush on the way changes no content,
  // but a changed generation means something else did.
  if (d.cache.generation != generation) return 1;
  w.count = count;
  w.last = 0;
  w.bottom = !low.have;
  w.top = !high.have;
  w.generation = generation;
  return 0;
}

// Answers a search from the window: 1 with the record address, 0 when the
// tree has no such key, -1 when the window cannot tell. An ordered search also
// gives the records the next two searches in the same direction find (0: none).
int answer_from_window(index_window& w, const index_definition& def,
                       const uint8_t key[max_key_length], int mode, int64_t& found,
                       int64_t* following = nullptr) {
  const uint32_t length = def.key_length;
  const int n = int(w.count);
  if (n == 0) return -1;
  auto at = [&](int i) { return &w.keys[size_t(i) * length]; };
  // p: the first key not below the searched one. A walk searches from the
  // key it was just given, so that place is tried before the halving.
  int p;
  bool equal;
  if (w.last < w.count && compare_keys(at(int(w.last)), key, length) == 0) {
    p = int(w.last);
    equal = true;
  } else {
    int lo = 0, hi = n;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (compare_keys(at(mid), key, length) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    p = lo;
    equal = p < n && compare_keys(at(p), key, length) == 0;
  }
  const bool covers_below = w.bottom || p > 0 || equal;  // key at or above the first
  const bool covers_above = w.top || p < n;              // key at or below the last
  auto take = [&](int i, int step = 0) {
    found = w.records[size_t(i)];
    w.last = uint32_t(i);
    for (int k = 1; following && step != 0 && k <= 2; k++) {
      int j = i + k * step;
      if (j >= 0 && j < n) following[k - 1] = w.records[size_t(j)];
    }
    return 1;
  };
  switch (mode) {
    case db_equal:
      if (equal) return take(p);
      return covers_below && covers_above ? 0 : -1;
    case db_greater_or_equal:
    case db_greater: {
      if (!covers_below) return -1;
      int q = mode == db_greater && equal ? p + 1 : p;
      if (q < n) return take(q, 1);
      return w.top ? 0 : -1;
    }
    case db_less_or_equal:
    case db_less: {
      if (!covers_above) return -1;
      int r = mode == db_less_or_equal && equal ? p : p - 1;
      if (r >= 0) return take(r, -1);
      return w.bottom ? 0 : -1;
    }
    default:
      return -1;
  }
}

void add_name(std::vector<uint8_t>& log, std::string_view name) {
  log.push_back(uint8_t(name.size()));
  log.insert(log.end(), name.begin(), name.end());
}

int append_record_log(db_descriptor& d, uint8_t op, const open_table& t,
                      const index_definition* index, std::span<const uint8_t> record) {
  if (!has_companion(d)) return 0;
  std::vector<uint8_t> log;
  log.reserve(record.size() + 72);
  log.push_back(op);
  add_name(log, db_text(t.name, sizeof t.name));
  if (index) add_name(log, db_text(index->name, sizeof index->name));
  uint8_t two[2];
  store_u16(two, uint16_t(record.size()));
  log.insert(log.end(), two, two + 2);
  log.insert(log.end(), record.begin(), record.end());
  return append_to_companion_log(d, log.data(), uint32_t(log.size()));
}

constexpr uint8_t log_insert = 0x78;
constexpr uint8_t log_delete = 0x79;
constexpr uint8_t log_update = 0x7A;

// The checks that need no file access, then the transaction; 0 to go on.
int prepare_call(int table, size_t size, int mode, std::string_view* index_name, db_descriptor*& d,
                 open_table*& t, int& index_slot) {
  t = resolve_table_handle(table, &d);
  if (t == nullptr) return db_err_bad_handle;
  if (size != t->record_length) return db_err_record_size;
  if (mode > db_greater_or_equal) return db_err_search_mode;
  if (index_name) {
    index_slot = find_open_index(*t, *index_name);
    if (index_slot < 0) return db_err_no_index;
  }
  return 0;
}

}  // namespace

int db_retrieve(int table, std::span<uint8_t> record, uint16_t mode, std::string_view index_name) {
  db_call_lock lock;
  db_descriptor* d = nullptr;
  open_table* t = nullptr;
  int slot = -1;
  int rc = prepare_call(table, record.size(), mode, &index_name, d, t, slot);
  if (rc != 0) return rc;
  if ((rc = ensure_storage_transaction(*d)) != 0) return rc;
  const index_definition& def = t->indexes[slot];
  uint8_t key[max_key_length];
  int search_mode = mode;
  if (mode == db_first) {
    std::memset(key, 0, sizeof key);
    search_mode = db_greater_or_equal;
  } else if (mode == db_last) {
    std::memset(key, 0xFF, sizeof key);
    search_mode = db_less_or_equal;
  } else {
    build_index_key(def, record, key);
  }
  int64_t address = 0, following[2] = {0, 0};
  index_window& w = t->windows[slot];
  rc = w.generation != 0 && w.generation == d->cache.generation
           ? answer_from_window(w, def, key, search_mode, address, following)
           : -1;
  if (rc < 0) {
    int64_t root = 0;
    if ((rc = read_index_root(*d, t->block, slot, &root)) < 0)
      return finish_storage_operation(*d, rc, true);
    rc = -1;
    if (root != 0 && search_mode == db_equal) {
      // Lookups by key rarely come in order: the node search that
      // compares compressed keys, and no window.
      rc = find_index_key(*d, root, def, key, &address);
    } else if (root != 0) {
      bool right = search_mode == db_greater || search_mode == db_less_or_equal;
      // Anything odd on the way is left to the plain search to report.
      if (fill_window(*d, root, def, key, right, w) == 0)
        rc = answer_from_window(w, def, key, search_mode, address, following);
    }
    if (rc < 0) rc = root == 0 ? 0 : search_index(*d, root, def, key, search_mode, address);
  }
  if (rc < 0) return finish_storage_operation(*d, rc, true);
  if (rc == 0) return finish_storage_operation(*d, db_err_no_record, false);
  // A walk in key order reads the next record soon: start fetching its block.
  if (following[0] > 0) {
    uint32_t blocks = record_block_count(uint32_t(record.size()));
    if (blocks > 1) {
      cache_prefetch_lookups(d->cache, following[0], blocks);
    } else {
      // The next record's table slot was fetched by the search before, so
      // its look-up does not wait; the one after it gets its slot fetched now.
      cache_prefetch_block(d->cache, following[0]);
      if (following[1] > 0) cache_prefetch_lookups(d->cache, following[1], 1);
    }
  }
  // A one-block record is read whole or not at all; a longer one goes
  // through a copy, so a failed read leaves the caller's buffer as it was.
  if (record_block_count(uint32_t(record.size())) == 1) {
    if ((rc = read_record_chain(*d, address, record)) < 0)
      return finish_storage_operation(*d, rc, true);
    return finish_storage_operation(*d, 0, false);
  }
  if (read_cached_record_chain(*d, address, record) == 1)
    return finish_storage_operation(*d, 0, false);
  thread_local std::vector<uint8_t> copy;
  copy.resize(record.size());
  if ((rc = read_record_chain(*d, address, copy)) < 0)
    return finish_storage_operation(*d, rc, true);
  std::memcpy(record.data(), copy.data(), record.size());
  return finish_storage_operation(*d, 0, false);
}

int db_insert(int table, std::span<const uint8_t> record) {
  db_call_lock lock;
  db_descriptor* d = nullptr;
  open_table* t = nullptr;
  int slot = -1;
  int rc = prepare_call(table, record.size(), 0, nullptr, d, t, slot);
  if (rc != 0) return rc;
  note_block_change(d->cache);  // whatever the trees become, no window outlives it
  bool any = false;
  for (int i = 0; i < max_indexes; i++) any = any || t->has_index[i];
  if (!any) return db_err_table_without_index;
  if ((rc = ensure_storage_transaction(*d)) != 0) return rc;

  int64_t address = store_new_record(*d, record);
  if (address < 0) return finish_storage_operation(*d, int(address), true);
  for (int k = 0; k < max_indexes; k++) {
    if (!t->has_index[k]) continue;
    rc = insert_index_key(*d, t->block, k, t->indexes[k], record, address, nullptr);
    if (rc < 0) return finish_storage_operation(*d, rc, true);
    if (rc == 0) continue;
    // A duplicate at k: take back the keys already in the indexes before it.
    for (int j = 0; j < k; j++) {
      if (!t->has_index[j]) continue;
      int64_t removed = 0;
      int r = delete_index_key(*d, t->block, j, t->indexes[j], record, &removed);
      if (r < 0) return finish_storage_operation(*d, r, true);
      if (r == 0 || removed != address)
        return finish_storage_operation(*d, db_err_undo_insert, true);
    }
    if ((rc = free_record_chain(*d, address, uint32_t(record.size()))) < 0)
      return finish_storage_operation(*d, rc, true);
    return finish_storage_operation(*d, db_err_duplicate, false);
  }
  rc = append_record_log(*d, log_insert, *t, nullptr, record);
  return finish_storage_operation(*d, rc, true);
}

int db_update(int table, std::span<const uint8_t> record, std::string_view index_name) {
  db_call_lock lock;
  db_descriptor* d = nullptr;
  open_table* t = nullptr;
  int slot = -1;
  int rc = prepare_call(table, record.size(), 0, &index_name, d, t, slot);
  if (rc != 0) return rc;
  note_block_change(d->cache);  // whatever the trees become, no window outlives it
  if ((rc = ensure_storage_transaction(*d)) != 0) return rc;
  auto fail = [&](int code) { return finish_storage_operation(*d, code, true); };

  const index_definition& def = t->indexes[slot];
  uint8_t key[max_key_length];
  build_index_key(def, record, key);
  int64_t root = 0, address = 0;
  if ((rc = read_index_root(*d, t->block, slot, &root)) < 0) return fail(rc);
  rc = root == 0 ? 0 : find_index_key(*d, root, def, key, &address);
  if (rc < 0) return fail(rc);
  if (rc == 0) return finish_storage_operation(*d, db_err_no_record, false);

  bool others = false;
  for (int j = 0; j < max_indexes; j++) others = others || (j != slot && t->has_index[j]);
  if (others) {
    std::vector<uint8_t> stored(record.size());
    if ((rc = read_record_chain(*d, address, stored)) < 0) return fail(rc);
    uint8_t old_keys[max_indexes][max_key_length];
    uint8_t new_keys[max_indexes][max_key_length];
    bool changed[max_indexes] = {};
    for (int j = 0; j < max_indexes; j++) {
      if (j == slot || !t->has_index[j]) continue;
      const index_definition& dj = t->indexes[j];
      build_index_key(dj, stored, old_keys[j]);
      build_index_key(dj, record, new_keys[j]);
      if (std::memcmp(old_keys[j], new_keys[j], dj.key_length) == 0) continue;
      rc = insert_index_key_bytes(*d, t->block, j, dj, new_keys[j], address, nullptr);
      if (rc < 0) return fail(rc);
      if (rc == 1) {
        // Another record holds the new key at j: take back the new keys before it.
        for (int u = j - 1; u >= 0; u--) {
          if (!changed[u]) continue;
          int64_t removed = 0;
          int r = delete_index_key_bytes(*d, t->block, u, t->indexes[u], new_keys[u], &removed);
          if (r < 0) return fail(r);
          if (r == 0) return fail(db_err_undo_missing);
          if (removed != address) return fail(db_err_undo_other);
        }
        return finish_storage_operation(*d, db_err_duplicate, false);
      }
      changed[j] = true;
    }
    for (int j = 0; j < max_indexes; j++) {
      if (!changed[j]) continue;
      int64_t removed = 0;
      int r = delete_index_key_bytes(*d, t->block, j, t->indexes[j], old_keys[j], &removed);
      if (r < 0) return fail(r);
      if (r == 0) return fail(db_err_old_key_missing);
      if (removed != address) return fail(db_err_old_key_other);
    }
  }
  if ((rc = write_record_chain(*d, address, record)) < 0) return fail(rc);
  rc = append_record_log(*d, log_update, *t, &def, record);
  return finish_storage_operation(*d, rc, true);
}

int db_delete(int table, std::span<const uint8_t> record, std::string_view index_name) {
  db_call_lock lock;
  db_descriptor* d = nullptr;
  open_table* t = nullptr;
  int slot = -1;
  int rc = prepare_call(table, record.size(), 0, &index_name, d, t, slot);
  if (rc != 0) return rc;
  note_block_change(d->cache);  // whatever the trees become, no window outlives it
  if ((rc = ensure_storage_transaction(*d)) != 0) return rc;
  auto fail = [&](int code) { return finish_storage_operation(*d, code, true); };

  const index_definition& def = t->indexes[slot];
  int64_t address = 0;
  rc = delete_index_key(*d, t->block, slot, def, record, &address);
  if (rc < 0) return fail(rc);
  if (rc == 0) return finish_storage_operation(*d, db_err_no_record, false);
  std::vector<uint8_t> stored(record.size());
  if ((rc = read_record_chain(*d, address, stored)) < 0) return fail(rc);
  for (int j = 0; j < max_indexes; j++) {
    if (j == slot || !t->has_index[j]) continue;
    int64_t removed = 0;
    int r = delete_index_key(*d, t->block, j, t->indexes[j], stored, &removed);
    if (r < 0) return fail(r);
    if (r == 0) return fail(db_err_entry_missing);
    if (removed != address) return fail(db_err_other_record);
  }
  if ((rc = free_record_chain(*d, address, uint32_t(record.size()))) < 0) return fail(rc);
  rc = append_record_log(*d, log_delete, *t, &def, record);
  return finish_storage_operation(*d, rc, true);
}
