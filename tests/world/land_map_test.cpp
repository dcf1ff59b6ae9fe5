// The land of a new world, the daily map with its statistics, the free land
// regions and the time offset of an area.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "tables/area_quotas_table.h"
#include "tables/schema_server.h"
#include "world/area_reads.h"
#include "world/land_map.h"
#include "world_test_util.h"

namespace {

// A fresh server database with the trace beside it.
struct land_world : scratch_server_world {
  land_world() : scratch_server_world("kerova-land", "land.tra") {}
};

struct land_rows {
  uint8_t land[256][256] = {};
  uint8_t neighbours[256][256] = {};
  uint32_t domain[256][256] = {};
  size_t count = 0;
};

land_rows read_rows() {
  land_rows out;
  std::vector<uint8_t> r(area_quotas_table::row_size, 0);
  int t = server_tables[server_row::AREA_QUOTAS];
  for (int rc = db_retrieve(t, r, db_first, "area"); rc >= 0;
       rc = db_retrieve(t, r, db_greater, "area")) {
    out.land[r[0]][r[1]] = r[area_quotas_table::state];
    out.neighbours[r[0]][r[1]] = r[area_quotas_table::land_neighbours];
    std::memcpy(&out.domain[r[0]][r[1]], r.data() + 2, 4);
    out.count++;
  }
  return out;
}

// The land areas among the eight around (x, y), the map wrapping at its edges.
int land_neighbours(const land_rows& rows, int x, int y) {
  int n = 0;
  for (int dx = -1; dx <= 1; dx++)
    for (int dy = -1; dy <= 1; dy++)
      if ((dx || dy) && rows.land[uint8_t(x + dx)][uint8_t(y + dy)]) n++;
  return n;
}

TEST(LandMap, NewWorldSquaresAndNeighbourCounts) {
  land_world w;
  display_map();
  land_rows rows = read_rows();
  // The two 32-square ones centred on (0, 0) and (128, 128), the first 4-square on (128, 0).
  for (int i = -16; i < 16; i++)
    for (int j = -16; j < 16; j++) {
      EXPECT_EQ(rows.land[uint8_t(i)][uint8_t(j)], 1) << i << "," << j;
      EXPECT_EQ(rows.land[uint8_t(128 + i)][uint8_t(128 + j)], 1);
    }
  for (int i = -2; i < 2; i++)
    for (int j = -2; j < 2; j++) EXPECT_EQ(rows.land[uint8_t(128 + i)][uint8_t(j)], 1);
  EXPECT_GE(rows.count, 2048u + 2 * 0u);
  EXPECT_LE(rows.count, 2048u * 4u);
  // Each land area's count is its number of land neighbours.
  for (int x = 0; x < 256; x++)
    for (int y = 0; y < 256; y++) {
      if (!rows.land[x][y]) continue;
      ASSERT_EQ(rows.neighbours[x][y], land_neighbours(rows, x, y)) << x << "," << y;
    }
  std::string t = w.trace();
  EXPECT_NE(
      t.find("info: begin display_map\r\ninfo: begin loading areas\r\ninfo: end loading areas\r\n"),
      std::string::npos);
  EXPECT_NE(t.find("nb_rented  = 0  (  0.0%)\r\n"), std::string::npos) << t.substr(0, 300);
  EXPECT_NE(t.find("nb_total   = " + std::to_string(rows.count) + "\r\n"), std::string::npos);
  EXPECT_NE(t.find("info: end display_map\r\n"), std::string::npos);
  // 256 map lines of 256 characters.
  size_t lines = 0;
  for (size_t at = t.find("\r\n"); at != std::string::npos; at = t.find("\r\n", at + 2)) {
    size_t start = t.rfind("\r\n", at - 1);
    start = start == std::string::npos ? 0 : start + 2;
    std::string line = t.substr(start, at - start);
    if (line.size() == 256 && line.find_first_not_of(".uR") == std::string::npos) lines++;
  }
  EXPECT_EQ(lines, 256u);
  EXPECT_EQ(rented_area_fraction.load(), 0.0f);

  // A second pass on an existing world makes nothing new.
  display_map();
  EXPECT_EQ(read_rows().count, rows.count);
}

TEST(LandMap, RentedLandAndTheDomainList) {
  land_world w;
  int t = server_tables[server_row::AREA_QUOTAS];
  std::vector<uint8_t> r(area_quotas_table::row_size, 0);
  for (int x = 0; x < 4; x++) {
    std::fill(r.begin(), r.end(), 0);
    r[0] = uint8_t(x);
    r[area_quotas_table::state] = 1;
    uint32_t domain = x < 3 ? 7 : 9;
    std::memcpy(r.data() + 2, &domain, 4);
    ASSERT_EQ(db_insert(t, r), 0);
  }
  std::vector<uint8_t> d(732, 0);
  uint32_t id = 7;
  std::memcpy(d.data(), &id, 4);
  const char16_t name[] = u"Alpha";
  for (int i = 0; i < 5; i++) d[8 + 2 * i] = uint8_t(name[i]);
  ASSERT_EQ(db_insert(server_tables[server_row::DOMAIN5], d), 0);
  r[0] = 10;
  r[1] = 0;
  uint32_t none = 0;
  std::memcpy(r.data() + 2, &none, 4);
  ASSERT_EQ(db_insert(t, r), 0);  // one free area
  display_map();                  // (0, 0) exists: no new land
  std::string text = w.trace();
  EXPECT_NE(text.find("nb_rented  = 4  ( 80.0%)\r\n"), std::string::npos)
      << text.substr(text.find("nb_"), 120);
  EXPECT_NE(text.find("nb_free    = 1  ( 20.0%)\r\n"), std::string::npos);
  EXPECT_NE(text.find("nb_total   = 5\r\n"), std::string::npos);
  size_t alpha = text.find("   3 : Alpha\r\n"), nameless = text.find("   1 : \r\n");
  EXPECT_NE(alpha, std::string::npos);
  EXPECT_NE(nameless, std::string::npos) << "a domain without its row prints no name";
  EXPECT_LT(alpha, nameless) << "largest first";
  EXPECT_FLOAT_EQ(rented_area_fraction.load(), 0.8f);
  // The free area at (10, 0): one region, sea on three sides, rented on none.
  std::vector<uint8_t> list = get_free_area_list();
  ASSERT_EQ(list.size(), 4u + 10u);
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list[4], 10);
  EXPECT_EQ(list[6], 1);
  EXPECT_EQ(list[8], 4);  // 4 sea borders
  EXPECT_EQ(list[10], 0);
  int16_t hours;
  std::memcpy(&hours, &list[12], 2);
  EXPECT_EQ(hours, compute_area_time_offset(10) / 3600);
}

