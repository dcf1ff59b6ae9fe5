// The list of containers an object container refers to: entries of a
// container type and a signature, in the order they were named, with no
// empty names and, once cleaned, no repeats.
#pragma once

#include <cstdint>
#include <vector>

#include "client/world/command_queues.h"

struct container_key_entry {
  uint8_t type;
  container_signature signature;
  bool operator==(const container_key_entry&) const = default;
};
static_assert(sizeof(container_key_entry) == 17);

// Appends the entry unless its signature is all zero bytes (no content).
void add_container_key(std::vector<container_key_entry>& list, const container_key_entry& entry);
// Removes repeated entries (same type and signature), keeping the last of
// each: the list keeps the order of the last occurrences.
void remove_duplicate_keys(std::vector<container_key_entry>& list);
