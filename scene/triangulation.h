// Faces of stored meshes turned into triangles, the same way on every side
// (drawing, collision, the server's mesh checks, the editor): a face is one
// outer ring and up to sixteen hole rings of 2 to 64 vertex indices. Every
// caller runs the three steps in order on the same face:
//   project_polygon      the best coordinate plane, 2-D points, texture pairs
//   merge_polygon_holes  the holes joined to the outer ring by bridges
//   ear_clip_polygon     the one ring cut into triangles
// The geometry tests work on the integer coordinates (hundredths of a
// millimetre), so every caller gets the same triangles. Nothing allocates.
#pragma once

#include <cstdint>
#include <span>

// A stored vertex: x, y, z in hundredths of a millimetre, y up.
struct vertex_position {
  int32_t c[3];
};
struct projected_point {
  int32_t u, v;
};
struct texture_pair {
  float u, v;
};

// The merged ring's limit; the ear clipper's working copy has this size.
inline constexpr int MERGED_RING_MAX = 512;
inline constexpr int RING_POINTS_MIN = 2;
inline constexpr int RING_POINTS_MAX = 64;
inline constexpr int FACE_RINGS_MAX = 17;

// One face: its point list (rings one after the other, outer ring first),
// the ring sizes and the stored texture pairs in point order (maybe none).
struct polygon_face {
  std::span<const uint32_t> points;
  std::span<const uint8_t> ring_sizes;
  std::span<const texture_pair> stored_texture;
};

// The plane chosen for a face: u and v axes (0 x, 1 y, 2 z), the outer
// ring's minima and extents on them, and the extents' reciprocals.
struct polygon_projection {
  int u_axis, v_axis;
  int32_t min_u, min_v;
  float size_u, size_v;
  float inverse_size_u, inverse_size_v;
  bool swapped;  // the axes were exchanged to make the outer ring clockwise
};

// Fills projected[k] and texture[k] for every vertex k of the face (both
// spans as long as positions); with want_scale, scale_exponent gets the
// binary exponent of the surface length one texture repeat covers, else 0.
// A vertex index outside positions, or ring sizes beyond the point list,
// is a programming error of the caller.
void project_polygon(std::span<const vertex_position> positions, const polygon_face& face,
                     std::span<projected_point> projected, std::span<texture_pair> texture,
                     bool want_scale, int32_t& scale_exponent,
                     polygon_projection* projection = nullptr);
// Writes the merged ring (room for MERGED_RING_MAX entries) and its length.
// A hole that no bridge reaches without crossing an edge is left out.
// -1 when the merged ring would pass MERGED_RING_MAX entries (the face
// yields nothing), else 0.
[[nodiscard]] int merge_polygon_holes(int& length, std::span<uint32_t> merged,
                                      const polygon_face& face,
                                      std::span<const projected_point> projected);
// Cuts the ring (at most MERGED_RING_MAX entries) into at most length - 2
// triangles of three vertex indices; fewer when the ring is degenerate.
void ear_clip_polygon(int& triangle_count, std::span<uint32_t> triangles,
                      std::span<const uint32_t> ring, std::span<const projected_point> projected);

namespace triangulation_detail {
// The ear walk itself, which ear_clip_polygon takes for every ring but one
// of four entries: those take a shortcut giving the same triangles.
void ear_walk(int& triangle_count, std::span<uint32_t> triangles, std::span<const uint32_t> ring,
              std::span<const projected_point> projected);
// project_polygon's loops for a face of any shape, which it takes for every
// face but one ring of three or four points: those get a copy of the same
// steps unrolled for their size.
void project_any_face(std::span<const vertex_position> positions, const polygon_face& face,
                      std::span<projected_point> projected, std::span<texture_pair> texture,
                      bool want_scale, int32_t& scale_exponent, polygon_projection* projection);
// triangulate_polygon's shortcut for one ring of four different points
// without stored texture pairs and coordinates in [-2^23, 2^23) (most
// faces of stored meshes): the same triangles (count), projected points,
// texture pairs and scale as the general steps. False, with nothing
// written, for a face it does not take. With wide, the AVX2 form where the
// processor has it (triangulate_polygon's choice), else the SSE2 one.
bool cut_plain_quad(std::span<const vertex_position> positions, const polygon_face& face,
                    std::span<projected_point> projected, std::span<texture_pair> texture,
                    std::span<uint32_t> triangles, bool want_scale, int32_t& scale_exponent,
                    int& count, bool wide = true);
// True when the processor runs the AVX2 form (the float sums' choice,
// never in portable builds).
bool have_wide_lanes();
}  // namespace triangulation_detail

// The three steps in order on one face, for callers that want only the
// triangles: projected and texture are scratch as long as positions;
// triangles has room for 3 x (MERGED_RING_MAX - 2) indices. The number of
// triangles (0 when the face yields none).
int triangulate_polygon(std::span<const vertex_position> positions, const polygon_face& face,
                        std::span<projected_point> projected, std::span<texture_pair> texture,
                        std::span<uint32_t> triangles);
// The same with project_polygon's texture scale (want_scale, scale_exponent
// as there), for the mesh decoder's one call per face; the triangles,
// projected points and texture pairs are those of the three steps.
int triangulate_polygon(std::span<const vertex_position> positions, const polygon_face& face,
                        std::span<projected_point> projected, std::span<texture_pair> texture,
                        std::span<uint32_t> triangles, bool want_scale, int32_t& scale_exponent);
