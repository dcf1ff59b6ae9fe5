// The land of a new world, the daily map and the free land regions.
#include "world/land_map.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/little_endian.h"
#include "core/os_services.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "tables/area_quotas_table.h"
#include "tables/domain5_table.h"
#include "tables/schema_server.h"
#include "world/area_reads.h"
#include "world/domain_reads.h"

std::atomic<uint32_t> map_rented_areas{0};
std::atomic<uint32_t> map_free_areas{0};
std::atomic<float> rented_area_fraction{0.0f};

namespace {

std::mutex published_list_lock;
std::vector<uint8_t> published_list = {0, 0, 0, 0};

int area_table() { return server_tables[server_row::AREA_QUOTAS]; }

bool read_area(uint8_t x, uint8_t y, uint8_t row[area_quotas_table::row_size]) {
  std::memset(row, 0, area_quotas_table::row_size);
  area_quotas_table::set_x(row, x);
  area_quotas_table::set_y(row, y);
  return db_expect(db_retrieve(area_table(), std::span<uint8_t>(row, area_quotas_table::row_size),
                               db_equal, "area"),
                   "land map : db_retrieve(AREA_QUOTAS)", db_err_no_record) >= 0;
}

size_t cell_index(uint8_t x, uint8_t y) { return size_t(y) * 256 + x; }

bool free_land(const area_cell& c) { return c.land == 1 && c.domain == 0; }

// The flood fill of one region over the 4-neighbourhood, with a stack of
// its own: free land joins the region, the first touch of any other cell
// counts it as a border once.
void measure_free_region(std::vector<area_cell>& cells, uint8_t x0, uint8_t y0, uint32_t r,
                         free_region_entry& e) {
  uint32_t areas = 0, sea = 0, rented = 0;
  std::vector<std::pair<uint8_t, uint8_t>> todo = {{x0, y0}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    area_cell& c = cells[cell_index(x, y)];
    if (free_land(c) && c.mark == 0) {
      c.mark = r;
      areas++;
      // Pushed in reverse, so they are taken in the order y - 1, y + 1, x - 1, x + 1.
      todo.push_back({uint8_t(x + 1), y});
      todo.push_back({uint8_t(x - 1), y});
      todo.push_back({x, uint8_t(y + 1)});
      todo.push_back({x, uint8_t(y - 1)});
    } else if (areas > 0 && c.mark != r) {
      c.mark = r;
      if (c.land == 0)
        sea++;
      else
        rented++;
    }
  }
  e.areas = uint16_t(areas);
  e.sea_borders = uint16_t(sea);
  e.rented_borders = uint16_t(rented);
}

void publish(const std::vector<free_region_entry>& list) {
  std::vector<uint8_t> bytes(4 + FREE_REGION_ENTRY_SIZE * list.size(), 0);
  uint32_t n = uint32_t(list.size());
  store_u32(bytes.data(), n);
  for (size_t i = 0; i < list.size(); i++) {
    uint8_t* p = bytes.data() + 4 + FREE_REGION_ENTRY_SIZE * i;
    const free_region_entry& e = list[i];
    p[0] = e.x;
    p[1] = e.y;
    store_u16(p + 2, e.areas);
    store_u16(p + 4, e.sea_borders);
    store_u16(p + 6, e.rented_borders);
    store_i16(p + 8, e.time_offset_hours);
  }
  std::lock_guard<std::mutex> g(published_list_lock);
  published_list.swap(bytes);
}

}  // namespace

uint8_t count_land_neighbours(uint8_t x, uint8_t y) {
  uint8_t count = 0;
  for (int dx = -1; dx <= 1; dx++) {
    for (int dy = -1; dy <= 1; dy++) {
      if (dx == 0 && dy == 0) continue;
      uint8_t row[area_quotas_table::row_size];
      if (!read_area(uint8_t(x + dx), uint8_t(y + dy), row) || row[area_quotas_table::state] != 1)
        continue;
      count++;
      row[area_quotas_table::land_neighbours]++;
      db_expect(
          db_update(area_table(), std::span<uint8_t>(row, area_quotas_table::row_size), "area"),
          "count_land_neighbours() : db_update()", db_err_no_record);
    }
  }
  return count;
}

