// The frame's own small steps.
#include "client/world/frame_steps.h"

#include <atomic>
#include <cmath>

uint32_t next_queue_budget(uint32_t frame_time, uint32_t previous_frame_time) {
  return (frame_time - previous_frame_time) / 2;
}

void update_frame_time_average(frame_time_average& a, uint32_t frame_time) {
  if (!a.started) {
    a.started = true;
    a.previous = frame_time;
  }
  uint32_t d = frame_time - a.previous;
  d = d < 33 ? 33 : d > 1000 ? 1000 : d;
  a.average = (d + 3 * a.average) / 4;
  a.previous = frame_time;
}

void advance_draw_list(draw_list_ring& ring) {
  const draw_list_slot& previous = ring.slots[ring.current];
  uint32_t first = previous.entries.capacity() ? previous.first_sequence + previous.count : 0;
  if (first >= DRAW_SEQUENCE_LIMIT) first = 0;
  ring.current = (ring.current + 1) % DRAW_LIST_SLOTS;
  draw_list_slot& slot = ring.slots[ring.current];
  slot.first_sequence = first;
  slot.count = 0;
  slot.entries.clear();
  if (slot.entries.capacity() == 0) slot.entries.reserve(4096);
}

bool count_in_world_frame(in_world_frame_counter& c) {
  static std::atomic<bool> reset_done{false};  // once per process
  if (++c.frames != 1800) return false;
  return !reset_done.exchange(true);
}

void orbit_idle_camera(idle_camera& c, uint32_t now, vector3& eye, quaternion& orientation) {
  if (!c.started) {
    c.started = true;
    c.last_call = now;
  }
  float step = float(now - c.last_call) * 0.033f;
  c.last_call = now;
  if (step < 0 || step > 120) step = 1.0f;
  c.angle += 0.06f * step;
  if (c.angle >= 360) c.angle -= 360;
  float radians = c.angle * 3.1415927f / 180;
  quaternion_from_euler(radians, 0, 0, orientation);
  eye = {float(-std::sin(radians) * 200), 0, float(-std::cos(radians) * 200)};
}
