// The domain table's lookups for the rights checks of the client core.
#include <cstring>

#include "client/world/world_tables.h"

uint8_t get_domain_flag_byte(uint32_t domain_id) {
  domain_entry e;
  if (!copy_domain_entry(domain_id, e) || !e.valid) return 0;
  return e.info.bytes[4];
}

bool get_domain_entry_fields(uint32_t domain_id, uint8_t out[11]) {
  domain_entry e;
  if (!copy_domain_entry(domain_id, e) || !e.valid) {
    std::memset(out, 0, 11);
    return false;
  }
  std::memcpy(out, e.info.bytes + 5, 11);
  return true;
}

bool member_rank_allows(uint32_t kind, int8_t rank) {
  static constexpr int minimum[7] = {127, 6, 4, 3, 1, 0, -1};
  return kind <= 6 && rank >= minimum[kind];
}