void create_land_area(uint8_t x, uint8_t y) {
  uint8_t row[area_quotas_table::row_size];
  if (read_area(x, y, row)) return;
  uint8_t count = count_land_neighbours(x, y);
  std::memset(row, 0, sizeof row);
  area_quotas_table::set_x(row, x);
  area_quotas_table::set_y(row, y);
  row[area_quotas_table::state] = 1;
  row[area_quotas_table::rentable] = 1;
  row[area_quotas_table::land_neighbours] = count;
  db_expect(db_insert(area_table(), std::span<const uint8_t>(row, sizeof row)),
            "create_land_area() : db_insert()", db_err_no_record);
}

void create_land_square(int s, uint8_t a, uint8_t b) {
  for (int i = 0; i < s; i++)
    for (int j = 0; j < s; j++) create_land_area(uint8_t(a + j - s / 2), uint8_t(b + i - s / 2));
}

// The squares are laid out in memory first and written once: each new area
// gets the count of its land neighbours in the end, and each land area that
// was there before gains its new neighbours, as creating the areas one by
// one would leave them.
void create_initial_land() {
  enum : uint8_t { NONE, OLD_LAND, OLD_SEA, NEW_LAND };
  std::vector<uint8_t> grid(65536, NONE);
  uint8_t row[area_quotas_table::row_size] = {};
  std::span<uint8_t> rec(row, sizeof row);
  auto step = [&](uint16_t mode) {
    return db_expect(db_retrieve(area_table(), rec, mode, "area"),
                     "create_initial_land() : db_retrieve()", db_err_no_record);
  };
  for (int r = step(db_first); r >= 0; r = step(db_greater))
    grid[cell_index(area_quotas_table::x_of(row), area_quotas_table::y_of(row))] =
        area_quotas_table::state_of(row) == 1 ? OLD_LAND : OLD_SEA;
  for (int s : {32, 16, 8, 4}) {
    int n = 2048 / (s * s);
    for (int i = 0; i < n; i++) {
      uint8_t a, b;
      if (s == 32) {
        a = b = uint8_t(128 * i);
      } else if (s == 4 && i == 0) {
        a = 128;
        b = 0;
      } else {
        a = uint8_t(random_in_range(0, 255));
        b = uint8_t(random_in_range(0, 255));
      }
      for (int y = 0; y < s; y++)
        for (int x = 0; x < s; x++) {
          uint8_t& g = grid[cell_index(uint8_t(a + x - s / 2), uint8_t(b + y - s / 2))];
          if (g == NONE) g = NEW_LAND;
        }
    }
  }
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) {
      uint8_t g = grid[cell_index(uint8_t(x), uint8_t(y))];
      if (g != NEW_LAND && g != OLD_LAND) continue;
      uint8_t land = 0, fresh = 0;
      for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++) {
          if (!dx && !dy) continue;
          uint8_t n = grid[cell_index(uint8_t(x + dx), uint8_t(y + dy))];
          land += n == NEW_LAND || n == OLD_LAND;
          fresh += n == NEW_LAND;
        }
      if (g == NEW_LAND) {
        std::memset(row, 0, sizeof row);
        area_quotas_table::set_x(row, uint8_t(x));
        area_quotas_table::set_y(row, uint8_t(y));
        row[area_quotas_table::state] = 1;
        row[area_quotas_table::rentable] = 1;
        row[area_quotas_table::land_neighbours] = land;
        db_expect(db_insert(area_table(), rec), "create_initial_land() : db_insert()",
                  db_err_no_record);
      } else if (fresh > 0) {
        read_area(uint8_t(x), uint8_t(y), row);
        row[area_quotas_table::land_neighbours] =
            uint8_t(row[area_quotas_table::land_neighbours] + fresh);
        db_expect(db_update(area_table(), rec, "area"), "create_initial_land() : db_update()",
                  db_err_no_record);
      }
    }
}

std::vector<free_region_entry> list_free_regions(std::vector<area_cell>& cells) {
  std::vector<free_region_entry> list;
  uint32_t r = 1;
  for (int y = 0; y < 256; y++) {
    for (int x = 0; x < 256; x++) {
      free_region_entry e{uint8_t(x), uint8_t(y), 0, 0, 0, 0};
      measure_free_region(cells, uint8_t(x), uint8_t(y), r, e);
      if (e.areas == 0) continue;
      if (list.size() < FREE_REGION_LIST_MAX) list.push_back(e);
      r++;
    }
  }
  return list;
}

