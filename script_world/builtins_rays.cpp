// cast_ray: the first object mesh or avatar that a sphere moving along a
// ray from a world position touches. Objects are tested in the world's
// geometry cache; an area the ray can reach that is not cached yet is
// loaded and the instruction runs again in a later slice, so that one call
// loads at most one area.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "scene/sphere_sweeps.h"
#include "script_world/world_builtins.h"

namespace {

using namespace world_builtins;

constexpr uint32_t ray_casting_size = 136;

// Offsets in the script's ray_casting record.
namespace ray_field {
constexpr uint32_t mask = 0, origin = 4, direction = 16, max_distance = 28, radius = 32, typ = 36,
                   position = 40, distance = 52, normal = 56, object_id = 68, mesh_nr = 72,
                   mesh_position = 76, avatar = 88;
}  // namespace ray_field

constexpr double avatar_radius = 500;        // mm
constexpr uint32_t avatar_range_cm = 12000;  // avatars within 120 m of the origin
constexpr int avatar_capacity = 1024;

enum cast_result : int {
  CAST_HIT = 0,
  CAST_NO_HIT = 1,
  CAST_AREA_LOADED = 2,
  CAST_BAD_MASK = -1,
  CAST_BAD_DIRECTION = -2,
  CAST_BAD_MAX_DISTANCE = -3,
  CAST_BAD_RADIUS = -4,
};

double clamp(double v, double low, double high) { return v < low ? low : v > high ? high : v; }

struct avatar_hit {
  int32_t session = -1;
};

// The nearest avatar sphere the ray's sphere meets closer than hit.distance.
void cast_ray_on_avatars(pcode_machine& m, const script_ray& ray, const uint32_t origin[3],
                         script_ray_hit& hit, avatar_hit& who) {
  script_world_port* p = port_of(m);
  std::vector<int32_t> near(avatar_capacity);
  int n = p->sessions_in_range(origin, avatar_range_cm, avatar_capacity, near.data());
  const double sum = ray.radius + avatar_radius;
  const double v[3] = {ray.direction[0] * 1000, ray.direction[1] * 1000, ray.direction[2] * 1000};
  for (int i = 0; i < n; ++i) {
    int32_t s = near[size_t(i)];
    if (p->session_hidden(s)) continue;
    script_session_position at = p->session_position(s);
    // The avatar's centre from the ray's start (the 32-bit differences
    // wrap over the grid as the area bytes do).
    const double a[3] = {double(int32_t(at.x - origin[0])) / 256.0,
                         (double(int32_t(at.z)) - double(int32_t(origin[2]))) / 256.0,
                         double(int32_t(at.y - origin[1])) / 256.0};
    const double d[3] = {-a[0], -a[1], -a[2]};
    double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    double vd = v[0] * d[0] + v[1] * d[1] + v[2] * d[2];
    if (dd < 0.01 * sum || vd >= 0) continue;
    double t;
    double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (!solve_ray_sphere(vv, 2 * vd, dd - sum * sum, hit.distance, t)) continue;
    if (hit.hit && !(t < hit.distance)) continue;
    double c[3] = {v[0] * t - a[0], v[1] * t - a[1], v[2] * t - a[2]};  // centre from the avatar
    double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    hit.hit = true;
    hit.distance = t;
    for (int k = 0; k < 3; ++k) {
      hit.normal[k] = length > 0 ? c[k] / length : -ray.direction[k];
      hit.point[k] = ray.start[k] + a[k] + hit.normal[k] * avatar_radius;
      hit.mesh_point[k] = 0;
    }
    hit.object_id = 0;
    hit.mesh_nr = 0;
    who.session = s;
  }
}

// A vector of the geometry frame (x, up, z) in the script's order.
void store_script_vector(uint8_t* out, const double v[3], double scale) {
  store_f32(out, float(v[0] * scale));
  store_f32(out + 4, float(v[2] * scale));
  store_f32(out + 8, float(v[1] * scale));
}

int cast_ray_back_end(pcode_machine& m, uint8_t* record) {
  using namespace ray_field;
  std::memset(record + typ, 0, ray_casting_size - typ);
  int32_t what = int32_t(load_u32(record + mask));
  if (what < 1 || what > 3) return CAST_BAD_MASK;
  float given[3];
  for (int k = 0; k < 3; ++k) given[k] = load_f32(record + direction + 4 * k);
  double length = std::sqrt(double(given[0]) * given[0] + double(given[1]) * given[1] +
                            double(given[2]) * given[2]);
  if (!(length >= 0.001)) return CAST_BAD_DIRECTION;
  float max_distance_m = load_f32(record + max_distance);
  if (!(max_distance_m >= 0 && max_distance_m <= 100)) return CAST_BAD_MAX_DISTANCE;
  float radius_m = load_f32(record + radius);
  if (!(radius_m >= 0 && radius_m <= 10)) return CAST_BAD_RADIUS;

  const double d = clamp(max_distance_m, 0.001, 100);
  const double r = clamp(double(radius_m) * 1000, 1, 10000);
  const int64_t big_r = int64_t(r * 256);
  double u[3];
  for (int k = 0; k < 3; ++k) u[k] = given[k] / length;
  uint32_t from[3];
  for (int k = 0; k < 3; ++k) from[k] = load_u32(record + origin + 4 * k);
  int32_t offset[3];
  for (int k = 0; k < 3; ++k) offset[k] = int32_t(u[k] * d * 256000.0);
  // The search box in 1/256 mm from the origin's area corner. It reaches the
  // sphere's radius on both sides of every axis: a sphere starting next to
  // a surface it then slides along can touch that surface behind its start.
  const int64_t start[3] = {int64_t(from[0] & 0xFFFFFF), int64_t(from[1] & 0xFFFFFF),
                            int64_t(int32_t(from[2]))};
  int64_t lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = start[k] + std::min<int64_t>(offset[k], 0) - big_r - 1;
    hi[k] = start[k] + std::max<int64_t>(offset[k], 0) + big_r + 1;
  }
  script_ray ray;
  ray.area_x = uint8_t(from[0] >> 24);
  ray.area_z = uint8_t(from[1] >> 24);
  ray.start[0] = double(start[0]) / 256.0;
  ray.start[1] = double(start[2]) / 256.0;
  ray.start[2] = double(start[1]) / 256.0;
  ray.direction[0] = u[0];
  ray.direction[1] = u[2];
  ray.direction[2] = u[1];
  ray.radius = r;
  ray.length = d;
  static constexpr int frame_axis[3] = {0, 2, 1};  // script component of each frame axis
  for (int a = 0; a < 3; ++a) {
    int k = frame_axis[a];
    ray.box[a] = int32_t(lo[k] >> 8);
    ray.box[3 + a] = int32_t((hi[k] + 255) >> 8);
  }
  ray.range[0] = int8_t(lo[0] >> 24);
  ray.range[1] = int8_t(hi[0] >> 24);
  ray.range[2] = int8_t(lo[1] >> 24);
  ray.range[3] = int8_t(hi[1] >> 24);
  ray.skip_object = m.context->object_id;