std::vector<area_cell> sea_world() { return std::vector<area_cell>(65536, area_cell{0, 0, 0}); }
void set_cell(std::vector<area_cell>& c, int x, int y, uint8_t land, uint32_t domain = 0) {
  c[size_t(uint8_t(y)) * 256 + uint8_t(x)] = {land, domain, 0};
}

TEST(LandMap, FreeRegions) {
  // A U-shaped region around one sea cell touches it from three sides: counted once.
  std::vector<area_cell> c = sea_world();
  for (int x = 10; x <= 12; x++) set_cell(c, x, 10, 1);
  set_cell(c, 10, 11, 1);
  set_cell(c, 12, 11, 1);
  set_cell(c, 13, 10, 1, 5);  // rented neighbour
  std::vector<free_region_entry> list = list_free_regions(c);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].x, 10);
  EXPECT_EQ(list[0].y, 10);
  EXPECT_EQ(list[0].areas, 5);
  EXPECT_EQ(list[0].rented_borders, 1);
  // Sea around it: (10..12, 9), (9, 10), (9, 11), (13, 11), (10, 12), (12, 12)
  // and (11, 11) inside the U, which three of its areas touch.
  EXPECT_EQ(list[0].sea_borders, 9);

  // A region across x 255 -> 0 is one region.
  c = sea_world();
  set_cell(c, 255, 40, 1);
  set_cell(c, 0, 40, 1);
  list = list_free_regions(c);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].areas, 2);
  EXPECT_EQ(list[0].x, 0);

  // Only the first 250 regions in scan order are kept.
  c = sea_world();
  for (int i = 0; i < 300; i++) set_cell(c, (i % 100) * 2, (i / 100) * 2, 1);
  for (int x = 0; x < 20; x++) set_cell(c, x, 100, 1);  // a larger region later in the scan
  list = list_free_regions(c);
  ASSERT_EQ(list.size(), 250u);
  for (const free_region_entry& e : list) EXPECT_EQ(e.areas, 1);
}

