// Smoothing of one mesh part by position numbers, fed in index order while
// the decoder finishes its triangles: walk() each stretch of vertices once
// their normals and tangents are final, then finish() the part. The result
// is smooth_static_normals' or smooth_skinned_normals' with position ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "client/world/drawn_mesh.h"

// The home slot of a position's three words in a table of `capacity` (a
// power of two) slots; both position tables probe on from it.
inline size_t position_slot(const uint32_t k[3], size_t capacity) {
  uint64_t h = (uint64_t(k[0]) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(k[1]) * 0xC2B2AE3D27D4EB4Full) ^
               (uint64_t(k[2]) * 0x165667B19E3779F9ull);
  return size_t(h ^ (h >> 29)) & (capacity - 1);
}

template <typename vertex>
class numbered_smoothing {
 public:
  // ids: a position number below `numbers` per vertex (equal for
  // bit-identical positions only).
  numbered_smoothing(std::span<const uint32_t> ids, size_t numbers) : ids_(ids), numbers_(numbers) {}
  // Vertices [from, to), the next ones of the part in index order.
  void walk(std::span<const vertex> v, size_t from, size_t to);
  // Smooths the part [first, end) walked so far; ready for the next part.
  void finish(std::span<vertex> v, size_t first, size_t end);

 private:
  void normalize_sums();
  // One position's run so far: while every vertex joins the first one, its
  // sums (normal and tangent next to each other, as in the vertices). All
  // zero for a position the part has not reached.
  struct run_walk {
    vector3 normal, tangent;
    double first_normal[3];  // the first vertex's, as the dot products take it
    uint32_t count;
    bool mixed;  // a vertex did not join the first: the group walk decides
  };
  std::span<const uint32_t> ids_;
  size_t numbers_;
  // By position number, so that a vertex finds its run without a lookup
  // table in between (and the applying reads the vertex's number again).
  std::vector<run_walk> walks_;
  std::vector<uint32_t> reached_;  // the part's numbers by first appearance
  size_t reached_count_ = 0;
  std::vector<uint32_t> slots_;  // a mixed run's place among the part's, by number
};
