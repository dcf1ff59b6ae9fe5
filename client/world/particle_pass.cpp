// The particle pass: the release walk, the preparation of new emitters from
// their definitions, the distance order and the particle budget.
#include "client/world/particle_pass.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "client/world/avatar_table.h"
#include "client/world/camera_placement.h"
#include "client/world/leash.h"
#include "client/world/object_motion.h"
#include "client/world/scene_world.h"
#include "core/little_endian.h"
#include "platform/clock.h"

namespace {

particle_pass_hooks hooks;
particle_settings settings;
world_position camera{};
world_position kept_camera{};
bool camera_kept = false;
bool resort_pending = false;
uint32_t pass_counter = 0;
uint32_t drawn_count = 0;
uint32_t now = 0;

// ---- Decoding -------------------------------------------------------------------

struct byte_reader {
  std::span<const uint8_t> bytes;
  void read(int at, void* out, size_t n) const {
    std::memset(out, 0, n);
    if (size_t(at) >= bytes.size()) return;
    std::memcpy(out, bytes.data() + at, std::min(n, bytes.size() - size_t(at)));
  }
  uint32_t u32(int at) const {
    uint8_t b[4];
    read(at, b, 4);
    return load_u32(b);
  }
  int32_t i32(int at) const { return int32_t(u32(at)); }
  int64_t i64(int at) const {
    uint8_t b[8];
    read(at, b, 8);
    return int64_t(load_u64(b));
  }
  uint8_t u8(int at) const { return size_t(at) < bytes.size() ? bytes[size_t(at)] : 0; }
  // Finite and within the limit; with non_negative also at least 0.
  float f32(int at, bool non_negative = false) const {
    float v = std::bit_cast<float>(u32(at));
    if (!std::isfinite(v)) return 0;
    v = std::clamp(v, -PARTICLE_VALUE_LIMIT, PARTICLE_VALUE_LIMIT);
    return non_negative ? std::max(v, 0.0f) : v;
  }
  vector3 v3(int at) const { return {f32(at), f32(at + 4), f32(at + 8)}; }
  vector2 size2(int at) const { return {f32(at, true), f32(at + 4, true)}; }
};

void decode_stage(const byte_reader& r, int at, particle_stage& s) {
  using namespace particle_stage_at;
  for (int k = 0; k < 2; ++k) {
    s.duration[k] = std::min(r.u32(at + DURATION + 4 * k), PARTICLE_STAGE_MS_MAX);
    s.begin_speed[k] = r.f32(at + BEGIN_SPEED + 4 * k, true);
    s.end_speed[k] = r.f32(at + END_SPEED + 4 * k, true);
    s.begin_velocity[k] = r.v3(at + BEGIN_VELOCITY + 12 * k);
    s.end_velocity[k] = r.v3(at + END_VELOCITY + 12 * k);
    s.begin_acceleration[k] = r.v3(at + BEGIN_ACCELERATION + 12 * k);
    s.end_acceleration[k] = r.v3(at + END_ACCELERATION + 12 * k);
    s.begin_size[k] = r.size2(at + BEGIN_SIZE + 8 * k);
    s.end_size[k] = r.size2(at + END_SIZE + 8 * k);
    s.begin_colour[k] = r.u32(at + BEGIN_COLOUR + 4 * k);
    s.end_colour[k] = r.u32(at + END_COLOUR + 4 * k);
  }
  s.orientation_mode = r.i32(at + ORIENTATION);
}

// ---- Hooks with their defaults ---------------------------------------------------

void read_camera(world_position& out) {
  if (hooks.camera_position) {
    hooks.camera_position(out);
  } else {
    out = camera_placement().eye;
  }
}

uint32_t read_tick() { return hooks.frame_tick ? hooks.frame_tick() : clock_read_tick(); }
int64_t read_server_clock() {
  return hooks.server_clock ? hooks.server_clock() : current_server_clock();
}

// The holder from the avatar table (an attachment part, in its avatar's
// area) or the scene world (the object's place).
bool default_holder_position(int32_t holder_id, int32_t second, packed_position& out) {
  if (holder_id < 0) {
    const uint32_t id = uint32_t(holder_id);
    const client_avatar_entry* a = find_avatar(uint16_t(id >> 8));
    if (!a || a->leaving) return false;
    world_position p{};
    p.area_x = uint8_t(a->area_key), p.area_z = uint8_t(a->area_key >> 8), p.level = a->level;
    float at[3], axis[3];
    if (!followed_attachment_pair(id, uint32_t(second), p.area_x, p.area_z, p.level, at, axis))
      return false;
    p.x = at[0], p.y = at[1], p.z = at[2];
    return pack_emitter_position(p, out);
  }
  world_area area{};
  uint32_t number = 0;
  if (!find_object_place(uint32_t(holder_id), area, number)) return false;
  const scene_object* o = scene_object_at(area, number);
  if (!o || !o->loaded) return false;
  out = o->position;
  return true;
}

float camera_distance_of(const particle_emitter& e) {
  global_position a, b;
  packed_position pa, pb;
  if (!pack_emitter_position(camera, pa) || !pack_emitter_position(e.position, pb)) {
    return std::bit_cast<float>(uint32_t(0x7F7FFFFF));  // out of every range
  }
  fixed_pos_to_int(pa, a);
  fixed_pos_to_int(pb, b);
  return wrapped_position_distance(a, b);
}

bool same_camera(const world_position& a, const world_position& b) {
  return std::bit_cast<uint32_t>(a.x) == std::bit_cast<uint32_t>(b.x) &&
         std::bit_cast<uint32_t>(a.y) == std::bit_cast<uint32_t>(b.y) &&
         std::bit_cast<uint32_t>(a.z) == std::bit_cast<uint32_t>(b.z) && a.area_x == b.area_x &&
         a.area_z == b.area_z && a.level == b.level;
}

void sort_active_emitters() {
  std::vector<uint32_t>& order = active_emitter_order();
  std::sort(order.begin(), order.end(), [](uint32_t a, uint32_t b) {
    return emitter_by_index(a).camera_distance < emitter_by_index(b).camera_distance;
  });
  for (uint32_t p = 0; p < order.size(); ++p) emitter_by_index(order[p]).active_position = p;
}

float largest_of(const vector2 (&v)[2], const vector2 (&w)[2]) {
  return std::max({v[0].x, v[0].y, v[1].x, v[1].y, w[0].x, w[0].y, w[1].x, w[1].y});
}

// A rope: one particle per step along the line to the holder, rebuilt on
// every pass; stage 0 keeps only its look.
void make_rope(particle_definition& d) {
  d.burst_count = 1;
  d.interval = 1;
  d.box_min = d.box_max = {};
  std::memset(d.angles, 0, sizeof d.angles);
  d.start_distance = 0;
  d.follow = 0;
  particle_stage& s = d.stages[0];
  for (int k = 0; k < 2; ++k) {
    s.begin_speed[k] = s.end_speed[k] = 0;
    s.begin_velocity[k] = s.end_velocity[k] = {};
    s.begin_acceleration[k] = s.end_acceleration[k] = {};
    s.duration[k] = 60000;
  }
  d.stages[1] = d.stages[2] = particle_stage{};
}

void prepare_emitter(particle_emitter& e) {
  if (e.ready || !e.definition || e.definition->bytes.size() < 4) return;
  decode_particle_definition(e.definition->bytes, e.decoded);
  particle_definition& d = e.decoded;
  if (d.state_value < 2) return;
  e.emission_clock = now;
  e.remaining_emissions = d.emission_count;
  e.release_mark = d.burst_count == 0 ? 1 : 0;
  if (e.release_mark) set_release_pending();
  e.live_particles = 0;
  e.particles.assign(EMITTER_FIRST_SLOTS, particle{});
  const particle_stage& s0 = d.stages[0];
  e.size_bounds[0] = std::max(0.001f, largest_of(s0.begin_size, s0.end_size));
  e.size_bounds[1] = std::max({0.001f, s0.begin_size[0].x, s0.begin_size[1].x, s0.end_size[0].x,
                               s0.end_size[1].x});
  if (!e.texture) e.texture = refer_texture(d.texture, 0);
  std::memcpy(e.batch_material, d.material, sizeof e.batch_material);
  e.batch_material_byte = d.material_byte;
  e.batch_flag = d.batch_flag;
  e.holder_id = d.holder_id;
  if (e.holder_id != 0) {
    e.second_holder = int32_t(uint32_t(d.second_holder) - 1);
    e.leash_radius = d.leash_radius;
    e.end_step = d.end_step;
    uint16_t own = 0;
    const bool has_own = hooks.own_avatar_id && hooks.own_avatar_id(own);
    const uint32_t carrier = (e.owner.owner_id >> 8) & 0xFFFF;
    if (!e.avatar_carried || !has_own || carrier != own) e.end_step = 0;
    if (((uint32_t(e.holder_id) >> 8) & 0xFFFF) == carrier) e.end_step = 0;
    e.release_mark = 0;
    e.remaining_emissions = 0;
    make_rope(d);
  }
  // The emissions that would already have happened since the start time.
  if (e.remaining_emissions >= 2) {
    int64_t elapsed;
    if (!__builtin_sub_overflow(read_server_clock(), d.start_time, &elapsed) && elapsed > 0) {
      const int64_t k = std::min<int64_t>(elapsed / (int64_t(d.interval) * 10000),
                                          e.remaining_emissions);
      e.remaining_emissions -= int32_t(k);
      if (e.remaining_emissions == 0) mark_emitter_for_release(e);
    }
  }
  e.ready = 1;
  refresh_emitter_distance(e);
}

}  // namespace

