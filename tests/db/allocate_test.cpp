#include <gtest/gtest.h>

#include "core/little_endian.h"
#include "db/allocate.h"
#include "db/catalogue.h"
#include "db/record_chain.h"
#include "db_check.h"
#include "db_test_util.h"

namespace {

void set_ranges(db_descriptor& d, std::vector<std::pair<int64_t, int64_t>> ranges) {
  std::memset(d.header + free_range_offset, 0, 16 * free_range_slots);
  for (size_t i = 0; i < ranges.size(); i++) {
    store_i64(d.header + free_range_offset + 16 * i, ranges[i].first);
    store_i64(d.header + free_range_offset + 16 * i + 8, ranges[i].second);
  }
}

std::vector<std::pair<int64_t, int64_t>> ranges_of(db_descriptor& d) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (int i = 0; i < count_free_ranges(d.header); i++)
    out.emplace_back(load_i64(d.header + free_range_offset + 16 * i),
                     load_i64(d.header + free_range_offset + 16 * i + 8));
  return out;
}

TEST(BlockAllocation, NewFileHandsOutBlocksInOrder) {
  scratch_db db("alloc_order");
  db_descriptor& d = db.d();
  ASSERT_EQ(begin_user(d), 0);
  EXPECT_EQ(allocate_block(d, 0, 1), 1);
  EXPECT_EQ(allocate_block(d, 0, 1), 2);
  EXPECT_EQ(allocate_block(d, 0, 1), 3);
  EXPECT_TRUE(d.header_changed);
  ASSERT_EQ(free_block(2, d), 0);
  EXPECT_EQ(allocate_block(d, 0, 1), 2);
  EXPECT_EQ(allocate_block(d, 0, 1), 4);
  abort_user(d);
}

struct hint_case {
  int64_t hint, run, expected;
  std::vector<std::pair<int64_t, int64_t>> ranges;
};

TEST(BlockAllocation, HintRules) {
  scratch_db db("alloc_hint");
  db_descriptor& d = db.d();
  ASSERT_EQ(begin_user(d), 0);
  store_i64(d.header + header_block_count, 200);
  const std::vector<std::pair<int64_t, int64_t>> two = {{10, 8}, {50, 5}};
  const hint_case cases[] = {
      {0, 1, 50, two},
      {30, 1, 10, two},
      {5, 1, 50, two},
      {60, 1, 10, two},
      {10, 1, 50, two},
      {30, 8, 10, two},                 // range 0 long enough
      {30, 3, 50, {{10, 2}, {50, 5}}},  // range 0 short: the next one has the run
      {5, 7, 10, two},                  // last range short, its left neighbour long enough
      {5, 9, 50, two},                  // nobody has the run: the chosen range stays
  };
  for (const hint_case& c : cases) {
    set_ranges(d, c.ranges);
    EXPECT_EQ(allocate_block(d, c.hint, c.run), c.expected) << c.hint << " " << c.run;
  }
  set_ranges(d, {{10, 1}, {50, 2}});
  EXPECT_EQ(allocate_block(d, 30, 1), 10);
  EXPECT_EQ(ranges_of(d), (std::vector<std::pair<int64_t, int64_t>>{{50, 2}}));
  abort_user(d);
}

TEST(BlockAllocation, RangesMergeAndSpill) {
  scratch_db db("alloc_spill");
  db_descriptor& d = db.d();
  ASSERT_EQ(begin_user(d), 0);
  for (int i = 1; i <= 100; i++) ASSERT_EQ(allocate_block(d, 0, 1), i);
  // Two neighbours of a free block merge with it.
  ASSERT_EQ(free_block(11, d), 0);
  ASSERT_EQ(free_block(10, d), 0);
  ASSERT_EQ(free_block(12, d), 0);
  EXPECT_EQ(ranges_of(d), (std::vector<std::pair<int64_t, int64_t>>{{10, 3}}));
  EXPECT_EQ(free_block(11, d), db_err_block_range);  // freed twice
  ASSERT_EQ(allocate_block(d, 0, 1), 10);
  ASSERT_EQ(allocate_block(d, 0, 1), 11);
  ASSERT_EQ(allocate_block(d, 0, 1), 12);
  // 25 scattered blocks: the 25th holds ranges 12 to 23 as a spilled page.
  for (int i = 0; i < 25; i++) ASSERT_EQ(free_block(2 + 3 * i, d), 0);
  EXPECT_EQ(count_free_ranges(d.header), 12);
  EXPECT_EQ(load_i64(d.header + spill_head_offset), 2 + 3 * 24);
  // Allocating them all back reloads the page and reuses its block.
  std::set<int64_t> got;
  for (int i = 0; i < 25; i++) got.insert(allocate_block(d, 0, 1));
  std::set<int64_t> want;
  for (int i = 0; i < 25; i++) want.insert(2 + 3 * i);
  EXPECT_EQ(got, want);
  EXPECT_EQ(load_i64(d.header + spill_head_offset), 0);
  EXPECT_EQ(count_free_ranges(d.header), 0);
  EXPECT_EQ(allocate_block(d, 0, 1), 101);
  abort_user(d);
}

