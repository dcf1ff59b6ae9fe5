// Ray tests of the picking: triangle, sphere, ground plane, mesh faces.
#include "scene/picking_tests.h"

#include <cmath>
#include <cstring>

#include "core/little_endian.h"
#include "core/trace.h"
#include "editor/mesh_container.h"
#include "editor/mesh_model.h"
#include "scene/triangulation.h"

namespace {

inline float dot3(const vector3& a, const vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vector3 cross3(const vector3& a, const vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline vector3 minus3(const vector3& a, const vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

bool miss(vector2& uv, float& distance) {
  uv = {0, 0};
  distance = 0;
  return false;
}

pick_mesh_reader mesh_reader = nullptr;

int refuse(const char* why) {
  trace_printf("warning: pick_mesh_triangles() : mesh container refused: %s\n", why);
  return -1;
}

}  // namespace

bool ray_triangle_test(const vector3& c0, const vector3& c1, const vector3& c2,
                       const picking_ray& ray, vector2& uv, float& distance, bool two_sided) {
  const vector3 e1 = minus3(c1, c0), e2 = minus3(c2, c0);
  const vector3 p = cross3(ray.direction, e2);
  const float det = dot3(e1, p);
  const vector3 s = minus3(ray.start, c0);
  if (!two_sided) {
    if (det < RAY_TRIANGLE_EPSILON) return miss(uv, distance);
    const float u = dot3(s, p);
    if (u < 0 || u > det) return miss(uv, distance);
    const vector3 q = cross3(s, e1);
    const float v = dot3(ray.direction, q);
    if (v < 0 || u + v > det) return miss(uv, distance);
    const float t = dot3(e2, q) / det;
    if (t < 0 || t > ray.length) return miss(uv, distance);
    uv = {u / det, v / det};
    distance = t;
    return true;
  }
  if (det > -RAY_TRIANGLE_EPSILON && det < RAY_TRIANGLE_EPSILON) return miss(uv, distance);
  const float inverse = 1 / det;
  const float u = dot3(s, p) * inverse;
  if (u < 0 || u > 1) return miss(uv, distance);
  const vector3 q = cross3(s, e1);
  const float v = dot3(ray.direction, q) * inverse;
  if (v < 0 || u + v > 1) return miss(uv, distance);
  const float t = dot3(e2, q) * inverse;
  if (t < 0 || t > ray.length) return miss(uv, distance);
  uv = {u, v};
  distance = t;
  return true;
}

bool ray_passes_sphere(const vector3& centre, float squared_radius, const picking_ray& ray) {
  float s = dot3(ray.direction, minus3(centre, ray.start));
  s = s < 0 ? 0 : s > ray.length ? ray.length : s;
  const vector3 p{ray.start.x + ray.direction.x * s, ray.start.y + ray.direction.y * s,
                  ray.start.z + ray.direction.z * s};
  const vector3 d = minus3(centre, p);
  return squared_radius >= dot3(d, d);
}

void intersect_ray_ground(const picking_ray& ray, const world_position& reference, bool& ok,
                          world_position& out) {
  out = world_position{};
  ok = false;
  // y measured from the base of level 0.
  const float lift = AREA_SIZE * float(reference.level);
  const vector3 s{ray.start.x, ray.start.y + lift, ray.start.z};
  const vector3 e{ray.end.x, ray.end.y + lift, ray.end.z};
  if ((s.y > 0 && e.y > s.y) || (s.y < 0 && e.y < s.y)) return;
  const double d = double(s.y) - double(e.y);
  if (std::fabs(d) < 0.0001) return;
  world_position p{};
  p.x = float((double(s.y) * e.x - double(s.x) * e.y) / d);
  p.z = float((double(s.y) * e.z - double(s.z) * e.y) / d);
  p.area_x = reference.area_x;
  p.area_z = reference.area_z;
  if (normalize_world_position(p) < 0) return;
  out = p;
  ok = true;
}

bool check_mesh_blob_header(const uint8_t* bytes, size_t length) {
  if (!bytes || length < size_t(MESH_HEADER_SIZE) || bytes[0] > 1) return false;
  return load_u32(bytes + 17) != 0;  // the polygon count
}

void mesh_part_transform(const uint8_t object_placement[stored_placement_size],
                         const uint8_t part_placement[stored_placement_size], rigid_transform& out) {
  mesh_world_placement(out, object_placement, part_placement);
}

int pick_mesh_triangles(std::span<const uint8_t> mesh, const picking_ray& ray, float& nearest,
                        bool& hit, uint32_t* face) {
  nearest = PICK_DISTANCE_START;
  hit = false;
  if (face) *face = 0;
  // Checks every section, ring count, ring size and point index.
  mesh_model m;
  if (open_mesh_model(mesh, m) < 0) return refuse("its polygons do not fit its sections");
  const mesh_header& h = m.header;
  if (h.vertices_16 != 0 && m.vertex_count != h.vertices_16) return refuse("vertices of both kinds");
  // The three temporary arrays: hundredths (for the triangulation), the
  // float corners, and the triangulation's scratch.
  std::vector<vertex_position> hundredths(m.vertex_count);
  const uint8_t* short_at = mesh.data() + m.sections.start[MESH_VERTICES_16];
  const uint8_t* long_at = mesh.data() + m.sections.start[MESH_VERTICES_32];
  for (uint64_t i = 0; i < m.vertex_count; ++i) {
    for (int k = 0; k < 3; ++k) {
      hundredths[i].c[k] = h.vertices_16 ? int32_t(load_i16(short_at + 6 * i + 2 * k)) * 100
                                         : load_i32(long_at + 12 * i + 4 * k);
    }
  }
  std::vector<vector3> corners(m.vertex_count);
  for (uint64_t i = 0; i < m.vertex_count; ++i) hundredths_to_position(hundredths[i].c, corners[i]);
  std::vector<projected_point> projected;
  std::vector<texture_pair> texture;

  const uint8_t* indices = mesh.data() + m.sections.start[MESH_POINT_INDICES];
  const uint64_t wide_base = uint64_t(h.point_indices_16) * 2;
  auto point_at = [&](uint64_t i) -> uint32_t {
    return m.wide_indices ? load_u32(indices + wide_base + 4 * i) : load_u16(indices + 2 * i);
  };
  const uint8_t* ring_sizes = mesh.data() + m.sections.start[MESH_RING_SIZES];
  uint32_t points[FACE_RINGS_MAX * RING_POINTS_MAX];
  uint32_t triangles[3 * (MERGED_RING_MAX - 2)];
  uint32_t counter = 0;
  auto test = [&](const uint32_t* t) {
    vector2 uv;
    float distance;
    if (ray_triangle_test(corners[t[0]], corners[t[1]], corners[t[2]], ray, uv, distance, false) &&
        distance < nearest) {
      nearest = distance;
      hit = true;
      if (face) *face = counter;
    }
    ++counter;
  };
  const uint32_t polygons = get_polygon_count(m);
  for (uint32_t g = 0; g < polygons; ++g) {
    const uint64_t first_ring = m.polygon_first_ring[g];
    const uint32_t rings = uint32_t(m.polygon_first_ring[g + 1] - first_ring);
    const uint64_t first_point = m.polygon_first_point[g];
    const uint32_t n = uint32_t(m.polygon_first_point[g + 1] - first_point);
    for (uint32_t i = 0; i < n; ++i) points[i] = point_at(first_point + i);
    if (rings == 1 && n == 3) {
      // The triangulation keeps a triangle as it stands (or drops a
      // degenerate one, which no ray hits either).
      test(points);
      continue;
    }
    if (projected.empty()) {
      projected.resize(m.vertex_count);
      texture.resize(m.vertex_count);
    }
    const polygon_face f{{points, n}, {ring_sizes + first_ring, rings}, {}};
    const int count = triangulate_polygon(hundredths, f, projected, texture, triangles);
    for (int k = 0; k < count; ++k) test(triangles + 3 * k);
  }
  return 0;
}

void set_pick_mesh_reader(pick_mesh_reader reader) { mesh_reader = reader; }

int pick_mesh_part_point(const picking_ray& ray, const world_position& ray_frame,
                         const mesh_part_target& target, bool& valid_mesh, world_position& out,
                         vector3& local, float x_scale, float y_scale) {
  out = world_position{};
  local = {0, 0, 0};
  valid_mesh = false;
  std::vector<uint8_t> mesh;
  if (!mesh_reader || !mesh_reader(target.container_key, mesh)) return -1;
  if (!check_mesh_container(mesh)) {
    trace_printf("warning: pick_mesh_part_point() : a picked mesh container fails its check\n");
    return -1;
  }
  valid_mesh = check_mesh_blob_header(mesh.data(), mesh.size());
  rigid_transform frame;
  mesh_part_transform(target.object_placement, target.part_placement, frame);
  for (int r = 0; r < 3; ++r) {
    frame.rotation.m[r][0] *= x_scale;
    frame.rotation.m[r][1] *= y_scale;
  }
  // The ray in the object's area frame, then in the part's.
  vector3 shift;
  area_position_difference(ray_frame.area_x, ray_frame.area_z, target.area_x, target.area_z,
                           ray_frame.level, target.level, shift);
  vector3 start, end;
  vector_add(ray.start, shift, start);
  vector_add(ray.end, shift, end);
  picking_ray in_part{};
  transform_point_to_frame(start, frame, in_part.start);
  transform_point_to_frame(end, frame, in_part.end);
  const vector3 span = minus3(in_part.end, in_part.start);
  in_part.length = vector_length(span);
  if (!(in_part.length > 0)) return -1;
  normalize_vector_to(span, in_part.direction);
  float distance;
  bool hit;
  if (pick_mesh_triangles(mesh, in_part, distance, hit) < 0 || !hit) return -1;
  world_position p{};
  p.x = ray.start.x + ray.direction.x * distance + shift.x;
  p.y = ray.start.y + ray.direction.y * distance + shift.y;
  p.z = ray.start.z + ray.direction.z * distance + shift.z;
  p.area_x = target.area_x;
  p.area_z = target.area_z;
  p.level = target.level;
  if (normalize_world_position(p) < 0) return -1;
  out = p;
  local = {in_part.start.x + in_part.direction.x * distance,
           in_part.start.y + in_part.direction.y * distance,
           in_part.start.z + in_part.direction.z * distance};
  return 0;
}
