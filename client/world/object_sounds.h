// The object sound table: one record per (object id, sound slot 0 to 16)
// with its users, where the object is and the sound it plays; the mixer
// reads it. A record whose last user left is kept as stopping with a
// countdown the mixer runs down. Render thread only.
#pragma once

#include <cstdint>

#include "client/world/command_queues.h"
#include "scene/positions.h"

struct scene_sound_data;

inline constexpr int OBJECT_SOUND_SLOTS = 17;
inline constexpr uint32_t OBJECT_SOUND_STOP_COUNTDOWN = 3600;

struct object_sound_record {
  uint32_t object_id = 0;
  uint8_t slot = 0;
  uint32_t users = 0;
  packed_position position{};
  uint16_t area_key = 0;
  uint32_t object_number = 0;
  container_signature signature{};
  scene_sound_data* sound = nullptr;
  uint8_t stopping = 0;
  uint32_t countdown = 0;
};

// Creates the record with one user or adds one; refreshes its place and
// signature (a changed signature lets the old sound data go).
void register_object_sound(uint32_t object_id, uint8_t slot, const packed_position& position,
                           uint16_t area_key, uint32_t object_number,
                           const container_signature& signature);
// One user less; at none the record is marked stopping (countdown 3600) and
// the mixer's cleanup flag raised. Nothing when there is no record.
void drop_object_sound_user(uint32_t object_id, uint8_t slot);
// The slot's record, when there is one, takes the new place; no user added.
void move_object_sound(uint32_t object_id, uint8_t slot, const packed_position& position,
                       uint16_t area_key, uint32_t object_number);
// Slots 1 to 16 of the object take the new place.
void move_further_object_sounds(uint32_t object_id, const packed_position& position,
                                uint16_t area_key, uint32_t object_number);
const object_sound_record* find_object_sound(uint32_t object_id, uint8_t slot);
bool take_object_sound_cleanup();
// The mixer's end of a stopped record; the world start empties the table.
void remove_object_sound(uint32_t object_id, uint8_t slot);
void clear_object_sounds();
