// Mesh containers posted for the collision world. This first form checks
// the container and posts an empty tree (one node without children, zero
// bounds, no triangles): objects waiting for the mesh learn that it came.
#include <algorithm>
#include <memory>

#include "client/world/command_queues.h"
#include "client/world/container_decoding.h"
#include "core/trace.h"
#include "editor/mesh_container_check.h"
#include "scene/collision_tree.h"

void decode_area_mesh(const uint8_t signature[16], std::span<const uint8_t> content) {
  if (stored_mesh::check_mesh_container(content) != 0) {
    trace_printf("warning: decode_area_mesh() : signature %02x%02x%02x does not decode\n",
                 signature[0], signature[1], signature[2]);
    return;
  }
  auto tree = std::make_unique<collision_tree>();
  tree->nodes.push_back({0, 0, COLLISION_NO_CHILD, COLLISION_NO_CHILD, COLLISION_NO_CHILD});
  container_signature s;
  std::copy(signature, signature + 16, s.begin());
  const int32_t bounds[6] = {0, 0, 0, 0, 0, 0};
  post_collision_mesh_ready(s, std::move(tree), bounds, 0, 0);
}
