// The transparent list's storage, its particle batches and the sort data
// of its entries.
#include "client/world/transparent_list.h"

#include <algorithm>
#include <cmath>

#include "core/fatal.h"
#include "core/trace.h"
#include "render/render_ops.h"
#include "render/startup_resources.h"

bool transparent_sorting_enabled = true;

namespace {

transparent_list_storage storage;
uint64_t quad_indices = 0;
bool full_traced = false;

void resize_storage(uint32_t capacity) {
  fatal_check(capacity >= storage.count && capacity <= TRANSPARENT_ENTRIES_MAX,
              "transparent list capacity out of range");
  // The entries keep their places up to count; the references are rebuilt
  // at the next draw.
  storage.entries.resize(capacity);
  storage.entries.shrink_to_fit();
  storage.order.assign(capacity, nullptr);
  storage.order.shrink_to_fit();
}

}  // namespace

transparent_list_storage& transparent_list() { return storage; }

void begin_transparent_list() {
  for (uint32_t i = 0; i < storage.count; ++i) {
    transparent_entry& e = storage.entries[i];
    if (e.kind != 0 && e.batch.vertex_buffer) {
      render_release_vertex_buffer(e.batch.vertex_buffer);
      e.batch.vertex_buffer = 0;
    }
  }
  storage.count = 0;
}

transparent_entry* append_transparent_entry() {
  if (storage.count == storage.entries.size()) {
    if (storage.count >= TRANSPARENT_ENTRIES_MAX) {
      if (!full_traced) trace_printf("warning: the transparent list is full - items not drawn\n");
      full_traced = true;
      return nullptr;
    }
    uint32_t grown = storage.entries.empty() ? TRANSPARENT_FIRST_CAPACITY
                                             : uint32_t(storage.entries.size()) * 2;
    resize_storage(std::min(grown, TRANSPARENT_ENTRIES_MAX));
  }
  transparent_entry& e = storage.entries[storage.count++];
  e = transparent_entry{};
  return &e;
}

void append_particle_batch(const particle_batch_record& batch, uint8_t batch_flag,
                           const vector3& box_min, const vector3& box_max, const vector3& camera) {
  transparent_entry* e = append_transparent_entry();
  if (!e) {
    render_release_vertex_buffer(batch.vertex_buffer);
    return;
  }
  e->kind = 1;
  e->depth_write = 0;
  e->group_key = batch_flag ? 3 : -3;
  e->batch = batch;
  if (transparent_sorting_enabled) {
    matrix4 identity{};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
    fill_transparent_sort_data(*e, box_min, box_max, identity, camera);
  }
}

void shrink_transparent_storage() {
  size_t capacity = storage.entries.size();
  if (capacity > size_t(4) * storage.count + 1024) resize_storage(uint32_t(capacity / 2));
}

void fill_transparent_sort_data(transparent_entry& entry, const vector3& box_min,
                                const vector3& box_max, const matrix4& world,
                                const vector3& camera) {
  // The eight corners placed and moved to the camera.
  vector3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  float corner_x[8], corner_z[8];
  float far2 = 0;
  for (int c = 0; c < 8; ++c) {
    float p[3] = {(c & 1) ? box_max.x : box_min.x, (c & 2) ? box_max.y : box_min.y,
                  (c & 4) ? box_max.z : box_min.z};
    float q[3];
    for (int j = 0; j < 3; ++j)
      q[j] = p[0] * world.m[0][j] + p[1] * world.m[1][j] + p[2] * world.m[2][j] + world.m[3][j];
    vector3 r{q[0] - camera.x, q[1] - camera.y, q[2] - camera.z};
    lo = {std::min(lo.x, r.x), std::min(lo.y, r.y), std::min(lo.z, r.z)};
    hi = {std::max(hi.x, r.x), std::max(hi.y, r.y), std::max(hi.z, r.z)};
    far2 = std::max(far2, r.x * r.x + r.y * r.y + r.z * r.z);
    corner_x[c] = r.x, corner_z[c] = r.z;
  }
  entry.box_min = lo;
  entry.box_max = hi;
  // The nearest point of the box, 0 when the camera is inside.
  float dx = std::max({lo.x, 0.0f, -hi.x}), dy = std::max({lo.y, 0.0f, -hi.y}),
        dz = std::max({lo.z, 0.0f, -hi.z});
  entry.near_distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  entry.far_distance = std::sqrt(far2);
  // The footprint is what the placed corners cover seen from above, so
  // that a turned pane keeps its own line and not its box's near edge; its
  // ends are the corners seen under the smallest and the largest angle. A
  // direction (-sin a, cos a) in the x-z plane has angle a. The corners are
  // measured from the first one, so that an interval across the back of
  // the camera stays in one piece.
  const float base = std::atan2(-corner_x[0], corner_z[0]);
  float low = 0, high = 0;
  int low_at = 0, high_at = 0;
  for (int k = 1; k < 8; ++k) {
    float d = std::atan2(-corner_x[k], corner_z[k]) - base;
    if (d > float(M_PI)) d -= float(2 * M_PI);
    if (d < -float(M_PI)) d += float(2 * M_PI);
    if (d < low) low = d, low_at = k;
    if (d > high) high = d, high_at = k;
  }
  const bool surrounds = lo.x <= 0 && hi.x >= 0 && lo.z <= 0 && hi.z >= 0;
  if (surrounds) {
    entry.angle_low = -float(M_PI);
    entry.angle_high = float(M_PI);
  } else {
    // The low end within one turn [-pi, pi), the high end the width above
    // it, so that equal directions give equal numbers.
    float start = base + low;
    if (start < -float(M_PI)) start += float(2 * M_PI);
    if (start >= float(M_PI)) start -= float(2 * M_PI);
    entry.angle_low = start;
    entry.angle_high = start + (high - low);
  }
  entry.footprint[0][0] = corner_x[low_at], entry.footprint[0][1] = corner_z[low_at];
  entry.footprint[1][0] = corner_x[high_at], entry.footprint[1][1] = corner_z[high_at];
}

uint64_t particle_quad_indices() {
  if (!quad_indices) {
    std::vector<uint32_t> q = build_quad_indices();
    quad_indices = render_create_index_buffer(uint32_t(q.size()), q.data(), 0);
  }
  return quad_indices;
}

void draw_particle_batch(particle_batch_record& batch) {
  if (!batch.vertex_buffer || batch.quad_count == 0) return;
  render_set_material(batch.material);
  if (batch.blend_mode) render_set_blend_mode(batch.blend_mode);
  const uint64_t textures[3] = {batch.texture, 0, 0};
  render_draw_indexed(batch.vertex_buffer, 0, particle_quad_indices(), 0,
                      std::min<uint32_t>(batch.quad_count, 4096) * 6, textures, 0xFFFFFF);
  if (batch.blend_mode) render_set_blend_mode(0);
  render_release_vertex_buffer(batch.vertex_buffer);
  batch.vertex_buffer = 0;
}

void release_transparent_resources() {
  begin_transparent_list();
  render_release_index_buffer(quad_indices);
  quad_indices = 0;
}
