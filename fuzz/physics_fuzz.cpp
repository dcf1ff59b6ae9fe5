// The own avatar's and the driven vehicle's physics after whatever the
// server may send: pushes, vehicle pushes, seats, vehicle blocks,
// stand-ups, teleports and blocking lists, their bytes from the input
// (NaN, infinities, zeros, huge values), fed to the real event handlers
// between frames of the physics and of the own moves built from them, on a
// world of ground, walls, a step and a kind-1 volume. Nothing stops, and no
// position, velocity or momentum ever leaves the finite numbers. The input, per event:
//   byte 0     the event (mod the row count); the last row is a pause
//   bytes 1-2  the milliseconds to the next frame (mod 2000; 0xFFFF a 10 s stall)
//   byte 3     the frames to run after it (mod 4)
//   then the job's bytes after its type (zero-filled where the input ends).
// Each 4-byte group of a job whose first byte is 0xF1 stands for one of
// the special floats picked by its second byte, so that the mutations
// reach them at once.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/world/avatar_events.h"
#include "client/world/body_sweeps.h"
#include "client/world/own_motion.h"
#include "client/world/own_move_step.h"
#include "client/world/own_moves.h"
#include "client/world/vehicle_state.h"
#include "client/session/own_position_bytes.h"
#include "client/session/teleport.h"
#include "core/little_endian.h"
#include "gui/client_input.h"
#include "tests/client/world/physics_world.h"

