// The container store over a real server database: the page layout read
// back row by row, duplicate stores, levels of detail, rewrites of saved
// state, and the reference counts that queue a container for deletion.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "platform/clock.h"
#include "tables/async_delete3_table.h"
#include "tables/container2_table.h"
#include "world/stored_containers.h"
#include "world_test_util.h"

namespace {

namespace c2 = container2_table;

struct Containers : ::testing::Test {
  scratch_server_world w{"kerova-containers"};
  void SetUp() override { ASSERT_GE(db_begin_transaction(server_database), 0); }
  void TearDown() override { ASSERT_GE(db_end_transaction(server_database), 0); }

  std::vector<uint8_t> page(uint8_t typ, const uint8_t* sign, uint8_t lod, uint16_t nr) {
    std::vector<uint8_t> row(c2::row_size, 0);
    row[0] = typ;
    std::memcpy(row.data() + 1, sign, 16);
    row[17] = lod;
    store_u16(row.data() + 18, nr);
    if (db_retrieve(server_tables[server_row::CONTAINER2], row, db_equal, "PRIMARY") != 0)
      return {};
    return row;
  }
  // dts of the deletion row, or -1.
  int64_t queued(uint8_t typ, const uint8_t* sign) {
    uint8_t row[async_delete3_table::row_size] = {};
    row[0] = typ;
    std::memcpy(row + 1, sign, 16);
    if (db_retrieve(server_tables[server_row::ASYNC_DELETE3], row, db_equal, "PRIMARY") != 0)
      return -1;
    return async_delete3_table::dts_of(row);
  }
  static std::vector<uint8_t> content(size_t n, uint8_t seed) {
    std::vector<uint8_t> c(n);
    for (size_t i = 0; i < n; ++i) c[i] = uint8_t(seed + i * 7 + (i >> 8));
    return c;
  }
};

TEST_F(Containers, PagesHoldTheContentAtTheirOffsets) {
  const size_t sizes[] = {0, 1, 7964, 7965, 7964 + 7980, 7964 + 7980 + 1, 50000};
  uint8_t n = 1;
  for (size_t size : sizes) {
    uint8_t sign[16] = {n++, 0x33};
    std::vector<uint8_t> c = content(size, n);
    ASSERT_TRUE(store_container(5, sign, 0, c));
    size_t pages = size <= 7964 ? 1 : 1 + (size - 7964 + 7979) / 7980;
    std::vector<uint8_t> rebuilt;
    for (uint16_t p = 0; p < pages; ++p) {
      std::vector<uint8_t> row = page(5, sign, 0, p);
      ASSERT_FALSE(row.empty()) << size << " page " << p;
      size_t from = p == 0 ? 36 : 20;
      size_t take = std::min(c.size() - rebuilt.size(), c2::row_size - from);
      rebuilt.insert(rebuilt.end(), row.begin() + long(from), row.begin() + long(from + take));
      for (size_t i = from + take; i < c2::row_size; ++i) ASSERT_EQ(row[i], 0) << size;
      if (p == 0) {
        EXPECT_EQ(load_u32(row.data() + 20), 0u);
        EXPECT_EQ(load_u32(row.data() + 32), size);
      }
    }
    EXPECT_TRUE(page(5, sign, 0, uint16_t(pages)).empty()) << size;
    EXPECT_EQ(rebuilt, c);
    EXPECT_EQ(retrieve_container(5, sign, 0), c);
    EXPECT_TRUE(test_container_exists(5, sign));
    EXPECT_FALSE(test_container_exists(6, sign));
    EXPECT_EQ(queued(5, sign), c2::last_use_of(page(5, sign, 0, 0).data()));
  }
}

TEST_F(Containers, ASecondStoreOnlyNotesTheUse) {
  uint8_t sign[16] = {9};
  std::vector<uint8_t> c = content(9000, 3);
  ASSERT_TRUE(store_container(2, sign, 0, c));
  int64_t first = c2::last_use_of(page(2, sign, 0, 0).data());
  use_manual_clock(clock_read_stamp() + 10000000, 0, 0);
  EXPECT_FALSE(store_container(2, sign, 0, content(100, 1)));
  std::vector<uint8_t> p0 = page(2, sign, 0, 0);
  EXPECT_GT(c2::last_use_of(p0.data()), first);
  EXPECT_EQ(retrieve_container(2, sign, 0), c);
}

TEST_F(Containers, HigherLevelsOfDetailCarryNoStampAndNoDeletionRow) {
  uint8_t sign[16] = {7, 7};
  ASSERT_TRUE(store_container(1, sign, 3, content(10, 1)));
  EXPECT_EQ(c2::last_use_of(page(1, sign, 3, 0).data()), 0);
  EXPECT_EQ(queued(1, sign), -1);
  // A repeated level above 0 without level 0 stored returns false, nothing stops.
  EXPECT_FALSE(store_container(1, sign, 3, content(10, 1)));
  ASSERT_TRUE(store_container(1, sign, 0, content(10, 1)));
  EXPECT_GT(queued(1, sign), 0);
  EXPECT_TRUE(test_container_exists(1, sign));
}

TEST_F(Containers, UpdateRewritesKeepsTheCountAndDropsSurplusPages) {
  uint8_t sign[16] = {1, 2, 3};
  update_container(6, sign, content(20000, 5));
  EXPECT_FALSE(page(6, sign, 0, 2).empty());
  update_server_container_references(6, sign, true);
  update_server_container_references(6, sign, true);
  update_container(6, sign, content(100, 8));
  EXPECT_TRUE(page(6, sign, 0, 1).empty());
  EXPECT_TRUE(page(6, sign, 0, 2).empty());
  EXPECT_EQ(retrieve_container(6, sign, 0), content(100, 8));
  EXPECT_EQ(container_reference_count(6, sign), 2);
  EXPECT_EQ(queued(6, sign), -1);  // a rewrite queues nothing
  update_container(6, sign, content(16000, 2));
  EXPECT_EQ(retrieve_container(6, sign, 0), content(16000, 2));
}

TEST_F(Containers, TheLastReferenceQueuesTheContainerAgain) {
  uint8_t sign[16] = {4};
  ASSERT_TRUE(store_container(0, sign, 0, content(50, 1)));
  update_server_container_references(0, sign, true);
  update_server_container_references(0, sign, true);
  EXPECT_EQ(container_reference_count(0, sign), 2);
  uint8_t row[async_delete3_table::row_size] = {};
  row[0] = 0;
  std::memcpy(row + 1, sign, 16);
  ASSERT_EQ(db_delete(server_tables[server_row::ASYNC_DELETE3], row, "PRIMARY"), 0);
  update_server_container_references(0, sign, false);
  EXPECT_EQ(queued(0, sign), -1);
  use_manual_clock(clock_read_stamp() + 50000000, 0, 0);
  update_server_container_references(0, sign, false);
  EXPECT_EQ(container_reference_count(0, sign), 0);
  EXPECT_EQ(queued(0, sign), c2::last_use_of(page(0, sign, 0, 0).data()));
  // The zero signature names nothing.
  uint8_t none[16] = {};
  update_server_container_references(0, none, true);
  update_server_container_references(0, none, false);
  EXPECT_TRUE(signature_is_zero(none));
  EXPECT_FALSE(signature_is_zero(sign));
}

}  // namespace
