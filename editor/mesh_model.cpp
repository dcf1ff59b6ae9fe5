// Reading polygons and rings in place, over an index of their starts.
#include "editor/mesh_model.h"

#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"

namespace {

constexpr uint32_t WEIGHTED_VERTICES_MAX = 640000;

uint32_t point_at(const mesh_model& m, uint64_t i) {
  const uint8_t* base = m.bytes.data() + m.sections.start[MESH_POINT_INDICES];
  return m.wide_indices ? load_u32(base + uint64_t(m.header.point_indices_16) * 2 + 4 * i)
                        : load_u16(base + 2 * i);
}

uint64_t point_count_of(const mesh_model& m) {
  return m.wide_indices ? m.extension.point_indices_32 : m.header.point_indices_16;
}

}  // namespace

int open_mesh_model(std::span<const uint8_t> bytes, mesh_model& m) {
  m = mesh_model{};
  if (!check_mesh_container(bytes)) return -1;
  m.bytes = bytes;
  get_mesh_sections(bytes, m.header, m.extension, m.sections);
  m.vertex_count = mesh_vertex_count(m.header, m.extension);
  m.wide_indices = m.header.point_indices_16 == 0;
  uint64_t parts = mesh_part_count(m.header, m.extension);
  int part_size = mesh_part_record_size(m.extension);
  uint64_t ring = 0, point = 0, points = point_count_of(m);
  for (uint64_t p = 0; p < parts; ++p) {
    const uint8_t* r = bytes.data() + m.sections.start[MESH_PARTS] + p * part_size;
    uint32_t n = part_size == MESH_PART_RECORD_SIZE_0 ? load_u16(r + 16) : load_u32(r + 16);
    for (uint32_t k = 0; k < n; ++k) {
      uint64_t polygon = m.polygon_part.size();
      if (polygon >= m.header.polygons) return m = mesh_model{}, -1;
      uint32_t rings = uint32_t(bytes[m.sections.start[MESH_RING_COUNTS] + polygon]) + 1;
      if (rings > uint32_t(MESH_RING_COUNT_MAX) || ring + rings > m.header.rings) {
        return m = mesh_model{}, -1;
      }
      m.polygon_part.push_back(uint32_t(p));
      m.polygon_first_ring.push_back(ring);
      m.polygon_first_point.push_back(point);
      for (uint32_t q = 0; q < rings; ++q, ++ring) {
        uint8_t size = bytes[m.sections.start[MESH_RING_SIZES] + ring];
        if (size < MESH_RING_SIZE_MIN || size > MESH_RING_SIZE_MAX || point + size > points) {
          return m = mesh_model{}, -1;
        }
        m.ring_first_point.push_back(point);
        for (uint32_t j = 0; j < size; ++j) {
          if (point_at(m, point + j) >= m.vertex_count) return m = mesh_model{}, -1;
        }
        point += size;
      }
    }
  }
  m.polygon_first_ring.push_back(ring);  // the ends of the last polygon
  m.polygon_first_point.push_back(point);
  m.ring_first_point.push_back(point);
  return 0;
}

uint32_t get_polygon_count(const mesh_model& m) { return uint32_t(m.polygon_part.size()); }

uint32_t get_ring_count(const mesh_model& m, uint32_t polygon) {
  fatal_check(polygon < m.polygon_part.size(), "get_ring_count: polygon");
  return uint32_t(m.polygon_first_ring[polygon + 1] - m.polygon_first_ring[polygon]);
}

uint32_t get_ring_size(const mesh_model& m, uint32_t ring, uint32_t polygon) {
  fatal_check(ring < get_ring_count(m, polygon), "get_ring_size: ring");
  uint64_t r = m.polygon_first_ring[polygon] + ring;
  return uint32_t(m.ring_first_point[r + 1] - m.ring_first_point[r]);
}

uint32_t get_ring_point(const mesh_model& m, uint32_t position, uint32_t ring, uint32_t polygon) {
  fatal_check(position < get_ring_size(m, ring, polygon), "get_ring_point: position");
  return point_at(m, m.ring_first_point[m.polygon_first_ring[polygon] + ring] + position);
}

uint32_t get_polygon_point_count(const mesh_model& m, uint32_t polygon) {
  fatal_check(polygon < m.polygon_part.size(), "get_polygon_point_count: polygon");
  return uint32_t(m.polygon_first_point[polygon + 1] - m.polygon_first_point[polygon]);
}

uint32_t get_polygon_point(const mesh_model& m, uint32_t k, uint32_t polygon) {
  fatal_check(k < get_polygon_point_count(m, polygon), "get_polygon_point: k");
  return point_at(m, m.polygon_first_point[polygon] + k);
}

bool polygon_uses_vertex(const mesh_model& m, uint32_t polygon, uint32_t vertex) {
  for (uint32_t k = 0, n = get_polygon_point_count(m, polygon); k < n; ++k) {
    if (get_polygon_point(m, k, polygon) == vertex) return true;
  }
  return false;
}

bool get_vertex_weights(const mesh_model& m, uint32_t vertex, vertex_weights& out) {
  out = {};
  if (vertex >= WEIGHTED_VERTICES_MAX || vertex >= mesh_bone_weight_count(m.header, m.extension)) {
    return false;
  }
  const uint8_t* r = m.bytes.data() + m.sections.start[MESH_BONE_WEIGHTS] +
                     uint64_t(vertex) * MESH_BONE_WEIGHT_SIZE;
  for (int k = 0; k < 4; ++k) out.weight[k] = load_f32(r + 4 * k);
  std::memcpy(out.bone, r + 16, 4);
  return true;
}

int32_t find_polygon_of_edge(const mesh_model& m, uint32_t f, uint32_t a, uint32_t b,
                             std::span<const uint8_t> mask) {
  fatal_check(f < m.polygon_part.size(), "find_polygon_of_edge: polygon");
  for (uint32_t g = 0; g < get_polygon_count(m); ++g) {
    if (g == f || m.polygon_part[g] != m.polygon_part[f]) continue;
    if (g < mask.size() && mask[g]) continue;
    if (!polygon_uses_vertex(m, g, a) || !polygon_uses_vertex(m, g, b)) continue;
    uint32_t n = get_ring_size(m, 0, g);
    if (n < 3) continue;
    for (uint32_t j = 0; j < n; ++j) {
      if (get_ring_point(m, j, 0, g) == a && get_ring_point(m, (j + 1) % n, 0, g) == b) {
        return int32_t(g);
      }
    }
  }
  return -1;
}
