#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "db/catalogue.h"
#include "db/db_errors.h"
#include "db/index_key.h"
#include "db/index_node.h"

namespace {

index_definition one_field(const char* text) {
  table_definition t;
  EXPECT_EQ(db_construct_table_definition(t, text), 0);
  index_definition_record r;
  EXPECT_EQ(db_construct_index_definition(r, std::string_view(t.fields[0].name)), 0);
  index_definition def;
  EXPECT_EQ(build_index_definition(t, "k", r, def), 0);
  return def;
}

std::vector<uint8_t> key_of(const index_definition& def, const void* value, size_t size) {
  std::vector<uint8_t> rec(size);
  std::memcpy(rec.data(), value, size);
  uint8_t key[max_key_length];
  build_index_key(def, rec, key);
  return std::vector<uint8_t>(key, key + def.key_length);
}

TEST(IndexKey, EncodingFlagsByType) {
  EXPECT_EQ(encoding_flags_for_type(field_int), 3);
  EXPECT_EQ(encoding_flags_for_type(field_float), 19);
  EXPECT_EQ(encoding_flags_for_type(field_uint), 1);
  EXPECT_EQ(encoding_flags_for_type(field_char), 0);
  EXPECT_EQ(encoding_flags_for_type(field_byte), 0);
  EXPECT_EQ(encoding_flags_for_type(field_string), 4);
  EXPECT_EQ(encoding_flags_for_type(field_wstring), 9);
}

TEST(IndexKey, IntegersSortNumerically) {
  index_definition def = one_field("int4 v");
  std::mt19937 rng(7);
  std::vector<int32_t> values = {INT32_MIN, -1000, -1, 0, 1, 255, 256, INT32_MAX};
  for (int i = 0; i < 300; i++) values.push_back(int32_t(rng()));
  for (int32_t a : values)
    for (int b_i = 0; b_i < 8; b_i++) {
      int32_t b = values[b_i];
      auto ka = key_of(def, &a, 4), kb = key_of(def, &b, 4);
      EXPECT_EQ(a < b, ka < kb) << a << " " << b;
    }
  index_definition u = one_field("uint8 v");
  uint64_t x = 0x0102030405060708ull;
  EXPECT_EQ(key_of(u, &x, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(IndexKey, FloatsSortNumericallyExceptMinusZero) {
  for (const char* text : {"float8 v", "float4 v"}) {
    index_definition def = one_field(text);
    bool wide = text[5] == '8';
    auto key = [&](double v) {
      if (wide) return key_of(def, &v, 8);
      float f = float(v);
      return key_of(def, &f, 4);
    };
    std::vector<double> ordered = {-1e30, -1000, -2.0, -1.0, -0.5, 0.0, 0.25, 1.0, 2.0, 1e30};
    for (size_t i = 0; i + 1 < ordered.size(); i++)
      EXPECT_LT(key(ordered[i]), key(ordered[i + 1])) << text;
    // -0 encodes as all zero bytes: below every negative number.
    auto mz = key(-0.0);
    EXPECT_TRUE(std::all_of(mz.begin(), mz.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_LT(mz, key(-1000));
    EXPECT_LT(mz, key(-1e30));
  }
}

TEST(IndexKey, TextsEndAtTheirTerminator) {
  index_definition s = one_field("string8 v");
  char a[8] = {'a', 'b', 0, 'x', 'y', 'z', 1, 2}, b[8] = {'a', 'b', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(key_of(s, a, 8), key_of(s, b, 8));
  index_definition w = one_field("wstring8 v");
  char16_t wa[4] = {u'a', u'\x100', 0, u'q'}, wb[4] = {u'a', u'\x100', 0, 0};
  EXPECT_EQ(key_of(w, wa, 8), key_of(w, wb, 8));
  EXPECT_EQ(key_of(w, wa, 8), (std::vector<uint8_t>{0, 'a', 1, 0, 0, 0, 0, 0}));
  char16_t wc[4] = {u'b', 0, 0, 0};
  EXPECT_LT(key_of(w, wa, 8), key_of(w, wc, 8));
}

struct room_case {
  const char* fields;
  int result;
  uint16_t key_length;
  bool prefix;
  uint8_t compressed;
};

TEST(IndexKey, DefinitionSpendsTheRoomLeft) {
  table_definition t;
  ASSERT_EQ(
      db_construct_table_definition(t, "uint4 id string20 name char10 tag wstring80 w byte2 b"), 0);
  const room_case cases[] = {
      {"b", 0, 2, false, 0},
      {"id", 0, 4, false, 0},
      {"id, name", 0, 24, true, 1},
      {"w, name, tag", 0, 110, true, 3},
      {"w, name, tag, id", 0, 114, true, 1},
      {"w, name, tag, id, b", 0, 116, false, 0},
      {"w, name, tag, id, b, b", db_err_key_too_long, 0, false, 0},
      {"id, missing", db_err_no_field, 0, false, 0},
  };
  for (const room_case& c : cases) {
    index_definition_record r;
    ASSERT_EQ(db_construct_index_definition(r, c.fields), 0);
    index_definition def;
    ASSERT_EQ(build_index_definition(t, "i", r, def), c.result) << c.fields;
    if (c.result != 0) continue;
    EXPECT_EQ(def.key_length, c.key_length) << c.fields;
    EXPECT_EQ((def.flags & index_prefix_compression) != 0, c.prefix) << c.fields;
    EXPECT_EQ(def.compressed_count, c.compressed) << c.fields;
    uint8_t block[512];
    store_index_definition(def, block);
    index_definition back;
    ASSERT_EQ(load_index_definition(block, t.record_length, back), 0);
    EXPECT_EQ(std::memcmp(&back, &def, sizeof def), 0);
    EXPECT_EQ(load_index_definition(block, 3, back), db_err_index_block);
  }
}

TEST(IndexKey, CompressionRoundTrips) {
  table_definition t;
  ASSERT_EQ(db_construct_table_definition(t, "string20 s char10 c wstring16 w uint4 u"), 0);
  index_definition_record r;
  ASSERT_EQ(db_construct_index_definition(r, "s, c, w, u"), 0);
  index_definition def;
  ASSERT_EQ(build_index_definition(t, "i", r, def), 0);
  ASSERT_EQ(def.compressed_count, 3);
  std::mt19937 rng(3);
  for (int round = 0; round < 2000; round++) {
    std::vector<uint8_t> rec(t.record_length, 0);
    int slen = int(rng() % 21);
    for (int i = 0; i < slen; i++) rec[size_t(i)] = uint8_t('a' + rng() % 3);
    int crun = int(rng() % 11);
    for (int i = 0; i < 10; i++) rec[size_t(20 + i)] = i < 10 - crun ? uint8_t(rng() % 3) : 'z';
    int wlen = int(rng() % 9);
    for (int i = 0; i < wlen * 2; i++) rec[size_t(30 + i)] = uint8_t(1 + rng() % 2);
    for (int i = 0; i < 4; i++) rec[size_t(46 + i)] = uint8_t(rng());
    uint8_t key[max_key_length], back[max_key_length];
    build_index_key(def, rec, key);
    working_entry e{};
    compress_index_key(def, key, e);
    EXPECT_LE(e.stored_length, def.key_length);
    ASSERT_EQ(expand_entry_key(def, e, back), 0);
    ASSERT_EQ(std::memcmp(key, back, max_key_length), 0) << round;
  }
  // A char part of one repeated byte keeps a single byte.
  std::vector<uint8_t> rec(t.record_length, 0);
  std::memset(rec.data() + 20, 'q', 10);
  uint8_t key[max_key_length];
  build_index_key(def, rec, key);
  working_entry e{};
  compress_index_key(def, key, e);
  EXPECT_EQ(e.removal[0], 20);
  EXPECT_EQ(e.removal[1], 9);
  EXPECT_EQ(e.removal[2], 16);
  EXPECT_EQ(e.stored_length, 1u + 4u);
  e.removal[1] = 11;  // more than the part's width
  uint8_t back[max_key_length];
  EXPECT_EQ(expand_entry_key(def, e, back), db_err_removal_count);
}

TEST(IndexNode, EntriesRoundTripWithSharedPrefixes) {
  table_definition t;
  ASSERT_EQ(db_construct_table_definition(t, "string30 s uint4 u"), 0);
  index_definition_record r;
  ASSERT_EQ(db_construct_index_definition(r, "s, u"), 0);
  index_definition def;
  ASSERT_EQ(build_index_definition(t, "i", r, def), 0);
  for (bool inner : {false, true}) {
    node_image img;
    img.inner = inner;
    img.leftmost = inner ? 77 : 0;
    std::vector<std::string> names = {"apple", "applesauce", "apply", "banana",
                                      "band",  "bandana",    "x"};
    for (size_t i = 0; i < names.size(); i++) {
      std::vector<uint8_t> rec(t.record_length, 0);
      std::memcpy(rec.data(), names[i].data(), names[i].size());
      rec[30] = uint8_t(i);
      node_entry e{};
      build_index_key(def, rec, e.full);
      compress_index_key(def, e.full, e.w);
      e.w.record = int64_t(1000 + i);
      e.w.child = inner ? int64_t(2000 + i) : 0;
      img.entries.push_back(e);
    }
    uint8_t block[512] = {};
    int used = store_node(def, img, block);
    ASSERT_GT(used, 0);
    node_image back;
    ASSERT_EQ(decode_node(def, block, back), 0);
    ASSERT_EQ(back.entries.size(), img.entries.size());
    EXPECT_EQ(back.leftmost, img.leftmost);
    for (size_t i = 0; i < img.entries.size(); i++) {
      EXPECT_EQ(std::memcmp(back.entries[i].full, img.entries[i].full, max_key_length), 0);
      EXPECT_EQ(back.entries[i].w.record, img.entries[i].w.record);
      EXPECT_EQ(back.entries[i].w.child, img.entries[i].w.child);
    }
    // The second entry shares "apple" with the first: prefix byte 5.
    uint32_t second = (inner ? 8u : 0u) + 1u + 9u + 8u + (inner ? 8u : 0u);
    EXPECT_EQ(block[3 + second], 5);
    node_search s;
    ASSERT_EQ(search_node(def, block, img.entries[3].full, s), 0);
    EXPECT_TRUE(s.found);
    EXPECT_EQ(s.record, 1003);
    uint8_t probe[max_key_length];
    std::memcpy(probe, img.entries[3].full, max_key_length);
    probe[33] = 0xFF;  // just above "banana" with u = 3
    ASSERT_EQ(search_node(def, block, probe, s), 0);
    EXPECT_FALSE(s.found);
    EXPECT_EQ(s.index, 4);
    if (inner) {
      EXPECT_EQ(s.child, 2003);
    }
    // Damage: used bytes beyond the area, and a prefix longer than its predecessor.
    uint8_t bad[512];
    std::memcpy(bad, block, 512);
    bad[0] = 0xFF;
    bad[1] = 0x01;
    EXPECT_EQ(search_node(def, bad, probe, s), db_err_entry_range);
    std::memcpy(bad, block, 512);
    bad[3 + second] = 60;
    EXPECT_NE(decode_node(def, bad, back), 0);
  }
}

// Search, in-place insertion and in-place removal on random nodes against a
// plain scan of the decoded entries and a rebuild of the node. The layouts
// cover keys stored whole (with prefixes cut short by the entry limit at 60
// bytes, and no prefixes at all at 116) and keys with compressed parts.
TEST(IndexNode, SearchAndInPlaceChangesAgreeWithRebuilding) {
  const char* layouts[][2] = {{"uint8 k", "k"},
                              {"byte60 k", "k"},
                              {"byte116 k", "k"},
                              {"string20 s uint2 n", "s, n"},
                              {"byte3 k", "k"}};
  std::mt19937 rng(5);
  for (auto& layout : layouts) {
    table_definition t;
    ASSERT_EQ(db_construct_table_definition(t, layout[0]), 0);
    index_definition_record r;
    ASSERT_EQ(db_construct_index_definition(r, layout[1]), 0);
    index_definition def;
    ASSERT_EQ(build_index_definition(t, "i", r, def), 0);
    // Few distinct bytes: long shared prefixes.
    auto random_key = [&](uint8_t* key) {
      std::vector<uint8_t> rec(t.record_length, 0);
      uint32_t n = rng() % (t.record_length + 1);
      for (uint32_t i = 0; i < n; i++) rec[i] = uint8_t('a' + rng() % 3);
      build_index_key(def, rec, key);
    };
    for (int round = 0; round < 200; round++) {
      bool inner = round % 2 == 1;
      std::vector<std::vector<uint8_t>> keys;
      for (int i = 0; i < 40; i++) {
        uint8_t k[max_key_length];
        random_key(k);
        keys.emplace_back(k, k + max_key_length);
      }
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      node_image img;
      img.inner = inner;
      img.leftmost = inner ? 9 : 0;
      uint8_t block[512] = {};
      for (size_t i = 0; i < keys.size(); i++) {
        node_entry e{};
        std::memcpy(e.full, keys[i].data(), max_key_length);
        compress_index_key(def, e.full, e.w);
        e.w.record = int64_t(100 + i);
        e.w.child = inner ? int64_t(200 + i) : 0;
        img.entries.push_back(e);
        if (store_node(def, img, block) < 0) {
          img.entries.pop_back();
          break;
        }
      }
      ASSERT_GE(store_node(def, img, block), 0);
      for (int probe = 0; probe < 20; probe++) {
        uint8_t key[max_key_length];
        if (probe % 3 == 0 && !img.entries.empty())
          std::memcpy(key, img.entries[rng() % img.entries.size()].full, max_key_length);
        else
          random_key(key);
        size_t pos = 0;
        while (pos < img.entries.size() &&
               std::memcmp(img.entries[pos].full, key, def.key_length) < 0)
          pos++;
        bool equal = pos < img.entries.size() &&
                     std::memcmp(img.entries[pos].full, key, def.key_length) == 0;
        node_search s;
        ASSERT_EQ(search_node(def, block, key, s), 0);
        ASSERT_EQ(s.found, equal) << layout[0];
        ASSERT_EQ(s.index, int(pos)) << layout[0];
        if (equal) {
          ASSERT_EQ(s.record, img.entries[pos].w.record);
        } else if (inner) {
          ASSERT_EQ(s.child, pos == 0 ? img.leftmost : img.entries[pos - 1].w.child);
        }
        // The same change made in place and by rebuilding gives the same block.
        node_image changed = img;
        uint8_t in_place[512];
        std::memcpy(in_place, block, 512);
        uint32_t used = 0;
        int rc;
        if (equal) {
          changed.entries.erase(changed.entries.begin() + long(pos));
          rc = remove_entry_from_node(def, in_place, s, used);
        } else {
          node_entry e{};
          std::memcpy(e.full, key, max_key_length);
          compress_index_key(def, e.full, e.w);
          e.w.record = 999;
          e.w.child = inner ? 998 : 0;
          changed.entries.insert(changed.entries.begin() + long(pos), e);
          rc = insert_entry_in_node(def, in_place, s, e.w, used);
        }
        ASSERT_GE(rc, 0);
        uint8_t rebuilt[512] = {};
        int rebuilt_used = store_node(def, changed, rebuilt);
        if (rc == 0) {
          ASSERT_LT(rebuilt_used, 0);  // only when the node cannot hold it
          ASSERT_EQ(std::memcmp(in_place, block, 512), 0);
        } else {
          ASSERT_EQ(int(used), rebuilt_used);
          ASSERT_EQ(std::memcmp(in_place, rebuilt, 508), 0) << layout[0];
        }
      }
    }
  }
}

}  // namespace
