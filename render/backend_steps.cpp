// The back ends' light set, slot tables and deferred releases.
#include "render/backend_steps.h"

#include "core/fatal.h"

void render_set_lights(light_state& s, uint32_t count, const uint8_t* records) {
  fatal_check(count <= LIGHTS_MAX, "render_set_lights: more than 128 lights");
  size_t bytes = size_t(count) * LIGHT_RECORD_SIZE;
  if (count == s.count && (bytes == 0 || std::memcmp(s.records, records, bytes) == 0)) return;
  s.count = count;
  if (bytes) std::memcpy(s.records, records, bytes);
  s.constants_dirty = true;
}

uint32_t allocate_buffer_slot(buffer_slot_table& t) {
  uint32_t slot;
  if (!t.free_slots.empty()) {
    slot = t.free_slots.back();
    t.free_slots.pop_back();
  } else {
    slot = t.high_water++;
    if (slot >= t.used.size()) t.used.resize(t.used.size() + 256, 0);
  }
  t.used[slot] = 1;
  return slot;
}

void release_buffer_slot(buffer_slot_table& t, uint64_t handle) {
  fatal_check(handle > t.base && handle - t.base < t.high_water, "release_buffer_slot: handle");
  uint32_t slot = uint32_t(handle - t.base);
  fatal_check(t.used[slot] != 0, "release_buffer_slot: an empty slot");
  t.used[slot] = 0;
  if (slot == t.high_water - 1) {
    --t.high_water;
  } else {
    if (t.free_slots.size() == t.free_slots.capacity()) t.free_slots.reserve(t.free_slots.size() + 256);
    t.free_slots.push_back(slot);
  }
}

void defer_release(deferred_release_list& l, uint32_t kind, uint64_t handle, uint32_t size) {
  if (l.entries.size() == l.entries.capacity()) l.entries.reserve(l.entries.size() + 1000);
  l.entries.push_back({kind, handle, size});
}

void drain_deferred_releases(deferred_release_list& l, uint32_t n,
                             void (*release)(uint32_t kind, uint64_t handle)) {
  uint64_t released = 0;
  while (released < n) {
    if (l.entries.empty()) {
      std::vector<deferred_release_entry>().swap(l.entries);
      l.leftovers = false;
      return;
    }
    deferred_release_entry e = l.entries.back();
    l.entries.pop_back();
    fatal_check(e.kind <= DEFERRED_TEXTURE, "drain_deferred_releases: entry kind");
    release(e.kind, e.handle);
    released += 8 * uint64_t(e.size);
  }
}