TEST(RecordChains, BlockCountsAndRoundTrips) {
  const std::pair<uint32_t, uint32_t> counts[] = {{1, 1},    {508, 1},  {509, 2},
                                                  {1008, 2}, {1009, 3}, {65500, 131}};
  for (auto [length, n] : counts) EXPECT_EQ(record_block_count(length), n) << length;
  scratch_db db("chains");
  db_descriptor& d = db.d();
  ASSERT_EQ(begin_user(d), 0);
  for (uint32_t length : {1u, 508u, 509u, 1008u, 1009u, 65500u}) {
    std::vector<uint8_t> rec(length), back(length);
    for (uint32_t i = 0; i < length; i++) rec[i] = uint8_t(i * 7 + length);
    int64_t first = store_new_record(d, rec);
    ASSERT_GT(first, 0);
    ASSERT_EQ(read_record_chain(d, first, back), 0);
    EXPECT_EQ(rec, back) << length;
    for (auto& b : rec) b ^= 0xFF;
    ASSERT_EQ(write_record_chain(d, first, rec), 0);
    ASSERT_EQ(read_record_chain(d, first, back), 0);
    EXPECT_EQ(rec, back) << length;
    ASSERT_EQ(free_record_chain(d, first, length), 0);
  }
  abort_user(d);
}

TEST(TableCatalogue, DescriptorBlocksAndFieldLists) {
  scratch_db db("catalogue");
  // 64 fields with 32-character names: the descriptor block and five continuation blocks.
  std::string text;
  for (int i = 0; i < 64; i++) {
    char name[40];
    std::snprintf(name, sizeof name, "field_%026d", i);
    text += std::string("byte4 ") + name + " ";
  }
  table_definition wide = table_from_text(text.c_str());
  ASSERT_EQ(wide.field_count, 64u);
  ASSERT_EQ(intern_db_create_table(db.handle, "WIDE", wide), 0);
  table_definition small = table_from_text("uint4 id string20 name");
  ASSERT_EQ(intern_db_create_table(db.handle, "SMALL", small), 0);
  EXPECT_EQ(intern_db_create_table(db.handle, "SMALL", small), db_err_exists);
  EXPECT_EQ(intern_db_create_table(db.handle, "9bad", small), db_err_bad_name);
  table_definition broken = small;
  broken.fields[1].offset = 1;
  EXPECT_EQ(intern_db_create_table(db.handle, "BROKEN", broken), db_err_field_offset);
  EXPECT_EQ(intern_db_create_table(0x1100, "X", small), db_err_bad_handle);

  ASSERT_GE(db.reopen(), 0);
  db_descriptor& d = db.d();
  ASSERT_EQ(begin_user(d), 0);
  cached_block holder;
  int64_t wide_block = find_table_block(d, "WIDE", holder);
  ASSERT_GT(wide_block, 0);
  holder.release();
  int continuation = 0;
  {
    cached_block b;
    ASSERT_EQ(b.get(d, wide_block, false), 0);
    EXPECT_EQ(load_u16(b.data() + table_record_length_offset), 256);
    EXPECT_NE(load_i64(b.data() + table_lock_block_offset), 0);
    int64_t next = load_i64(b.data() + table_field_list_offset);
    while (next != 0) {
      continuation++;
      cached_block c;
      ASSERT_EQ(c.get(d, next, false), 0);
      next = load_i64(c.data());
    }
  }
  EXPECT_EQ(continuation, 5);
  table_definition back;
  ASSERT_EQ(load_table_definition(d, wide_block, back), 0);
  EXPECT_EQ(std::memcmp(&back, &wide, sizeof back), 0);
  int64_t small_block = find_table_block(d, "SMALL", holder);
  holder.release();
  ASSERT_EQ(load_table_definition(d, small_block, back), 0);
  EXPECT_EQ(std::memcmp(&back, &small, sizeof back), 0);
  EXPECT_EQ(find_table_block(d, "small", holder), 0);  // names are case-sensitive
  // A stored name length outside 1..32 is a damaged definition.
  {
    cached_block b;
    ASSERT_EQ(b.get(d, small_block, false), 0);
    b.data()[table_fields_offset + 5] = 33;
    b.mark_dirty();
  }
  EXPECT_EQ(load_table_definition(d, small_block, back), db_err_table_definition);
  abort_user(d);
  // The catalogue chain runs newest first from the header.
  ASSERT_EQ(begin_user(d), 0);
  EXPECT_EQ(load_i64(d.header + header_first_table), small_block);
  abort_user(d);
  EXPECT_EQ(check_database(d).error, "");
}

}  // namespace
