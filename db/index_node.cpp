// Entry coding and search inside one index node.
#include "db/index_node.h"

#include <algorithm>
#include <cstring>

#include "core/little_endian.h"
#include "db/db_errors.h"

namespace {

bool has_prefix(const index_definition& def, uint32_t cursor) {
  // The first entry of a node starts at 0 (leaf) or 8 (inner): never above 8.
  return (def.flags & index_prefix_compression) && cursor > 8;
}

}  // namespace

int compare_keys(const uint8_t* a, const uint8_t* b, uint32_t length) {
  return std::memcmp(a, b, length);
}

uint32_t max_entry_size(const index_definition& def, bool inner) {
  return uint32_t((def.flags & index_prefix_compression) ? 1 : 0) + def.compressed_count +
         def.key_length + 8 + (inner ? 8 : 0);
}

uint32_t underfull_limit(const index_definition& def, bool inner) {
  uint32_t m = max_entry_size(def, inner);
  return m >= node_half ? 0 : node_half - m;
}

int decode_next_entry(const index_definition& def, const uint8_t* node, uint32_t& cursor,
                      const working_entry* prev, working_entry& out) {
  uint32_t used = load_u16(node);
  if (used > node_area_size || cursor >= used) return db_err_entry_range;
  const uint8_t* area = node + node_area_offset;
  uint32_t at = cursor;
  uint32_t prefix = 0;
  if (has_prefix(def, cursor)) {
    prefix = area[at++];
    if (prev == nullptr || prefix > prev->stored_length) return db_err_key_lengths;
  }
  if (at + def.compressed_count > used) return db_err_entry_range;
  uint32_t removed = 0;
  int c = 0;
  for (int i = 0; i < def.part_count; i++) {
    if (def.parts[i].compression == 0) continue;
    uint8_t r = area[at++];
    if (r > def.parts[i].width) return db_err_removal_count;
    out.removal[c++] = r;
    removed += r;
  }
  if (removed > def.key_length) return db_err_key_lengths;
  uint32_t stored = def.key_length - removed;
  if (prefix > stored) return db_err_key_lengths;
  uint32_t tail = stored - prefix;
  bool inner = node[2] != 0;
  if (at + tail + 8 + (inner ? 8 : 0) > used) return db_err_entry_range;
  if (prefix > 0) std::memcpy(out.key, prev->key, prefix);
  std::memcpy(out.key + prefix, area + at, tail);
  at += tail;
  out.stored_length = stored;
  out.record = load_i64(area + at);
  at += 8;
  out.child = 0;
  if (inner) {
    out.child = load_i64(area + at);
    at += 8;
  }
  cursor = at;
  return 0;
}

int encode_entry(const index_definition& def, uint8_t* area, uint32_t capacity, uint32_t& cursor,
                 const working_entry* prev, const working_entry& entry, bool inner) {
  uint32_t at = cursor;
  uint32_t prefix = 0;
  bool prefixed = has_prefix(def, cursor);
  if (prefixed && prev != nullptr) {
    int cap = max_key_length - (1 + def.key_length + def.compressed_count);
    uint32_t limit = std::min(prev->stored_length, entry.stored_length);
    if (cap < 0) cap = 0;
    limit = std::min(limit, uint32_t(cap));
    while (prefix < limit && prev->key[prefix] == entry.key[prefix]) prefix++;
  }
  uint32_t size = (prefixed ? 1 : 0) + def.compressed_count + (entry.stored_length - prefix) + 8 +
                  (inner ? 8 : 0);
  if (at + size > capacity) return db_err_entry_fit;
  if (prefixed) area[at++] = uint8_t(prefix);
  for (int c = 0; c < def.compressed_count; c++) area[at++] = entry.removal[c];
  std::memcpy(area + at, entry.key + prefix, entry.stored_length - prefix);
  at += entry.stored_length - prefix;
  store_i64(area + at, entry.record);
  at += 8;
  if (inner) {
    store_i64(area + at, entry.child);
    at += 8;
  }
  cursor = at;
  return 0;
}

namespace {

// Copies a key tail, a few bytes as a rule: two overlapping fixed-size moves
// instead of a call per entry passed.
inline void copy_short(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n < 4) {
    if (n > 0) to[0] = from[0];
    if (n > 1) std::memcpy(to + n - 2, from + n - 2, 2);
  } else {
    std::memcpy(to, from, n);
  }
}

