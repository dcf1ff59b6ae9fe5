// The vehicle built-ins' records: the 944-byte vehicle_parameters that a
// script hands the driver's client unchanged, the checks it must pass
// first, and the two jobs to the driver (control on channel 2, a push on
// channel 0).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

constexpr uint32_t vehicle_parameters_size = 944;
constexpr uint32_t push_vehicle_job_size = 28;

// Offsets of the checked fields (the script type's layout, no gaps).
namespace vehicle_field {
constexpr uint32_t active = 0, mass = 4, max_speed = 8, dimensions = 12, nb_wheels = 24,
                   tyre_radius = 28, left_to_right_wheel_distance = 32,
                   axis_to_axis_distance = 36, set_z_range = 43, min_z = 44, max_z = 48,
                   rotating_mesh = 52, mesh_rotation = 316, inclination_angle_direction = 712,
                   inclination_angle_height = 716, key_direction = 720, engine_forces = 760,
                   direction_factor = 788, sliding_coef = 820, sea_wave_amplitude = 868,
                   can_fly = 896, reserved_floats = 904;
}  // namespace vehicle_field

// The error text of the first field outside its range ("error: bad
// .mass\n" and so on), or null when the record may be sent. An inactive
// record passes whatever it holds.
const char* check_vehicle_parameters(std::span<const uint8_t, vehicle_parameters_size> p);

// EVENT_TYPE_CONTROL_VEHICLE with the record as given (null: all zero,
// the control ends).
std::vector<uint8_t> make_control_vehicle_job(const uint8_t* parameters);
// EVENT_TYPE_PUSH_VEHICLE: impulse and point in the script's component
// order, written in the client's geometry order and clamped.
void make_push_vehicle_job(uint8_t job[push_vehicle_job_size], const float impulse[3],
                           const float point[3]);