TEST(LandMap, TimeOffsets) {
  EXPECT_EQ(compute_area_time_offset(0), 3375);
  EXPECT_EQ(compute_area_time_offset(128), -39825);
  EXPECT_EQ(compute_area_time_offset(1), 3712);  // 337.5 a column, truncated
  for (int x = 0; x < 256; x++) {
    int32_t t = compute_area_time_offset(uint8_t(x));
    EXPECT_GE(t, -43200);
    EXPECT_LT(t, 43200);
  }
}

}  // namespace

namespace {

TEST(LandMap, AreasOneByOneKeepTheirNeighbourCounts) {
  land_world w;
  ASSERT_EQ(db_begin_transaction(server_database), 0);
  create_land_area(5, 5);
  create_land_area(6, 6);
  create_land_area(4, 5);
  create_land_area(5, 5);  // has a row: nothing
  // Land made with the world next to land made before keeps the counts.
  create_land_square(4, 7, 7);
  ASSERT_EQ(db_end_transaction(server_database), 0);
  land_rows rows = read_rows();
  EXPECT_EQ(rows.land[4][5] + rows.land[5][5] + rows.land[6][6], 3);
  EXPECT_EQ(rows.land[5][8], 1) << "the square covers 5..8";
  EXPECT_EQ(rows.land[9][9], 0);
  for (int x = 0; x < 16; x++)
    for (int y = 0; y < 16; y++) {
      if (!rows.land[x][y]) continue;
      EXPECT_EQ(rows.neighbours[x][y], land_neighbours(rows, x, y)) << x << "," << y;
    }
}

TEST(LandMap, NewWorldBesideOldLand) {
  land_world w;
  // Land rows made before, one of them next to the (0, 0) square, and a sea row in it.
  ASSERT_EQ(db_begin_transaction(server_database), 0);
  create_land_area(16, 0);
  create_land_area(17, 0);
  ASSERT_EQ(db_end_transaction(server_database), 0);
  std::vector<uint8_t> r(area_quotas_table::row_size, 0);
  r[0] = 3;
  r[1] = 3;
  ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], r), 0);
  display_map();
  land_rows rows = read_rows();
  EXPECT_EQ(rows.land[3][3], 0) << "a sea row stays sea";
  for (int x = 0; x < 256; x++)
    for (int y = 0; y < 256; y++) {
      if (!rows.land[x][y]) continue;
      ASSERT_EQ(rows.neighbours[x][y], land_neighbours(rows, x, y)) << x << "," << y;
    }
}

}  // namespace

namespace {

// The published regions are ordered by size, and each one's trace line gives
// its local hour from its time offset.
TEST(LandMap, RegionsBySizeWithTheirLocalHours) {
  land_world w;
  ASSERT_EQ(db_begin_transaction(server_database), 0);
  create_land_area(0, 0);      // (0, 0) has a row: no new world
  create_land_area(128, 10);   // one area, first in scan order after (0, 0)
  for (int x = 40; x < 43; x++) create_land_area(uint8_t(x), 20);  // three areas
  ASSERT_EQ(db_end_transaction(server_database), 0);
  date_time_record before{}, after{};
  get_local_date_time(before);
  display_map();
  get_local_date_time(after);
  std::vector<uint8_t> list = get_free_area_list();
  ASSERT_EQ(load_u32(list.data()), 3u);
  EXPECT_EQ(list[4], 40);  // largest first
  EXPECT_EQ(load_u16(&list[6]), 3u);
  EXPECT_EQ(load_i16(&list[12]), compute_area_time_offset(40) / 3600);
  // (0, 0) and (128, 10) follow, one area each, in no fixed order.
  const uint8_t* far = list[14] == 128 ? &list[14] : &list[24];
  ASSERT_EQ(far[0], 128);
  EXPECT_EQ(load_i16(far + 8), -11) << "x 128: -39825 s, -11 whole hours";
  std::string t = w.trace();
  bool found = false;
  for (const date_time_record& at : {before, after}) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "area 128, 10 : localtime %02d:00 :   1 areas with   4 sea borders and   0 "
                  "borders with neighours\r\n",
                  (int(at.hour) + 48 - 11) % 24);
    found = found || t.find(line) != std::string::npos;
  }
  EXPECT_TRUE(found) << t.substr(t.find("area "), 300);
}

}  // namespace
