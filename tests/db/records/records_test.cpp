// The record calls: each search mode on a small table, uniqueness across the
// indexes with the undo of partial changes, chain sizes, and the companion
// log's records.
#include <gtest/gtest.h>

#include "core/little_endian.h"
#include "db/db_file.h"
#include "record_test_util.h"

namespace {

std::vector<uint8_t> keyed(uint32_t id, uint32_t other = 0) {
  std::vector<uint8_t> r(12, 0);
  store_u32(r.data(), id);
  store_u32(r.data() + 4, other);
  store_u32(r.data() + 8, id ^ 0xA5A5A5A5);
  return r;
}

// Blocks in use: the block count less the header's free ranges (small files
// spill none).
int64_t used_blocks(const std::string& file) {
  os_file f;
  if (file_open(file, FILE_READ, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS,
                file_disposition::open_existing, f) < 0)
    return -1;
  uint8_t header[512];
  if (db_read_block(f, 0, header) < 0) return -1;
  int64_t used = load_i64(header + header_block_count);
  for (int i = 0; i < 24; i++) used -= load_i64(header + 124 + 16 * i + 8);
  return used;
}

TEST(DbRecords, SearchModesOnTenTwentyThirty) {
  scratch_database s("modes");
  int t = create_and_open(s.handle, "T", "uint4 id uint4 other uint4 check", {{"PRIMARY", "id"}});
  ASSERT_GT(t, 0);
  for (uint32_t k : {20u, 10u, 30u}) ASSERT_EQ(db_insert(t, keyed(k)), 0);
  struct row_case {
    uint16_t mode;
    uint32_t key;
    int found;  // -1: none
  };
  const row_case cases[] = {
      {db_less, 20, 10},
      {db_less, 10, -1},
      {db_less, 31, 30},
      {db_less_or_equal, 25, 20},
      {db_less_or_equal, 20, 20},
      {db_less_or_equal, 9, -1},
      {db_greater, 20, 30},
      {db_greater, 30, -1},
      {db_greater, 0, 10},
      {db_greater_or_equal, 25, 30},
      {db_greater_or_equal, 30, 30},
      {db_greater_or_equal, 31, -1},
      {db_equal, 25, -1},
      {db_equal, 30, 30},
      {db_first, 99, 10},
      {db_last, 0, 30},
  };
  for (const row_case& c : cases) {
    std::vector<uint8_t> r = keyed(c.key, 77);
    std::vector<uint8_t> before = r;
    int rc = db_retrieve(t, r, c.mode, "PRIMARY");
    if (c.found < 0) {
      EXPECT_EQ(rc, db_err_no_record) << c.mode << " " << c.key;
      EXPECT_EQ(r, before);
    } else {
      EXPECT_EQ(rc, 0) << c.mode << " " << c.key;
      EXPECT_EQ(r, keyed(uint32_t(c.found))) << c.mode << " " << c.key;
    }
  }
}

TEST(DbRecords, EmptyTableFindsNothingInEveryMode) {
  scratch_database s("empty");
  int t = create_and_open(s.handle, "T", "uint4 id uint4 other uint4 check", {{"PRIMARY", "id"}});
  for (uint16_t mode = 0; mode <= 6; mode++) {
    std::vector<uint8_t> r = keyed(5);
    EXPECT_EQ(db_retrieve(t, r, mode, "PRIMARY"), db_err_no_record) << mode;
  }
  EXPECT_EQ(db_update(t, keyed(5), "PRIMARY"), db_err_no_record);
  EXPECT_EQ(db_delete(t, keyed(5), "PRIMARY"), db_err_no_record);
}

TEST(DbRecords, ArgumentChecksInOrder) {
  scratch_database s("args");
  int t = create_and_open(s.handle, "T", "uint4 id uint4 other uint4 check", {{"PRIMARY", "id"}});
  ASSERT_EQ(db_create_table(s.handle, "Bare", make_table("uint4 id")), 0);
  int bare = db_open_table(s.handle, "Bare", nullptr);
  ASSERT_GT(bare, 0);
  std::vector<uint8_t> shorter(11), longer(13), r = keyed(1);
  EXPECT_EQ(db_retrieve(t, shorter, 9, "nope"), db_err_record_size);
  EXPECT_EQ(db_retrieve(t, longer, db_equal, "PRIMARY"), db_err_record_size);
  EXPECT_EQ(db_insert(t, shorter), db_err_record_size);
  EXPECT_EQ(db_update(t, shorter, "PRIMARY"), db_err_record_size);
  EXPECT_EQ(db_delete(t, shorter, "PRIMARY"), db_err_record_size);
  EXPECT_EQ(db_retrieve(t, r, 7, "nope"), db_err_search_mode);
  EXPECT_EQ(db_retrieve(t, r, 65535, "PRIMARY"), db_err_search_mode);
  EXPECT_EQ(db_retrieve(t, r, db_equal, "PRIMARY2"), db_err_no_index);
  EXPECT_EQ(db_update(t, r, "primary"), db_err_no_index);
  EXPECT_EQ(db_delete(t, r, ""), db_err_no_index);
  std::vector<uint8_t> four(4);
  EXPECT_EQ(db_insert(bare, four), db_err_table_without_index);
  EXPECT_EQ(db_retrieve(bare, four, db_first, "PRIMARY"), db_err_no_index);
}

struct three_index_table {
  scratch_database s;
  int t;
  explicit three_index_table(const char* what)
      : s(what),
        t(create_and_open(s.handle, "T", "uint4 id uint4 code uint4 group byte8 data",
                          {{"PRIMARY", "id"}, {"BY_CODE", "code"}, {"BY_GROUP", "group, id"}})) {}
  static std::vector<uint8_t> make(uint32_t id, uint32_t code, uint32_t group, uint8_t fill = 0) {
    std::vector<uint8_t> r(20, fill);
    store_u32(r.data(), id);
    store_u32(r.data() + 4, code);
    store_u32(r.data() + 8, group);
    return r;
  }
  // Every record reached through each index, in that index's order.
  std::vector<std::vector<uint8_t>> walk(const char* index) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> r(20, 0);
    for (uint16_t mode = db_first; db_retrieve(t, r, mode, index) == 0; mode = db_greater)
      out.push_back(r);
    return out;
  }
};