  script_world_port* p = port_of(m);
  if (p->load_ray_cast_area(ray, p->tick_count())) return CAST_AREA_LOADED;
  script_ray_hit hit;
  hit.distance = d;
  if (what & 1) p->cast_ray_on_objects(ray, hit);
  avatar_hit who;
  if (what & 2) cast_ray_on_avatars(m, ray, from, hit, who);

  store_f32(record + distance, float(hit.distance));
  if (!hit.hit) {
    for (int k = 0; k < 3; ++k) store_u32(record + position + 4 * k, from[k] + uint32_t(offset[k]));
    return CAST_NO_HIT;
  }
  store_u32(record + typ, who.session >= 0 ? 2 : 1);
  store_u32(record + position,
            uint32_t(int64_t(hit.point[0] * 256)) + (uint32_t(ray.area_x) << 24));
  store_u32(record + position + 4,
            uint32_t(int64_t(hit.point[2] * 256)) + (uint32_t(ray.area_z) << 24));
  store_u32(record + position + 8, uint32_t(int64_t(hit.point[1] * 256)));
  store_script_vector(record + normal, hit.normal, 1);
  if (who.session >= 0) {
    p->session_key(who.session, record + avatar);
  } else {
    store_u32(record + object_id, hit.object_id);
    store_u32(record + mesh_nr, uint32_t(hit.mesh_nr));
    store_script_vector(record + mesh_position, hit.mesh_point, 0.001);
  }
  return CAST_HIT;
}

int cmd_cast_ray(pcode_machine& m) {
  uint8_t* record = m.bytes(m.pop_address(), ray_casting_size, true);
  if (m.fault != nullptr || record == nullptr) return 0;
  static const char* const names[] = {"mask", "direction", "max_distance", "radius"};
  int r = cast_ray_back_end(m, record);
  if (r < 0) {
    set_builtin_error(*m.context, "error: bad %s\n", names[-r - 1]);
    return E_BAD_ARGUMENT;
  }
  if (r == CAST_AREA_LOADED) return builtin_retry;
  m.push_int(r == CAST_HIT ? 1 : 0);
  return 0;
}

constexpr builtin_binding bindings[] = {
    {u"cast_ray", with_port<cmd_cast_ray>},
};

}  // namespace

std::span<const builtin_binding> ray_builtin_bindings() { return bindings; }
