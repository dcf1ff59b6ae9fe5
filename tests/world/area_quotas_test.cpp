// Area quotas: limits with their tolerance, sea rows made and removed, the
// negative repair, and rented areas that keep their rows.
#include <gtest/gtest.h>

#include <cstring>

#include "core/little_endian.h"
#include "core/time.h"
#include "db/db.h"
#include "platform/clock.h"
#include "tables/area_quotas_table.h"
#include "world/area_quotas.h"
#include "object_test_util.h"
#include "world_test_util.h"

namespace {

struct quota_world : scratch_server_world {
  quota_world() : scratch_server_world("kerova-quotas", "quotas.tra") {}
};

bool read_row(area_key a, std::vector<uint8_t>& row) {
  row.assign(area_quotas_table::row_size, 0);
  row[0] = a.x;
  row[1] = a.y;
  return db_retrieve(server_tables[server_row::AREA_QUOTAS], row, db_equal, "area") >= 0;
}

void store_area(area_key a, uint32_t domain, uint8_t land, uint32_t limit, uint32_t used) {
  std::vector<uint8_t> row(area_quotas_table::row_size, 0);
  row[0] = a.x;
  row[1] = a.y;
  store_u32(row.data() + 2, domain);
  row[10] = land;
  store_u32(row.data() + 21, limit);
  store_u32(row.data() + 6, used);
  for (uint32_t i = 25; i < 456; ++i) row[i] = uint8_t(i);  // unused bytes survive
  insert_row(server_row::AREA_QUOTAS, row);
}

TEST(AreaQuotas, LimitAcceptedOneMoreRefused) {
  quota_world w;
  struct {
    uint8_t land;
    uint32_t stored_limit;
    uint32_t accepted;  // the used quota that is still accepted
  } cases[] = {{1, 2000, 3000}, {1, 8000, 9000}, {0, 2000, 9000}, {0, 0, 9000}, {1, 0, 1000}};
  uint8_t x = 0;
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << "land " << int(c.land) << " limit " << c.stored_limit);
    area_key a{x++, 1};
    store_area(a, 5, c.land, c.stored_limit, 0);
    EXPECT_EQ(allocate_quota_in_area(a, int32_t(c.accepted - 1)), 0);
    EXPECT_EQ(allocate_quota_in_area(a, 2), -1);  // would pass by one
    EXPECT_EQ(allocate_quota_in_area(a, 1), 0);
    EXPECT_EQ(allocate_quota_in_area(a, 1), -1);
    EXPECT_EQ(allocate_quota_in_area(a, 0), 0);
    std::vector<uint8_t> row;
    ASSERT_TRUE(read_row(a, row));
    EXPECT_EQ(load_u32(row.data() + 6), c.accepted);
    // The sea always counts with 8000, and its row says so once written.
    EXPECT_EQ(load_u32(row.data() + 21), c.land ? c.stored_limit : 8000u);
    for (uint32_t i = 25; i < 456; ++i) ASSERT_EQ(row[i], uint8_t(i));
  }
}

TEST(AreaQuotas, SeaRowsComeAndGoWithTheirObjects) {
  quota_world w;
  area_key sea{200, 100};
  std::vector<uint8_t> page0 = make_page0(sea, 0, 1);
  set_object_weight(page0.data(), 37);
  std::vector<uint8_t> row;
  EXPECT_FALSE(read_row(sea, row));
  EXPECT_EQ(account_object_quota(page0.data(), true), 0);
  ASSERT_TRUE(read_row(sea, row));
  EXPECT_EQ(load_u32(row.data() + 2), 0u);
  EXPECT_EQ(load_u32(row.data() + 6), 37u);
  EXPECT_EQ(row[10], 0);
  EXPECT_EQ(load_u32(row.data() + 21), 8000u);
  EXPECT_EQ(account_object_quota(page0.data(), false), 0);
  EXPECT_FALSE(read_row(sea, row));
  // Removing from an area with no row makes none.
  EXPECT_EQ(account_object_quota(page0.data(), false), 0);
  EXPECT_FALSE(read_row(sea, row));
  // A sea area too full for one more object makes no row either.
  EXPECT_EQ(allocate_quota_in_area(sea, 9001), -1);
  EXPECT_FALSE(read_row(sea, row));
}

TEST(AreaQuotas, NegativeSumsRepairToZeroWithOneWarning) {
  quota_world w;
  area_key a{3, 3};
  store_area(a, 0, 1, 2000, 5);
  EXPECT_EQ(allocate_quota_in_area(a, -9), 0);
  std::vector<uint8_t> row;
  ASSERT_TRUE(read_row(a, row));  // land keeps its row
  EXPECT_EQ(load_u32(row.data() + 6), 0u);
  std::string t = w.trace();
  EXPECT_NE(t.find("warning: area 3,3 has negative quota\r\n"), std::string::npos);
  EXPECT_EQ(t.find("negative quota"), t.rfind("negative quota"));
}

TEST(AreaQuotas, RentedAreasKeepTheirRowsAtZero) {
  quota_world w;
  area_key a{4, 4};
  store_area(a, 77, 0, 0, 0);
  EXPECT_EQ(allocate_quota_in_area(a, 10), 0);
  EXPECT_EQ(allocate_quota_in_area(a, -10), 0);
  std::vector<uint8_t> row;
  ASSERT_TRUE(read_row(a, row));
  EXPECT_EQ(load_u32(row.data() + 6), 0u);
  EXPECT_EQ(load_u32(row.data() + 2), 77u);
}

TEST(AreaQuotas, DaysSince2014) {
  use_manual_clock(first_date_stamp + int64_t(date_to_day_number(3, 1, 2014)) * 864000000000LL,
                   0, 0);
  EXPECT_EQ(days_since_2014(), 2);
  manual_clock_set_stamp(first_date_stamp +
                         int64_t(date_to_day_number(1, 1, 2015)) * 864000000000LL + 1);
  EXPECT_EQ(days_since_2014(), 365);
  set_clock_source(nullptr);
}

}  // namespace