TEST(DbRecords, SecondaryDuplicateOnInsertLeavesNoTrace) {
  three_index_table x("dupinsert");
  ASSERT_EQ(db_insert(x.t, x.make(1, 100, 7)), 0);
  ASSERT_EQ(db_insert(x.t, x.make(2, 200, 7)), 0);
  std::vector<uint8_t> before = read_whole_file(x.s.name);
  // New primary key, taken code: the primary entry made first is taken back.
  EXPECT_EQ(db_insert(x.t, x.make(3, 200, 9)), db_err_duplicate);
  // New primary and code, taken (group, id) is impossible without a taken id,
  // so collide on the last index through the primary instead.
  EXPECT_EQ(db_insert(x.t, x.make(2, 300, 9)), db_err_duplicate);
  EXPECT_EQ(read_whole_file(x.s.name), before);
  EXPECT_EQ(x.walk("PRIMARY").size(), 2u);
  EXPECT_EQ(x.walk("BY_CODE").size(), 2u);
  EXPECT_EQ(x.walk("BY_GROUP").size(), 2u);
  std::vector<uint8_t> r = x.make(3, 0, 0);
  EXPECT_EQ(db_retrieve(x.t, r, db_equal, "PRIMARY"), db_err_no_record);
}

TEST(DbRecords, SecondaryDuplicateInsideATransactionUndoesTheEarlierKeys) {
  three_index_table x("dupinsert_user");
  ASSERT_EQ(db_insert(x.t, x.make(1, 100, 7)), 0);
  ASSERT_EQ(db_begin_transaction(x.s.handle), 0);
  EXPECT_EQ(db_insert(x.t, x.make(3, 100, 9)), db_err_duplicate);
  EXPECT_EQ(db_insert(x.t, x.make(4, 400, 9)), 0);
  ASSERT_EQ(db_end_transaction(x.s.handle), 0);
  auto primary = x.walk("PRIMARY");
  ASSERT_EQ(primary.size(), 2u);
  EXPECT_EQ(load_u32(primary[1].data()), 4u);
  EXPECT_EQ(x.walk("BY_CODE").size(), 2u);
  EXPECT_EQ(x.walk("BY_GROUP").size(), 2u);
}

