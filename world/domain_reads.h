// Reads of the domain records (DOMAIN5) and memberships (MEMBERS2) that
// the arrival rules of a login use, and the in-memory list of listed
// domains: the own domains that show in searches and the domains other
// servers sent us (EXT2_DOM), best activity score first. The callers of
// the row reads hold the server database's transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "tables/domain5_table.h"
#include "tables/members2_table.h"

// The domain's row; false when it has none.
bool read_domain_row(uint32_t domain, uint8_t row[domain5_table::row_size]);
// The membership row of the user in the domain (index "primary"); false when none.
bool read_member_row(uint32_t domain, const uint8_t signature[16],
                     uint8_t row[members2_table::row_size]);

// Listed: the listed and landing flags are set and no administrator blocked it.
bool domain_row_is_listed(const uint8_t row[domain5_table::row_size]);

struct listed_domain_entry {
  uint8_t server_identifier[8];
  uint32_t domain;
  float score;    // decayed to the list's reference clock
  uint8_t adult;  // the domain's settings byte 7
};

// Rebuilds the list in one transaction: the listed DOMAIN5 rows under the
// own identifier, then, when foreign is set, every EXT2_DOM row; ordered by
// score, highest first, equal scores in reading order.
void load_listed_domains(const uint8_t own_identifier[8], bool foreign);

// The first entry of the server in the list, adult domains only when
// include_adult; false when there is none.
bool find_listed_domain(const uint8_t server_identifier[8], bool include_adult, uint32_t& domain);

// A copy of the list (tests and the statistics).
std::vector<listed_domain_entry> listed_domains();
