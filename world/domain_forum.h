// The forum rows of a domain, as far as the world removes them when the
// domain goes: its topics, discussions and messages with their texts. The
// forum keeps further counts (links, images, authors' references) that
// its own code releases. Inside the caller's transaction.
#pragma once

#include <cstdint>

// Returns the number of MESSAGE rows deleted.
uint32_t delete_domain_forum(uint32_t domain);
