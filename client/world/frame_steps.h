// The small steps of the world-update frame that belong to no other
// subsystem: the frame clock's budget and average, the draw-list ring, the
// in-world frame counter and the idle camera outside the world. The render
// thread runs them.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/quaternions.h"
#include "scene/vector_math.h"

// Half the last frame's duration, unsigned: a frame time earlier than the
// previous one gives a very large budget.
uint32_t next_queue_budget(uint32_t frame_time, uint32_t previous_frame_time);

// The average frame duration: d = now - previous (now itself on the first
// call), held to 33..1000 ms; average = (d + 3 average) / 4.
struct frame_time_average {
  bool started = false;
  uint32_t previous = 0;
  uint32_t average = 0;
};
void update_frame_time_average(frame_time_average& a, uint32_t frame_time);

// The mouse record a frame takes: {x, y, 5 button bytes}.
struct mouse_event {
  int32_t x, y;
  uint8_t buttons[5];
};

// 8 slots of draw entries; a slot's first sequence number follows the
// previous slot's, restarting at 0 when it would reach 15,777,215.
inline constexpr int DRAW_LIST_SLOTS = 8;
inline constexpr uint32_t DRAW_SEQUENCE_LIMIT = 15777215;
struct draw_list_slot {
  uint32_t first_sequence = 0;
  uint32_t count = 0;
  std::vector<uint64_t> entries;  // created with room for 4096
};
struct draw_list_ring {
  draw_list_slot slots[DRAW_LIST_SLOTS];
  int current = 0;
};
void advance_draw_list(draw_list_ring& ring);

// Counts in-world frames; true exactly once per process, on the 1800th, when
// the unconfirmed-start counter is to be reset.
struct in_world_frame_counter {
  uint32_t frames = 0;
};
bool count_in_world_frame(in_world_frame_counter& c);

// The camera of the screens outside the world: an angle in degrees that
// turns 0.06 per 33 ms.
struct idle_camera {
  bool started = false;
  uint32_t last_call = 0;
  float angle = 0;
};
// Advances the angle and gives the eye and the orientation to hand the
// renderer.
void orbit_idle_camera(idle_camera& c, uint32_t now, vector3& eye, quaternion& orientation);
