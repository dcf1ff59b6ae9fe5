// The in-memory table of listed domains by server.
#include "world/ext2_dom.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/db_errors.h"
#include "tables/domain5_table.h"
#include "tables/ext2_dom_table.h"
#include "tables/schema_server.h"

namespace {

std::mutex table_lock;
std::vector<external_domain_entry> table;
uint32_t table_base = 0;

bool entry_less(const external_domain_entry& a, const uint8_t id[8], uint32_t domain) {
  int c = std::memcmp(a.server_identifier, id, 8);
  return c != 0 ? c < 0 : a.domain < domain;
}

std::vector<external_domain_entry>::iterator find_place(const uint8_t id[8], uint32_t domain) {
  return std::lower_bound(table.begin(), table.end(), 0, [&](const external_domain_entry& e, int) {
    return entry_less(e, id, domain);
  });
}

float decay(float traffic, uint32_t from, uint32_t to) {
  return float(traffic * std::pow(0.5, double(int32_t(to - from)) / 288.0));
}

void insert_locked(const uint8_t id[8], uint32_t domain, float traffic, uint32_t at,
                   uint8_t attribute) {
  external_domain_entry e{};
  std::memcpy(e.server_identifier, id, 8);
  e.domain = domain;
  e.traffic = decay(traffic, at, table_base);
  e.attribute = attribute;
  auto it = find_place(id, domain);
  if (it != table.end() && it->domain == domain && std::memcmp(it->server_identifier, id, 8) == 0)
    *it = e;
  else
    table.insert(it, e);
}

bool remove_locked(uint32_t domain, const uint8_t id[8]) {
  auto it = find_place(id, domain);
  if (it == table.end() || it->domain != domain || std::memcmp(it->server_identifier, id, 8) != 0)
    return false;
  table.erase(it);
  return true;
}

}  // namespace

void load_external_domains(const uint8_t own[8], uint32_t base) {
  std::vector<external_domain_entry> fresh;
  std::lock_guard<std::mutex> g(table_lock);
  table.clear();
  table_base = base;
  uint8_t d[domain5_table::row_size] = {};
  int r = db_expect(db_retrieve(server_tables[server_row::DOMAIN5], d, db_first, "primary"),
                    "load_external_domains() : db_retrieve(DOMAIN5)", db_err_no_record);
  while (r >= 0) {
    if (d[domain5_table::listed] && d[domain5_table::has_landing] && !d[domain5_table::blocked])
      insert_locked(own, domain5_table::domain_id_of(d), domain5_table::score_of(d),
                    domain5_table::score_clock_of(d), d[domain5_table::adult]);
    r = db_expect(db_retrieve(server_tables[server_row::DOMAIN5], d, db_greater, "primary"),
                  "load_external_domains() : db_retrieve(DOMAIN5)", db_err_no_record);
  }
  uint8_t e[ext2_dom_table::row_size] = {};
  r = db_expect(db_retrieve(server_tables[server_row::EXT2_DOM], e, db_first, "PRIMARY"),
                "load_external_domains() : db_retrieve(EXT2_DOM)", db_err_no_record);
  while (r >= 0) {
    // Foreign traffic was decayed by its sender to when the list was made.
    insert_locked(e, ext2_dom_table::did_of(e), ext2_dom_table::traffic_of(e), base,
                  ext2_dom_table::attribute_of(e));
    r = db_expect(db_retrieve(server_tables[server_row::EXT2_DOM], e, db_greater, "PRIMARY"),
                  "load_external_domains() : db_retrieve(EXT2_DOM)", db_err_no_record);
  }
}

bool remove_foreign_domain_entry(uint32_t domain, const uint8_t id[8]) {
  std::lock_guard<std::mutex> g(table_lock);
  return remove_locked(domain, id);
}

void rebase_foreign_domain_traffic(uint32_t now) {
  std::lock_guard<std::mutex> g(table_lock);
  if (now == table_base) return;
  for (external_domain_entry& e : table) e.traffic = decay(e.traffic, table_base, now);
  table_base = now;
}

void insert_foreign_domain_entry(const uint8_t id[8], uint32_t domain, float traffic, uint32_t at,
                                 uint8_t attribute) {
  std::lock_guard<std::mutex> g(table_lock);
  insert_locked(id, domain, traffic, at, attribute);
}

void remember_foreign_domain(const uint8_t row[ext2_dom_table::row_size], uint32_t now) {
  rebase_foreign_domain_traffic(now);
  std::lock_guard<std::mutex> g(table_lock);
  remove_locked(ext2_dom_table::did_of(row), row);
  insert_locked(row, ext2_dom_table::did_of(row), ext2_dom_table::traffic_of(row), now,
                ext2_dom_table::attribute_of(row));
}

void forget_foreign_domain(uint32_t domain, const uint8_t row[ext2_dom_table::row_size]) {
  remove_foreign_domain_entry(domain, row);
}

bool first_external_domain(const uint8_t id[8], bool attribute_allowed,
                           external_domain_entry& out) {
  std::lock_guard<std::mutex> g(table_lock);
  for (auto it = find_place(id, 0);
       it != table.end() && std::memcmp(it->server_identifier, id, 8) == 0; ++it) {
    if (it->attribute && !attribute_allowed) continue;
    out = *it;
    return true;
  }
  return false;
}

std::vector<external_domain_entry> external_domains() {
  std::lock_guard<std::mutex> g(table_lock);
  return table;
}

uint32_t external_domain_base() {
  std::lock_guard<std::mutex> g(table_lock);
  return table_base;
}
