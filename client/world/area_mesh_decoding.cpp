// A mesh container as the collision world sees it: the triangles of its
// colliding parts in their tree, the box of their vertices and the part
// flags, handed to the render thread as one finished area command. Runs
// on the thread that has the container (channel 7, or the one that found
// it in the cache), on memory of its own until the command is pushed.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "client/world/command_queues.h"
#include "client/world/container_decoding.h"
#include "core/trace.h"
#include "editor/mesh_container.h"
#include "scene/collision_tree.h"

namespace {

void trace_refused(const uint8_t signature[16], const char* why) {
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", signature[i]);
  trace_printf("warning: collision mesh %s refused: %s\n", hex, why);
}

}  // namespace

void decode_area_mesh(const uint8_t signature[16], std::span<const uint8_t> content) {
  if (!check_mesh_container(content)) {
    trace_refused(signature, "its sections do not fit its length");
    return;
  }
  std::vector<collision_triangle> triangles;
  uint8_t flagged_parts = 0;
  if (decode_collision_mesh(content, triangles, flagged_parts) < 0) {
    trace_refused(signature, "a count or index outside its sections or limits");
    return;
  }
  auto tree = std::make_unique<collision_tree>();
  build_collision_tree(triangles, *tree);
  int32_t bounds[6];
  const uint8_t has_triangles = collision_tree_leaf_bounds(*tree, bounds) ? 1 : 0;
  container_signature key;
  std::copy(signature, signature + 16, key.begin());
  post_collision_mesh_ready(key, std::move(tree), bounds, flagged_parts, has_triangles);
}
