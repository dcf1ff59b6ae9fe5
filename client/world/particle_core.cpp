// The particle emitter core: the stages of a particle's life, its cubic
// motion, the emissions (bursts and ropes) and the quads of a particle
// batch.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "client/world/particle_pass.h"
#include "client/world/scene_world.h"
#include "client/world/texture_detail.h"
#include "client/world/transparent_list.h"
#include "render/render_ops.h"
#include "render/vertex_formats.h"

namespace {

constexpr uint32_t DEADLINE_RANGE = 2000000000;
constexpr double DEGREE = 0.017453292519943295;
constexpr float HALF_TURN_QUARTER = 1.5707964f;
// The rope hangs this many mm at a slack angle of a quarter turn.
constexpr float ROPE_SAG = 750.0f;
constexpr uint32_t QUADS_MAX = 4096;

// Reached from the deadline's own tick on, for 2e9 ms: the wrap of the
// tick count ends nothing early, and a rope's clock set to now is due.
bool reached(uint32_t deadline, uint32_t now) { return uint32_t(now - deadline) < DEADLINE_RANGE; }

vector3 add(const vector3& a, const vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vector3 sub(const vector3& a, const vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vector3 scale(const vector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
vector3 times(const vector3& v, const matrix3& m) {
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
          v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}
// v x m^T: back into the frame whose axes are m's rows.
vector3 times_transposed(const vector3& v, const matrix3& m) {
  return {v.x * m.m[0][0] + v.y * m.m[0][1] + v.z * m.m[0][2],
          v.x * m.m[1][0] + v.y * m.m[1][1] + v.z * m.m[1][2],
          v.x * m.m[2][0] + v.y * m.m[2][1] + v.z * m.m[2][2]};
}
vector3 cross(const vector3& a, const vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The unit vector of v, or fallback for a vector too short to turn.
vector3 unit_or(const vector3& v, const vector3& fallback) {
  const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(l2 > 1e-12f) || !std::isfinite(l2)) return fallback;
  return scale(v, 1.0f / std::sqrt(l2));
}

bool same_bytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// A begin value from its range, and an end value from its own; a stage
// whose end range is its begin range keeps the value (one draw, not two).
template <class V>
void random_begin_and_end(const V (&begin)[2], const V (&end)[2], V& begin_value, V& end_value) {
  random_point_between(begin[0], begin[1], begin_value);
  if (same_bytes(begin, end, sizeof begin)) {
    end_value = begin_value;
  } else {
    random_point_between(end[0], end[1], end_value);
  }
}

vector2 lerp2(const vector2& a, const vector2& b, float t) {
  if (same_bytes(&a, &b, sizeof a)) return a;
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

uint32_t random_colour(uint32_t a, uint32_t b) {
  uint32_t c = 0;
  for (int k = 0; k < 4; ++k)
    c |= random_integer_between((a >> (8 * k)) & 0xFF, (b >> (8 * k)) & 0xFF) << (8 * k);
  return c;
}

bool stage_exists(const particle_stage& s) { return s.duration[0] != 0 || s.duration[1] != 0; }

// The staging block and the frame list, kept between batches.
struct draw_scratch {
  std::vector<particle_depth_entry> entries = std::vector<particle_depth_entry>(QUADS_MAX);
  std::vector<static_vertex> vertices = std::vector<static_vertex>(QUADS_MAX * 4);
};
draw_scratch& scratch() {
  static draw_scratch s;
  return s;
}

// The batch's look from the definition: the material's colour, glow and
// translucency bytes, the lighting switches (a set byte turns the light
// off) and the additive blend for a batch byte with bit 0.
particle_batch_record batch_look(const particle_emitter& e) {
  particle_batch_record b;
  const uint8_t* m = e.batch_material;
  if (m[0] == 0 && m[1] == 0 && m[2] == 0 && m[3] == 0) {
    b.material.colour[0] = b.material.colour[1] = b.material.colour[2] = b.material.colour[3] = 1;
  } else {
    for (int k = 0; k < 4; ++k) b.material.colour[k] = float(m[k]) * 0.003921569f;
  }
  for (int k = 0; k < 3; ++k) b.material.emissive[k] = float(m[4 + k]) * 0.003921569f;
  b.material.translucency = float(m[7]) * 0.003921569f;
  b.material.ambient_on = e.decoded.switches[0] ? 0 : 1;
  b.material.sun_on = e.decoded.switches[1] ? 0 : 1;
  b.blend_mode = (e.batch_material_byte & 1) ? 3 : 0;
  b.texture = e.texture ? e.texture->texture : 0;
  return b;
}

// Bottom-up heap sort into farthest-first order, on 64-bit keys (the
// distance's bits above the entry's index: a non-negative float orders as
// its bits): a four-way min-heap whose root goes to the end each round.
// The sift walks to a leaf along the smallest child, the four side by side
// in one cache line and chosen without a branch, and climbs back: half the
// levels of a binary heap, and fewer comparisons than the textbook sift.
void sift(uint64_t* h, uint32_t root, uint32_t n) {
  const uint64_t x = h[root];
  uint32_t j = root;
  for (;;) {
    const uint32_t c = 4 * j + 1;
    uint32_t m;
    if (c + 3 < n) {
      const uint32_t a = c + (h[c + 1] < h[c] ? 1 : 0);
      const uint32_t b = c + 2 + (h[c + 3] < h[c + 2] ? 1 : 0);
      m = h[b] < h[a] ? b : a;
    } else {
      if (c >= n) break;
      m = c;
      for (uint32_t k = c + 1; k < n; ++k) m = h[k] < h[m] ? k : m;
    }
    h[j] = h[m];
    j = m;
  }
  while (j > root) {
    const uint32_t parent = (j - 1) / 4;
    if (!(x < h[parent])) break;
    h[j] = h[parent];
    j = parent;
  }
  h[j] = x;
}

}  // namespace

// ---- Small functions -------------------------------------------------------------

uint32_t colour_lerp(uint32_t a, uint32_t b, float t) {
  uint32_t c = 0;
  for (int k = 0; k < 4; ++k) {
    const int32_t x = int32_t((a >> (8 * k)) & 0xFF), y = int32_t((b >> (8 * k)) & 0xFF);
    const int32_t v = std::clamp(x + int32_t(std::lround(float(y - x) * t)), 0, 255);
    c |= uint32_t(v) << (8 * k);
  }
  return c;
}

float random_in_range(float a, float b) {
  if (a == b) return a;
  return float(double(a) + (double(b) - a) * double(random_fraction_step()) * 0x1p-24);
}

uint32_t random_integer_between(uint32_t a, uint32_t b) {
  const uint32_t lo = std::min(a, b), hi = std::max(a, b);
  if (lo == hi) return lo;
  const uint64_t span = uint64_t(hi) - lo + 1;
  const uint64_t v = lo + ((uint64_t(random_fraction_step()) * span) >> 24);
  return uint32_t(std::min<uint64_t>(v, hi));
}

vector3 particle_position_at(const particle& p, float t) {
  const float half = t * 0.5f, third = t * 0.33333334f;
  vector3 inner = add(p.acceleration, scale(p.jerk, third));
  vector3 mid = add(p.velocity, scale(inner, half));
  return add(p.position, scale(mid, t));
}

void sort_particles_by_depth(particle_depth_entry* a, uint32_t n) {
  if (n < 2) return;
  thread_local std::vector<uint64_t> keys;
  thread_local std::vector<particle_depth_entry> copy;
  keys.resize(n);
  for (uint32_t i = 0; i < n; ++i)
    keys[i] = uint64_t(std::bit_cast<uint32_t>(std::max(a[i].dist2, 0.0f))) << 32 | i;
  uint64_t* h = keys.data();
  for (uint32_t i = (n + 2) / 4; i-- > 0;) sift(h, i, n);
  for (uint32_t end = n - 1; end > 0; --end) {
    std::swap(h[0], h[end]);
    sift(h, 0, end);
  }
  copy.assign(a, a + n);
  for (uint32_t i = 0; i < n; ++i) a[i] = copy[uint32_t(keys[i])];
}

// ---- Stages ------------------------------------------------------------------------

void start_particle_stage(const particle_stage& s, particle& p, int32_t delay_ms,
                          const particle_emitter& e) {
  const uint32_t duration = std::max<uint32_t>(random_integer_between(s.duration[0], s.duration[1]), 1);
  const float rate = 1000.0f / float(duration);
  p.duration = duration;
  p.rate = rate;
  p.end_tick = particle_frame_now() + duration + uint32_t(delay_ms);

  const float k1 = random_in_range(s.begin_speed[0], s.begin_speed[1]);
  const bool same_speed = same_bytes(s.begin_speed, s.end_speed, sizeof s.begin_speed);
  const float k2 = same_speed ? k1 : random_in_range(s.end_speed[0], s.end_speed[1]);

  vector3 begin_point, end_point;
  random_begin_and_end(s.begin_velocity, s.end_velocity, begin_point, end_point);
  const vector3 vs = add(begin_point, scale(p.direction, k1));
  const vector3 ve = add(end_point, scale(p.direction, k2));

  vector3 x, y;
  random_begin_and_end(s.begin_acceleration, s.end_acceleration, x, y);
  p.velocity = vs;
  p.acceleration = scale(sub(add(x, ve), vs), rate);
  p.jerk = scale(sub(y, x), rate * rate);

  random_begin_and_end(s.begin_size, s.end_size, p.size_start, p.size_end);

  p.colour_start = random_colour(s.begin_colour[0], s.begin_colour[1]);
  p.colour_end = random_colour(s.end_colour[0], s.end_colour[1]);
  for (int k = 0; k < 4; ++k) {
    const uint32_t mask = 0xFFu << (8 * k);
    if ((s.begin_colour[0] & mask) == (s.end_colour[0] & mask) &&
        (s.begin_colour[1] & mask) == (s.end_colour[1] & mask))
      p.colour_end = (p.colour_end & ~mask) | (p.colour_start & mask);
  }
  p.orientation = e.position.orientation;
}

void update_particles(particle_emitter& e) {
  const uint32_t now = particle_frame_now();
  const particle_definition& d = e.decoded;
  for (int32_t i = 0; i < e.live_particles;) {
    particle& p = e.particles[size_t(i)];
    if (!reached(p.end_tick, now)) {
      ++i;
      continue;
    }
    ++p.stage;
    if (p.stage >= uint32_t(PARTICLE_STAGES) || !stage_exists(d.stages[p.stage])) {
      p = e.particles[size_t(e.live_particles - 1)];
      --e.live_particles;
      continue;
    }
    p.position = particle_position_at(p, float(p.duration) * 0.001f);
    // The next stage starts where this one ended, not at this frame.
    const int32_t late = std::min<int32_t>(int32_t(p.end_tick - now), 0);
    start_particle_stage(d.stages[p.stage], p, late, e);
    ++i;
  }
}

// ---- Emissions -------------------------------------------------------------------------

namespace {

void grow_particles(particle_emitter& e, size_t n) {
  if (e.particles.size() < n) e.particles.resize(std::max(n, e.particles.size() * 2));
}

void spawn_burst(particle_emitter& e) {
  const particle_definition& d = e.decoded;
  const int32_t n = std::clamp(d.burst_count, 0, EMITTER_PARTICLES_MAX - e.live_particles);
  if (n <= 0) return;
  grow_particles(e, size_t(e.live_particles + n));
  const bool has_box = !(d.box_min.x == 0 && d.box_min.y == 0 && d.box_min.z == 0 &&
                         d.box_max.x == 0 && d.box_max.y == 0 && d.box_max.z == 0);
  const bool has_angles = d.angles[0][0] != 0 || d.angles[0][1] != 0 || d.angles[1][0] != 0 ||
                          d.angles[1][1] != 0;
  const matrix3& axes = e.position.orientation_matrix;
  const vector3 origin{e.position.x, e.position.y, e.position.z};
  for (int32_t k = 0; k < n; ++k) {
    particle& p = e.particles[size_t(e.live_particles++)];
    p = particle{};
    vector3 local{};
    if (has_box) {
      local = {random_in_range(d.box_min.x, d.box_max.x), random_in_range(d.box_min.y, d.box_max.y),
               random_in_range(d.box_min.z, d.box_max.z)};
    }
    vector3 direction{0, 0, 1};
    if (has_angles) {
      const double yaw = (double(random_in_range(d.angles[0][0], d.angles[0][1])) + 90.0) * DEGREE;
      const double pitch = -double(random_in_range(d.angles[1][0], d.angles[1][1])) * DEGREE;
      quaternion q;
      quaternion_from_euler(yaw, pitch, 0, q);
      matrix3 turn;
      quaternion_to_matrix(q, turn);
      direction = times(direction, turn);
    }
    local = add(local, scale(direction, d.start_distance));
    // Into the area's axes from the emitter's own.
    p.position = add(origin, times(local, axes));
    p.direction = times(direction, axes);
    if (d.follow) {
      p.anchor = origin;
      p.anchor_axes = axes;
    }
    start_particle_stage(d.stages[0], p, 0, e);
  }
}

void spawn_rope(particle_emitter& e) {
  packed_position from, to;
  if (!pack_emitter_position(e.position, from) ||
      !particle_holder_position(e.holder_id, e.second_holder, to)) {
    e.live_particles = 0;
    return;
  }
  // Packed words (x, z, y) differ on the 2^32 ring of 1/256 mm.
  const vector3 d{float(int32_t(to.word[0] - from.word[0])) / 256.0f,
                  float(int32_t(to.word[2] - from.word[2])) / 256.0f,
                  float(int32_t(to.word[1] - from.word[1])) / 256.0f};
  const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) * 0.001f;
  const float radius = e.leash_radius;
  const float slack =
      !(radius > 0) || dist > radius ? 0.0f : (radius - dist) / radius * HALF_TURN_QUARTER;
  const float c = std::cos(slack);
  float wanted = std::max(dist, radius) * 1000.0f * (1.0f + e.decoded.density) / e.size_bounds[1];
  wanted = std::isfinite(wanted) ? std::min(wanted, float(EMITTER_PARTICLES_MAX) * 2) : 1.0f;
  int32_t count = int32_t(wanted);
  if (c < 0.6f) count /= 2;
  count = std::clamp(count, 1, EMITTER_PARTICLES_MAX);
  grow_particles(e, size_t(count));
  e.live_particles = count;
  const vector3 step = scale(d, 1.0f / float(count));
  const int32_t half = std::max(count / 2, 1);
  const float angle_step = slack / float(half);
  const vector3 origin{e.position.x, e.position.y, e.position.z};
  for (int32_t i = 0; i < count; ++i) {
    particle& p = e.particles[size_t(i)];
    p = particle{};
    vector3 at = scale(step, float(i) + 0.5f);
    at.y += ROPE_SAG * (c - std::cos(float(i - half) * angle_step));
    p.position = add(origin, at);
    if (i > 0) p.direction = sub(p.position, e.particles[size_t(i - 1)].position);
    start_particle_stage(e.decoded.stages[0], p, 0, e);
  }
  if (count >= 2) e.particles[0].direction = e.particles[1].direction;
}

}  // namespace

bool spawn_particles(particle_emitter& e, float range) {
  const uint32_t now = particle_frame_now();
  if (!reached(e.emission_clock, now) || e.release_mark) return false;
  e.emission_clock += e.decoded.interval;
  if (range < e.camera_distance) {
    if (e.holder_id != 0) e.live_particles = 0;
  } else if (e.holder_id == 0) {
    spawn_burst(e);
  } else {
    spawn_rope(e);
    e.emission_clock = now + 1;
  }
  if (e.remaining_emissions > 0 && --e.remaining_emissions == 0) mark_emitter_for_release(e);
  return true;
}

// ---- Drawing ---------------------------------------------------------------------------

void refresh_emitter_texture(particle_emitter& e) {
  if (!e.texture || texture_complete(*e.texture)) return;
  int32_t level = std::ilogb(particle_frame_pixel_scale()) + std::ilogb(e.size_bounds[0]) - 11;
  level = std::clamp(level, 9, 10);
  level = std::min(level, std::clamp(particle_frame_settings().texture_quality, 0, 9));
  register_texture_level(*e.texture, e.texture_level, level);
}

void draw_particles(particle_emitter& e, uint32_t budget) {
  const uint32_t n = uint32_t(std::clamp<int32_t>(e.live_particles, 0, EMITTER_PARTICLES_MAX));
  if (n == 0 || budget == 0) return;
  const uint32_t now = particle_frame_now();
  const world_position& cam = particle_frame_camera();
  const vector3 eye{cam.x, cam.y, cam.z};
  // The emitter's area seen from the camera's: vertices are in the
  // camera's area frame.
  vector3 origin;
  area_position_difference(e.position.area_x, e.position.area_z, cam.area_x, cam.area_z,
                           e.position.level, cam.level, origin);
  const bool rope = e.holder_id != 0;
  const bool follow = e.decoded.follow != 0;
  const vector3 here{e.position.x, e.position.y, e.position.z};
  draw_scratch& s = scratch();
  for (uint32_t i = 0; i < n; ++i) {
    const particle& p = e.particles[i];
    vector3 at = p.position;
    if (!rope) {
      const float age = float(int32_t(p.duration) - int32_t(p.end_tick - now)) * 0.001f;
      at = particle_position_at(p, std::max(age, 0.0f));
      if (follow) {
        at = add(here, times(times_transposed(sub(at, p.anchor), p.anchor_axes),
                             e.position.orientation_matrix));
      }
    }
    at = add(at, origin);
    const vector3 r = sub(at, eye);
    s.entries[i] = {r.x * r.x + r.y * r.y + r.z * r.z, i, at};
  }
  if (e.decoded.sort) sort_particles_by_depth(s.entries.data(), n);
  const uint32_t first = n > budget ? n - budget : 0;

  const matrix3& view = cam.orientation_matrix;
  const vector3 cam_right{view.m[0][0], view.m[0][1], view.m[0][2]};
  const vector3 cam_up{view.m[1][0], view.m[1][1], view.m[1][2]};
  const vector3 flat_right = unit_or({cam_right.x, 0, cam_right.z}, {1, 0, 0});
  vector3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  uint32_t quads = 0;
  for (uint32_t k = first; k < n; ++k) {
    const particle_depth_entry& entry = s.entries[k];
    const particle& p = e.particles[entry.index];
    const particle_stage& stage = e.decoded.stages[std::min<uint32_t>(p.stage, 2)];
    float t;
    if (rope) {
      t = float(entry.index) / float(n);
    } else {
      const float age = float(int32_t(p.duration) - int32_t(p.end_tick - now)) * 0.001f;
      t = std::clamp(age * p.rate, 0.0f, 1.0f);
    }
    const vector2 size = lerp2(p.size_start, p.size_end, t);
    const uint32_t colour = colour_lerp(p.colour_start, p.colour_end, t);
    vector3 right, up;
    switch (stage.orientation_mode) {
      case 1:
        right = cam_right, up = cam_up;
        break;
      case 2:
        right = flat_right, up = {0, 1, 0};
        break;
      case 3:
        up = unit_or(p.direction, {0, 1, 0});
        right = unit_or(cross(up, sub(eye, entry.position)), cam_right);
        break;
      default: {
        matrix3 own;
        quaternion_to_matrix(p.orientation, own);
        right = {own.m[0][0], own.m[0][1], own.m[0][2]};
        up = {own.m[1][0], own.m[1][1], own.m[1][2]};
        break;
      }
    }
    const vector3 hx = scale(right, size.x * 0.5f), hy = scale(up, size.y * 0.5f);
    const vector3 normal = cross(right, up);
    const vector3 corners[4] = {sub(sub(entry.position, hx), hy), sub(add(entry.position, hx), hy),
                                add(add(entry.position, hx), hy), add(sub(entry.position, hx), hy)};
    static constexpr float UV[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int c = 0; c < 4; ++c) {
      static_vertex& v = s.vertices[size_t(quads) * 4 + size_t(c)];
      v.position[0] = corners[c].x, v.position[1] = corners[c].y, v.position[2] = corners[c].z;
      v.normal[0] = normal.x, v.normal[1] = normal.y, v.normal[2] = normal.z;
      v.tangent[0] = right.x, v.tangent[1] = right.y, v.tangent[2] = right.z;
      v.color = colour;
      v.texture[0] = UV[c][0], v.texture[1] = UV[c][1];
      lo = {std::min(lo.x, corners[c].x), std::min(lo.y, corners[c].y), std::min(lo.z, corners[c].z)};
      hi = {std::max(hi.x, corners[c].x), std::max(hi.y, corners[c].y), std::max(hi.z, corners[c].z)};
    }
    ++quads;
  }
  if (quads == 0) return;
  particle_batch_record batch = batch_look(e);
  batch.quad_count = quads;
  batch.vertex_buffer = render_create_vertex_buffer(quads * 4, s.vertices.data(), 0);
  append_particle_batch(batch, e.batch_flag, lo, hi, eye);
}
