// Mesh containers are other users' content: any bytes give a decoded mesh
// whose part slices lie inside its vertex array, or a refusal; never a
// crash, a stop, a read past the container or a hang.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "client/world/drawn_mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  drawn_mesh m;
  if (decode_mesh_for_drawing(std::span(data, size), m) < 0) {
    if (m.vertex_count != 0 || !m.parts.empty()) std::abort();
    return 0;
  }
  size_t room = m.skinned ? m.skinned_vertices.size() : m.static_vertices.size();
  if (m.vertex_count > room || m.vertex_count % 3) std::abort();
  for (const mesh_part_record& p : m.parts) {
    if (uint64_t(p.first_vertex) + p.index_count > m.vertex_count) std::abort();
  }
  return 0;
}
