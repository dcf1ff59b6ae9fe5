// The own position and its packed form.
#include "client/session/own_position.h"

#include <cmath>

#include "core/float_convert.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "core/process_role.h"
#include "core/thread_owner.h"

namespace {

checked_mutex own_position_lock;
world_position own_position KEROVA_GUARDED_BY(own_position_lock){};
world_position own_position_copy KEROVA_GUARDED_BY(own_position_lock){};
float own_speed[3] KEROVA_GUARDED_BY(own_position_lock) = {};
bool position_changed KEROVA_GUARDED_BY(own_position_lock) = false;

checked_mutex teleport_lock;
world_position teleport_target KEROVA_GUARDED_BY(teleport_lock){};
bool teleport_pending KEROVA_GUARDED_BY(teleport_lock) = false;

// One coordinate into [0, 65536) by whole areas, the address byte
// stepping modulo 256; a coordinate that is not finite stays.
void wrap_coordinate(float& c, uint8_t& address) {
  if (!std::isfinite(c)) return;
  double areas = std::floor(double(c) / 65536.0);
  c = float(double(c) - areas * 65536.0);
  if (c >= 65536.0f) {  // a tiny negative value plus one area rounds up to it
    c = 0;
    areas += 1;
  }
  address = uint8_t(address + int(std::fmod(areas, 256.0) + 256.0));
}

// A product that lands on the float just below 1 is 1.
float snap_unit(float v) {
  const float below_one = 0.99999994f;
  if (v == below_one) return 1.0f;
  if (v == -below_one) return -1.0f;
  return v;
}

// The scene's rule, 2 x floor(128 x mm), so the departure and the chat
// lines carry the very bytes the world's own moves do. Outside the area
// the value is held to its ends rather than stopping the client.
uint32_t fixed_24(float mm) {
  if (!(mm >= 0)) return 0;
  if (!(mm < 65536.0f)) return 16777214;  // the packing of the last float below 65536
  return uint32_t(to_fixed_1_256(mm));
}

}  // namespace

world_position position_from_server(std::span<const uint8_t, packed_position_size> packed,
                                    int16_t heading) {
  world_position p{};
  uint32_t w0 = load_u32(packed.data()), w1 = load_u32(packed.data() + 4),
           w2 = load_u32(packed.data() + 8);
  p.x = float(w0 & 0xFFFFFF) / 256.0f;
  p.y = float(w2 & 0xFFFFFF) / 256.0f;
  p.z = float(w1 & 0xFFFFFF) / 256.0f;
  p.area_x = uint8_t(w0 >> 24);
  p.area_z = uint8_t(w1 >> 24);
  p.level = int8_t(uint8_t(w2 >> 24));
  double h = double(heading) * 2.0 * M_PI / 65536.0;
  float qy = float(std::sin(h / 2)), qw = float(std::cos(h / 2));
  p.quaternion[0] = 0;
  p.quaternion[1] = qy;
  p.quaternion[2] = 0;
  p.quaternion[3] = qw;
  float yy = snap_unit(2 * qy * qy), yw = snap_unit(2 * qy * qw);
  float m[9] = {1 - yy, 0, -yw, 0, 1, 0, yw, 0, 1 - yy};
  for (int i = 0; i < 9; ++i) p.matrix[i] = m[i];
  return p;
}

void pack_area_position(const world_position& p, std::span<uint8_t, packed_position_size> out) {
  store_u32(out.data(), (uint32_t(p.area_x) << 24) | fixed_24(p.x));
  store_u32(out.data() + 4, (uint32_t(p.area_z) << 24) | fixed_24(p.z));
  store_u32(out.data() + 8, (uint32_t(uint8_t(p.level)) << 24) | fixed_24(p.y));
}

float heading_angle(const world_position& p) {
  // The quaternion turns about the vertical axis only: (0, sin h/2, 0, cos h/2).
  double h = 2.0 * std::atan2(double(p.quaternion[1]), double(p.quaternion[3]));
  if (h > M_PI) h -= 2 * M_PI;
  if (h < -M_PI) h += 2 * M_PI;
  return float(h);
}

uint16_t heading_units(float angle) {
  return uint16_t(uint32_t(int32_t(double(angle) * 10430.378350470453)));
}

void set_my_world_position(const world_position& p) {
  checked_lock g(own_position_lock);
  own_position = p;
  own_position_copy = p;
  own_speed[0] = own_speed[1] = own_speed[2] = 0;
  position_changed = true;
}

world_position get_my_world_position() {
  checked_lock g(own_position_lock);
  return own_position;
}

bool take_position_changed() {
  checked_lock g(own_position_lock);
  bool was = position_changed;
  position_changed = false;
  return was;
}

void normalize_area_position(world_position& p) {
  wrap_coordinate(p.x, p.area_x);
  wrap_coordinate(p.z, p.area_z);
  uint8_t level = uint8_t(p.level);
  wrap_coordinate(p.y, level);
  p.level = int8_t(level);
}

void set_teleport_target(const world_position& p) {
  world_position target = p;
  if (process_role == PROCESS_ROLE_CHAT_CLIENT) {
    // Chat clients sent to one spot do not stand in one another.
    target.x += float(random_in_range(-500, 500));
    target.z += float(random_in_range(-500, 500));
    normalize_area_position(target);
  }
  checked_lock g(teleport_lock);
  teleport_target = target;
  teleport_pending = true;
}

bool take_teleport_target(world_position& out) {
  checked_lock g(teleport_lock);
  if (!teleport_pending) return false;
  out = teleport_target;
  teleport_pending = false;
  return true;
}

bool publish_my_world_position(const world_position& p) {
  checked_lock g(own_position_lock);
  if (position_changed) return false;
  own_position = p;
  own_position_copy = p;
  return true;
}

bool take_placed_world_position(world_position& out) {
  checked_lock g(own_position_lock);
  if (!position_changed) return false;
  position_changed = false;
  out = own_position;
  return true;
}
