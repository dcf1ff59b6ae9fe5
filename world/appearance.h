// Avatar appearance records: one 8048-byte record per session number with
// the avatar's skin, shape, animations and worn attachments, kept for the
// length of a session. The login clears a session's record and stores the
// appearance kind the user chose; the world thread fills the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/thread_owner.h"

constexpr size_t AVATAR_APPEARANCE_RECORD_SIZE = 8048;
constexpr size_t APPEARANCE_RECORD_COUNT = 1024;

// Field offsets, in the order of the record.
constexpr size_t APPEARANCE_RUNNING_ANIMATIONS = 0;   // u32 count, 30 entries of 28 bytes
constexpr size_t APPEARANCE_SKIN = 844;               // 6 x 16-byte texture signatures
constexpr size_t APPEARANCE_SKIN_UNKNOWN = 940;       // 6 bytes
constexpr size_t APPEARANCE_SHAPE = 946;              // 16-byte signature
constexpr size_t APPEARANCE_OVERRIDES = 964;          // 9 x 40 bytes
constexpr size_t APPEARANCE_OVERRIDE_UNKNOWN = 1324;  // 9 bytes
constexpr size_t APPEARANCE_PERSONAL_ANIMATION = 1336;
constexpr size_t APPEARANCE_KIND = 1380;              // u8, from the user's record
constexpr size_t APPEARANCE_WORN_ATTACHMENTS = 1384;  // 32 slots of 208 bytes
constexpr size_t APPEARANCE_FLAGS = 8040;             // all clothes sent, resumed, parked
constexpr size_t APPEARANCE_WEBCAM = 8043;            // u8 webcam on
constexpr size_t APPEARANCE_WEBCAM_CHANGED = 8044;    // u8 set when the webcam state changed
static_assert(APPEARANCE_WORN_ATTACHMENTS + 32 * 208 == APPEARANCE_FLAGS);
static_assert(APPEARANCE_FLAGS + 3 == APPEARANCE_WEBCAM);
static_assert(APPEARANCE_WEBCAM_CHANGED < AVATAR_APPEARANCE_RECORD_SIZE);

struct avatar_appearance_record {
  uint8_t bytes[AVATAR_APPEARANCE_RECORD_SIZE];
};

// Guards every record; never held across a database call.
extern checked_mutex appearance_lock;
extern avatar_appearance_record
    avatar_appearance_records[APPEARANCE_RECORD_COUNT] KEROVA_GUARDED_BY(appearance_lock);

// Zeroes the session's record and stores the kind in it.
void reset_avatar_appearance(int32_t session, uint8_t appearance_kind);
uint8_t avatar_appearance_kind(int32_t session);
