// The zone grid: painting a rented area's reach, erasing it, and the short
// information of an area built from it.
#include "world/zone_grid.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "tables/schema_server.h"
#include "world/area_reads.h"
#include "world/domain_membership.h"

namespace {

struct zone_step {
  uint8_t x, y;
  int32_t level;
};

// The four neighbours in the order the walks take them: left, right, below, above.
void push_neighbours(std::deque<zone_step>& todo, uint8_t x, uint8_t y, int32_t level) {
  todo.push_back({uint8_t(x - 1), y, level});
  todo.push_back({uint8_t(x + 1), y, level});
  todo.push_back({x, uint8_t(y - 1), level});
  todo.push_back({x, uint8_t(y + 1), level});
}

// Spreads domain v from (x, y) at level l. The queue runs level by level,
// so a cell is first reached at its true distance and later, longer paths
// stop on it; the result is the one the depth-first rule gives, in at most
// four visits a cell. A cell already tied at the painted level stops the
// walk too: every cell reached through it is tied already.
void paint_zone(zone_map& grid, uint8_t x0, uint8_t y0, int32_t v, int32_t l0) {
  std::deque<zone_step> todo = {{x0, y0, l0}};
  while (!todo.empty()) {
    zone_step s = todo.front();
    todo.pop_front();
    zone_cell& c = grid.at(s.x, s.y);
    if (s.level > c.level) {
      c = {v, s.level};
    } else if (s.level < c.level || c.value == v || c.value == -1) {
      continue;
    } else {
      c.value = -1;
    }
    if (s.level >= 2) push_neighbours(todo, s.x, s.y, s.level - 1);
  }
}

// Clears the cells that (x, y) at level l made what they are; they are
// repainted from what remains afterwards.
void erase_zone(zone_map& grid, uint8_t x0, uint8_t y0, int32_t v, int32_t l0) {
  std::deque<zone_step> todo = {{x0, y0, l0}};
  while (!todo.empty()) {
    zone_step s = todo.front();
    todo.pop_front();
    zone_cell& c = grid.at(s.x, s.y);
    if ((c.value == 0 && c.level == 0) || c.level > s.level) continue;
    fatal_check(c.level == s.level && (c.value == -1 || c.value == v),
                "erase_zone(): zone grid inconsistent");
    c = {0, 0};
    if (s.level >= 2) push_neighbours(todo, s.x, s.y, s.level - 1);
  }
}

// Recomputes the cells of the diamond around (x, y) that erasing left at
// zero. Only rented cells within twice the reach can matter to them, so
// those are gathered once; the outcome of a cell does not depend on the
// order its rented cells are met in.
void repaint_zone(zone_map& grid, uint8_t x, uint8_t y) {
  struct rented_cell {
    int dx, dy;
    int32_t value;
  };
  std::vector<rented_cell> rented;
  for (int dx = -2 * ZONE_REACH; dx <= 2 * ZONE_REACH; dx++) {
    int r = 2 * ZONE_REACH - std::abs(dx);
    for (int dy = -r; dy <= r; dy++) {
      const zone_cell& c = grid.at(uint8_t(x + dx), uint8_t(y + dy));
      if (c.level == ZONE_RENTED_LEVEL) rented.push_back({dx, dy, c.value});
    }
  }
  for (int dx = -ZONE_REACH; dx <= ZONE_REACH; dx++) {
    int r = ZONE_REACH - std::abs(dx);
    for (int dy = -r; dy <= r; dy++) {
      zone_cell& c = grid.at(uint8_t(x + dx), uint8_t(y + dy));
      if (c.value != 0) continue;
      zone_cell best = {0, 0};
      for (const rented_cell& a : rented) {
        int d = std::abs(a.dx - dx) + std::abs(a.dy - dy);
        if (d > ZONE_REACH) continue;
        int32_t m = ZONE_RENTED_LEVEL - d;
        if (m > best.level)
          best = {a.value, m};
        else if (m == best.level && a.value != best.value)
          best.value = -1;
      }
      c = best;
    }
  }
}

}  // namespace

zone_map& zone_grid() {
  static std::unique_ptr<zone_map> grid = std::make_unique<zone_map>();
  return *grid;
}

zone_cell recompute_zone_cell(const zone_map& grid, uint8_t x, uint8_t y) {
  zone_cell best = {0, 0};
  for (int dx = -ZONE_REACH; dx <= ZONE_REACH; dx++) {
    int r = ZONE_REACH - std::abs(dx);
    for (int dy = -r; dy <= r; dy++) {
      const zone_cell& c = grid.at(uint8_t(x + dx), uint8_t(y + dy));
      if (c.level != ZONE_RENTED_LEVEL) continue;
      int32_t m = ZONE_RENTED_LEVEL - (std::abs(dx) + std::abs(dy));
      if (m > best.level)
        best = {c.value, m};
      else if (m == best.level && c.value != best.value)
        best.value = -1;
    }
  }
  return best;
}

