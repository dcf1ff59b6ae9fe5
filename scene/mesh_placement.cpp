// Mesh placement in an object's area and its box.
#include "scene/mesh_placement.h"

#include <algorithm>

#include "core/little_endian.h"
#include "editor/mesh_container.h"
#include "scene/positions.h"
#include "scene/quaternions.h"

namespace {

matrix3 rotation_of(const uint8_t* packed) {
  quaternion q;
  unpack_rotation(load_u64(packed), q);
  matrix3 m;
  quaternion_to_matrix(q, m);
  return m;
}

void widen(vector3& minimum, vector3& maximum, const vector3& p) {
  minimum = {std::min(minimum.x, p.x), std::min(minimum.y, p.y), std::min(minimum.z, p.z)};
  maximum = {std::max(maximum.x, p.x), std::max(maximum.y, p.y), std::max(maximum.z, p.z)};
}

}  // namespace

void mesh_world_placement(rigid_transform& out, const uint8_t object_placement[stored_placement_size],
                          const uint8_t mesh_placement[stored_placement_size]) {
  const uint16_t origin[3] = {load_u16(object_placement), load_u16(object_placement + 2),
                              load_u16(object_placement + 4)};
  rigid_transform object;
  vector_from_u16(origin, object.origin);
  object.rotation = rotation_of(object_placement + 6);
  const int16_t offset[3] = {load_i16(mesh_placement), load_i16(mesh_placement + 2),
                             load_i16(mesh_placement + 4)};
  rigid_transform mesh;
  int16_vector_to_float(offset, mesh.origin);
  mesh.rotation = rotation_of(mesh_placement + 6);
  compose_rigid_transforms(mesh, object, out);
}

bool mesh_bounding_box(std::span<const uint8_t> bytes, const rigid_transform& placement, vector3& minimum,
                       vector3& maximum) {
  minimum = maximum = {0, 0, 0};
  if (!check_mesh_container(bytes)) return false;
  mesh_header h;
  mesh_extension e;
  mesh_sections s;
  get_mesh_sections(bytes, h, e, s);
  const uint64_t long_vertices = mesh_vertex_count(h, e) - h.vertices_16;
  bool any = false;
  vector3 low{}, high{};
  auto add = [&](const vector3& local) {
    vector3 p;
    transform_point_from_frame(local, placement, p);
    if (!any) low = high = p;
    widen(low, high, p);
    any = true;
  };
  // The check made sure that both vertex sections lie inside the bytes.
  const uint8_t* short_at = bytes.data() + s.start[MESH_VERTICES_16];
  for (uint64_t i = 0; i < h.vertices_16; ++i) {
    const int16_t v[3] = {load_i16(short_at + 6 * i), load_i16(short_at + 6 * i + 2),
                          load_i16(short_at + 6 * i + 4)};
    vector3 local;
    int16_vector_to_float(v, local);
    add(local);
  }
  const uint8_t* long_at = bytes.data() + s.start[MESH_VERTICES_32];
  for (uint64_t i = 0; i < long_vertices; ++i) {
    const int32_t v[3] = {load_i32(long_at + 12 * i), load_i32(long_at + 12 * i + 4),
                          load_i32(long_at + 12 * i + 8)};
    vector3 local;
    hundredths_to_position(v, local);
    add(local);
  }
  if (!any) return false;
  minimum = low;
  maximum = high;
  return true;
}
