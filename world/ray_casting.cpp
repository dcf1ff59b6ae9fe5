#include "world/ray_casting.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "scene/sphere_sweeps.h"
#include "world/geometry_cache.h"

namespace {

constexpr int32_t area_span = 65536;

area_key offset_area(const script_ray& ray, int dx, int dz) {
  return area_key{uint8_t(ray.area_x + dx), uint8_t(ray.area_z + dz)};
}

bool in_range(const script_ray& ray, int dx, int dz) {
  return dx >= ray.range[0] && dx <= ray.range[1] && dz >= ray.range[2] && dz <= ray.range[3];
}

// One mesh in the ray's frame: p_frame = p_mesh x rotation + origin, where
// origin carries the area shift and the level.
struct mesh_frame {
  double origin[3];
  double rotation[3][3];

  void to_frame(const double in[3], double out[3]) const {
    for (int c = 0; c < 3; ++c)
      out[c] = in[0] * rotation[0][c] + in[1] * rotation[1][c] + in[2] * rotation[2][c] + origin[c];
  }
  // Rotations are orthonormal: the inverse is the transpose.
  void to_mesh(const double in[3], double out[3]) const {
    double d[3] = {in[0] - origin[0], in[1] - origin[1], in[2] - origin[2]};
    for (int i = 0; i < 3; ++i)
      out[i] = d[0] * rotation[i][0] + d[1] * rotation[i][1] + d[2] * rotation[i][2];
  }
  void direction_to_mesh(const double in[3], double out[3]) const {
    for (int i = 0; i < 3; ++i)
      out[i] = in[0] * rotation[i][0] + in[1] * rotation[i][1] + in[2] * rotation[i][2];
  }
};

// The integer box of the vertices that can meet [lo, hi]; false when none
// can (or the box is no number).
bool integer_box(const double lo[3], const double hi[3], int32_t box[6]) {
  for (int a = 0; a < 3; ++a) {
    if (!(lo[a] <= hi[a]) || lo[a] > double(INT32_MAX) || hi[a] < double(INT32_MIN)) return false;
    box[a] = lo[a] <= double(INT32_MIN) ? INT32_MIN : int32_t(std::ceil(lo[a]));
    box[3 + a] = hi[a] >= double(INT32_MAX) ? INT32_MAX : int32_t(std::floor(hi[a]));
    if (box[a] > box[3 + a]) return false;
  }
  return true;
}

struct ray_tester {
  const script_ray& ray;
  script_ray_hit& hit;

  void test_triangle(const collision_leaf& t, const mesh_frame& f, uint32_t object,
                     int32_t mesh_nr) {
    const double inverse = 1.0 / ray.radius;
    sweep_vector v[3];
    const int32_t* corner[3] = {t.a, t.b, t.c};
    for (int k = 0; k < 3; ++k) {
      const int32_t* p = corner[k];
      double local[3] = {p[0] * 0.01, p[1] * 0.01, p[2] * 0.01}, placed[3];
      f.to_frame(local, placed);
      v[k] = {(placed[0] - ray.start[0]) * inverse, (placed[1] - ray.start[1]) * inverse,
              (placed[2] - ray.start[2]) * inverse};
    }
    // The centre moves 1000 mm per metre: times come out in metres.
    const double speed = 1000.0 * inverse;
    sweep_vector velocity{ray.direction[0] * speed, ray.direction[1] * speed,
                          ray.direction[2] * speed};
    sweep_contact c;
    if (!sweep_sphere_triangle(v[0], v[1], v[2], {0, 0, 0}, velocity, hit.distance, c)) return;
    if (hit.hit && !(c.time < hit.distance)) return;
    hit.hit = true;
    hit.distance = c.time;
    hit.point[0] = ray.start[0] + c.point.x * ray.radius;
    hit.point[1] = ray.start[1] + c.point.y * ray.radius;
    hit.point[2] = ray.start[2] + c.point.z * ray.radius;
    hit.normal[0] = c.normal.x;
    hit.normal[1] = c.normal.y;
    hit.normal[2] = c.normal.z;
    hit.object_id = object;
    hit.mesh_nr = mesh_nr;
    f.to_mesh(hit.point, hit.mesh_point);
  }

