// What the own avatar wears: the worn-attachment table (32 slots, the slot
// number the server uses), putting objects on and taking them off, and the
// upload of a worn object with every container it needs.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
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
// the upload queued; flag is the item's attachment state: non-zero marks
// the entry -2); wear 0 takes it off (its slot freed, the counts lowered,
// and an upload of the empty slot queued so the server drops it too). 0, or
// -1 when it cannot be done (no free slot, too many parts, container
// missing, not worn).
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

// The value an item's wear marker (INVENTORY13 u32 at 133, the key field of
// a worn object's blocking parameters) must hold for bit 30 of its wear
// flags to count: the same wherever the inventory writes it, and the code a
// server's "blocking_key" setting must name for the lock to pass through.
inline constexpr uint32_t worn_wear_marker = 0x4B4C434Bu;

// World start: the table emptied and filled from the inventory tree, in an
// INVENTORY.DB transaction of its own.
void collect_worn_attachments();
// From key along the next-item chain, each item before its children (depth
// first): every worn object item while fewer than 32 are held and its parts
// keep the total within 8000. A missing or short object container skips its
// item (traced). Inside the caller's transaction.
void collect_worn_items(uint64_t key);
// The escape: every held object whose lock (wear flags bit 30 under the
// marker) is not set is taken off, in an INVENTORY.DB transaction of its
// own; the Inventory window hears of each, and REQUEST_TYPE_CHEATOUT (1)
// goes when one of them restricted the wearer (bit 0).
void wear_collected_attachments();
// REQUEST_TYPE_CHEATOUT on channel 2: {u32 type, u16 the own area, u8 flag}.
void send_cheatout(uint8_t flag);
// Worn layered textures off (temporary ones into the Trash), in an
// INVENTORY.DB transaction of its own; then the skin is composed again.
void clear_worn_marks();

// The popup that edits one inventory item's name (window 43). Main thread.
struct item_popup_state {
  bool open = false;
  bool changed = false;
  uint64_t item = 0;
  uint8_t name[32] = {};
};
extern item_popup_state item_popup;
// Closes the popup; a changed name is stored (INVENTORY.DB transaction of
// its own) and the Inventory window told.
void close_item_popup();

// One reference more on every container the stored container names: a
// mesh's textures, an object's meshes and items and what they name in turn.
// Inside the caller's transaction; a container missing there is traced.
void add_references_recursively(uint8_t kind, const uint8_t sign[16]);
// Appends each item's path from key on (names joined by "/", each cut at 63
// characters) to list, folders followed into. Inside the caller's
// transaction.
void list_inventory_paths(uint64_t key, std::vector<std::string>& list, const std::string& prefix);

// Where send_cheatout's job goes (channel 2 of the server session); tests
// replace it.
extern void (*worn_put_job)(uint32_t channel, std::span<const uint8_t> job);
