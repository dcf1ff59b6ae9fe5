#include "world/domain_reads.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "tables/domain5_table.h"
#include "tables/ext2_dom_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"

namespace {

std::mutex listed_lock;  // guards listed
std::vector<listed_domain_entry> listed;

float decayed(float score, uint32_t clock, uint32_t reference) {
  double days = (double(reference) - double(clock)) / 288.0;
  return float(double(score) * std::pow(0.5, days));
}

}  // namespace

bool read_domain_row(uint32_t domain, uint8_t row[domain5_table::row_size]) {
  std::memset(row, 0, domain5_table::row_size);
  domain5_table::set_domain_id(row, domain);
  return db_found(db_retrieve(server_tables[server_row::DOMAIN5], {row, domain5_table::row_size},
                              db_equal, "primary"),
                  "read_domain_row() : db_retrieve(DOMAIN5)");
}

bool read_member_row(uint32_t domain, const uint8_t signature[16],
                     uint8_t row[members2_table::row_size]) {
  std::memset(row, 0, members2_table::row_size);
  members2_table::set_domain_id(row, domain);
  std::memcpy(row + members2_table::signature, signature, members2_table::signature.size);
  return db_found(db_retrieve(server_tables[server_row::MEMBERS2], {row, members2_table::row_size},
                              db_equal, "primary"),
                  "read_member_row() : db_retrieve(MEMBERS2)");
}

bool domain_row_is_listed(const uint8_t row[domain5_table::row_size]) {
  return row[domain5_table::listed] != 0 && row[domain5_table::has_landing] != 0 &&
         row[domain5_table::blocked] == 0;
}

void load_listed_domains(const uint8_t own_identifier[8], bool foreign) {
  struct pending {
    listed_domain_entry entry;
    uint32_t clock;
  };
  std::vector<pending> own;
  std::vector<listed_domain_entry> list;
  uint32_t reference = 0;

  int database = server_database;
  db_transaction transaction;
  transaction.begin_or_stop(database, "load_listed_domains()");
  uint8_t d[domain5_table::row_size] = {};
  int r = db_retrieve(server_tables[server_row::DOMAIN5], d, db_greater_or_equal, "primary");
  while (db_found(r, "load_listed_domains() : db_retrieve(DOMAIN5)")) {
    if (domain_row_is_listed(d)) {
      pending p{};
      std::memcpy(p.entry.server_identifier, own_identifier, 8);
      p.entry.domain = domain5_table::domain_id_of(d);
      p.entry.score = load_f32(d + domain5_table::score);
      p.entry.adult = d[domain5_table::adult];
      p.clock = load_u32(d + domain5_table::score_clock);
      reference = std::max(reference, p.clock);
      own.push_back(p);
    }
    r = db_retrieve(server_tables[server_row::DOMAIN5], d, db_greater, "primary");
  }
  // Every own score is decayed to the latest clock seen, so they compare.
  for (pending& p : own) {
    p.entry.score = decayed(p.entry.score, p.clock, reference);
    list.push_back(p.entry);
  }
  if (foreign) {
    uint8_t e[ext2_dom_table::row_size] = {};
    r = db_retrieve(server_tables[server_row::EXT2_DOM], e, db_first, "PRIMARY");
    while (db_found(r, "load_listed_domains() : db_retrieve(EXT2_DOM)")) {
      listed_domain_entry x{};
      std::memcpy(x.server_identifier, e, 8);
      x.domain = ext2_dom_table::did_of(e);
      x.score = float(load_f32(e + ext2_dom_table::traffic) * 0.5);  // a day old at least
      x.adult = e[ext2_dom_table::attribute];
      list.push_back(x);
      r = db_retrieve(server_tables[server_row::EXT2_DOM], e, db_greater, "PRIMARY");
    }
  }
  transaction.commit_or_stop("load_listed_domains()");
  std::stable_sort(
      list.begin(), list.end(),
      [](const listed_domain_entry& a, const listed_domain_entry& b) { return a.score > b.score; });
  std::lock_guard<std::mutex> g(listed_lock);
  listed = std::move(list);
}

bool find_listed_domain(const uint8_t server_identifier[8], bool include_adult, uint32_t& domain) {
  std::lock_guard<std::mutex> g(listed_lock);
  for (const listed_domain_entry& e : listed) {
    if (std::memcmp(e.server_identifier, server_identifier, 8) != 0) continue;
    if (e.adult && !include_adult) continue;
    domain = e.domain;
    return true;
  }
  return false;
}

std::vector<listed_domain_entry> listed_domains() {
  std::lock_guard<std::mutex> g(listed_lock);
  return listed;
}
