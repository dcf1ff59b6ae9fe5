// A full consistency check of a database file for the tests: every block's
// check value, the free ranges, the catalogue, every index tree against the
// records, and that every block is used exactly once or free.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "db/allocate.h"
#include "db/catalogue.h"
#include "db/db_descriptor.h"
#include "db/index_node.h"
#include "db/index_tree.h"
#include "db/record_chain.h"
#include "db_test_util.h"

struct db_check_result {
  std::string error;  // empty when consistent
  int64_t free_blocks = 0;
  // table name -> index slot 0's (key bytes -> record) in key order
  std::map<std::string, std::map<std::vector<uint8_t>, std::vector<uint8_t>>> tables;
};

namespace db_check_detail {

struct checker {
  db_descriptor& d;
  std::vector<int> owner;  // per block: 0 unknown, 1 used, 2 free
  std::string error;

  bool claim(int64_t block, int as, const char* what) {
    if (block <= 0 || block >= int64_t(owner.size())) {
      error = std::string("block out of range: ") + what + " " + std::to_string(block);
      return false;
    }
    if (owner[size_t(block)] != 0) {
      error = std::string("block claimed twice: ") + what + " " + std::to_string(block);
      return false;
    }
    owner[size_t(block)] = as;
    return true;
  }

  bool tree(int64_t block, const index_definition& def, int depth,
            std::vector<std::pair<std::vector<uint8_t>, int64_t>>& out) {
    if (depth > 40) return error = "tree too deep", false;
    if (!claim(block, 1, "tree node")) return false;
    uint8_t data[512];
    if (db_read_block(d.file, block, data) < 0) return error = "tree node unreadable", false;
    node_image img;
    if (decode_node(def, data, img) < 0) return error = "tree node damaged", false;
    if (img.entries.empty() && depth > 0) return error = "empty non-root node", false;
    if (img.inner && !tree(img.leftmost, def, depth + 1, out)) return false;
    for (auto& e : img.entries) {
      out.emplace_back(std::vector<uint8_t>(e.full, e.full + def.key_length), e.w.record);
      if (img.inner && !tree(e.w.child, def, depth + 1, out)) return false;
    }
    return true;
  }
};

}  // namespace db_check_detail

// Reads the committed state straight from the file (no transaction open).
inline db_check_result check_database(db_descriptor& d) {
  db_check_result r;
  int64_t count = load_i64(d.header + header_block_count);
  db_check_detail::checker c{d, std::vector<int>(size_t(count), 0), {}};
  if (d.header[header_journal_flag] != 0) return r.error = "journal flag set", r;
  if (load_i64(d.header + header_journal_head) != 0) return r.error = "journal left", r;
  int64_t fsize = file_size(d.file);
  if (fsize < count * 512) return r.error = "file shorter than block count", r;
  uint8_t data[512];
  for (int64_t b = 0; b < count; b++)
    if (db_read_block(d.file, b, data) < 0) return r.error = "bad block " + std::to_string(b), r;
  // Free ranges and spilled pages.
  auto take_ranges = [&](const uint8_t* p, int n) -> bool {
    int64_t end = 0;
    for (int i = 0; i < n; i++) {
      int64_t first = load_i64(p + 16 * i), len = load_i64(p + 16 * i + 8);
      if (first == 0) {
        for (int j = i; j < n; j++)
          if (load_i64(p + 16 * j) != 0) return c.error = "range after end marker", false;
        break;
      }
      if (len < 1 || first < end || (first == end && end != 0))
        return c.error = "ranges unsorted or adjacent", false;
      for (int64_t b = first; b < first + len; b++)
        if (!c.claim(b, 2, "free")) return false;
      end = first + len;
    }
    return true;
  };
  if (!take_ranges(d.header + free_range_offset, free_range_slots)) return r.error = c.error, r;
  for (int64_t page = load_i64(d.header + spill_head_offset); page != 0;) {
    if (!c.claim(page, 1, "spilled page")) return r.error = c.error, r;
    db_read_block(d.file, page, data);
    if (!take_ranges(data + 8, 12)) return r.error = c.error, r;
    page = load_i64(data);
  }
  // Catalogue and trees. The checks read the file directly.
  for (int64_t t = load_i64(d.header + header_first_table); t != 0;) {
    if (!c.claim(t, 1, "table")) return r.error = c.error, r;
    uint8_t tb[512];
    db_read_block(d.file, t, tb);
    std::string name(db_text(reinterpret_cast<char*>(tb + 8), 32));
    if (!c.claim(load_i64(tb + table_lock_block_offset), 1, "lock block"))
      return r.error = c.error, r;
    for (int64_t f = load_i64(tb + table_field_list_offset); f != 0;) {
      if (!c.claim(f, 1, "field list")) return r.error = c.error, r;
      db_read_block(d.file, f, data);
      f = load_i64(data);
    }
    uint32_t rlen = load_u16(tb + table_record_length_offset);
    std::set<int64_t> records;
    bool first_index = true;
    auto& rows = r.tables[name];
    for (int slot = 0; slot < max_indexes; slot++) {
      int64_t defblock = load_i64(tb + table_index_offset(slot));
      int64_t root = load_i64(tb + table_root_offset(slot));
      if (defblock == 0) {
        if (root != 0) return r.error = "root without definition", r;
        continue;
      }
      if (!c.claim(defblock, 1, "index definition")) return r.error = c.error, r;
      db_read_block(d.file, defblock, data);
      index_definition def;
      if (load_index_definition(data, rlen, def) < 0) return r.error = "bad index definition", r;
      std::vector<std::pair<std::vector<uint8_t>, int64_t>> entries;
      if (root != 0 && !c.tree(root, def, 0, entries)) return r.error = c.error, r;
      std::set<int64_t> these;
      for (size_t i = 0; i < entries.size(); i++) {
        if (i > 0 && !(entries[i - 1].first < entries[i].first))
          return r.error = "keys out of order", r;
        these.insert(entries[i].second);
        // The key must be the record's own.
        std::vector<uint8_t> rec(rlen);
        int64_t block = entries[i].second;
        uint32_t n = record_block_count(rlen);
        for (uint32_t k = 0; k < n; k++) {
          if (block <= 0 || block >= count) return r.error = "record chain out of range", r;
          if (first_index && !c.claim(block, 1, "record")) return r.error = c.error, r;
          db_read_block(d.file, block, data);
          if (k + 1 < n) {
            std::memcpy(rec.data() + 500 * k, data + 8, 500);
            block = load_i64(data);
          } else {
            std::memcpy(rec.data() + 500 * k, data, rlen - 500 * k);
          }
        }
        uint8_t key[max_key_length];
        build_index_key(def, rec, key);
        if (std::memcmp(key, entries[i].first.data(), def.key_length) != 0)
          return r.error = "key differs from record", r;
        if (first_index) rows[entries[i].first] = rec;
      }
      if (!first_index && these != records) return r.error = "indexes reach different records", r;
      if (first_index) records = these;
      first_index = false;
    }
    t = load_i64(tb);
  }
  for (int64_t b = 1; b < count; b++) {
    if (c.owner[size_t(b)] == 0)
      return r.error = "block neither used nor free: " + std::to_string(b), r;
    if (c.owner[size_t(b)] == 2) r.free_blocks++;
  }
  return r;
}
