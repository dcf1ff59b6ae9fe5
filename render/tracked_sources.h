// The tracked sources: the lights and emitters that follow an object's part
// or an avatar's attachment, up to 513, filled and ordered by the render
// layer for the frame's light choice. Their positions are kept in the frame
// of the table's area; the world update refreshes them from what they
// follow and, when the scene reference point moves to another area, shifts
// them into the new area's frame.
//
// Render thread only.
#pragma once

#include <cstdint>

inline constexpr int TRACKED_SOURCES_MAX = 513;
// Ids from here on are attachments of avatars (avatar id in bits 8-23,
// slot in bits 0-4); below are world objects.
inline constexpr uint32_t TRACKED_ATTACHMENT_IDS = 0x80000000;

struct tracked_source {
  uint32_t id = 0;
  uint32_t part = 0;
  float position[3] = {};
  float second[3] = {};  // the second position of the pair (an axis point)
  uint32_t flags = 0;
  uint16_t range = 0;  // the 16-bit field a duplicate gets cleared
  uint8_t spare[6] = {};
};
static_assert(sizeof(tracked_source) == 44);

struct tracked_source_table {
  int count = 0;
  tracked_source entries[TRACKED_SOURCES_MAX];
  // The area the positions are relative to.
  uint8_t area_x = 0, area_z = 0;
  int8_t level = 0;
};

struct tracked_source_hooks {
  // The followed-object code: the current position pair of an avatar's
  // attachment part, in the frame of the given area. False: unknown now.
  bool (*followed_pair)(uint32_t id, uint32_t part, uint8_t area_x, uint8_t area_z, int8_t level,
                        float position[3], float second[3]) = nullptr;
  // A world object's part position in the frame of the given area.
  bool (*object_position)(uint32_t id, uint32_t part, uint8_t area_x, uint8_t area_z, int8_t level,
                          float position[3]) = nullptr;
  // The scene reference point's area; false while there is none.
  bool (*reference_area)(uint8_t& area_x, uint8_t& area_z, int8_t& level) = nullptr;
};

// The render layer's table.
tracked_source_table& tracked_sources();

// Every entry's position from what it follows; an object found clears the
// 16-bit field of its later duplicates (same id and part).
void refresh_tracked_positions(tracked_source_table& t, const tracked_source_hooks& h);
// When the reference area differs from the table's, every position is
// moved into the reference area's frame and the table takes that area.
void rebase_tracked_positions(tracked_source_table& t, const tracked_source_hooks& h);