void set_area_zone_domain(zone_map& grid, uint8_t x, uint8_t y, uint32_t new_domain) {
  zone_cell& c = grid.at(x, y);
  bool erased = false;
  if (c.value != 0 && c.level == ZONE_RENTED_LEVEL) {
    erase_zone(grid, x, y, c.value, ZONE_RENTED_LEVEL);
    erased = true;
  }
  if (new_domain != 0) {
    if (erased) {
      c = {int32_t(new_domain), ZONE_RENTED_LEVEL};
      repaint_zone(grid, x, y);
    } else {
      paint_zone(grid, x, y, int32_t(new_domain), ZONE_RENTED_LEVEL);
    }
  } else if (erased) {
    repaint_zone(grid, x, y);
  }
}

size_t update_zone_grid_for_area(uint8_t keys[ZONE_DIAMOND_CELLS][2], uint32_t new_domain,
                                 uint8_t x, uint8_t y) {
  zone_map& grid = zone_grid();
  // Only the diamond around the area can change: its copy is all we compare.
  int32_t before[ZONE_DIAMOND_CELLS];
  size_t i = 0;
  for (int dx = -ZONE_REACH; dx <= ZONE_REACH; dx++) {
    int r = ZONE_REACH - std::abs(dx);
    for (int dy = -r; dy <= r; dy++) before[i++] = grid.at(uint8_t(x + dx), uint8_t(y + dy)).value;
  }
  set_area_zone_domain(grid, x, y, new_domain);
  std::memset(keys, 0, ZONE_DIAMOND_CELLS * 2);
  size_t count = 0;
  i = 0;
  for (int dx = -ZONE_REACH; dx <= ZONE_REACH; dx++) {
    int r = ZONE_REACH - std::abs(dx);
    for (int dy = -r; dy <= r; dy++, i++) {
      uint8_t cx = uint8_t(x + dx), cy = uint8_t(y + dy);
      if (grid.at(cx, cy).value == before[i]) continue;
      keys[count][0] = cx;
      keys[count][1] = cy;
      count++;
    }
  }
  return count;
}

void load_zone_grid() {
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "load_zone_grid()");
  zone_map& grid = zone_grid();
  uint8_t row[area_quotas_table::row_size] = {};
  // The index walk meets the rows in (x, y) order, as reading each key would.
  int r = db_retrieve(server_tables[server_row::AREA_QUOTAS], row, db_first, "area");
  while (db_found(r, "load_zone_grid() : db_retrieve(AREA_QUOTAS)")) {
    uint32_t d = area_quotas_table::domain_id_of(row);
    if (d != 0)
      set_area_zone_domain(grid, area_quotas_table::x_of(row), area_quotas_table::y_of(row), d);
    r = db_retrieve(server_tables[server_row::AREA_QUOTAS], row, db_greater, "area");
  }
  transaction.commit_or_stop("load_zone_grid()");
}

uint32_t resolve_zone_domain(const zone_map& grid, uint8_t x, uint8_t y,
                             const uint8_t* session_signature) {
  const zone_cell& c = grid.at(x, y);
  if (c.value != -1) return uint32_t(c.value);
  const zone_cell* around[4] = {&grid.at(uint8_t(x - 1), y), &grid.at(uint8_t(x + 1), y),
                                &grid.at(x, uint8_t(y - 1)), &grid.at(x, uint8_t(y + 1))};
  int best_rank = -128;
  uint32_t result = 0;
  for (const zone_cell* n : around) {
    if (n->value == -1 || n->value == 0 || n->level != c.level + 1) continue;
    uint32_t candidate = uint32_t(n->value);
    int rank = session_signature ? get_member_rank(session_signature, candidate) : 0;
    if (rank > best_rank) {
      best_rank = rank;
      result = candidate;
    }
  }
  return result;
}

void get_area_short_info(uint8_t x, uint8_t y, const uint8_t* session_signature,
                         uint8_t out[AREA_SHORT_INFO_SIZE]) {
  uint8_t row[area_quotas_table::row_size];
  bool found = read_area_row(x, y, row);
  uint32_t d = found ? area_quotas_table::domain_id_of(row) : 0;
  store_u32(out, d);
  store_u32(out + 4, d != 0 ? d : resolve_zone_domain(zone_grid(), x, y, session_signature));
  out[8] = found ? area_quotas_table::state_of(row) : 0;
}
