// control_vehicle and apply_impulse_to_vehicle: a seat's object becomes a
// vehicle driven by the seated avatar's client, which runs the physics;
// the server checks the parameters, marks the vehicle in use and sends
// the jobs.
#include <cstdlib>
#include <cstring>

#include "core/little_endian.h"
#include "net/job_types.h"
#include "script/vehicle_parameters.h"
#include "script_world/world_builtins.h"

namespace {

using namespace world_builtins;

enum class bound : uint8_t { closed, open_low };

struct float_check {
  uint32_t offset;
  uint32_t count;  // components of an array field
  float low, high;
  bound kind;
  const char* text;
};

// Bounds in floats: a script's 65.535 is the float nearest to it.
constexpr float big = 100000000.0f;
constexpr float_check before_z[] = {
    {vehicle_field::mass, 1, 0.0f, big, bound::open_low, "error: bad .mass\n"},
    {vehicle_field::max_speed, 1, 0.0f, 10000.0f, bound::closed, "error: bad .max_speed\n"},
    {vehicle_field::dimensions, 3, 0.6f, 65.535f, bound::closed, "error: bad .dimensions\n"},
    {vehicle_field::tyre_radius, 1, 0.0f, 65.535f, bound::open_low, "error: bad .tyre_radius\n"},
    {vehicle_field::left_to_right_wheel_distance, 1, 0.0f, 65.535f, bound::closed,
     "error: bad .left_to_right_wheel_distance\n"},
    {vehicle_field::axis_to_axis_distance, 1, 0.0f, 65.535f, bound::closed,
     "error: bad .axis_to_axis_distance\n"},
    {vehicle_field::min_z, 1, -8000.0f, 8000.0f, bound::closed, "error: bad .min_z\n"},
    {vehicle_field::max_z, 1, -8000.0f, 8000.0f, bound::closed, "error: bad .max_z\n"},
};

constexpr float_check after_wheels[] = {
    {vehicle_field::inclination_angle_direction, 1, 0.0f, 90.0f, bound::closed,
     "error: bad .inclination_angle_direction\n"},
    {vehicle_field::inclination_angle_height, 1, 0.0f, 90.0f, bound::closed,
     "error: bad .inclination_angle_height\n"},
};

struct int_check {
  uint32_t offset;
  const char* text;
};
constexpr int_check keys[] = {
    {720, "error: bad .key_direction\n"}, {724, "error: bad .key_yaw\n"},
    {728, "error: bad .key_pitch\n"},     {732, "error: bad .key_roll\n"},
    {736, "error: bad .key_climb\n"},     {740, "error: bad .key_engine\n"},
};

constexpr float_check after_keys[] = {
    {760, 1, 0.0f, big, bound::closed, "error: bad .engine_force_on_road\n"},
    {764, 1, 0.0f, big, bound::closed, "error: bad .engine_force_in_air\n"},
    {768, 1, 0.0f, big, bound::closed, "error: bad .climbing_force\n"},
    {772, 1, 0.0f, big, bound::closed, "error: bad .yaw_force\n"},
    {776, 1, 0.0f, big, bound::closed, "error: bad .pitch_force\n"},
    {780, 1, 0.0f, big, bound::closed, "error: bad .roll_force\n"},
    {788, 1, 0.0f, big, bound::closed, "error: bad .direction_factor\n"},
    {792, 1, 0.0f, 90.0f, bound::closed, "error: bad .direction_max_angle\n"},
    {796, 1, 0.0f, big, bound::closed, "error: bad .yaw_factor\n"},
    {800, 1, 0.0f, 90.0f, bound::closed, "error: bad .yaw_max_angle\n"},
    {804, 1, 0.0f, big, bound::closed, "error: bad .pitch_factor\n"},
    {808, 1, 0.0f, 90.0f, bound::closed, "error: bad .pitch_max_angle\n"},
    {812, 1, 0.0f, big, bound::closed, "error: bad .roll_factor\n"},
    {816, 1, 0.0f, 90.0f, bound::closed, "error: bad .roll_max_angle\n"},
    {820, 1, 0.0f, 1.0f, bound::closed, "error: bad .sliding_coef\n"},
    {824, 1, -32.767f, 32.767f, bound::closed, "error: bad .sliding_z\n"},
    {828, 1, 0.0f, 1.0f, bound::closed, "error: bad .air_friction_coef\n"},
    {832, 1, 0.0f, 1.0f, bound::closed, "error: bad .air_friction_vertical_coef\n"},
    {836, 1, -1000.0f, 1000.0f, bound::closed, "error: bad .spring_force\n"},
    {840, 1, -1000.0f, 1000.0f, bound::closed, "error: bad .spring_damping\n"},
    {844, 1, 0.0f, big, bound::closed, "error: bad .keel_on_road\n"},
    {848, 1, 0.0f, big, bound::closed, "error: bad .keel_in_air\n"},
    {852, 1, 0.0f, 1.0f, bound::closed, "error: bad .stability_in_air\n"},
    {856, 1, 0.0f, big, bound::closed, "error: bad .yaw_z\n"},
    {860, 1, -1.0f, 1.0f, bound::closed, "error: bad .forward_slowdown\n"},
    {864, 1, -1.0f, 1.0f, bound::closed, "error: bad .turning_slowdown\n"},
    {868, 1, 0.0f, 1.0f, bound::closed, "error: bad .sea_wave_amplitude\n"},
    {872, 1, 0.0f, 1.0f, bound::closed, "error: bad .sea_wave_frequency\n"},
    {876, 1, 0.0f, 1.0f, bound::closed, "error: bad .head_up_speedboat\n"},
};

// Written so that a NaN is outside every range.
bool within(float v, const float_check& c) {
  bool low_ok = c.kind == bound::open_low ? v > c.low : v >= c.low;
  return low_ok && v <= c.high;
}

const char* first_failure(const uint8_t* p, std::span<const float_check> checks) {
  for (const float_check& c : checks)
    for (uint32_t k = 0; k < c.count; ++k)
      if (!within(load_f32(p + c.offset + 4 * k), c)) return c.text;
  return nullptr;
}

float clamp_to(float v, float low, float high) {
  if (!(v >= low)) return low;  // also NaN
  return v > high ? high : v;
}

// The larger of the x and z differences, each a signed byte so that the
// grid wraps.
int area_distance(const uint8_t a[2], const uint8_t b[2]) {
  int dx = std::abs(int(int8_t(uint8_t(a[0] - b[0]))));
  int dz = std::abs(int(int8_t(uint8_t(a[1] - b[1]))));
  return dx > dz ? dx : dz;
}

int cmd_control_vehicle(pcode_machine& m) {
  uint8_t avatar[16];
  pop_key(m, avatar);
  const uint8_t* p = m.bytes(m.pop_address(), vehicle_parameters_size, false);
  if (m.fault != nullptr || p == nullptr) return 0;
  if (const char* bad = check_vehicle_parameters(
          std::span<const uint8_t, vehicle_parameters_size>(p, vehicle_parameters_size)))
    return fail(m, bad);
  script_world_port* port = port_of(m);
  if (port == nullptr) return no_world(m);
  int32_t s = find_avatar_session(m, avatar);
  if (s < 0) return 0;
  script_world_port::seat seat = port->session_seat(s);
  if (!seat.sitting) return 0;
  // Any script that knows a key could otherwise take the wheel of any seat:
  // the seat's own scripts may, others need the right to act on the avatar.
  if (seat.object != m.context->object_id && !may_act_on_avatar(*m.context, avatar)) return 0;
  if (p[vehicle_field::active] != 0) {
    std::vector<uint8_t> ended = make_control_vehicle_job(nullptr);
    int32_t limit = port->session_limit();
    for (int32_t o = 0; o < limit; ++o) {
      if (o == s || !port->session_logged_in(o) || !port->session_drives_vehicle(o)) continue;
      if (port->session_seat(o).object != seat.object) continue;
      port->stop_session_vehicle(o);
      port->put_job(2, o, ended);
    }
    port->start_session_vehicle(s);
    port->set_object_vehicle_state(seat.object, true);
  } else if (port->session_drives_vehicle(s)) {
    port->set_object_vehicle_state(seat.object, false);
    port->stop_session_vehicle(s);
  }
  port->put_job(2, s, make_control_vehicle_job(p));
  return 0;
}

int cmd_apply_impulse_to_vehicle(pcode_machine& m) {
  const uint8_t* at = m.bytes(m.pop_address(), 12, false);
  const uint8_t* push = m.bytes(m.pop_address(), 12, false);
  uint32_t object = uint32_t(m.pop_int());
  if (m.fault != nullptr || at == nullptr || push == nullptr) return 0;
  script_world_port* port = port_of(m);
  if (port == nullptr) return no_world(m);
  int32_t limit = port->session_limit();
  for (int32_t s = 0; s < limit; ++s) {
    if (!port->session_drives_vehicle(s)) continue;
    script_world_port::seat seat = port->session_seat(s);
    if (seat.object != object || !seat.sitting || !port->session_logged_in(s)) continue;
    uint8_t key[16];
    port->session_key(s, key);
    if (!may_act_on_avatar(*m.context, key)) {
      script_session_position where = port->session_position(s);
      uint8_t driver_area[2] = {uint8_t(where.x >> 24), uint8_t(where.y >> 24)}, object_area[2];
      current_object_area(m, object_area);
      if (m.fault != nullptr || area_distance(driver_area, object_area) > 2) return 0;
    }
    float impulse[3], point[3];
    for (int k = 0; k < 3; ++k) {
      impulse[k] = load_f32(push + 4 * k);
      point[k] = load_f32(at + 4 * k);
    }
    uint8_t job[push_vehicle_job_size];
    make_push_vehicle_job(job, impulse, point);
    port->put_job(0, s, job);
    return 0;  // only the first driver of that object
  }
  return 0;
}

constexpr builtin_binding bindings[] = {
    {u"control_vehicle", cmd_control_vehicle},
    {u"apply_impulse_to_vehicle", cmd_apply_impulse_to_vehicle},
};

}  // namespace

