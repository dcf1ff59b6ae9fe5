// The move-job player: job phases from the server clock, the commands of
// every segment that has begun, then one interpolation per animated slot.
#include "scene/move_player.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

using ld = long double;
using namespace material_block;

// x and z live on a ring of 2^24 whole millimetres over the world grid.
constexpr int64_t POSITION_RING = int64_t(1) << 24;
constexpr int64_t POSITION_HALF_RING = int64_t(1) << 23;
constexpr uint32_t POSITION_RING_MASK = 0xFFFFFF;
constexpr uint8_t MATERIAL_FLAGS_KEPT = uint8_t(~LIGHTING_FLAGS);

int32_t add_ticks(int32_t tick, uint32_t ms) { return int32_t(uint32_t(tick) + ms); }

// Milliseconds, rounded up, of a count of server ticks of either sign.
int64_t ticks_to_ms_up(__int128 t) {
  __int128 ms = t / SERVER_TICKS_PER_MS;
  if (t % SERVER_TICKS_PER_MS > 0) ++ms;
  return int64_t(ms);
}

// The job states of an action's first played frame: each job placed at its
// phase, so that a late start catches up what has already run.
void start_jobs(object_action& action, const decoded_move& move, int64_t server_clock,
                uint32_t frame_tick) {
  action.jobs.assign(move.jobs.size(), move_job_state{});
  const int64_t start = decoded_move_start(move);
  for (size_t i = 0; i < move.jobs.size(); ++i) {
    const move_job& job = move.jobs[i];
    uint32_t elapsed = 0, lag = 1;
    if (job.duration != 0) {
      // 128 bits: the clock comes from the server's offset and may be anything.
      __int128 period = __int128(job.duration) * SERVER_TICKS_PER_MS;
      __int128 t = job.sync
                       ? __int128(server_clock) + __int128(job.sync_delay) * SERVER_TICKS_PER_MS
                       : __int128(server_clock) - start;
      if (job.repeat) {
        t %= period;
        if (t < 0) t += period;
      }
      // A synchronised job runs one whole cycle at once first, so that every
      // slot holds its end-of-cycle value before the phase is played.
      if (job.sync) t += period;
      // A job that does not repeat is over once its whole duration has run:
      // a later start plays the same, and keeps a move begun weeks ago
      // inside the due window of the tick count.
      if (!job.repeat && t > period) t = period;
      elapsed = uint32_t(uint64_t(ticks_to_ms_up(t)));
      lag = 0;
    }
    move_job_state& s = action.jobs[i];
    s.command_index = 0;
    s.segment_start = int32_t(frame_tick - elapsed - lag);
    s.segment_end = int32_t(frame_tick - elapsed);
    s.done = 0;
  }
}

void set_slot_interval(object_action& action, int slot, const move_job_state& job) {
  action.start.slot_ticks[slot] = job.segment_start;
  action.target.slot_ticks[slot] = job.segment_end;
}

