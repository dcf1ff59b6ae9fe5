// The draw of the transparent list after the particle pass: the entries
// back to front, mesh parts with their lights, material and texture
// transform, particle batches with all the frame's lights, the depth-write
// switch changed only where an entry needs another one.
#include <atomic>

#include "client/world/drawn_mesh.h"
#include "client/world/scene_world.h"
#include "client/world/transparent_list.h"
#include "core/fatal.h"
#include "render/lights.h"
#include "render/render_ops.h"

namespace {

// Transparent parts take the point lights this far around their place.
constexpr float TRANSPARENT_LIGHT_RADIUS = 56800.0f;
constexpr uint32_t NO_TINT = 0xFFFFFFFF;
constexpr uint8_t FIRST_SWITCH_OFF = 0x40, SECOND_SWITCH_OFF = 0x80;
constexpr uint16_t DRAW_WITH_STENCIL = 0x40;

uint8_t frame_switch_a = 1, frame_switch_b = 1;
std::atomic<uint32_t> published_entries{0}, published_indices{0};

material_record part_material(const transparent_entry& e, const mesh_part_record& part) {
  const transparent_part_state& state = e.part_state;
  material_record m{};
  for (int c = 0; c < 4; ++c) {
    m.colour[c] = part.color[c];
    if (state.tint != NO_TINT) m.colour[c] *= float((state.tint >> (8 * c)) & 0xFF) / 255.0f;
  }
  const bool glows = state.glow[0] || state.glow[1] || state.glow[2];
  for (int c = 0; c < 3; ++c) {
    m.emissive[c] = part.emissive[c] + (glows ? float(state.glow[c]) / 255.0f : 0.0f);
  }
  m.metallic = part.gloss_2;
  m.smoothness = part.gloss_1;
  const uint8_t flags = state.flags | uint8_t(part.light_flags & 0xFF);
  m.ambient_on = !(flags & FIRST_SWITCH_OFF) && frame_switch_a;
  m.sun_on = !(flags & SECOND_SWITCH_OFF) && frame_switch_a;
  m.ambient_from_above = 1;
  m.underground = e.receive_shadow && frame_switch_b;
  return m;
}

bool has_uv_transform(const uv_transform& t) {
  return t.fact_u_min_1 != 0 || t.fact_v_min_1 != 0 || t.fact_u != 0 || t.fact_v != 0 ||
         t.ofs_u != 0 || t.ofs_v != 0;
}

// One mesh part; false when its mesh has nothing to draw yet.
bool draw_mesh_part(const transparent_entry& e, uint32_t& indices) {
  fatal_check(e.mesh != nullptr && e.part_index < e.mesh->parts.size(),
              "transparent entry without its mesh part");
  const scene_mesh& mesh = *e.mesh;
  if (!mesh.vertex_buffer) return false;
  const mesh_part_record& part = mesh.parts[e.part_index].part;
  render_set_world_matrix(e.world);
  select_nearby_lights(e.light_position, TRANSPARENT_LIGHT_RADIUS, 1);
  render_set_material(part_material(e, part));
  const bool animated = has_uv_transform(e.part_state.uv);
  if (animated) render_set_uv_transform(e.part_state.uv);
  const bool stencil = (e.part_state.flags16 & DRAW_WITH_STENCIL) != 0;
  if (stencil) render_set_stencil_mode(1, 0);
  if (mesh.skinned || e.part_state.skinned) {
    render_draw_skinned_vertices(mesh.vertex_buffer, part.first_vertex, part.index_count,
                                 e.part_state.bones, e.textures, e.pick_id);
  } else {
    render_draw_vertices(mesh.vertex_buffer, part.first_vertex, part.index_count, e.textures,
                         e.pick_id);
  }
  if (stencil) render_set_stencil_mode(0, 0);
  if (animated) render_set_uv_transform(uv_transform{});
  indices += part.index_count;
  return true;
}

}  // namespace

void set_transparent_frame_switches(uint8_t switch_a, uint8_t switch_b) {
  frame_switch_a = switch_a ? 1 : 0;
  frame_switch_b = switch_b ? 1 : 0;
}

transparent_statistics last_transparent_statistics() {
  return {published_entries.load(std::memory_order_relaxed),
          published_indices.load(std::memory_order_relaxed)};
}

void draw_transparent_list() {
  transparent_list_storage& list = transparent_list();
  const uint32_t n = list.count;
  fatal_check(n <= list.entries.size() && list.order.size() == list.entries.size(),
              "transparent list count beyond its storage");
  transparent_entry** refs = list.order.data();
  for (uint32_t i = 0; i < n; ++i) refs[i] = &list.entries[i];
  if (n > 1 && transparent_sorting_enabled) sort_transparent(refs, n, 0);

  render_set_depth_mode(1, 1);
  uint8_t depth_write = 1;
  bool batch_lights_set = false;
  uint32_t entries = 0, indices = 0;
  for (uint32_t i = 0; i < n; ++i) {
    transparent_entry& e = *refs[i];
    if (e.depth_write != depth_write) {
      depth_write = e.depth_write;
      render_set_depth_mode(1, depth_write);
    }
    if (e.kind == 0) {
      if (draw_mesh_part(e, indices)) ++entries;
      continue;
    }
    if (!batch_lights_set) {
      // Batches are made in area coordinates and lit by the whole frame.
      matrix4 identity{};
      for (int d = 0; d < 4; ++d) identity.m[d][d] = 1;
      render_set_world_matrix(identity);
      render_set_object_lights();
      batch_lights_set = true;
    }
    draw_particle_batch(e.batch);
  }
  render_set_depth_mode(1, 1);
  published_entries.store(entries, std::memory_order_relaxed);
  published_indices.store(indices, std::memory_order_relaxed);
  shrink_transparent_storage();
}