// search_node for indexes without compressed parts, where a stored key is the
// key itself. It keeps match, the bytes the last smaller entry shares with the
// search key: an entry sharing more than match bytes with that entry is
// smaller too, and any other entry agrees with the key on its shared bytes,
// so only its stored tail needs comparing. Only the key of the last smaller
// entry is kept, for a change in place.
int search_plain_node(const index_definition& def, const uint8_t* node, uint32_t used, bool inner,
                      const uint8_t key[max_key_length], node_search& out) {
  const uint8_t* area = node + node_area_offset;
  const uint32_t length = def.key_length;
  uint32_t cursor = inner ? 8 : 0, match = 0;
  // Every entry passed is smaller than the key: its tail laid over the key
  // of the one before gives its whole key.
  uint8_t* before = out.before_key;
  out.knows_before = true;
  for (int index = 0; cursor < used; index++) {
    uint32_t at = cursor, prefix = 0;
    if (has_prefix(def, cursor)) {
      prefix = area[at++];
      if (index == 0 || prefix > length) return db_err_key_lengths;
    }
    uint32_t tail = length - prefix;
    if (at + tail + 8 + (inner ? 8 : 0) > used) return db_err_entry_range;
    int cmp = -1;
    if (prefix <= match) {
      const uint8_t* stored = area + at;
      uint32_t j = 0;
      while (j < tail && stored[j] == key[prefix + j]) j++;
      cmp = j == tail ? 0 : stored[j] < key[prefix + j] ? -1 : 1;
      if (cmp < 0) match = prefix + j;
    }
    at += tail;
    int64_t record = load_i64(area + at);
    at += 8;
    if (cmp == 0) {
      out.found = true;
      out.index = index;
      out.cursor = cursor;
      out.record = record;
      return 0;
    }
    if (cmp > 0) {
      out.index = index;
      out.cursor = cursor;
      return 0;
    }
    copy_short(before + prefix, area + at - 8 - tail, tail);
    if (inner) {
      out.child = load_i64(area + at);
      at += 8;
    }
    cursor = at;
    out.index = index + 1;
  }
  out.cursor = cursor;
  return 0;
}

}  // namespace

int search_node(const index_definition& def, const uint8_t* node, const uint8_t key[max_key_length],
                node_search& out) {
  uint32_t used = load_u16(node);
  if (used > node_area_size) return db_err_entry_range;
  bool inner = node[2] != 0;
  uint32_t cursor = 0;
  out.found = false;
  out.index = 0;
  out.cursor = 0;
  out.record = 0;
  out.child = 0;
  out.knows_before = false;
  if (inner && used < 8) return db_err_entry_range;
  if (inner) out.child = load_i64(node + node_area_offset);
  if (def.compressed_count == 0 && def.key_length <= max_key_length)
    return search_plain_node(def, node, used, inner, key, out);
  if (inner) {
    if (used < 8) return db_err_entry_range;
    out.child = load_i64(node + node_area_offset);
    cursor = 8;
  }
  working_entry entries[2];
  working_entry* prev = nullptr;
  uint8_t full[max_key_length];
  int index = 0;
  while (cursor < used) {
    working_entry& e = entries[index & 1];
    uint32_t start = cursor;
    int rc = decode_next_entry(def, node, cursor, prev, e);
    if (rc < 0) return rc;
    rc = expand_entry_key(def, e, full);
    if (rc < 0) return rc;
    int cmp = compare_keys(full, key, def.key_length);
    if (cmp == 0) {
      out.found = true;
      out.index = index;
      out.cursor = start;
      out.record = e.record;
      return 0;
    }
    if (cmp > 0) {
      out.index = index;
      out.cursor = start;
      return 0;
    }
    out.child = e.child;
    prev = &e;
    index++;
  }
  out.index = index;
  out.cursor = cursor;
  return 0;
}

int decode_node(const index_definition& def, const uint8_t* node, node_image& out, bool expand) {
  uint32_t used = load_u16(node);
  if (used > node_area_size) return db_err_entry_range;
  out.inner = node[2] != 0;
  out.leftmost = 0;
  out.entries.clear();
  uint32_t cursor = 0;
  if (out.inner) {
    if (used < 8) return db_err_entry_range;
    out.leftmost = load_i64(node + node_area_offset);
    cursor = 8;
  }
  // Every entry takes at least 9 bytes (17 in an inner node): one allocation.
  out.entries.reserve(used / (out.inner ? 17 : 9) + 1);
  while (cursor < used) {
    out.entries.emplace_back();
    node_entry& e = out.entries.back();
    const working_entry* prev =
        out.entries.size() > 1 ? &out.entries[out.entries.size() - 2].w : nullptr;
    int rc = decode_next_entry(def, node, cursor, prev, e.w);
    if (rc < 0) return rc;
    if (expand) {
      if ((rc = expand_entry_key(def, e.w, e.full)) < 0) return rc;
    } else {
      // Still check the removal counts and lengths of a damaged node.
      uint32_t removed = 0;
      for (int c = 0; c < def.compressed_count; c++) removed += e.w.removal[c];
      if (removed + e.w.stored_length != def.key_length) return db_err_key_lengths;
    }
  }
  return 0;
}

int encode_node_area(const index_definition& def, const node_image& image, size_t first,
                     size_t count, int64_t leftmost, uint8_t* area, uint32_t capacity,
                     std::vector<uint32_t>* starts) {
  uint32_t cursor = 0;
  if (starts) starts->clear();
  if (image.inner) {
    if (capacity < 8) return db_err_entry_fit;
    store_i64(area, leftmost);
    cursor = 8;
  }
  const working_entry* prev = nullptr;
  for (size_t i = first; i < first + count; i++) {
    if (starts) starts->push_back(cursor);
    int rc = encode_entry(def, area, capacity, cursor, prev, image.entries[i].w, image.inner);
    if (rc < 0) return rc;
    prev = &image.entries[i].w;
  }
  if (starts) starts->push_back(cursor);
  return int(cursor);
}

