// The zone grid: incremental painting against the definition, ties, the
// zone domain by rank, and the short information of an area.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "tables/area_quotas_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "world/zone_grid.h"
#include "world_test_util.h"

namespace {

using rented_map = std::map<std::pair<uint8_t, uint8_t>, uint32_t>;

int wrapped(int d) {
  d = ((d % 256) + 256) % 256;
  return d > 128 ? 256 - d : d;
}

// The grid as the invariant defines it, straight from the rented areas:
// every rented area offers its domain at 17 - distance to the cells within
// 16; the highest offer wins, equal offers of different domains tie (-1).
std::unique_ptr<zone_map> reference_grid(const rented_map& rented) {
  auto g = std::make_unique<zone_map>();
  std::memset(g.get(), 0, sizeof(zone_map));
  for (const auto& [at, domain] : rented) {
    for (int x = 0; x < 256; x++) {
      int dx = wrapped(x - at.first);
      if (dx > ZONE_REACH) continue;
      for (int y = 0; y < 256; y++) {
        int d = dx + wrapped(y - at.second);
        if (d > ZONE_REACH) continue;
        zone_cell& c = g->at(uint8_t(x), uint8_t(y));
        int level = ZONE_RENTED_LEVEL - d;
        if (level > c.level)
          c = {int32_t(domain), level};
        else if (level == c.level && c.value != int32_t(domain))
          c.value = -1;
      }
    }
  }
  return g;
}

std::unique_ptr<zone_map> empty_grid() {
  auto g = std::make_unique<zone_map>();
  std::memset(g.get(), 0, sizeof(zone_map));
  return g;
}

size_t differences(const zone_map& a, const zone_map& b, int& first_x, int& first_y) {
  size_t n = 0;
  for (int i = 65535; i >= 0; i--)
    if (a.cells[i].value != b.cells[i].value || a.cells[i].level != b.cells[i].level) {
      n++;
      first_x = i % 256;
      first_y = i / 256;
    }
  return n;
}

void expect_same(const zone_map& got, const rented_map& rented, const char* when) {
  auto want = reference_grid(rented);
  int x = 0, y = 0;
  size_t n = differences(got, *want, x, y);
  ASSERT_EQ(n, 0u) << when << ": first at " << x << "," << y << " got ("
                   << got.at(uint8_t(x), uint8_t(y)).value << ", "
                   << got.at(uint8_t(x), uint8_t(y)).level << ") want ("
                   << want->at(uint8_t(x), uint8_t(y)).value << ", "
                   << want->at(uint8_t(x), uint8_t(y)).level << ")";
}

// Random rents, re-rents to other domains and frees, clustered so that
// reaches overlap and tie, some across the wrap at 255 -> 0.
TEST(ZoneGrid, IncrementalUpdatesEqualTheDefinition) {
  std::mt19937 random(20261227);
  for (int round = 0; round < 4; round++) {
    auto grid = empty_grid();
    rented_map rented;
    int cx = round == 0 ? 250 : int(random() % 256), cy = round == 1 ? 3 : int(random() % 256);
    for (int step = 0; step < 160; step++) {
      uint8_t x = uint8_t(cx + int(random() % 41) - 20), y = uint8_t(cy + int(random() % 41) - 20);
      auto key = std::make_pair(x, y);
      bool is_rented = rented.count(key) != 0;
      uint32_t domain = 1 + random() % (round == 3 ? 2 : 5);
      if (is_rented && random() % 3 == 0) {
        set_area_zone_domain(*grid, x, y, 0);
        rented.erase(key);
      } else {
        set_area_zone_domain(*grid, x, y, domain);
        rented[key] = domain;
      }
      expect_same(*grid, rented, "after a step");
      if (HasFatalFailure()) return;
    }
    // Freeing everything leaves the grid empty.
    while (!rented.empty()) {
      auto it = rented.begin();
      set_area_zone_domain(*grid, it->first.first, it->first.second, 0);
      rented.erase(it);
    }
    expect_same(*grid, rented, "all freed");
    if (HasFatalFailure()) return;
  }
}

TEST(ZoneGrid, OneIsolatedAreaChangesTheWholeDiamond) {
  std::memset(&zone_grid(), 0, sizeof(zone_map));
  uint8_t keys[ZONE_DIAMOND_CELLS][2];
  EXPECT_EQ(update_zone_grid_for_area(keys, 7, 100, 100), 545u);
  EXPECT_EQ(zone_grid().at(100, 100).level, 17);
  EXPECT_EQ(zone_grid().at(116, 100).value, 7);
  EXPECT_EQ(zone_grid().at(116, 100).level, 1);
  EXPECT_EQ(zone_grid().at(117, 100).value, 0);
  EXPECT_EQ(zone_grid().at(108, 108).level, 1);
  EXPECT_EQ(zone_grid().at(108, 109).level, 0);
  // The second area next to the first changes the value only of the cells
  // that come into reach on its side: the 33 cells at distance 16 from it
  // with x >= 101; the cells that only came nearer keep value 7.
  size_t n = update_zone_grid_for_area(keys, 7, 101, 100);
  EXPECT_EQ(n, 33u) << "the half ring of cells newly in reach";
  for (size_t i = 0; i < n; i++)
    EXPECT_EQ(std::abs(int(keys[i][0]) - 101) + std::abs(int(keys[i][1]) - 100), 16)
        << int(keys[i][0]) << "," << int(keys[i][1]);
  // Freeing both returns the area to zero.
  update_zone_grid_for_area(keys, 0, 100, 100);
  EXPECT_EQ(update_zone_grid_for_area(keys, 0, 101, 100), 545u);
  for (const zone_cell& c : zone_grid().cells) ASSERT_EQ(c.level, 0);
}

TEST(ZoneGrid, TwoDomainsTenColumnsApartTieHalfway) {
  auto g = empty_grid();
  set_area_zone_domain(*g, 50, 50, 1);
  set_area_zone_domain(*g, 60, 50, 2);
  EXPECT_EQ(g->at(55, 50).value, -1);
  EXPECT_EQ(g->at(55, 50).level, 12);
  EXPECT_EQ(g->at(54, 50).value, 1);
  EXPECT_EQ(g->at(56, 50).value, 2);
  EXPECT_EQ(g->at(55, 60).value, -1) << "the whole middle column ties";
  // Without a session the first candidate in the order left, right, below, above.
  EXPECT_EQ(resolve_zone_domain(*g, 55, 50, nullptr), 1u);
  // Off the axis the left and right neighbours are the nearer ones too.
  EXPECT_EQ(resolve_zone_domain(*g, 55, 53, nullptr), 1u);
  // A reassignment of one of them to the other's domain ends the tie.
  set_area_zone_domain(*g, 60, 50, 1);
  EXPECT_EQ(g->at(55, 50).value, 1);
  rented_map rented = {{{50, 50}, 1}, {{60, 50}, 1}};
  expect_same(*g, rented, "after the reassignment");
}

struct zone_world : scratch_server_world {
  zone_world() : scratch_server_world("kerova-zone") { std::memset(&zone_grid(), 0, sizeof(zone_map)); }
  void area(uint8_t x, uint8_t y, uint32_t domain, uint8_t land = 1) {
    uint8_t row[area_quotas_table::row_size] = {};
    area_quotas_table::set_x(row, x);
    area_quotas_table::set_y(row, y);
    area_quotas_table::set_domain_id(row, domain);
    area_quotas_table::set_state(row, land);
    ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], row), 0);
  }
  void member(uint32_t domain, const uint8_t sig[16], int8_t rank) {
    uint8_t row[members2_table::row_size] = {};
    members2_table::set_domain_id(row, domain);
    std::memcpy(row + members2_table::signature, sig, 16);
    members2_table::set_rank(row, rank);
    ASSERT_EQ(db_insert(server_tables[server_row::MEMBERS2], row), 0);
  }
};

