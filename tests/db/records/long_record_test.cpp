// Long records (sixteen blocks) are read past the block cache where it does
// not hold their blocks: whatever mix of cached, changed, spilled and
// uncached blocks a chain has, the record read back is the one stored.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "record_test_util.h"

namespace {

constexpr uint32_t record_size = 8000;

std::vector<uint8_t> long_row(uint32_t id, uint32_t version) {
  std::vector<uint8_t> r(record_size);
  std::mt19937 rng(id * 7919 + version);
  for (auto& b : r) b = uint8_t(rng());
  store_u32(r.data(), id);
  return r;
}

TEST(LongRecords, ReadBackThroughEveryMixOfCachedAndUncachedBlocks) {
  scratch_database s("long");
  ASSERT_GE(s.handle, 0);
  int t = create_and_open(s.handle, "PAGES", "uint4 id byte7996 data", {{"PRIMARY", "id"}});
  ASSERT_GT(t, 0);
  std::map<uint32_t, std::vector<uint8_t>> model;
  auto check_all = [&](const char* when) {
    std::vector<uint8_t> r(record_size, 0);
    size_t seen = 0;
    for (uint16_t mode = db_first; db_retrieve(t, r, mode, "PRIMARY") == 0; mode = db_greater) {
      uint32_t id = load_u32(r.data());
      ASSERT_TRUE(model.count(id)) << when << " id " << id;
      ASSERT_EQ(r, model[id]) << when << " id " << id;
      seen++;
    }
    EXPECT_EQ(seen, model.size()) << when;
  };
  // One chunk of cache: a transaction this size spills changed blocks into
  // the file before its commit, and later reads find only some cached.
  ASSERT_EQ(db_set_cache_size(s.handle, 1), 0);
  ASSERT_EQ(db_begin_transaction(s.handle), 0);
  for (uint32_t id = 1; id <= 150; id++) {
    model[id] = long_row(id, 0);
    ASSERT_EQ(db_insert(t, model[id]), 0);
  }
  check_all("inside the inserting transaction");
  ASSERT_EQ(db_end_transaction(s.handle), 0);
  check_all("after the commit");

  // Changes, some of them taken back, mixed with reads.
  std::mt19937 rng(11);
  for (int round = 0; round < 3; round++) {
    auto before = model;
    ASSERT_EQ(db_begin_transaction(s.handle), 0);
    for (int i = 0; i < 40; i++) {
      uint32_t id = 1 + rng() % 150;
      std::vector<uint8_t> r(record_size, 0);
      store_u32(r.data(), id);
      if (model.count(id) && rng() % 3 == 0) {
        ASSERT_EQ(db_delete(t, r, "PRIMARY"), 0);
        model.erase(id);
      } else if (model.count(id)) {
        model[id] = long_row(id, uint32_t(round * 100 + i + 1));
        ASSERT_EQ(db_update(t, model[id], "PRIMARY"), 0);
      } else {
        model[id] = long_row(id, uint32_t(round * 100 + i + 1));
        ASSERT_EQ(db_insert(t, model[id]), 0);
      }
      ASSERT_EQ(db_retrieve(t, r, db_equal, "PRIMARY"), model.count(id) ? 0 : db_err_no_record);
      if (model.count(id)) {
        ASSERT_EQ(r, model[id]) << "round " << round << " id " << id;
      }
    }
    check_all("inside a changing transaction");
    if (round == 1) {
      ASSERT_EQ(db_abort_transaction(s.handle), 0);
      model = before;
    } else {
      ASSERT_EQ(db_end_transaction(s.handle), 0);
    }
    check_all("after the end of a changing transaction");
  }
  // A bigger cache and a fresh open: everything uncached at first.
  ASSERT_GE(s.reopen(), 0);
  t = db_open_table(s.handle, "PAGES", nullptr);
  ASSERT_GT(t, 0);
  check_all("after reopening");
  check_all("again, with the blocks the first walk cached");
}

}  // namespace
