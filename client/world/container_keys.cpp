// Container key lists.
#include "client/world/container_keys.h"

#include <algorithm>
#include <set>
#include <utility>

void add_container_key(std::vector<container_key_entry>& list, const container_key_entry& entry) {
  if (std::all_of(entry.signature.begin(), entry.signature.end(), [](uint8_t b) { return b == 0; }))
    return;
  list.push_back(entry);
}

void remove_duplicate_keys(std::vector<container_key_entry>& list) {
  // From the back: the first time a key is met there is its last
  // occurrence, which stays; earlier ones go.
  std::set<std::pair<uint8_t, container_signature>> seen;
  std::vector<container_key_entry> kept;
  kept.reserve(list.size());
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (seen.insert({it->type, it->signature}).second) kept.push_back(*it);
  std::reverse(kept.begin(), kept.end());
  list = std::move(kept);
}
