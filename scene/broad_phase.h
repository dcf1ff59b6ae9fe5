// Broad-phase collision pairs: which avatars and object bodies may touch.
// The grid is cut into 65,536 mm areas; every area that holds a box has a
// sweep space with three sorted endpoint arrays (x, z, y), and a box that
// reaches into several areas has one proxy in each. Avatar boxes are
// dynamic, object boxes static; two static boxes never pair. Moving a box
// swaps only the endpoints it passes, and each swap of a minimum with a
// maximum adds or drops the pair in that space.
//
// Sort value of an endpoint: coordinate in the space's frame x 4, + 2 for a
// maximum, + 1 for a dynamic body; at equal coordinates a minimum sorts
// before a maximum, so touching boxes overlap.
//
// A pair is stored once however many spaces report it, with the number of
// spaces in which the two boxes overlap: it leaves the list when the last of
// them separates them (or when one body is released).
//
// Limits: 2048 avatar bodies, 4489 areas with object bodies, 12953 spaces; a
// body that finds its table full gets no proxy (no collision) and is
// traced. A box covers at most the areas within BROAD_PHASE_REACH of its
// owner's area on x and z, however far its values reach.
//
// Render thread only; nothing here is locked.
#pragma once

#include <cstdint>
#include <span>

// Six values in millimetres relative to the owner's area (65536 per area):
// x min, x max, z min, z max, y min, y max (y up).
struct collision_box {
  int32_t x_min, x_max, z_min, z_max, y_min, y_max;
};

// A body's key: an avatar is (65535, avatar id), an object (its number in
// the area, the area key), the first half in the low 16 bits.
inline constexpr uint16_t AVATAR_KEY_MARK = 65535;
inline constexpr uint32_t avatar_collision_key(uint16_t avatar_id) {
  return AVATAR_KEY_MARK | uint32_t(avatar_id) << 16;
}
inline constexpr uint32_t object_collision_key(uint16_t object_number, uint16_t area_key) {
  return object_number | uint32_t(area_key) << 16;
}

inline constexpr int AVATAR_BODY_ENTRIES = 2048;
inline constexpr int OBJECT_BODY_ENTRIES = 4489;  // 67 x 67 areas
inline constexpr int SWEEP_SPACE_ENTRIES = 12953;
inline constexpr int BROAD_PHASE_REACH = 2;  // areas each side: at most 5 x 5 covered
inline constexpr int PAIR_HASH_BUCKETS = 4096;
inline constexpr int PAIR_MEMBER_BUCKETS = 256;

// One entry of the dense pair list; a is the smaller key.
struct collision_pair {
  uint32_t a, b;
  uint32_t bucket, slot;  // where the pair sits in its hash bucket
  uint32_t spaces;        // spaces in which the two boxes overlap now
};

// The areas a box covers: lowest area key (8-bit wrap-around sums of the
// owner area and the box's area offsets), the spans on x and z, and the
// count. The spans are cut to the reach around the owner; count 0 when the
// box is inverted or lies wholly outside that reach.
struct covered_area_range {
  uint8_t low_x, low_z;
  uint8_t span_x, span_z;  // covered areas - 1 on each axis
  int count;
};
covered_area_range covered_areas(uint16_t owner_area, const collision_box& box);

// Puts or moves a body: proxies for the areas its box now covers, the
// proxies of the areas it left removed, the others updated. 0, or -1 when a
// table is full (the body then has no proxy) or, for an object, when its
// number is 65534 or 65535 (those keys mean a removed endpoint and an
// avatar).
[[nodiscard]] int set_avatar_body(uint16_t avatar_id, uint16_t owner_area, const collision_box& box);
[[nodiscard]] int set_object_body(uint16_t area_key, uint16_t object_number,
                                  const collision_box& box);

// Takes the area's entry of the object body table ahead of its first body
// (set_object_body takes it too); 0, or -1 when the table is full.
[[nodiscard]] int open_object_bodies(uint16_t area_key);

// Removes a body with its proxies and pairs; spaces left empty are freed.
void release_avatar_body(uint16_t avatar_id);
void release_object_body(uint16_t area_key, uint16_t object_number);
// Every object body of an area.
void release_object_bodies(uint16_t area_key);

// The world reset: every body released, every table emptied.
void reset_broad_phase();

// The dense pair list, for the exact tests.
std::span<const collision_pair> collision_pairs();
bool has_collision_pair(uint32_t key_a, uint32_t key_b);

// Counts for tests and statistics.
int used_sweep_spaces();
int used_avatar_bodies();
int used_object_areas();
// Index of the area's sweep space, or -1.
int find_sweep_space(uint16_t area_key);
// Proxies of a body (0 when it has none).
int avatar_proxy_count(uint16_t avatar_id);
int object_proxy_count(uint16_t area_key, uint16_t object_number);

// Sweeps every space in full and compares what it finds with the pair list
// and each pair's space count; the number of differences (0 when the
// incremental bookkeeping is right).
int check_broad_phase();
