// The in-memory table of listed domains by server: this server's exported
// domains (DOMAIN5 rows with both export flags set and not hidden) under
// its own identifier, and every domain that other servers sent us
// (EXT2_DOM rows) under theirs. Sorted by server identifier, then domain
// id. Traffic is kept decayed to a common base on the server day clock
// (288 units a day) and halves every day.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "tables/ext2_dom_table.h"

// 24 bytes as the table keeps them: identifier, u32 domain at 8, f32
// traffic at 12 (at the table's base), u32 spare at 16, attribute at 20.
struct external_domain_entry {
  uint8_t server_identifier[8];
  uint32_t domain;
  float traffic;
  uint32_t spare;
  uint8_t attribute;
  uint8_t padding[3];
};
static_assert(sizeof(external_domain_entry) == 24);

// Rebuilds the table from the database (inside the caller's transaction):
// own exported domains under own_identifier, then every EXT2_DOM row; base
// is the day clock now.
void load_external_domains(const uint8_t own_identifier[8], uint32_t base);

// Removes the entry of (domain, server); false when there was none.
bool remove_foreign_domain_entry(uint32_t domain, const uint8_t server_identifier[8]);
// Rescales every traffic by 0.5^(elapsed / 288) when the clock moved on.
void rebase_foreign_domain_traffic(uint32_t now);
// Inserts (or replaces) an entry; traffic measured at time `at` is
// decayed to the table's base.
void insert_foreign_domain_entry(const uint8_t server_identifier[8], uint32_t domain, float traffic,
                                 uint32_t at, uint8_t attribute);
// An EXT2_DOM row arrived or changed (its traffic is as of `now`).
void remember_foreign_domain(const uint8_t row[ext2_dom_table::row_size], uint32_t now);
void forget_foreign_domain(uint32_t domain, const uint8_t row[ext2_dom_table::row_size]);

// The first entry of the server, skipping entries with an attribute unless
// allowed; false when there is none.
bool first_external_domain(const uint8_t server_identifier[8], bool attribute_allowed,
                           external_domain_entry& out);
// A copy of the table (tests, listings).
std::vector<external_domain_entry> external_domains();
uint32_t external_domain_base();
