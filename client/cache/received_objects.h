// What channel 6 brings into the user's hands or the object editor: a whole
// object with its items (taken, bought, given by a script or to be worn),
// a single item given to the inventory, and the item list of the edited
// object with its changes. Each handler turns its event into a record for
// the code that finishes the work: a pending copy (client/cache/object_copies.h),
// a given-item request (client/cache/given_items.h) or an item notice of the
// Edit Object window (client/ui/edit_object_state.h). cnet6 thread.
#pragma once

#include <cstdint>
#include <span>

#include "client/cache/given_items.h"

// EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS: u32 type, u32 mode (1 taken or
// bought, 2 given by a script, 3 to be worn), u8 special folder at 8,
// 32-byte name at 9, u32 origin at 41, the 2640-byte header at 45, u32 n at
// 2685 (at most 9000), n x 80-byte item entries from 2689.
namespace received_object {
inline constexpr uint32_t mode = 4;
inline constexpr uint32_t special_folder = 8;
inline constexpr uint32_t name = 9;
inline constexpr uint32_t origin = 41;
inline constexpr uint32_t header = 45;
inline constexpr uint32_t count = 2685;
inline constexpr uint32_t entries = 2689;
}  // namespace received_object

// -1 (traced, the session dropped) when the job is shorter than 2689 + 80 n
// or n is above 9000.
int treat_event_get_object_container_and_items(uint8_t channel, int32_t session,
                                               std::span<const uint8_t> job);
// The body is the whole job, already checked.
void queue_received_object(std::span<const uint8_t> job);

int treat_event_give_simple_item_to_user_inventory(uint8_t channel, int32_t session,
                                                   std::span<const uint8_t> job);
// The folder a given item goes to: Temporary when its flag is set, else by
// its kind (textures, animations, shapes, sounds, the rest to Objects).
uint64_t given_item_folder(const uint8_t item[given_item::size]);
// Stored at once when its container is cached (false); else the request
// waits for the class-6 reply (true).
bool receive_simple_item(const uint8_t item[given_item::size], uint64_t folder);

// The item events of the edited object; -1 when a list's length is not
// 16 + 80 n. Each pushes its notice and posts 3000 to dialog 7.
int treat_event_load_object_items(uint8_t channel, int32_t session, std::span<const uint8_t> job);
int treat_event_object_item_added(uint8_t channel, int32_t session, std::span<const uint8_t> job);
int treat_event_object_item_updated(uint8_t channel, int32_t session, std::span<const uint8_t> job);
int treat_event_object_item_deleted(uint8_t channel, int32_t session, std::span<const uint8_t> job);
