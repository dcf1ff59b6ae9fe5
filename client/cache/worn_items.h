// What the own avatar wears: the worn-attachment table (32 slots, the slot
// number the server uses), putting objects on and taking them off, and the
// upload of a worn object with every container it needs.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "client/cache/uploads.h"

inline constexpr uint32_t worn_attachment_slots = 32;
inline constexpr uint32_t worn_parts_max = 8000;

struct worn_attachment {
  uint8_t used = 0;
  uint64_t item_key = 0;
  uint8_t sign[16] = {};
  int32_t state = 0;  // 0, or -2 when the item's attachment state is set
  uint8_t name[32] = {};
  uint32_t parts = 0;
};

struct worn_attachment_table {
  std::mutex lock;
  worn_attachment entries[worn_attachment_slots];
  uint32_t count = 0;
  uint32_t parts = 0;
};
extern worn_attachment_table worn_attachments;

// Inside the caller's INVENTORY.DB transaction. wear 1 puts the object item
// on (a free slot, its container read, the parts total kept within 8000,
// the upload queued); wear 0 takes it off (its slot freed, the counts
// lowered). 0, or -1 when it cannot be done (no free slot, too many parts,
// container missing, not worn).
int32_t wear_object_checked(uint8_t wear, uint64_t item_key, const uint8_t sign[16], uint32_t flag);

// The containers an object needs {kind, signature}, its meshes' textures
// and, with parts, its items and what they name; read from the inventory
// (inside the caller's transaction). A container missing there is traced
// and its entries skipped.
std::vector<container_ref> collect_object_containers(bool include_parts,
                                                     std::span<const uint8_t> object);
// Prepares the upload of one worn object (slot, signature, value, name).
void queue_attach_object(uint32_t slot, const uint8_t sign[16], uint32_t value,
                         const uint8_t name[32]);
