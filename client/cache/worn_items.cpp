// Placeholder until the real one is merged.
#include "client/cache/worn_items.h"

int32_t wear_object_checked(uint8_t, uint64_t, const uint8_t*, uint32_t) { return 0; }