TEST(DbRecords, UpdateCollisionLeavesRecordAndIndexesUnchanged) {
  three_index_table x("dupupdate");
  ASSERT_EQ(db_insert(x.t, x.make(1, 100, 7, 0x11)), 0);
  ASSERT_EQ(db_insert(x.t, x.make(2, 200, 8, 0x22)), 0);
  ASSERT_EQ(db_insert(x.t, x.make(3, 300, 9, 0x33)), 0);
  std::vector<uint8_t> before = read_whole_file(x.s.name);
  // Record 1 gets a new group (fine) and code 300, which record 3 holds:
  // the group key inserted first must be taken back.
  EXPECT_EQ(db_update(x.t, x.make(1, 300, 5, 0x44), "PRIMARY"), db_err_duplicate);
  EXPECT_EQ(read_whole_file(x.s.name), before);
  ASSERT_EQ(db_begin_transaction(x.s.handle), 0);
  EXPECT_EQ(db_update(x.t, x.make(1, 300, 5, 0x44), "PRIMARY"), db_err_duplicate);
  ASSERT_EQ(db_end_transaction(x.s.handle), 0);
  auto groups = x.walk("BY_GROUP");
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], x.make(1, 100, 7, 0x11));
  auto codes = x.walk("BY_CODE");
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0], x.make(1, 100, 7, 0x11));
  // A change of the selecting record's other keys works and moves its entries.
  EXPECT_EQ(db_update(x.t, x.make(1, 50, 10, 0x55), "PRIMARY"), 0);
  codes = x.walk("BY_CODE");
  EXPECT_EQ(codes[0], x.make(1, 50, 10, 0x55));
  groups = x.walk("BY_GROUP");
  EXPECT_EQ(groups[2], x.make(1, 50, 10, 0x55));
  // Through another index, the primary key itself may change.
  EXPECT_EQ(db_update(x.t, x.make(9, 50, 10, 0x66), "BY_CODE"), 0);
  auto primary = x.walk("PRIMARY");
  ASSERT_EQ(primary.size(), 3u);
  EXPECT_EQ(primary[2], x.make(9, 50, 10, 0x66));
}

TEST(DbRecords, UpdateSelectsByTheNamedIndexOnly) {
  three_index_table x("updatesel");
  ASSERT_EQ(db_insert(x.t, x.make(1, 100, 7)), 0);
  // Every other field matches record 1, but the code (the named key) does not.
  EXPECT_EQ(db_update(x.t, x.make(1, 101, 7), "BY_CODE"), db_err_no_record);
  EXPECT_EQ(db_update(x.t, x.make(1, 100, 7, 0x99), "BY_CODE"), 0);
  std::vector<uint8_t> r = x.make(1, 0, 0);
  ASSERT_EQ(db_retrieve(x.t, r, db_equal, "PRIMARY"), 0);
  EXPECT_EQ(r, x.make(1, 100, 7, 0x99));
}

TEST(DbRecords, DeleteKeepsTheBufferAndRemovesEveryEntry) {
  three_index_table x("delete");
  ASSERT_EQ(db_insert(x.t, x.make(1, 100, 7)), 0);
  ASSERT_EQ(db_insert(x.t, x.make(2, 200, 7)), 0);
  std::vector<uint8_t> key = x.make(0, 200, 0, 0xEE);
  std::vector<uint8_t> copy = key;
  EXPECT_EQ(db_delete(x.t, key, "BY_CODE"), 0);
  EXPECT_EQ(key, copy);
  EXPECT_EQ(db_retrieve(x.t, key, db_equal, "BY_CODE"), db_err_no_record);
  EXPECT_EQ(x.walk("PRIMARY").size(), 1u);
  EXPECT_EQ(x.walk("BY_GROUP").size(), 1u);
  // The freed keys are free again in every index.
  EXPECT_EQ(db_insert(x.t, x.make(2, 200, 7)), 0);
}

