// The editor's read side of a mesh: polygons, their rings and points, and
// the vertices' bone weights, read in place from a checked container. A
// polygon's ring 0 is its outline, the others its holes (a polygon without
// holes has one ring).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "editor/mesh_container.h"

struct mesh_model {
  std::span<const uint8_t> bytes;
  mesh_header header;
  mesh_extension extension;
  mesh_sections sections;
  uint64_t vertex_count;
  bool wide_indices;  // the 32-bit point index section
  // Per polygon: its part, first ring and first point.
  std::vector<uint32_t> polygon_part;
  std::vector<uint64_t> polygon_first_ring;
  std::vector<uint64_t> polygon_first_point;
  std::vector<uint64_t> ring_first_point;  // per ring, into the point list
};

// One vertex's bone-weight record.
struct vertex_weights {
  float weight[4];
  uint8_t bone[4];
};

// Indexes the container's polygons. -1 (model empty) when the container
// fails check_mesh_container, or a ring count, ring size, point index or
// vertex index lies outside what the container holds; else 0.
[[nodiscard]] int open_mesh_model(std::span<const uint8_t> bytes, mesh_model& model);

uint32_t get_polygon_count(const mesh_model& m);
uint32_t get_ring_count(const mesh_model& m, uint32_t polygon);
// The number of points of ring r of polygon p.
uint32_t get_ring_size(const mesh_model& m, uint32_t ring, uint32_t polygon);
// The vertex index at position j of ring r of polygon p.
uint32_t get_ring_point(const mesh_model& m, uint32_t position, uint32_t ring, uint32_t polygon);
// All rings' points of polygon p, and the k-th of them.
uint32_t get_polygon_point_count(const mesh_model& m, uint32_t polygon);
uint32_t get_polygon_point(const mesh_model& m, uint32_t k, uint32_t polygon);
bool polygon_uses_vertex(const mesh_model& m, uint32_t polygon, uint32_t vertex);
// Vertex v's bone-weight record; false (out zeroed) when the mesh has none
// for it or v is not below 640,000.
bool get_vertex_weights(const mesh_model& m, uint32_t vertex, vertex_weights& out);
// The first polygon other than f, of f's part, not marked in mask (one byte
// per polygon, may be empty), using both vertices and with a ring 0 of at
// least 3 points holding a immediately followed by b; -1 when none.
int32_t find_polygon_of_edge(const mesh_model& m, uint32_t f, uint32_t a, uint32_t b,
                             std::span<const uint8_t> mask);
