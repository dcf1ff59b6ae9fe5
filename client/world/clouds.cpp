// The cloud manager's frame step: the cloud day and the viewpoint, the
// wind's offsets, the cross-fade and swap of a finished set, the uploads of
// the workers' images, the start of a new set when the levels, the day or
// the light changed, and the draw of the visible layers on the dome.
//
// Hand-over between the render thread and a worker: the render thread
// fills the block and copies what the worker reads into its job before it
// makes the thread; the worker writes only the block's image, then stores
// state 2 with release. The render thread loads state 2 with acquire, joins
// the thread and only then takes the image. No new set starts while a
// worker runs or a set waits, so at most two workers are alive.
#include <algorithm>
#include <cmath>
#include <system_error>

#include "client/world/clouds.h"
#include "core/fatal.h"
#include "render/render_ops.h"
#include "world/land_map.h"

namespace {

// What a worker reads, copied before its thread starts.
struct cloud_job {
  int32_t size;
  float seed;
  int32_t period;
  float coverage;
  float base_brightness, shading_gain, alpha_gain;
  vector3 light_direction;
};

std::atomic<int32_t> workers_alive{0};
std::atomic<int32_t> workers_peak{0};

constexpr int64_t CLOUD_EPOCH_MS = 13346147083392;  // 2023-12-04 07:04:43.392 UTC since 1601
constexpr int64_t SECONDS_1601_TO_1901 = 9467020800;

void cloud_worker(cloud_layer_block& block, cloud_job job) {
  int32_t alive = workers_alive.fetch_add(1, std::memory_order_relaxed) + 1;
  int32_t peak = workers_peak.load(std::memory_order_relaxed);
  while (alive > peak && !workers_peak.compare_exchange_weak(peak, alive)) {
  }
  pixel_image image;
  generate_cloud_image(job.size, job.seed, job.period, job.coverage, job.base_brightness,
                       job.shading_gain, job.alpha_gain, job.light_direction, image);
  workers_alive.fetch_sub(1, std::memory_order_relaxed);
  block.image = std::move(image);
  block.state.store(2, std::memory_order_release);
}

cloud_layer_block* visible_set(cloud_manager& m) { return m.blocks[m.visible_set]; }
cloud_layer_block* next_set(cloud_manager& m) { return m.blocks[1 - m.visible_set]; }

// The wanted levels: the automatic pair, or the domain's byte; a byte's
// nibbles above 9 (another domain's data) are taken as 9.
void wanted_levels(const cloud_manager& m, int32_t out[2]) {
  if (m.setting == 0) {
    out[0] = std::clamp(m.automatic_levels[0], 0, 9);
    out[1] = std::clamp(m.automatic_levels[1], 0, 9);
    return;
  }
  int32_t s = int32_t(m.setting) - 1;
  out[0] = std::min(s >> 4, 9);
  out[1] = std::min(s & 15, 9);
}

float dot3(const vector3& a, const vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Step 5: fade the finished set in, and swap when it is fully in.
void fade_or_swap(cloud_manager& m, const cloud_frame_inputs& in) {
  cloud_layer_block* next = next_set(m);
  cloud_layer_block* shown = visible_set(m);
  if (next[0].alpha < 1) {
    float t = float(uint32_t(in.frame_tick - m.fade_start)) / (m.fade_length * 1000.0f);
    t = std::min(t, 1.0f);
    for (int i = 0; i < 2; ++i) {
      next[i].alpha = t;
      shown[i].alpha = 1 - t;
    }
    return;
  }
  m.visible_set = 1 - m.visible_set;
  for (int i = 0; i < 2; ++i) {
    visible_set(m)[i].alpha = 1;
    cloud_layer_block& old = next_set(m)[i];
    render_release_texture(old.texture);
    old.texture = 0;
  }
  if (in.light_factor) {
    in.light_factor->target = cloud_light_factor(m.visible_levels[0], m.visible_levels[1]);
  }
  m.new_set_ready = 0;
}

// Step 6: the finished images become textures.
void upload_finished(cloud_manager& m, uint32_t frame_tick) {
  for (auto& set : m.blocks) {
    for (cloud_layer_block& b : set) {
      if (b.state.load(std::memory_order_acquire) != 2) continue;
      if (b.worker.joinable()) b.worker.join();
      render_release_texture(b.texture);
      b.texture = render_create_texture(b.image, 0, 1, 1);
      release_pixel_image(b.image);
      b.state.store(0, std::memory_order_relaxed);
      m.fade_start = frame_tick;
      --m.workers_running;
    }
  }
}

// Step 7: a new set when the levels, the day or the light changed.
void maybe_generate(cloud_manager& m, const cloud_frame_inputs& in, int32_t day) {
  int32_t wanted[2];
  wanted_levels(m, wanted);
  vector3 light = in.sky ? in.sky->light_direction : m.light_direction;
  bool needed = wanted[0] != m.visible_levels[0] || wanted[1] != m.visible_levels[1] ||
                day != m.cloud_day || std::fabs(dot3(light, m.light_direction)) < 0.866f;
  if (!needed) return;
  m.visible_levels[0] = wanted[0];
  m.visible_levels[1] = wanted[1];
  m.cloud_day = day;
  m.light_direction = light;
  start_cloud_worker(0, wanted[0]);
  start_cloud_worker(1, wanted[1]);
  m.fade_length = m.slow_transition ? 30.0f : 0.25f;
  m.new_set_ready = 1;
  m.slow_transition = 0;
}

// Step 8: the layers with a level and a texture, the visible set first.
void draw_layers(cloud_manager& m, const cloud_frame_inputs& in) {
  matrix4 world{};
  for (int i = 0; i < 4; ++i) world.m[i][i] = 1;
  world.m[3][0] = in.viewpoint.position.x;
  world.m[3][1] = in.viewpoint.position.y;
  world.m[3][2] = in.viewpoint.position.z;
  render_set_world_matrix(world);
  cloud_layer_block* order[2] = {visible_set(m), next_set(m)};
  int n = 0;
  for (cloud_layer_block* set : order) {
    for (int i = 0; i < 2; ++i) n += set[i].level != 0 && set[i].texture != 0;
  }
  const float a = -0.5f * m.height_factor - 0.5f;
  int k = 0;
  for (cloud_layer_block* set : order) {
    for (int i = 0; i < 2; ++i) {
      cloud_layer_block& b = set[i];
      if (b.level == 0 || b.texture == 0) continue;
      ++k;
      render_set_uv_transform(
          {a, a, 0, 0, float(b.offset_x) / 16777216.0f, float(b.offset_z) / 16777216.0f});
      material_record mat{};
      mat.colour[0] = mat.colour[1] = mat.colour[2] = 1;
      mat.colour[3] = b.alpha * in.sky->sky_visibility;
      const vector3& c = in.sky->sky_colour[i == 0 ? 1 : 2];
      mat.emissive[0] = c.x, mat.emissive[1] = c.y, mat.emissive[2] = c.z;
      render_set_material(mat);
      if (n > 1) {
        if (k == 1) {
          render_set_flags(2);
        } else if (k < n) {
          render_set_flags(3);
        } else {
          render_set_flags(1);
        }
      }
      // Kind 2: the sky's entry, as the dome's.
      uint32_t pick = in.append_to_draw_list ? in.append_to_draw_list(2) : 0xFFFFFF;
      const uint64_t textures[3] = {b.texture, 0, 0};
      render_draw_vertices(m.dome_vertices, 0, m.dome_vertex_count, textures, pick);
      if (in.frame_draws) ++*in.frame_draws;
    }
  }
  render_set_uv_transform({0, 0, 0, 0, 0, 0});
}

// Back to the state before the first generation (render thread, no worker running).
void reset_generation(cloud_manager& m) {
  for (auto& set : m.blocks) {
    for (cloud_layer_block& b : set) {
      render_release_texture(b.texture);
      b.texture = 0;
      release_pixel_image(b.image);
      b.state.store(0, std::memory_order_relaxed);
      b.level = 0;
      b.alpha = 1.0f;
    }
  }
  m.visible_set = 0;
  m.visible_levels[0] = m.visible_levels[1] = 0;
  m.workers_running = 0;
  m.new_set_ready = 0;
  m.cloud_day = -1;
  m.light_direction = {};
}

}  // namespace

int32_t cloud_day(int64_t local_file_time, int32_t hours) {
  return int32_t((local_file_time / 10000000 - SECONDS_1601_TO_1901 + int64_t(hours) * 3600) /
                 86400);
}

bool angle_in_half_turn(float a, float b) {
  float d = a - b;
  const float pi = 3.14159265358979f;
  if (d > pi) {
    d -= 2 * pi;
  } else if (d < -pi) {
    d += 2 * pi;
  }
  return d >= 0 && d <= pi;
}

int32_t cloud_workers_peak() { return workers_peak.load(std::memory_order_relaxed); }

void update_cloud_offsets(cloud_layer_block& block) {
  const cloud_manager& m = clouds();
  // In double: the product outgrows a float's 24 bits within hours.
  double t = double(m.cloud_time) * 16.0;
  int64_t dx = int64_t(t * double(block.drift_x)), dz = int64_t(t * double(block.drift_z));
  block.offset_x = int32_t((int64_t(m.global_x) + dx) & 0xFFFFFF);
  block.offset_z = int32_t((int64_t(m.global_z) + dz) & 0xFFFFFF);
}

void start_cloud_worker(int32_t layer, int32_t level) {
  cloud_manager& m = clouds();
  fatal_check(layer == 0 || layer == 1, "cloud layer index");
  cloud_layer_block& b = next_set(m)[layer];
  fatal_check(!b.worker.joinable(), "cloud block still has a worker");
  b.level = level;
  b.drift_x = float(level) * (layer == 0 ? -0.143f : -0.088f);
  b.drift_z = float(level) * (layer == 0 ? 0.044f : 0.022f);
  b.seed = float(m.cloud_day) + float(layer) * 5.387f;
  update_cloud_offsets(b);
  b.alpha = 0;
  b.state.store(1, std::memory_order_relaxed);
  cloud_job job{m.image_size,      b.seed,         b.period,     float(level) * 0.11f,
                b.base_brightness, b.shading_gain, b.alpha_gain, m.light_direction};
  try {
    b.worker = std::thread(cloud_worker, std::ref(b), job);
  } catch (const std::system_error&) {
    fatal_check(false, "cloud worker thread not created");
  }
  ++m.workers_running;
}

void update_clouds(const cloud_frame_inputs& in) {
  cloud_manager& m = clouds();
  // 1. The day turns at about 03:00 of the viewpoint area's own time.
  int32_t h = compute_area_time_offset(in.viewpoint.area_x) / 3600;
  int32_t day = cloud_day(in.local_file_time, h - 3);
  // 2. The viewpoint over the grid.
  m.global_x = int32_t(in.viewpoint.area_x) * 65536 + int32_t(std::floor(in.viewpoint.position.x));
  m.global_z = int32_t(in.viewpoint.area_z) * 65536 + int32_t(std::floor(in.viewpoint.position.z));
  int32_t global_y =
      int32_t(in.viewpoint.level) * 65536 + int32_t(std::floor(in.viewpoint.position.y));
  m.height_factor = float(global_y >> 4) * (1.0f / 524288.0f);
  // 3. The server's milliseconds since the clouds' epoch, on 31 bits.
  m.cloud_time = int32_t((in.server_clock / 10000 - CLOUD_EPOCH_MS) & 0x7FFFFFFF);
  // 4. The wind.
  for (auto& set : m.blocks) {
    for (cloud_layer_block& b : set) update_cloud_offsets(b);
  }
  // 5. and 6.
  if (m.workers_running == 0 && m.new_set_ready) fade_or_swap(m, in);
  if (m.workers_running > 0) upload_finished(m, in.frame_tick);
  // 7.
  if (m.workers_running == 0 && !m.new_set_ready && m.enabled) maybe_generate(m, in, day);
  // 8.
  if (in.sky && !in.sky->sky_hidden && !in.no_clouds && m.dome_vertices) draw_layers(m, in);
}

void start_cloud_layers() {
  cloud_manager& m = clouds();
  for (auto& set : m.blocks) {
    for (int i = 0; i < 2; ++i) {
      set[i].alpha = 1.0f;
      set[i].period = i == 0 ? 8 : 32;
      set[i].base_brightness = 0.9f;
      set[i].shading_gain = 1.0f;
      set[i].alpha_gain = 4.0f;
    }
  }
  if (!m.dome_vertices) {
    std::vector<static_vertex> dome = build_cloud_dome();
    m.dome_vertex_count = uint32_t(dome.size());
    m.dome_vertices = render_create_vertex_buffer(m.dome_vertex_count, dome.data(), 0);
  }
}

void release_cloud_layers() {
  cloud_manager& m = clouds();
  for (auto& set : m.blocks) {
    for (cloud_layer_block& b : set) {
      if (b.worker.joinable()) b.worker.join();
    }
  }
  reset_generation(m);
  render_release_vertex_buffer(m.dome_vertices);
  m.dome_vertices = 0;
  m.dome_vertex_count = 0;
}
