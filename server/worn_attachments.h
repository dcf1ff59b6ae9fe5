// Worn attachments: up to 32 objects an avatar wears for the length of its
// session. A worn object has no OBJECT4 row; it lives in the wearer's
// appearance record, addressed by an attachment id made of the wearer's
// avatar id and the slot, and its items become OBJECT_ITEM2 rows of that id
// so that its scripts run like those of world objects. Everything runs on
// the world thread.
#pragma once

#include <cstdint>
#include <span>

#include "server/script_item.h"

// The 208-byte slot inside the appearance record.
namespace worn_slot {
inline constexpr uint32_t size = 208;
inline constexpr uint32_t in_use = 0;       // u8
inline constexpr uint32_t signature = 1;    // object container (type 2), zero: empty
inline constexpr uint32_t name = 17;        // 32 bytes as sent
inline constexpr uint32_t header_108 = 50;  // u16 from the object container header
inline constexpr uint32_t mesh_count = 52;  // u32, header byte 143
inline constexpr uint32_t header_110 = 56;  // u16
inline constexpr uint32_t source = 60;      // u32 object the attachment came from
inline constexpr uint32_t has_mesh_table = 64;    // u8, the table is kept beside the record
inline constexpr uint32_t animation_flag = 72;    // u8
inline constexpr uint32_t animation_block = 73;   // 128 bytes
static_assert(animation_block + 128 <= size);
}  // namespace worn_slot

constexpr uint32_t WORN_SLOTS = 32;
constexpr uint32_t SCRIPT_EVENT_DETACHED = 15;
constexpr uint32_t DETACHED_EVENT_SIZE = 82;

// 0x80000000 | avatar id << 8 | slot.
inline uint32_t make_attachment_id(uint16_t avatar_id, uint32_t slot) {
  return worn_attachment_first | uint32_t(avatar_id) << 8 | (slot & 31);
}
// The wearer's current avatar id (session number + login counter).
uint16_t wearer_avatar_id(int32_t session);

// REQUEST_TYPE_ATTACH_OBJECT: -1 before the login or for a slot of 32 or
// more; a container that is not stored is refused with a trace line and
// changes nothing.
int treat_request_attach_object(std::span<const uint8_t> job, int32_t session, uint8_t channel);

// Puts the object (zero signature: nothing) on the slot, taking off what
// was there first; its near viewers are told.
void attach_object(int32_t session, uint32_t slot, const uint8_t signature[16], uint32_t source,
                   const uint8_t name[32]);

// Stops, for the avatar and its near viewers, the animations the object
// started on it; object 0xFFFFFFFF: those of every worn attachment.
void stop_object_animations_on_avatar(int32_t session, uint32_t object_id);
// Override slots 0..3 set by the attachment fall back to the user's own.
void clear_overrides_set_by(uint32_t attachment_id, int32_t session);
// DETACHED to the scripts of the source object; nothing for source 0
// (caller's transaction).
void queue_detached_event(const uint8_t name[32], const uint8_t user_signature[16],
                          uint32_t source);
// Releases the scripts of the avatar's worn objects that wait for its
// clothes, then marks them resumed.
void resume_attachment_scripts(int32_t session);

// The leaving session's step: its personal animation ends quietly, every
// worn object comes off (items, scripts, particles, mesh tables; the source
// objects get DETACHED) and parked scripts are released. Nobody is told:
// the avatar is leaving the world.
void detach_worn_attachments(int32_t session);