namespace {

using handler = int (*)(uint8_t, int32_t, avatar_event_job);
struct row {
  handler treat;
  size_t size;  // 0: the blocking list
  uint8_t channel;
};
const row rows[] = {
    {treat_event_push_avatar, PUSH_AVATAR_SIZE, 0},
    {treat_event_push_vehicle, PUSH_VEHICLE_SIZE, 0},
    {treat_event_sit, SIT_SIZE, 2},
    {treat_event_control_vehicle, CONTROL_VEHICLE_SIZE, 2},
    {treat_event_unsit, UNSIT_SIZE, 2},
    {treat_event_blockings, 0, 2},
    {treat_event_teleport, TELEPORT_SIZE, 4},
    {nullptr, 4, 0},  // a pause: frames only
};
constexpr size_t row_count = sizeof rows / sizeof rows[0];

const float special_floats[] = {NAN,    -NAN,     INFINITY,   -INFINITY,  0.0f,
                                -0.0f,  3.4e38f,  -3.4e38f,   1e-45f,     1e30f,
                                -1e30f, 65536.0f, 8192000.0f, -8192000.0f};

uint32_t clock_ms = 1000000;
uint32_t now() { return clock_ms; }

// The own avatar's area and the keys: a walk forward, turning, rising.
constexpr world_area centre{40, 40};

void build_world() {
  physics_world_spec spec;
  spec.centre = centre;
  physics_object walls;
  walls.origin[0] = 32768, walls.origin[1] = 0, walls.origin[2] = 32768;
  walls.parts = {
      {{0, 1000, 4000}, {4000, 1000, 100}, 0},   // a wall ahead
      {{3000, 150, 0}, {500, 150, 2000}, 0},     // a step
      {{-3000, 1000, 0}, {800, 1000, 800}, 1},   // a kind-1 volume
      {{0, 2500, -3000}, {2000, 100, 2000}, 0},  // a roof
  };
  spec.objects.push_back(walls);
  build_physics_world(spec);
}

void install_hooks() {
  avatar_event_hooks h;
  h.published_position = [](uint8_t out[POSITION_AND_HEADING_SIZE]) {
    copy_published_position(
        std::span<uint8_t, POSITION_AND_HEADING_SIZE>(out, POSITION_AND_HEADING_SIZE));
  };
  h.set_teleport_target = [](const uint8_t p[POSITION_AND_HEADING_SIZE]) {
    teleport_from_server(
        std::span<const uint8_t, POSITION_AND_HEADING_SIZE>(p, POSITION_AND_HEADING_SIZE));
  };
  h.tick = now;
  set_avatar_event_hooks(h);
  // The motion's hooks as the client wires them, on the test's clock.
  own_motion_hooks m;
  m.tick = now;
  m.frame_clock = now;
  m.own_avatar_id = [](uint16_t& out) {
    out = 1;
    return true;
  };
  m.read_input = [](own_motion_input& out) {
    move_key_state w = move_key_snapshot();
    out.strafe = w.strafe, out.forward = w.forward, out.turn = w.turn, out.vertical = w.vertical;
    out.direction = w.direction;
    out.run = w.run, out.jump = w.action, out.fall = w.descend_tap;
  };
  m.take_placed_position = take_placed_position_bytes;
  m.publish_position = [](const uint8_t p[WORLD_POSITION_BYTES]) {
    (void)publish_position_bytes(p);
  };
  m.take_teleport_target = take_teleport_target_bytes;
  set_own_motion_hooks(m);
  vehicle_hooks v;
  v.tick = now;
  v.frame_clock = now;
  set_vehicle_hooks(v);
  body_sweep_hooks b;
  b.own_avatar_id = [](uint16_t& out) {
    out = 1;
    return true;
  };
  // The start point: area (0, 0), level 2, (32768, 0, 32768), heading 0.
  b.teleport_to_start_point = [] {
    uint8_t start[POSITION_AND_HEADING_SIZE] = {};
    store_u32(start, 0x00800000);
    store_u32(start + 4, 0x00800000);
    store_u32(start + 8, 0x02000000);
    teleport_from_server(
        std::span<const uint8_t, POSITION_AND_HEADING_SIZE>(start, POSITION_AND_HEADING_SIZE));
  };
  set_body_sweep_hooks(b);
  // The own moves as the client wires them: built from the motion's record
  // and packed, sent nowhere.
  own_move_step_hooks o;
  o.tick = now;
  o.own_avatar_id = [](uint16_t& out) {
    out = 1;
    return true;
  };
  o.read_motion = read_own_motion_for_moves;
  o.set_working_position = set_own_motion_working_position;
  set_own_move_step_hooks(o);
  client_input_hooks i;
  i.frame_clock = now;
  i.tick_count = now;
  set_client_input_hooks(i);
}

void start_position() {
  world_position p{};
  p.x = 32768.0f, p.y = 900.0f, p.z = 32768.0f;
  p.orientation = {0, 0, 0, 1};
  p.orientation_matrix = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  p.area_x = centre.area_x, p.area_z = centre.area_z, p.level = 0;
  place_own_avatar(p);
}

bool finite_position(const world_position& p) {
  bool ok = std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
  const quaternion& q = p.orientation;
  ok = ok && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
  for (const auto& r : p.orientation_matrix.m)
    for (float m : r) ok = ok && std::isfinite(m);
  return ok;
}

bool finite3(const float v[3]) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

void check_state() {
  const own_motion_state& m = own_motion();
  if (!finite_position(m.working) || !finite_position(published_own_position())) std::abort();
  if (!finite3(m.velocity) || !finite3(m.carrier_offset)) std::abort();
  const vehicle_state& v = own_vehicle();
  if (v.driving) {
    if (!finite_position(v.position) || !finite3(v.momentum) || !finite3(v.angular_momentum))
      std::abort();
  }
}

void run_frame() {
  update_avatar_movement();
  update_vehicle_frame();
  update_my_avatar_and_send_moves();
  check_state();
}

// The special floats a job's marked groups stand for.
void patch_specials(std::vector<uint8_t>& job) {
  for (size_t at = 4; at + 4 <= job.size(); at += 4) {
    if (job[at] != 0xF1) continue;
    const float f =
        special_floats[job[at + 1] % (sizeof special_floats / sizeof special_floats[0])];
    std::memcpy(job.data() + at, &f, 4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (install_hooks(), build_world(), true);
  (void)ready;
  clear_own_moves();
  clear_avatar_events();
  own_move_switch = true;
  start_position();
  // The keys held through the whole input: walking on, turning.
  treat_move_key(0);
  size_t at = 0;
  int frames = 0;
  std::vector<uint8_t> job;
  while (at < size && frames < 96) {
    const row& r = rows[data[at++] % row_count];
    uint16_t gap = at + 2 <= size ? load_u16(data + at) : 16;
    at += 2;
    const int after = at < size ? 1 + data[at] % 4 : 1;
    at += 1;
    size_t length = r.size;
    if (length == 0) {
      uint16_t wanted = at + 2 <= size ? load_u16(data + at) : 0;
      at += 2;
      length = 4 + wanted % (BLOCKINGS_HEADER_SIZE + 9 * BLOCKING_ENTRY_SIZE + 1);
    }
    job.assign(length, 0);
    const size_t body = length - 4;
    const size_t have = at < size ? std::min(body, size - at) : 0;
    if (have) std::memcpy(job.data() + 4, data + at, have);
    at += body;
    if (r.treat) {
      patch_specials(job);
      store_u32(job.data(), 0);
      std::vector<uint8_t> exact(job);  // exact size: a read past the job is caught
      if (r.treat(r.channel, 5, exact) != 0) std::abort();
    } else if (have >= 1) {
      // The pause's byte holds a key: Up, Left, Page Up or the action key, pressed or let go.
      static const uint32_t keys[] = {0x26, 0x25, 0x21, 0x2D};
      const uint8_t k = job[4];
      treat_move_key(KEY_IS_KEY | (k & 0x80 ? KEY_RELEASED : 0) | keys[k % 4]);
      update_key_axes(KEY_IS_KEY | (k & 0x80 ? KEY_RELEASED : 0) | keys[k % 4]);
    }
    clock_ms += gap == 0xFFFF ? 10000 : gap % 2000;
    for (int f = 0; f < after; ++f, ++frames) {
      run_frame();
      clock_ms += 16;
    }
  }
  treat_move_key(0);
  update_key_axes(0);
  return 0;
}