int store_node(const index_definition& def, const node_image& image, uint8_t* block) {
  uint8_t area[node_area_size];
  int used = encode_node_area(def, image, 0, image.entries.size(), image.leftmost, area,
                              node_area_size, nullptr);
  if (used < 0) return used;
  std::memset(block, 0, 508);
  store_u16(block, uint16_t(used));
  block[2] = image.inner ? 1 : 0;
  std::memcpy(block + node_area_offset, area, size_t(used));
  return used;
}

namespace {

// The entry before the place a search found, as a change in place needs it
// (only its key counts): taken from the search when it knows it, else decoded.
int entry_before(const index_definition& def, const uint8_t* node, const node_search& s,
                 working_entry (&buffers)[2], const working_entry*& prev);

// Decodes the entries before cursor; prev ends as the last of them (nullptr
// when there is none). -234 when cursor is not an entry start.
int decode_up_to(const index_definition& def, const uint8_t* node, uint32_t cursor,
                 working_entry (&buffers)[2], const working_entry*& prev) {
  uint32_t used = load_u16(node);
  bool inner = node[2] != 0;
  uint32_t at = inner ? 8 : 0;
  if (used > node_area_size || (inner && used < 8) || cursor < at || cursor > used)
    return db_err_entry_range;
  prev = nullptr;
  for (int i = 0; at < cursor; i++) {
    working_entry& e = buffers[i & 1];
    int rc = decode_next_entry(def, node, at, prev, e);
    if (rc < 0) return rc;
    prev = &e;
  }
  return at == cursor ? 0 : db_err_entry_range;
}

int entry_before(const index_definition& def, const uint8_t* node, const node_search& s,
                 working_entry (&buffers)[2], const working_entry*& prev) {
  if (!s.knows_before) return decode_up_to(def, node, s.cursor, buffers, prev);
  prev = nullptr;
  if (s.index == 0) return 0;
  working_entry& e = buffers[0];
  std::memcpy(e.key, s.before_key, def.key_length);
  e.stored_length = def.key_length;
  e.record = 0;
  e.child = 0;
  prev = &e;
  return 0;
}

// Replaces area bytes [from, to) of a node by replacement; 0 when the node
// would pass its area (nothing changed).
int splice_node(uint8_t* node, uint32_t from, uint32_t to, const uint8_t* replacement,
                uint32_t length, uint32_t& used_after) {
  uint32_t used = load_u16(node);
  uint32_t tail = used - to;
  if (from + length + tail > uint32_t(node_area_size)) return 0;
  uint8_t* area = node + node_area_offset;
  std::memmove(area + from + length, area + to, tail);
  std::memcpy(area + from, replacement, length);
  used_after = from + length + tail;
  if (used_after < used) std::memset(area + used_after, 0, used - used_after);
  store_u16(node, uint16_t(used_after));
  return 1;
}

}  // namespace

int insert_entry_in_node(const index_definition& def, uint8_t* node, const node_search& s,
                         const working_entry& entry, uint32_t& used_after) {
  working_entry buffers[2], next;
  const working_entry* prev = nullptr;
  int rc = entry_before(def, node, s, buffers, prev);
  if (rc < 0) return rc;
  bool inner = node[2] != 0;
  uint32_t used = load_u16(node), next_end = s.cursor;
  bool has_next = s.cursor < used;
  if (has_next && (rc = decode_next_entry(def, node, next_end, prev, next)) < 0) return rc;
  // Both entries are encoded at their final offsets, which decide the prefix byte.
  uint8_t work[work_area_size];
  uint32_t at = s.cursor;
  if ((rc = encode_entry(def, work, work_area_size, at, prev, entry, inner)) < 0) return rc;
  if (has_next && (rc = encode_entry(def, work, work_area_size, at, &entry, next, inner)) < 0)
    return rc;
  return splice_node(node, s.cursor, next_end, work + s.cursor, at - s.cursor, used_after);
}

int remove_entry_from_node(const index_definition& def, uint8_t* node, const node_search& s,
                           uint32_t& used_after) {
  working_entry buffers[2], removed, next;
  const working_entry* prev = nullptr;
  int rc = entry_before(def, node, s, buffers, prev);
  if (rc < 0) return rc;
  bool inner = node[2] != 0;
  uint32_t used = load_u16(node), end = s.cursor;
  if (end >= used) return db_err_entry_range;
  if ((rc = decode_next_entry(def, node, end, prev, removed)) < 0) return rc;
  uint8_t work[work_area_size];
  uint32_t at = s.cursor;
  if (end < used) {
    if ((rc = decode_next_entry(def, node, end, &removed, next)) < 0) return rc;
    if ((rc = encode_entry(def, work, work_area_size, at, prev, next, inner)) < 0) return rc;
  }
  return splice_node(node, s.cursor, end, work + s.cursor, at - s.cursor, used_after);
}
