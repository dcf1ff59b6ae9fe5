// Access levels and visitor ranks.
#include "web/forum_access.h"

#include "world/world.h"
#include "web/visitor.h"

const forum_access_level forum_access_levels[7] = {
    {127, "Aucun Acc\xe8s (inactif)", "No access (disabled)", "kein Zugang (inaktiv)"},
    {6, "Land Owner seulement", "Land Owner only", "Nur Land Owner"},
    {4, "Senior Builder, ou sup\xe9rieur", "Senior Builder, or above", "Senior Builder, oder dar\xfc" "ber"},
    {3, "Security Officer, ou sup\xe9rieur", "Security Officer, or above",
     "Security Officer, oder dar\xfc" "ber"},
    {1, "Resident, ou sup\xe9rieur", "Resident, or above", "Resident, oder dar\xfc" "ber"},
    {0, "Tout le monde sur Kerova", "Everyone on Kerova", "Jeder auf dem Kerovaen"},
    {-1, "Tout le monde sur Internet (public)", "Everyone on Internet (Public)",
     "Jeder im Internet (\xf6" "ffentlich)"},
};

bool member_rank_allows(int rank, int level) {
  if (level < 0 || level > 6) return false;
  return rank >= forum_access_levels[level].minimum_rank;
}

bool is_adult_domain(uint32_t domain) {
  uint8_t row[domain5_table::row_size];
  if (!read_domain_row(domain, row)) return false;
  return domain5_table::adult_of(row) != 0;
}

int8_t visitor_rank(uint32_t domain, uint32_t handler) {
  const web_visitor& v = visitor_of(handler);
  int8_t rank;
  if (!v.logged_in) {
    rank = v.forum_banned ? -2 : -1;
  } else {
    rank = get_member_rank(v.signature, domain);
    if (rank < 0) rank = -2;
  }
  if (!v.adult_ok && is_adult_domain(domain)) rank = -2;
  return rank;
}

bool forum_access_allows(uint32_t handler, uint32_t domain, int level) {
  if (visitor_of(handler).observer) return true;
  return member_rank_allows(visitor_rank(domain, handler), level);
}
