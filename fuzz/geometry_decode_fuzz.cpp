// Stored mesh containers are other users' content that passed the upload
// check; the server's geometry cache decodes them into triangles and a box
// hierarchy. Any bytes give triangles whose vertices are the container's
// own and a hierarchy whose nodes cover their triangles, or no geometry:
// never a crash, a stop, a read past the container or a hang.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "world/geometry_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)mesh_has_polygons(bytes);
  (void)check_mesh_blob_header(bytes);
  std::vector<hierarchy_triangle> triangles;
  if (decode_mesh_triangles(triangles, bytes) < 0) {
    if (!triangles.empty()) std::abort();
    return 0;
  }
  triangle_hierarchy h;
  decode_mesh_vertex_arrays(h, triangles);
  if (h.triangles.size() != triangles.size()) std::abort();
  if (triangles.empty()) return h.nodes.empty() ? 0 : (std::abort(), 0);
  std::vector<uint32_t> covered(h.triangles.size(), 0);
  for (const hierarchy_node& n : h.nodes) {
    if (uint64_t(n.first) + n.count > h.triangles.size()) std::abort();
    for (uint32_t i = n.first; i < n.first + n.count; ++i)
      for (int a = 0; a < 3; ++a)
        if (h.triangles[i].box[a] < n.box[a] || h.triangles[i].box[3 + a] > n.box[3 + a]) std::abort();
    if (n.left == 0) {
      if (n.count > HIERARCHY_LEAF_MAX) std::abort();
      for (uint32_t i = n.first; i < n.first + n.count; ++i) covered[i]++;
    } else if (n.left + 1 >= h.nodes.size()) {
      std::abort();
    }
  }
  for (uint32_t c : covered)
    if (c != 1) std::abort();
  int32_t box[6];
  if (!mesh_geometry_box(box, h)) std::abort();
  return 0;
}
