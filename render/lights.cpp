// The choice of each draw's point lights from the frame's world lights.
#include "render/lights.h"

#include <algorithm>

#include "core/fatal.h"

namespace {

world_light_array world_lights;

uint32_t world_light_count() {
  fatal_check(world_lights.count <= WORLD_LIGHTS_MAX, "more than 512 world lights");
  return world_lights.count;
}

}  // namespace

world_light_array& render_world_lights() {
  check_render_thread();
  return world_lights;
}

void select_nearby_lights(const vector3& position, float radius, uint8_t use_height) {
  check_render_thread();
  light_record chosen[128];
  uint32_t n = 0;
  uint32_t count = world_light_count();
  for (uint32_t i = 0; i < count && n < 128; ++i) {
    const light_record& l = world_lights.lights[i];
    float reach = (l.range + radius) * (l.range + radius);
    float dx = l.position[0] - position.x, dy = l.position[1] - position.y;
    float dz = l.position[2] - position.z;
    float d = dx * dx;
    if (reach < d) continue;
    d += dz * dz;
    if (reach < d) continue;
    if (use_height) {
      d += dy * dy;
      if (reach < d) continue;
    }
    chosen[n++] = l;
  }
  render_set_lights(n, chosen);
}

void render_set_object_lights() {
  check_render_thread();
  render_set_lights(std::min<uint32_t>(world_light_count(), 128), world_lights.lights);
}

void render_set_lights_forward() { render_set_lights(0, nullptr); }