void load_areas() {
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "load_areas()");
  trace_printf("info: begin loading areas\n");
  std::vector<area_cell> cells(65536, area_cell{0, 0, 0});
  uint8_t row[area_quotas_table::row_size] = {};
  std::span<uint8_t> rec(row, sizeof row);
  // Walking the index gives the same table as reading each of the 65,536 keys.
  auto step = [&](uint16_t mode) {
    return db_expect(db_retrieve(area_table(), rec, mode, "area"), "load_areas() : db_retrieve()",
                     db_err_no_record);
  };
  for (int r = step(db_first); r >= 0; r = step(db_greater)) {
    uint32_t domain = area_quotas_table::domain_id_of(row);
    cells[cell_index(area_quotas_table::x_of(row), area_quotas_table::y_of(row))] = {
        area_quotas_table::state_of(row), domain, 0};
  }
  trace_printf("info: end loading areas\n");

  uint32_t total = 0, free = 0, rented = 0;
  std::vector<std::pair<uint32_t, uint32_t>> domains;  // domain, area count
  char line[257];
  for (int y = 0; y < 256; y++) {
    for (int x = 0; x < 256; x++) {
      const area_cell& c = cells[cell_index(uint8_t(x), uint8_t(y))];
      if (c.land == 0) {
        line[x] = '.';
        continue;
      }
      total++;
      if (c.domain == 0) {
        line[x] = 'u';
        free++;
        continue;
      }
      line[x] = 'R';
      rented++;
      auto it = std::find_if(domains.begin(), domains.end(),
                             [&](const auto& d) { return d.first == c.domain; });
      if (it != domains.end())
        it->second++;
      else if (domains.size() < MAP_DOMAIN_LIST_MAX)
        domains.push_back({c.domain, 1});
    }
    line[256] = 0;
    trace_printf("%s\n", line);
  }
  map_rented_areas = rented;
  map_free_areas = free;
  rented_area_fraction = total ? float(rented) / float(total) : 0.0f;
  float rented_pct = total ? float(rented * 100.0 / total) : 0.0f;
  float free_pct = total ? float(free * 100.0 / total) : 0.0f;
  trace_printf("nb_rented  = %d  (%5.1f%%)\n", int(rented), double(rented_pct));
  trace_printf("nb_free    = %d  (%5.1f%%)\n", int(free), double(free_pct));
  trace_printf("nb_total   = %d\n", int(total));

  std::stable_sort(domains.begin(), domains.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [domain, count] : domains) {
    uint8_t d[domain5_table::row_size];
    char16_t name[33] = {};
    if (read_domain_row(domain, d))
      for (int i = 0; i < 32; i++) name[i] = char16_t(d[8 + 2 * i] | d[9 + 2 * i] << 8);
    trace_printf("%4d : %S\n", int(count), name);
  }

  std::vector<free_region_entry> list = list_free_regions(cells);
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.areas > b.areas; });
  date_time_record now{};
  get_local_date_time(now);
  for (free_region_entry& e : list) {
    e.time_offset_hours = int16_t(compute_area_time_offset(e.x) / 3600);
    int hour = (int(now.hour) + 48 + e.time_offset_hours) % 24;
    trace_printf(
        "area %3u,%3u : localtime %02d:00 : %3u areas with %3u sea borders and %3u borders with "
        "neighours\n",
        unsigned(e.x), unsigned(e.y), hour, unsigned(e.areas), unsigned(e.sea_borders),
        unsigned(e.rented_borders));
  }
  transaction.commit_or_stop("load_areas()");
  publish(list);
}

void display_map() {
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "display_map()");
  uint8_t row[area_quotas_table::row_size];
  if (!read_area(0, 0, row)) create_initial_land();
  transaction.commit_or_stop("display_map()");
  trace_printf("info: begin display_map\n");
  load_areas();
  trace_printf("info: end display_map\n");
}

std::vector<uint8_t> get_free_area_list() {
  std::lock_guard<std::mutex> g(published_list_lock);
  return published_list;
}