  void test_mesh(const cached_mesh& m, const double shift[3], uint32_t object, int32_t mesh_nr) {
    const collision_tree& g = *m.geometry->geometry;
    mesh_frame f;
    f.origin[0] = double(m.origin.x) + shift[0];
    f.origin[1] = double(m.origin.y) + shift[1];
    f.origin[2] = double(m.origin.z) + shift[2];
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c) f.rotation[i][c] = m.rotation.m[i][c];
    // The ray's box in the mesh's hundredths, up to the nearest hit so far.
    double start[3], direction[3];
    f.to_mesh(ray.start, start);
    f.direction_to_mesh(ray.direction, direction);
    double reach = hit.distance * 1000.0, lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      double end = start[a] + direction[a] * reach;
      lo[a] = (std::min(start[a], end) - ray.radius - 1) * 100;
      hi[a] = (std::max(start[a], end) + ray.radius + 1) * 100;
    }
    int32_t box[6];
    if (!integer_box(lo, hi, box)) return;
    query_collision_tree(g, box, [&](const collision_leaf& t) { test_triangle(t, f, object, mesh_nr); });
  }

  void test_object(const object_cache_slot& slot, int dx, int dz) {
    if (slot.object_id == 0 || slot.object_id == ray.skip_object) return;
    const int64_t shift_box[3] = {int64_t(dx) * area_span, 0, int64_t(dz) * area_span};
    for (int a = 0; a < 3; ++a)
      if (slot.box[a] + shift_box[a] > ray.box[3 + a] || slot.box[3 + a] + shift_box[a] < ray.box[a])
        return;
    const double shift[3] = {double(dx) * area_span, double(slot.level) * area_span,
                             double(dz) * area_span};
    for (size_t i = 0; i < slot.meshes.size(); ++i) {
      const cached_mesh& m = slot.meshes[i];
      if (!m.active || m.geometry == nullptr || !m.geometry->geometry) continue;
      test_mesh(m, shift, slot.object_id, int32_t(i + 1));
    }
  }
};

}  // namespace

bool load_ray_cast_area(const script_ray& ray, uint32_t tick) {
  for (int dz = ray.range[2] - 1; dz <= ray.range[3] + 1; ++dz)
    for (int dx = ray.range[0] - 1; dx <= ray.range[1] + 1; ++dx) {
      area_key area = offset_area(ray, dx, dz);
      int i = find_world_hash_index(area);
      if (i >= 0) {
        touch_cached_area(uint32_t(i), tick);
        continue;
      }
      touch_cached_area(cache_area_objects(area), tick);
      return true;
    }
  return false;
}

void cast_ray_on_objects(const script_ray& ray, script_ray_hit& hit) {
  ray_tester tester{ray, hit};
  // Objects of areas outside the range are listed by every area they reach.
  std::vector<std::pair<uint16_t, uint16_t>> outside_tested;
  for (int dz = ray.range[2]; dz <= ray.range[3]; ++dz) {
    for (int dx = ray.range[0]; dx <= ray.range[1]; ++dx) {
      area_key area = offset_area(ray, dx, dz);
      uint32_t slots = cached_area_slot_count(area);
      for (uint32_t nr = 0; nr < slots; ++nr)
        tester.test_object(*cached_object_slot(area, uint16_t(nr)), dx, dz);
      if (const std::vector<overlap_entry>* reaching = find_overlap_list(area_hash_key(area))) {
        for (const overlap_entry& e : *reaching) {
          area_key home{uint8_t(e.home_area & 0xFF), uint8_t(e.home_area >> 8)};
          int hx = int8_t(uint8_t(home.x - ray.area_x)), hz = int8_t(uint8_t(home.y - ray.area_z));
          if (in_range(ray, hx, hz)) continue;
          std::pair<uint16_t, uint16_t> id{e.home_area, e.nr};
          if (std::find(outside_tested.begin(), outside_tested.end(), id) != outside_tested.end())
            continue;
          outside_tested.push_back(id);
          if (const object_cache_slot* slot = cached_object_slot(home, e.nr))
            tester.test_object(*slot, hx, hz);
        }
      }
      if (hit.hit && hit.distance == 0) break;
    }
  }
}