// Runs one command of a job: a wait moves the job's segment on; every other
// command starts its slot's interval from the old target to the new one.
void execute_command(const move_command& c, move_job_state& job, object_action& action,
                     size_t mesh_count) {
  const uint8_t* p = c.payload;
  switch (c.code) {
    case MOVE_JOB_DURATION:
      job.segment_start = job.segment_end;
      job.segment_end = add_ticks(job.segment_end, load_u32(p));
      return;
    case MOVE_SET_OBJECT_POSITION:
      std::memcpy(action.start.position, action.target.position, sizeof action.start.position);
      for (int i = 0; i < 3; ++i) action.target.position[i] = load_i32(p + 4 * i);
      set_slot_interval(action, MOVE_ACTION_OBJECT_POSITION, job);
      return;
    case MOVE_SET_OBJECT_ROTATION:
      action.start.rotation = action.target.rotation;
      unpack_rotation(load_u64(p), action.target.rotation);
      set_slot_interval(action, MOVE_ACTION_OBJECT_ROTATION, job);
      return;
    default:
      break;
  }
  // Mesh commands: mesh numbers 1 to the object's mesh count, the rest skipped.
  const int m = int(p[0]) - 1;
  if (m < 0 || size_t(m) >= mesh_count) return;
  mesh_motion_state& a = action.start.meshes[size_t(m)];
  mesh_motion_state& b = action.target.meshes[size_t(m)];
  int kind;
  switch (c.code) {
    case MOVE_SET_MESH_POSITION:
      kind = MOVE_ACTION_MESH_POSITION;
      std::memcpy(a.position, b.position, sizeof a.position);
      for (int i = 0; i < 3; ++i) b.position[i] = float(load_i16(p + 1 + 2 * i));
      break;
    case MOVE_SET_MESH_ROTATION:
      kind = MOVE_ACTION_MESH_ROTATION;
      a.rotation = b.rotation;
      unpack_rotation(load_u64(p + 1), b.rotation);
      break;
    case MOVE_SET_MESH_ACTIVE:
      kind = MOVE_ACTION_MESH_ACTIVE;
      a.material[ACTIVE] = b.material[ACTIVE];
      b.material[ACTIVE] = p[1];
      break;
    case MOVE_SET_MESH_COLOR:
      kind = MOVE_ACTION_MESH_COLOR;
      std::memcpy(a.material + COLOUR, b.material + COLOUR, 3);
      std::memcpy(b.material + COLOUR, p + 1, 3);
      break;
    case MOVE_SET_MESH_TRANSPARENCY:
      kind = MOVE_ACTION_MESH_TRANSPARENCY;
      a.material[OPACITY] = b.material[OPACITY];
      b.material[OPACITY] = uint8_t(255 - p[1]);
      break;
    case MOVE_SET_MESH_LIGHT:  // no cone in the first form
      kind = MOVE_ACTION_MESH_LIGHT;
      std::memcpy(a.material + LIGHT, b.material + LIGHT, LIGHT_SIZE);
      b.material[LIGHT] = 0;
      std::memcpy(b.material + LIGHT + 1, p + 1, LIGHT_SIZE - 1);
      break;
    case MOVE_SET_MESH_LIGHT_2:
      kind = MOVE_ACTION_MESH_LIGHT;
      std::memcpy(a.material + LIGHT, b.material + LIGHT, LIGHT_SIZE);
      std::memcpy(b.material + LIGHT, p + 1, LIGHT_SIZE);
      break;
    case MOVE_SET_MESH_UV:
      kind = MOVE_ACTION_MESH_UV;
      std::memcpy(a.material + UV, b.material + UV, UV_SIZE);
      std::memcpy(b.material + UV, p + 1, UV_SIZE);
      break;
    case MOVE_SET_MESH_GLOW:
      kind = MOVE_ACTION_MESH_GLOW;
      std::memcpy(a.material + GLOW, b.material + GLOW, 3);
      std::memcpy(b.material + GLOW, p + 1, 3);
      break;
    case MOVE_SET_MESH_LIGHTNING:
      kind = MOVE_ACTION_MESH_LIGHTNING;
      a.material[FLAGS] =
          uint8_t((a.material[FLAGS] & MATERIAL_FLAGS_KEPT) | (b.material[FLAGS] & LIGHTING_FLAGS));
      b.material[FLAGS] =
          uint8_t((b.material[FLAGS] & MATERIAL_FLAGS_KEPT) | (p[1] & LIGHTING_FLAGS));
      break;
    case MOVE_SET_MESH_TEXTURE:
      kind = MOVE_ACTION_MESH_TEXTURE;
      a.texture = b.texture;
      std::memcpy(b.texture.data(), p + 1, b.texture.size());
      break;
    default:  // the decoder lets no other code through
      return;
  }
  set_slot_interval(action, mesh_action_slot(m, kind), job);
}

// After two whole passes in one frame a further pass writes the values it
// already wrote, one duration later: the passes that are over entirely are
// stepped over at once, so that a frame after a long pause stays short. The
// last of them is still run, for the interval ticks of its later commands.
void skip_whole_passes(move_job_state& job, uint32_t duration, uint32_t frame_tick) {
  uint32_t behind = frame_tick - uint32_t(job.segment_start);
  if (behind >= TICK_DUE_WINDOW) return;
  uint32_t passes = behind / duration;
  if (passes < 2) return;
  uint32_t step = uint32_t(uint64_t(passes - 1) * duration);
  job.segment_start = add_ticks(job.segment_start, step);
  job.segment_end = add_ticks(job.segment_end, step);
}

