// Who may see and do what in a domain's forum: the access levels of panels,
// the rank of a visitor and the check of one against the other. Called
// inside the caller's transaction.
#pragma once

#include <cstdint>

struct forum_access_level {
  int8_t minimum_rank;
  const char* french;
  const char* english;
  const char* german;
};
// Levels 0..6 of a panel's view and post settings (Latin-1 labels).
extern const forum_access_level forum_access_levels[7];

// The signed rank is at least the level's minimum (127, 6, 4, 3, 1, 0, -1).
bool member_rank_allows(int rank, int level);
// -2 no rights, -1 anonymous, 0 linked non-member, 1..6 the member rank.
int8_t visitor_rank(uint32_t domain, uint32_t handler);
// true for an observer, else the visitor's rank against the level.
bool forum_access_allows(uint32_t handler, uint32_t domain, int level);
bool is_adult_domain(uint32_t domain);
