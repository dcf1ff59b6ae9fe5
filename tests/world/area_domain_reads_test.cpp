// Area and domain reads of the arrival rules, the listed-domain list and the
// appearance records, over a real server database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <string>

#include "core/little_endian.h"
#include "db/db.h"
#include "platform/files.h"
#include "tables/area_quotas_table.h"
#include "tables/domain5_table.h"
#include "tables/ext2_dom_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "world/appearance.h"
#include "world/area_reads.h"
#include "world/domain_reads.h"

namespace {

class world_reads_test : public ::testing::Test {
 protected:
  std::string name = "world_reads_" + std::to_string(getpid()) + ".db";
  void SetUp() override {
    file_delete(name);
    ASSERT_EQ(open_server_database(name.c_str()), 0);
  }
  void TearDown() override {
    (void)close_server_database();
    file_delete(name);
  }
  void add_area(uint8_t x, uint8_t y, uint32_t domain, uint8_t state) {
    uint8_t row[area_quotas_table::row_size] = {};
    row[0] = x;
    row[1] = y;
    store_u32(row + 2, domain);
    row[10] = state;
    ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], row), 0);
  }
  void add_domain(uint32_t id, bool listed, bool landing, uint8_t blocked, float score,
                  uint32_t clock, uint8_t adult) {
    uint8_t row[domain5_table::row_size] = {};
    store_u32(row, id);
    row[domain5_table::listed] = listed;
    row[domain5_table::has_landing] = landing;
    row[domain5_table::blocked] = blocked;
    row[domain5_table::adult] = adult;
    store_u32(row + domain5_table::score, std::bit_cast<uint32_t>(score));
    store_u32(row + domain5_table::score_clock, clock);
    ASSERT_EQ(db_insert(server_tables[server_row::DOMAIN5], row), 0);
  }
};

TEST_F(world_reads_test, area_owner_and_state) {
  add_area(3, 4, 17, 1);
  add_area(5, 4, 18, 0);
  bool exists = false;
  EXPECT_EQ(area_owner_domain(3, 4, exists), 17u);
  EXPECT_TRUE(exists);
  EXPECT_EQ(area_owner_domain(5, 4, exists), 0u);  // state 0: not the domain's yet
  EXPECT_TRUE(exists);
  EXPECT_EQ(area_owner_domain(9, 9, exists), 0u);
  EXPECT_FALSE(exists);
  EXPECT_TRUE(area_names_domain(5, 4, 18));
  EXPECT_FALSE(area_names_domain(5, 4, 17));
  EXPECT_FALSE(area_names_domain(9, 9, 0));
}

TEST_F(world_reads_test, first_area_in_list_order) {
  add_area(9, 1, 20, 1);
  add_area(2, 7, 20, 1);
  add_area(2, 3, 21, 1);
  add_area(1, 1, 19, 1);
  uint8_t x = 0, y = 0;
  ASSERT_TRUE(first_area_of_domain(20, x, y));
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 7);
  ASSERT_TRUE(first_area_of_domain(21, x, y));
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 3);
  EXPECT_FALSE(first_area_of_domain(22, x, y));
  EXPECT_FALSE(first_area_of_domain(0, x, y));
}

TEST_F(world_reads_test, member_rows) {
  uint8_t row[members2_table::row_size] = {};
  uint8_t sig[16];
  for (int i = 0; i < 16; i++) sig[i] = uint8_t(i + 1);
  store_u32(row, 30);
  std::memcpy(row + 4, sig, 16);
  row[members2_table::rank] = uint8_t(-1);
  ASSERT_EQ(db_insert(server_tables[server_row::MEMBERS2], row), 0);
  uint8_t out[members2_table::row_size];
  ASSERT_TRUE(read_member_row(30, sig, out));
  EXPECT_EQ(int8_t(out[members2_table::rank]), -1);
  EXPECT_FALSE(read_member_row(31, sig, out));
  sig[0] ^= 1;
  EXPECT_FALSE(read_member_row(30, sig, out));
}

TEST_F(world_reads_test, listed_domains_by_score_and_rules) {
  const uint8_t own[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  add_domain(1, true, true, 0, 4.0f, 288, 0);   // decays by one day: 2.0
  add_domain(2, true, true, 0, 3.0f, 576, 1);   // adult, 3.0
  add_domain(3, true, false, 0, 9.0f, 576, 0);  // no landing point: not listed
  add_domain(4, true, true, 1, 9.0f, 576, 0);   // blocked: not listed
  add_domain(5, false, true, 0, 9.0f, 576, 0);  // not listed
  add_domain(6, true, true, 0, 2.5f, 576, 0);
  uint8_t ext[ext2_dom_table::row_size] = {};
  std::memset(ext, 9, 8);
  store_u32(ext + 8, 77);
  store_u32(ext + ext2_dom_table::traffic, std::bit_cast<uint32_t>(100.0f));
  ASSERT_EQ(db_insert(server_tables[server_row::EXT2_DOM], ext), 0);

  load_listed_domains(own, true);
  auto list = listed_domains();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].domain, 77u);
  EXPECT_EQ(list[1].domain, 2u);
  EXPECT_EQ(list[2].domain, 6u);
  EXPECT_EQ(list[3].domain, 1u);
  EXPECT_FLOAT_EQ(list[3].score, 2.0f);

  uint32_t d = 0;
  ASSERT_TRUE(find_listed_domain(own, true, d));
  EXPECT_EQ(d, 2u);
  ASSERT_TRUE(find_listed_domain(own, false, d));
  EXPECT_EQ(d, 6u);
  const uint8_t other[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_TRUE(find_listed_domain(other, false, d));
  EXPECT_EQ(d, 77u);
  const uint8_t none[8] = {};
  EXPECT_FALSE(find_listed_domain(none, true, d));

  load_listed_domains(own, false);
  EXPECT_EQ(listed_domains().size(), 3u);
}

TEST(appearance_records, reset_clears_and_keeps_kind) {
  avatar_appearance_records[7].bytes[0] = 5;
  avatar_appearance_records[7].bytes[AVATAR_APPEARANCE_RECORD_SIZE - 1] = 5;
  reset_avatar_appearance(7, 3);
  EXPECT_EQ(avatar_appearance_kind(7), 3);
  EXPECT_EQ(avatar_appearance_records[7].bytes[0], 0);
  EXPECT_EQ(avatar_appearance_records[7].bytes[AVATAR_APPEARANCE_RECORD_SIZE - 1], 0);
  EXPECT_EQ(avatar_appearance_kind(8), 0);
  EXPECT_DEATH(reset_avatar_appearance(1024, 1), "");
}

}  // namespace