// Executes, for each job whose segment has begun, every command up to the
// first wait that lies in the future.
void execute_due_commands(object_action& action, const decoded_move& move, uint32_t frame_tick,
                          size_t mesh_count, bool skip_passes) {
  for (size_t i = 0; i < move.jobs.size(); ++i) {
    move_job_state& s = action.jobs[i];
    if (s.done || !tick_is_due(frame_tick, s.segment_start)) continue;
    const move_job& job = move.jobs[i];
    const size_t count = job.commands.size();
    if (count == 0) {  // never listed by the decoder
      s.done = 1;
      continue;
    }
    int passes = 0;
    do {
      if (s.command_index >= count) s.command_index = 0;
      execute_command(job.commands[s.command_index], s, action, mesh_count);
      if (++s.command_index < count) continue;
      s.command_index = 0;
      // A job of duration 0 never reaches a future segment: one pass, even
      // when it repeats.
      if (!job.repeat || job.duration == 0) {
        s.done = 1;
        break;
      }
      if (skip_passes && ++passes >= 2) skip_whole_passes(s, job.duration, frame_tick);
    } while (tick_is_due(frame_tick, s.segment_start));
  }
}

// (frame_tick - start) / (end - start), both mod 2^32, as float32 from the
// extended quotient. The double quotient rounds to the same float unless it
// fell on a midpoint between two floats (its 29 dropped bits exactly one
// half), which the extended one alone can settle.
float segment_fraction(uint32_t frame_tick, int32_t start, int32_t end) {
  const uint32_t done = frame_tick - uint32_t(start), span = uint32_t(end) - uint32_t(start);
  const double q = double(done) / double(span);
  constexpr uint64_t DROPPED = (uint64_t(1) << 29) - 1, HALF = uint64_t(1) << 28;
  if ((std::bit_cast<uint64_t>(q) & DROPPED) == HALF) [[unlikely]] {
    return float(ld(done) / ld(span));
  }
  return float(q);
}

// A fraction t in [0, 1] as m / 2^shift, for the exact blends of integers.
struct integer_weight {
  int64_t m;
  int shift;  // 0 with m 1 for t = 1; m 0 for t = 0
};
integer_weight weight_of(float t) {
  if (!(t > 0.0f)) return {0, 0};
  if (t >= 1.0f) return {1, 0};
  const uint32_t bits = std::bit_cast<uint32_t>(t);
  const int exponent = int(bits >> 23);  // t >= 2^-32: never subnormal
  return {int64_t((bits & 0x7FFFFF) | 0x800000), 150 - exponent};
}
// (1 - t) a + t b, that is a + t (b - a), rounded to the nearest integer,
// ties to even, computed exactly.
int64_t blend_integer(int64_t a, int64_t b, const integer_weight& w) {
  if (w.shift == 0) return a + (b - a) * w.m;
  if (w.shift > 62) return a;       // |t (b - a)| < 2^-20
  const int64_t d = (b - a) * w.m;  // below 2^41 in magnitude
  const int64_t q = d >> w.shift;   // floor
  const int64_t r = d - (q * (int64_t(1) << w.shift));
  const int64_t half = int64_t(1) << (w.shift - 1);
  const int64_t low = a + q;  // the even one of two ties
  return low + (r > half || (r == half && (low & 1)) ? 1 : 0);
}
void blend_bytes(const uint8_t* a, const uint8_t* b, const integer_weight& w, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) out[i] = uint8_t(blend_integer(a[i], b[i], w));
}
ld mix_extended(ld a, ld b, float t) { return (1 - ld(t)) * a + ld(t) * b; }
float mix_float(float a, float b, float t) { return a * (1.0f - t) + b * t; }

void interpolate_object_position(const int32_t a[3], const int32_t b[3], float t, int32_t out[3]) {
  for (int i = 0; i < 3; ++i) {
    int64_t x = a[i], y = b[i];
    const bool on_ring = i < 2;  // x and z; y is the level and height
    if (on_ring) {
      if (y > x && y - x > POSITION_HALF_RING) {
        x += POSITION_RING;
      } else if (x - y > POSITION_HALF_RING) {
        y += POSITION_RING;
      }
    }
    int64_t v = int64_t(mix_extended(ld(x), ld(y), t));  // toward zero
    out[i] = on_ring ? int32_t(uint32_t(v) & POSITION_RING_MASK) : int32_t(v);
  }
}