const char* check_vehicle_parameters(std::span<const uint8_t, vehicle_parameters_size> record) {
  const uint8_t* p = record.data();
  if (p[vehicle_field::active] == 0) return nullptr;
  if (const char* bad = first_failure(p, before_z)) return bad;
  if (!(load_f32(p + vehicle_field::min_z) <= load_f32(p + vehicle_field::max_z)))
    return "error: bad .min_z/max_z\n";
  int32_t wheels = int32_t(load_u32(p + vehicle_field::nb_wheels));
  if (wheels < 0 || wheels > 4) return "error: bad .nb_wheels\n";
  if (const char* bad = first_failure(p, after_wheels)) return bad;
  for (const int_check& c : keys) {
    int32_t v = int32_t(load_u32(p + c.offset));
    if (v < -6 || v > 6) return c.text;
  }
  return first_failure(p, after_keys);
}

std::vector<uint8_t> make_control_vehicle_job(const uint8_t* parameters) {
  std::vector<uint8_t> job(4 + vehicle_parameters_size, 0);
  store_u32(job.data(), EVENT_TYPE_CONTROL_VEHICLE);
  if (parameters != nullptr) std::memcpy(job.data() + 4, parameters, vehicle_parameters_size);
  return job;
}

void make_push_vehicle_job(uint8_t job[push_vehicle_job_size], const float impulse[3],
                           const float point[3]) {
  static constexpr int order[3] = {0, 2, 1};
  store_u32(job, EVENT_TYPE_PUSH_VEHICLE);
  for (int k = 0; k < 3; ++k) {
    store_f32(job + 4 + 4 * k, clamp_to(impulse[order[k]], 0.0f, 100000000.0f));
    store_f32(job + 16 + 4 * k, clamp_to(point[order[k]], -1000.0f, 1000.0f));
  }
}

std::span<const builtin_binding> vehicle_builtin_bindings() { return bindings; }
