#include "client/world/world_tables.h"

uint8_t get_domain_flag_byte(uint32_t) { return 0; }

bool get_domain_entry_fields(uint32_t, uint8_t out[11]) {
  for (int i = 0; i < 11; ++i) out[i] = 0;
  return false;
}

bool member_rank_allows(uint32_t kind, int8_t rank) {
  static constexpr int minimum[7] = {127, 6, 4, 3, 1, 0, -1};
  return kind <= 6 && rank >= minimum[kind];
}