void interpolate_mesh_slot(int kind, const mesh_motion_state& a, const mesh_motion_state& b,
                           float t, mesh_motion_state& c) {
  const bool over = t >= 1.0f;
  integer_weight w{};
  if (kind == MOVE_ACTION_MESH_COLOR || kind == MOVE_ACTION_MESH_TRANSPARENCY ||
      kind == MOVE_ACTION_MESH_LIGHT || kind == MOVE_ACTION_MESH_GLOW) {
    w = weight_of(t);
  }
  switch (kind) {
    case MOVE_ACTION_MESH_POSITION:
      for (int i = 0; i < 3; ++i) c.position[i] = mix_float(a.position[i], b.position[i], t);
      break;
    case MOVE_ACTION_MESH_ROTATION:
      slerp_quaternion(a.rotation, b.rotation, t, c.rotation);
      break;
    case MOVE_ACTION_MESH_ACTIVE:
      c.material[ACTIVE] = over ? b.material[ACTIVE] : a.material[ACTIVE];
      break;
    case MOVE_ACTION_MESH_COLOR:
      blend_bytes(a.material + COLOUR, b.material + COLOUR, w, 3, c.material + COLOUR);
      break;
    case MOVE_ACTION_MESH_TRANSPARENCY:
      blend_bytes(a.material + OPACITY, b.material + OPACITY, w, 1, c.material + OPACITY);
      break;
    case MOVE_ACTION_MESH_LIGHT:
      // Cone, colour and attenuation bytes, then the u16 range.
      blend_bytes(a.material + LIGHT, b.material + LIGHT, w, LIGHT_RANGE - LIGHT,
                  c.material + LIGHT);
      store_u16(c.material + LIGHT_RANGE,
                uint16_t(blend_integer(load_u16(a.material + LIGHT_RANGE),
                                       load_u16(b.material + LIGHT_RANGE), w)));
      break;
    case MOVE_ACTION_MESH_UV:
      store_f32(c.material + UV,
                mix_float(load_f32(a.material + UV), load_f32(b.material + UV), t));
      store_f32(c.material + UV_V,
                mix_float(load_f32(a.material + UV_V), load_f32(b.material + UV_V), t));
      c.material[UV_MODE] = over ? b.material[UV_MODE] : a.material[UV_MODE];
      break;
    case MOVE_ACTION_MESH_GLOW:
      blend_bytes(a.material + GLOW, b.material + GLOW, w, 3, c.material + GLOW);
      break;
    case MOVE_ACTION_MESH_LIGHTNING: {
      const uint8_t& from = over ? b.material[FLAGS] : a.material[FLAGS];
      c.material[FLAGS] =
          uint8_t((c.material[FLAGS] & MATERIAL_FLAGS_KEPT) | (from & LIGHTING_FLAGS));
      break;
    }
    case MOVE_ACTION_MESH_TEXTURE:
      c.texture = over ? b.texture : a.texture;
      break;
    default:
      break;
  }
}

// The fraction of a slot's interval that has run, or false for a slot that
// is idle (start tick = end tick). A slot whose end is due is finished: its
// start tick moves to its end, so it is idle from the next frame on.
bool slot_fraction(object_action& action, int slot, uint32_t frame_tick, float& t) {
  int32_t& start = action.start.slot_ticks[slot];
  const int32_t end = action.target.slot_ticks[slot];
  if (start == end) return false;
  if (tick_is_due(frame_tick, end)) {
    start = end;
    t = 1.0f;
  } else {
    t = segment_fraction(frame_tick, start, end);
  }
  return true;
}

void interpolate_slots(object_action& action, uint32_t frame_tick, size_t mesh_count) {
  float t;
  if (slot_fraction(action, MOVE_ACTION_OBJECT_POSITION, frame_tick, t)) {
    interpolate_object_position(action.start.position, action.target.position, t,
                                action.current.position);
  }
  if (slot_fraction(action, MOVE_ACTION_OBJECT_ROTATION, frame_tick, t)) {
    slerp_quaternion(action.start.rotation, action.target.rotation, t, action.current.rotation);
  }
  for (size_t m = 0; m < mesh_count; ++m) {
    const int base = mesh_action_slot(int(m), 0);
    for (int k = 0; k < MESH_ACTION_KINDS; ++k) {
      if (!slot_fraction(action, base + k, frame_tick, t)) continue;
      interpolate_mesh_slot(k, action.start.meshes[m], action.target.meshes[m], t,
                            action.current.meshes[m]);
    }
  }
}

