// The tracked sources' position steps.
#include "render/tracked_sources.h"

#include "scene/positions.h"

tracked_source_table& tracked_sources() {
  static tracked_source_table table;
  return table;
}

void refresh_tracked_positions(tracked_source_table& t, const tracked_source_hooks& h) {
  for (int i = 0; i < t.count; ++i) {
    tracked_source& s = t.entries[i];
    if (s.id >= TRACKED_ATTACHMENT_IDS) {
      float p[3], q[3];
      if (h.followed_pair && h.followed_pair(s.id, s.part, t.area_x, t.area_z, t.level, p, q)) {
        for (int k = 0; k < 3; ++k) s.position[k] = p[k], s.second[k] = q[k];
      }
      continue;
    }
    float p[3];
    if (!h.object_position || !h.object_position(s.id, s.part, t.area_x, t.area_z, t.level, p))
      continue;
    for (int k = 0; k < 3; ++k) s.position[k] = p[k];
    for (int j = i + 1; j < t.count; ++j)
      if (t.entries[j].id == s.id && t.entries[j].part == s.part) t.entries[j].range = 0;
  }
}

void rebase_tracked_positions(tracked_source_table& t, const tracked_source_hooks& h) {
  uint8_t x, z;
  int8_t level;
  if (!h.reference_area || !h.reference_area(x, z, level)) return;
  if (x == t.area_x && z == t.area_z && level == t.level) return;
  vector3 d;
  area_position_difference(t.area_x, t.area_z, x, z, t.level, level, d);
  for (int i = 0; i < t.count; ++i) {
    tracked_source& s = t.entries[i];
    s.position[0] += d.x, s.position[1] += d.y, s.position[2] += d.z;
  }
  t.area_x = x, t.area_z = z, t.level = level;
}