void decode_particle_definition(std::span<const uint8_t> bytes, particle_definition& out) {
  using namespace particle_definition_at;
  const byte_reader r{bytes.first(std::min<size_t>(bytes.size(), PARTICLE_DEFINITION_SIZE))};
  particle_definition d;
  d.state_value = r.u32(STATE);
  r.read(TEXTURE, d.texture.data(), d.texture.size());
  d.burst_count = std::clamp(r.i32(BURST), 0, EMITTER_PARTICLES_MAX);
  d.interval = std::clamp<uint32_t>(r.u32(INTERVAL), 1, PARTICLE_STAGE_MS_MAX);
  d.emission_count = std::max(r.i32(COUNT), 0);
  d.start_time = r.i64(START);
  d.box_min = r.v3(BOX_MIN);
  d.box_max = r.v3(BOX_MAX);
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 2; ++k) d.angles[i][k] = r.f32(ANGLES + 8 * i + 4 * k);
  d.start_distance = r.f32(START_DISTANCE, true);
  d.follow = r.u8(FOLLOW);
  d.switches[0] = r.u8(SWITCHES), d.switches[1] = r.u8(SWITCHES + 1);
  d.density = r.f32(DENSITY, true);
  r.read(MATERIAL, d.material, sizeof d.material);
  d.material_byte = r.u8(MATERIAL_BYTE);
  d.sort = r.u8(SORT);
  for (int i = 0; i < PARTICLE_STAGES; ++i) decode_stage(r, STAGES + i * STAGE_SIZE, d.stages[i]);
  d.holder_id = r.i32(HOLDER);
  d.second_holder = r.i32(SECOND_HOLDER);
  d.leash_radius = r.f32(LEASH_RADIUS, true);
  d.end_step = r.u8(END_STEP);
  d.batch_flag = r.u8(BATCH_FLAG);
  out = d;
}