// An action's states lie in several blocks: asking for all of their first
// lines at once lets the misses of a cold action overlap.
void prefetch_states(const object_action& action, size_t mesh_count) {
  constexpr int LINE = 64;
  const size_t bytes = mesh_count * sizeof(mesh_motion_state);
  const size_t lines = std::min<size_t>((bytes + LINE - 1) / LINE, 4);
  for (const motion_state* s : {&action.start, &action.target, &action.current}) {
    const char* m = reinterpret_cast<const char*>(s->meshes.data());
    for (size_t i = 0; i < lines; ++i) __builtin_prefetch(m + i * LINE);
  }
  // The ticks of the object's and these meshes' slots.
  const size_t tick_bytes = size_t(mesh_action_slot(int(mesh_count), 0)) * sizeof(int32_t);
  for (const motion_state* s : {&action.start, &action.target}) {
    const char* t = reinterpret_cast<const char*>(s->slot_ticks);
    for (size_t at = 0; at < tick_bytes; at += LINE) __builtin_prefetch(t + at);
    __builtin_prefetch(t + tick_bytes - 1);
  }
}

void play(object_action& action, int64_t server_clock, uint32_t frame_tick, bool skip_passes) {
  if (!action.move || !action.move->move) return;
  const decoded_move& move = *action.move->move;
  if (!decoded_move_playable(move) || server_clock < decoded_move_start(move)) return;
  // The slot tables hold 32 meshes; the states are built together, but a
  // shorter one bounds what is touched.
  const size_t mesh_count = std::min({action.start.meshes.size(), action.target.meshes.size(),
                                      action.current.meshes.size(), size_t(MOTION_MESHES_MAX)});
  if (!action.started || action.jobs.size() != move.jobs.size()) {
    start_jobs(action, move, server_clock, frame_tick);
    copy_rest_to_unmoved_slots(move.slot_masks, action);
    action.started = true;
  }
  prefetch_states(action, mesh_count);
  execute_due_commands(action, move, frame_tick, mesh_count, skip_passes);
  interpolate_slots(action, frame_tick, mesh_count);
}

}  // namespace

void play_move_jobs(object_action& action, int64_t server_clock, uint32_t frame_tick,
                    int32_t object_id) {
  (void)object_id;
  play(action, server_clock, frame_tick, true);
}

void move_player_detail::play_every_pass(object_action& action, int64_t server_clock,
                                         uint32_t frame_tick) {
  play(action, server_clock, frame_tick, false);
}

void copy_rest_to_unmoved_slots(const uint16_t masks[MOVE_SLOT_MASKS], object_action& action) {
  motion_state* targets[3] = {&action.start, &action.target, &action.current};
  const motion_state& base = action.base;
  for (motion_state* s : targets) {
    if (masks[0] & 1) std::memcpy(s->position, base.position, sizeof s->position);
    if (masks[0] & 2) s->rotation = base.rotation;
  }
  size_t count = std::min(base.meshes.size(), action.start.meshes.size());
  count = std::min<size_t>(count, MOVE_SLOT_MASKS - 1);
  for (size_t m = 0; m < count; ++m) {
    uint16_t mask = masks[m + 1];
    const mesh_motion_state& b = base.meshes[m];
    for (motion_state* s : targets) {
      if (m >= s->meshes.size()) continue;
      mesh_motion_state& d = s->meshes[m];
      if (mask & (1 << 0)) std::memcpy(d.position, b.position, sizeof d.position);
      if (mask & (1 << 1)) d.rotation = b.rotation;
      if (mask & (1 << 2)) d.material[ACTIVE] = b.material[ACTIVE];
      if (mask & (1 << 3)) std::memcpy(d.material + COLOUR, b.material + COLOUR, 3);
      if (mask & (1 << 4)) d.material[OPACITY] = b.material[OPACITY];
      if (mask & (1 << 5)) std::memcpy(d.material + LIGHT, b.material + LIGHT, LIGHT_SIZE);
      if (mask & (1 << 6)) std::memcpy(d.material + UV, b.material + UV, UV_SIZE);
      if (mask & (1 << 7)) std::memcpy(d.material + GLOW, b.material + GLOW, 3);
      if (mask & (1 << 8)) {
        d.material[FLAGS] =
            uint8_t((d.material[FLAGS] & ~LIGHTING_FLAGS) | (b.material[FLAGS] & LIGHTING_FLAGS));
      }
      if (mask & (1 << 9)) d.texture = b.texture;
    }
  }
}