TEST(DbRecords, ChainLengths) {
  struct chain_case {
    uint32_t length;
    int64_t blocks;
  };
  for (chain_case c : {chain_case{508, 1}, {509, 2}, {1008, 2}, {1009, 3}, {65500, 131}}) {
    scratch_database s("chain" + std::to_string(c.length));
    std::string layout = "uint4 id byte" + std::to_string(c.length - 4) + " data";
    int t = create_and_open(s.handle, "T", layout.c_str(), {{"PRIMARY", "id"}});
    ASSERT_GT(t, 0);
    std::vector<uint8_t> r(c.length);
    for (size_t i = 0; i < r.size(); i++) r[i] = uint8_t(i * 31 + 7);
    store_u32(r.data(), 1);
    ASSERT_EQ(db_insert(t, r), 0);  // also makes the tree's root
    int64_t before = used_blocks(s.name);
    store_u32(r.data(), 2);
    ASSERT_EQ(db_insert(t, r), 0);
    EXPECT_EQ(used_blocks(s.name) - before, c.blocks) << c.length;
    std::vector<uint8_t> back(c.length, 0);
    store_u32(back.data(), 2);
    ASSERT_EQ(db_retrieve(t, back, db_equal, "PRIMARY"), 0);
    EXPECT_EQ(back, r);
    // An update rewrites the chain in place.
    r[c.length - 1] ^= 0xFF;
    ASSERT_EQ(db_update(t, r, "PRIMARY"), 0);
    ASSERT_EQ(db_retrieve(t, back, db_equal, "PRIMARY"), 0);
    EXPECT_EQ(back, r);
    EXPECT_EQ(used_blocks(s.name) - before, c.blocks);
  }
}

// Names a new companion log in the database's header and creates the log.
bool attach_companion(const std::string& db_name, const std::string& log_name) {
  os_file f;
  if (file_open_read_write(db_name, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS, f) < 0)
    return false;
  uint8_t header[512];
  if (db_read_block(f, 0, header) < 0) return false;
  std::memcpy(header + header_companion_name, log_name.data(), log_name.size());
  if (db_write_block(f, 0, header) < 0) return false;
  uint8_t log[116] = {};
  store_u32(log, 0x13764FE6);
  std::memcpy(log + 16, header + 16, 8);
  store_u32(log + 24, 116);
  std::memcpy(log + 28, header + 16, 8);
  store_u32(log + 36, 116);
  return file_write_replace(log_name, log, 0600) >= 0;
}

TEST(DbRecords, CompanionLogRecords) {
  std::string name = scratch_file("companion");
  std::string log_name = name + ".log";
  file_delete(name);
  ASSERT_EQ(db_create_database(name), 0);
  ASSERT_TRUE(attach_companion(name, log_name));
  int db = db_open_database(name);
  ASSERT_EQ(db, 0);
  int t =
      create_and_open(db, "Tab", "uint4 id uint2 code", {{"PRIMARY", "id"}, {"BY_CODE", "code"}});
  ASSERT_GT(t, 0);
  std::vector<uint8_t> r1 = {1, 0, 0, 0, 0x10, 0}, r2 = {1, 0, 0, 0, 0x20, 0},
                       key = {0, 0, 0, 0, 0x20, 0};
  ASSERT_EQ(db_insert(t, r1), 0);
  ASSERT_EQ(db_insert(t, r1), db_err_duplicate);  // refused calls log nothing
  ASSERT_EQ(db_update(t, r2, "PRIMARY"), 0);
  ASSERT_EQ(db_delete(t, key, "BY_CODE"), 0);
  ASSERT_EQ(db_close_database(db), 0);

  std::vector<uint8_t> log = read_whole_file(log_name);
  ASSERT_GT(log.size(), 116u);
  std::vector<uint8_t> body(log.begin() + 116, log.end());
  std::vector<uint8_t> want = {
      'd', 3,   'T', 'a', 'b', 6,   0,    2,   0,   0,   0,    4,   0,   2,   2,    'i', 'd',
      4,   0,   2,   0,   2,   4,   'c',  'o', 'd', 'e', 'n',  3,   'T', 'a', 'b',  7,   'P',
      'R', 'I', 'M', 'A', 'R', 'Y', 1,    2,   'i', 'd', 'n',  3,   'T', 'a', 'b',  7,   'B',
      'Y', '_', 'C', 'O', 'D', 'E', 1,    4,   'c', 'o', 'd',  'e', 'x', 3,   'T',  'a', 'b',
      6,   0,   1,   0,   0,   0,   0x10, 0,   'z', 3,   'T',  'a', 'b', 7,   'P',  'R', 'I',
      'M', 'A', 'R', 'Y', 6,   0,   1,    0,   0,   0,   0x20, 0,   'y', 3,   'T',  'a', 'b',
      7,   'B', 'Y', '_', 'C', 'O', 'D',  'E', 6,   0,   0,    0,   0,   0,   0x20, 0,
  };
  EXPECT_EQ(body, want);
  // The log's end and identity follow the committed state.
  EXPECT_EQ(load_u32(log.data() + 36), log.size());
  ASSERT_EQ(db_delete_database(name), 0);
  EXPECT_FALSE(file_present(log_name));
}

}  // namespace
