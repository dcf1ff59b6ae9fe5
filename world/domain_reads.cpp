#include "world/domain_reads.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#include "db/db.h"
#include "db/db_expect.h"
#include "db/db_bytes.h"
#include "db/schema_server.h"
#include "db/transaction_guard.h"

namespace {

std::mutex listed_lock;  // guards listed
std::vector<listed_domain_entry> listed;

float load_f32(const uint8_t* p) { return std::bit_cast<float>(load_u32(p)); }

float decayed(float score, uint32_t clock, uint32_t reference) {
  double days = (double(reference) - double(clock)) / 288.0;
  return float(double(score) * std::pow(0.5, days));
}

}  // namespace

bool read_domain_row(uint32_t domain, uint8_t row[DOMAIN5_ROW_SIZE]) {
  std::memset(row, 0, DOMAIN5_ROW_SIZE);
  store_u32(row, domain);
  return db_found(db_retrieve(server_tables[server_row::DOMAIN5], {row, DOMAIN5_ROW_SIZE}, db_equal, "primary"),
                      "read_domain_row() : db_retrieve(DOMAIN5)");
}

bool read_member_row(uint32_t domain, const uint8_t signature[16], uint8_t row[MEMBERS2_ROW_SIZE]) {
  std::memset(row, 0, MEMBERS2_ROW_SIZE);
  store_u32(row, domain);
  std::memcpy(row + 4, signature, 16);
  return db_found(
      db_retrieve(server_tables[server_row::MEMBERS2], {row, MEMBERS2_ROW_SIZE}, db_equal, "primary"),
      "read_member_row() : db_retrieve(MEMBERS2)");
}

bool domain_row_is_listed(const uint8_t row[DOMAIN5_ROW_SIZE]) {
  return row[DOMAIN_ROW_LISTED] != 0 && row[DOMAIN_ROW_HAS_LANDING] != 0 && row[DOMAIN_ROW_BLOCKED] == 0;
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
  db_expect(transaction.begin(database), "load_listed_domains() : db_begin_transaction()");
  uint8_t d[DOMAIN5_ROW_SIZE] = {};
  int r = db_retrieve(server_tables[server_row::DOMAIN5], d, db_greater_or_equal, "primary");
  while (db_found(r, "load_listed_domains() : db_retrieve(DOMAIN5)")) {
    if (domain_row_is_listed(d)) {
      pending p{};
      std::memcpy(p.entry.server_identifier, own_identifier, 8);
      p.entry.domain = load_u32(d);
      p.entry.score = load_f32(d + DOMAIN_ROW_SCORE);
      p.entry.adult = d[DOMAIN_ROW_ADULT];
      p.clock = load_u32(d + DOMAIN_ROW_SCORE_CLOCK);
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
    uint8_t e[EXT2_DOM_ROW_SIZE] = {};
    r = db_retrieve(server_tables[server_row::EXT2_DOM], e, db_first, "PRIMARY");
    while (db_found(r, "load_listed_domains() : db_retrieve(EXT2_DOM)")) {
      listed_domain_entry x{};
      std::memcpy(x.server_identifier, e, 8);
      x.domain = load_u32(e + 8);
      x.score = float(load_f32(e + EXT2_ROW_SCORE) * 0.5);  // a day old at least
      x.adult = e[EXT2_ROW_ADULT];
      list.push_back(x);
      r = db_retrieve(server_tables[server_row::EXT2_DOM], e, db_greater, "PRIMARY");
    }
  }
  db_expect(transaction.commit(), "load_listed_domains() : db_end_transaction()");
  std::stable_sort(list.begin(), list.end(),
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
