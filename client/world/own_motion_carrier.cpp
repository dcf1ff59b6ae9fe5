// The carrier link: the own avatar standing on an object moves with it.
// The avatar's place is kept in the object part's frame (offset and
// relative rotation); each frame places it from there before it moves, and
// after a move the offset is taken again.
#include <cstring>

#include "client/world/avatar_events.h"
#include "client/world/own_motion.h"
#include "client/world/own_motion_internal.h"

namespace {

struct part_frame {
  uint32_t object_id = 0;
  quaternion rotation{};
  float m[16] = {};  // rows, translation in the fourth
  int8_t level = 0;
};

void end_link(own_motion_state& s) { s.on_carrier = 0; }

}  // namespace

void follow_carrier_object() {
  own_motion_state& s = own_motion();
  uint16_t area_key = 0, slot = 0;
  part_frame f;
  if (find_object_world_position(s.carrier_object_id, area_key, slot) != 0 ||
      find_part_transform(f.object_id, f.rotation, f.m, f.level, s.carrier_part, slot, area_key) !=
          0) {
    end_link(s);  // the object is gone
    return;
  }
  world_position p = s.working;
  const float* o = s.carrier_offset;
  for (int c = 0; c < 3; ++c) {
    double v =
        double(o[0]) * f.m[c] + double(o[1]) * f.m[4 + c] + double(o[2]) * f.m[8 + c] + f.m[12 + c];
    (&p.x)[c] = float(v);
  }
  p.area_x = uint8_t(area_key & 0xFF);
  p.area_z = uint8_t(area_key >> 8);
  p.level = f.level;
  quaternion q;
  quaternion_multiply(f.rotation, s.carrier_rotation, q);
  keep_yaw_only(q);
  p.orientation = q;
  quaternion_to_matrix(q, p.orientation_matrix);
  if (!own_motion_detail::position_is_finite(p) || normalize_world_position(p) != 0 ||
      !own_motion_detail::position_in_area(p)) {
    end_link(s);
    return;
  }
  s.carrier_area = area_key;
  s.carrier_slot = slot;
  s.working = p;
}

void anchor_to_carrier_object() {
  own_motion_state& s = own_motion();
  part_frame f;
  if (find_part_transform(f.object_id, f.rotation, f.m, f.level, s.carrier_part,
                          uint16_t(s.carrier_slot), s.carrier_area) != 0) {
    end_link(s);
    return;
  }
  const world_position& p = s.working;
  vector3 d;
  area_position_difference(p.area_x, p.area_z, uint8_t(s.carrier_area & 0xFF),
                           uint8_t(s.carrier_area >> 8), p.level, f.level, d);
  const double q[3] = {double(p.x) + d.x - f.m[12], double(p.y) + d.y - f.m[13],
                       double(p.z) + d.z - f.m[14]};
  for (int r = 0; r < 3; ++r)
    s.carrier_offset[r] = float(q[0] * f.m[4 * r] + q[1] * f.m[4 * r + 1] + q[2] * f.m[4 * r + 2]);
  s.carrier_object_id = f.object_id;
  quaternion inverse;
  quaternion_conjugate(f.rotation, inverse);
  quaternion_multiply(inverse, p.orientation, s.carrier_rotation);
}