void set_particle_pass_hooks(const particle_pass_hooks& h) { hooks = h; }
const particle_pass_hooks& particle_hooks() { return hooks; }

uint32_t particle_frame_now() { return now; }
const world_position& particle_frame_camera() { return camera; }
const particle_settings& particle_frame_settings() { return settings; }
float particle_frame_pixel_scale() {
  float s = hooks.pixel_scale ? hooks.pixel_scale() : 1024.0f;
  return std::isfinite(s) && s > 0 ? s : 1024.0f;
}
uint32_t particles_drawn_count() { return drawn_count; }

bool particle_holder_position(int32_t holder_id, int32_t second, packed_position& out) {
  if (holder_id == 0) return false;
  return hooks.holder_position ? hooks.holder_position(holder_id, second, out)
                               : default_holder_position(holder_id, second, out);
}

bool pack_emitter_position(const world_position& p, packed_position& out) {
  world_position q = p;
  if (normalize_world_position(q) != 0) return false;
  pack_area_position(q, out);
  return true;
}

void refresh_emitter_distance(particle_emitter& e) {
  e.camera_distance = camera_distance_of(e);
  refresh_emitter_texture(e);
  resort_pending = true;
}

void run_particle_pass(uint8_t draw) {
  now = read_tick();
  set_emitter_clock(now);
  settings = particle_settings{};
  if (hooks.read_settings) hooks.read_settings(settings);
  read_camera(camera);

  // Release: the last active emitter moves into a freed place, which is
  // looked at again.
  if (take_release_pending()) {
    for (uint32_t p = 0; p < active_emitter_count();) {
      particle_emitter& e = active_emitter(p);
      if (e.release_mark) {
        set_release_pending();
        if (e.live_particles == 0 && e.users <= 0) {
          remove_active_emitter(p);
          continue;
        }
      }
      ++p;
    }
  }

  for (uint32_t p = 0; p < active_emitter_count(); ++p) prepare_emitter(active_emitter(p));

  if (!camera_kept || !same_camera(camera, kept_camera)) {
    kept_camera = camera;
    camera_kept = true;
    resort_pending = true;
    for (uint32_t p = 0; p < active_emitter_count(); ++p) {
      particle_emitter& e = active_emitter(p);
      e.camera_distance = camera_distance_of(e);
    }
  }
  if (resort_pending) {
    sort_active_emitters();
    resort_pending = false;
  }

  const int32_t distance = std::clamp(settings.particle_distance, 0, 1024);
  const float range = std::min(float(distance), float(settings.view_distance) * 0.001f);
  const int64_t budget = std::max(settings.max_particles, 0);
  int64_t sum = 0;
  int64_t last_drawn = -1;
  uint32_t last_count = 0;
  for (uint32_t p = 0; p < active_emitter_count(); ++p) {
    particle_emitter& e = active_emitter(p);
    if (!e.ready) continue;
    if (!(pass_counter & 64)) refresh_emitter_texture(e);
    update_particles(e);
    if (e.holder_id != 0) e.emission_clock = now;
    uint32_t emissions = 0;
    while (spawn_particles(e, range)) {
      if (++emissions == EMISSIONS_PER_PASS_MAX) {
        // Beyond this the backlog is dropped: the next emission is one
        // interval from now.
        if (!e.release_mark) e.emission_clock = now + e.decoded.interval;
        break;
      }
    }
    if (sum < budget) {
      last_drawn = p;
      last_count = uint32_t(std::min<int64_t>(e.live_particles, budget - sum));
    }
    sum += e.live_particles;
  }
  ++pass_counter;

  if (draw == 1) {
    uint32_t drawn = 0;
    for (int64_t p = last_drawn; p >= 0; --p) {
      particle_emitter& e = active_emitter(uint32_t(p));
      if (!e.ready) continue;
      const uint32_t n = p == last_drawn ? last_count : uint32_t(e.live_particles);
      draw_particles(e, n);
      drawn += std::min<uint32_t>(n, uint32_t(e.live_particles));
    }
    drawn_count = drawn;
  }

  for (int64_t p = int64_t(active_emitter_count()) - 1; p >= 0; --p) {
    particle_emitter& e = active_emitter(uint32_t(p));
    if (e.ready && e.end_step) leash_step(e);
  }
}