TEST(ZoneGrid, ResolveByRankAndTheShortInfo) {
  zone_world w;
  w.area(50, 50, 1);
  w.area(60, 50, 2);
  w.area(55, 52, 0);  // free land between them
  load_zone_grid();
  EXPECT_EQ(zone_grid().at(55, 50).value, -1);
  uint8_t sig[16] = {9, 9, 9};
  // Ranks decide: the higher one in domain 2, even a visitor's 0 over a ban.
  struct {
    int8_t rank1, rank2;
    uint32_t want;
  } cases[] = {{0, 0, 1}, {0, 1, 2}, {-1, 0, 2}, {6, 5, 1}, {3, 3, 1}};
  int round = 0;
  for (const auto& c : cases) {
    uint8_t s[16] = {};
    std::memcpy(s, sig, 16);
    s[15] = uint8_t(round++);
    if (c.rank1) w.member(1, s, c.rank1);
    if (c.rank2) w.member(2, s, c.rank2);
    EXPECT_EQ(resolve_zone_domain(zone_grid(), 55, 50, s), c.want)
        << int(c.rank1) << " " << int(c.rank2);
  }
  uint8_t info[AREA_SHORT_INFO_SIZE];
  // Rented: its domain twice and its land flag.
  get_area_short_info(50, 50, nullptr, info);
  EXPECT_EQ(load_u32(info), 1u);
  EXPECT_EQ(load_u32(info + 4), 1u);
  EXPECT_EQ(info[8], 1);
  // Free land: no renter, the nearest domain.
  get_area_short_info(55, 52, nullptr, info);
  EXPECT_EQ(load_u32(info), 0u);
  EXPECT_EQ(load_u32(info + 4), 1u) << "tie at 55: the left candidate";
  EXPECT_EQ(info[8], 1);
  // Sea without a row: land flag 0 and the nearest domain.
  get_area_short_info(62, 40, nullptr, info);
  EXPECT_EQ(load_u32(info), 0u);
  EXPECT_EQ(load_u32(info + 4), 2u);
  EXPECT_EQ(info[8], 0);
  // Out of everyone's reach.
  get_area_short_info(200, 200, nullptr, info);
  EXPECT_EQ(load_u32(info + 4), 0u);
}

TEST(ZoneGrid, LoadPaintsEveryRentedAreaOfTheTable) {
  zone_world w;
  rented_map rented;
  std::mt19937 random(7);
  for (int i = 0; i < 60; i++) {
    uint8_t x = uint8_t(random() % 64), y = uint8_t(random() % 64);
    if (rented.count({x, y})) continue;
    uint32_t d = 1 + random() % 4;
    w.area(x, y, d);
    rented[{x, y}] = d;
  }
  w.area(200, 3, 0);  // free land paints nothing
  load_zone_grid();
  expect_same(zone_grid(), rented, "after the load");
}

}  // namespace
