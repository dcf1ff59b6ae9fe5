// The vehicle the user drives: the parameter block a script handed over,
// converted to millimetres, seconds and radians, and the rigid body the
// client simulates once per frame on the render thread. vehicle_driving
// runs the frame (controls, forces, wheels, friction, the record sent);
// vehicle_motion moves the body through the world (collide and slide,
// height limits, righting) and holds the wheel springs, the slowdown, the
// light bits and the sea waves.
//
// Render thread only, except the pending pushes (vehicle_push_lock,
// avatar_events.h) and the record handed to the client core (its move lock).
#pragma once

#include <cstdint>

#include "scene/positions.h"

inline constexpr int VEHICLE_PARAMETERS_SIZE = 944;
inline constexpr int VEHICLE_MOVE_RECORD_SIZE = 270;
inline constexpr int VEHICLE_ROTATING_MESHES_MAX = 31;
inline constexpr int VEHICLE_WHEELS_MAX = 4;
inline constexpr int SEA_WAVE_COMPONENTS = 6;

// The parameter block as the client uses it (lengths in mm, speeds in
// mm/s, angles in radians; script vectors (x, y, z) taken as (x, z, y)).
struct vehicle_parameters {
  float mass = 1;
  float max_speed = 0;
  float dimensions[3] = {};  // client x, y (up), z (forward)
  int32_t nb_wheels = 1;     // 1..4
  float tyre_radius = 0;
  float left_to_right_wheel_distance = 0;
  float axis_to_axis_distance = 0;
  float inverse_axis_to_axis = 1;
  uint8_t set_z_range = 0;
  float min_z = 0, max_z = 0;
  struct rotating_mesh {
    int32_t number = 0;
    float radius = 0;     // mm
    float angles[3] = {}; // radians, as stored
  } meshes[33];
  float inclination_angle_direction = 0, inclination_angle_height = 0;  // degrees
  int32_t key_fields[6] = {};  // direction, yaw, pitch, roll, climb, engine
  float engine_force_on_road = 0, engine_force_in_air = 0, climbing_force = 0;
  float yaw_force = 0, pitch_force = 0, roll_force = 0;
  uint8_t yaw_dependant_on_forward = 0, pitch_dependant_on_forward = 0,
          roll_dependant_on_forward = 0;
  // Factors per second; the maximum angles in radians.
  float direction_factor = 0, direction_max_angle = 0, yaw_factor = 0, yaw_max_angle = 0;
  float pitch_factor = 0, pitch_max_angle = 0, roll_factor = 0, roll_max_angle = 0;
  float sliding_coef = 0, sliding_z = 0;
  float air_friction_coef = 0, air_friction_vertical_coef = 0, spring_force = 0,
        spring_damping = 0, keel_on_road = 0, keel_in_air = 0, stability_in_air = 0;
  float yaw_z = 0;
  float forward_damping = 1, turning_damping = 1;  // from the two slowdowns
  float sea_wave_amplitude = 0, sea_wave_frequency = 0, head_up_speedboat = 0;
  uint8_t can_fly = 0, apply_cubic_shape_in_air = 0, block_fly_backwards = 0, auto_unblock = 0,
          block_wheels_in_the_air = 0;
};

// The 944 stored bytes converted. A float that is not finite reads as 0
// and every float is held to +-1e8 (the server's own bound); numbers that
// would break the body (mass, dimensions, tyre radius) are held to small
// positive minima.
void convert_vehicle_parameters(const uint8_t block[VEHICLE_PARAMETERS_SIZE],
                                vehicle_parameters& out);
inline constexpr float VEHICLE_MASS_MIN = 0.01f;
inline constexpr float VEHICLE_DIMENSION_MIN = 1.0f;  // mm
inline constexpr float VEHICLE_TYRE_RADIUS_MIN = 1.0f;  // mm
inline constexpr float VEHICLE_FLOAT_MAX = 100000000.0f;
// forward_slowdown and turning_slowdown as a factor per step.
float vehicle_damping_factor(float slowdown);

struct sea_wave_component {
  float amplitude, omega, wave_number, direction_sine, direction_cosine, phase;
};

struct wheel_attachment {
  uint8_t in_use = 0;
  uint16_t area_key = 0;
  uint32_t object_id = 0;
  // Packed word 2: the wheel spring writes the contact point's; after the
  // wheels the driving step puts the object's part 0 height there, the
  // reference the next step's follow compares with.
  uint32_t height_word = 0;
};

struct vehicle_contact_report {
  uint8_t pending = 0;
  uint16_t slot = 0, area_key = 0;
  uint32_t part = 0;
  float impulse = 0;
};

struct vehicle_state {
  bool driving = false;
  uint32_t control_sequence = 0;
  vehicle_parameters p;
  uint32_t vehicle_id = 0;
  world_position position{};
  world_position last_sent{};
  float last_sent_steering = 16.0f;
  uint8_t last_sent_lights = 0;
  uint32_t own_keys[2] = {};
  int own_key_count = 0;
  // Rotating meshes in their places: block entry j (2..32, up to the last
  // with a number) turns part j - 1 and fills the record's slot j - 1.
  struct rotating {
    int32_t number = 0;
    float inverse_radius = 0;
    float angles[3] = {};
    quaternion rotation{0, 0, 0, 1};
    uint8_t flag = 0;
  } rotating_meshes[VEHICLE_ROTATING_MESHES_MAX];
  int rotating_count = 0;
  wheel_attachment wheel_attachments[VEHICLE_WHEELS_MAX];
  float previous_compression[VEHICLE_WHEELS_MAX] = {};
  // Body constants.
  float inverse_mass = 1, mass = 1;
  float inverse_inertia[3] = {}, box_inverse_inertia[3] = {}, cube_inverse_inertia[3] = {};
  float collision_size[3] = {};
  float dimension_length = 0;
  // Dynamics.
  float force[3] = {}, torque[3] = {};
  float momentum[3] = {}, angular_momentum[3] = {};
  float direction = 0, yaw = 0, pitch = 0, roll = 0;  // steering and attitude angles
  float engine_target = 0;
  float controls[6] = {};  // direction, yaw, pitch, roll, climb, engine
  // EVENT_TYPE_PUSH_VEHICLE's impulses taken from the push record: an
  // angular part waits here until a linear part comes with it.
  float push_linear[3] = {}, push_angular[3] = {};
  uint8_t lights = 0;
  int32_t engine_hold = 0, steering_hold = 0;
  uint32_t last_input_time = 0;    // frame clock ms
  uint32_t last_physics_time = 0;  // tick ms
  uint32_t start_time = 0;         // tick ms when driving started (the waves' clock)
  packed_position start_position{};
  // The wheels' counters of the step.
  int wheels_on_ground = 0, wheels_on_solid = 0;
  float friction_sum = 0;
  float water_depth[4] = {};  // the corners' remembered depths
  sea_wave_component waves[SEA_WAVE_COMPONENTS] = {};
  int wave_count = 0;
  // Rotating-mesh roles.
  float steering_angles[3] = {};  // left front, direction, right front
  float distances[5] = {};        // left, centre, right, left track, right track (mm)
  float wheel_speed = 0;
  uint8_t tracks_in_use = 0;
  float last_yaw = 0;
  vehicle_contact_report contact;
  uint8_t last_contact_key[8] = {0xFF, 0xFF};
};
// The vehicle's local axes in world axes: rows of the orientation matrix.
enum : int { VEHICLE_RIGHT = 0, VEHICLE_UP = 1, VEHICLE_FORWARD = 2 };


// The render thread's record (tests set it directly).
vehicle_state& own_vehicle();

// ---- vehicle_driving ---------------------------------------------------------

void update_vehicle_frame();
// Steps no shorter than 15 ms, cut to 0.1 s.
inline constexpr float VEHICLE_STEP_MIN = 0.015f;
inline constexpr float VEHICLE_STEP_MAX = 0.1f;
bool vehicle_time_step(float& dt);
void read_vehicle_joystick();
bool vehicle_unchanged(float tolerance, const world_position& a, const world_position& b);
void split_step_and_sign(int32_t value, int32_t& axis, int32_t& sign);
// A vehicle record (270 bytes) onto the local copy of the object: the
// driven one at once, the others' from the scene world's vehicle records.
void apply_vehicle_record(uint32_t object_id, const uint8_t record[VEHICLE_MOVE_RECORD_SIZE],
                          bool run_now);
// F at P (world axes, relative to the centre) into the force and torque.
void apply_force_at_point(vehicle_state& v, const float force[3], const float point[3]);

// The steps of the frame, each on the given state (tests drive them one by one).
// Driving starts: the block converted, the body constants derived, the
// state cleared but for the control sequence.
void start_vehicle_driving(vehicle_state& v, uint32_t vehicle_id,
                           const uint8_t block[VEHICLE_PARAMETERS_SIZE]);
// Inertia candidates, collision size and length from the parameters and
// the own keys' meshes.
void derive_vehicle_body(vehicle_state& v);
// The own collision keys from the object's motion record (or its place).
void refresh_vehicle_keys(vehicle_state& v);
// The height follows the objects the wheels stand on.
void follow_wheel_attachments(vehicle_state& v);
// Steering and attitude angles from the controls.
void update_steering_angles(vehicle_state& v, float dt);
// Steering, torques, engine, climbing, gravity, keel and water.
void apply_vehicle_forces(vehicle_state& v, float dt, uint32_t tick);
// Every wheel's spring (the counters cleared first).
void run_vehicle_wheels(vehicle_state& v, float dt);
// Sideways grip, air friction, the rest rule and the stability in air.
void apply_vehicle_friction(vehicle_state& v, float dt);
// The other vehicles' pushes taken from the push record into force and
// torque; an angular part alone waits for a linear one.
void apply_vehicle_pushes(vehicle_state& v, float dt);
// One and two wheels on the ground keep the vehicle upright.
void apply_upright_constraint(vehicle_state& v);
// Rolling distances, steering angles and each rotating mesh's rotation.
void turn_rotating_meshes(vehicle_state& v, float dt);
// The orientation the object and the record show.
void displayed_rotation(const vehicle_state& v, quaternion& out);
// The 270-byte record; false (nothing written) when the position is not
// finite.
bool build_vehicle_record(const vehicle_state& v, uint8_t record[VEHICLE_MOVE_RECORD_SIZE]);
// REQUEST_TYPE_VEHICLE_OBJECT_COLLISION (16 bytes, channel 6).
inline constexpr int VEHICLE_COLLISION_JOB_SIZE = 16;
void build_vehicle_collision_job(uint32_t type, uint32_t vehicle_id, uint32_t other,
                                 float impulse, uint8_t job[VEHICLE_COLLISION_JOB_SIZE]);
// The frame's whole vehicle state back to not driving (tests).
void reset_vehicle_driving();

// ---- vehicle_motion ----------------------------------------------------------

// Moves the vehicle for dt through the world; sends the push and
// collision jobs; fills the contact report.
void collide_and_move_vehicle(float dt, vehicle_contact_report& report);
void apply_motion_step(vehicle_state& v, float h);
// One wheel's spring (side_x, side_z: +1 or -1; weight: its share).
void apply_wheel_spring(vehicle_state& v, int wheel, float side_x, float side_z, float weight,
                        float dt);
void apply_vehicle_slowdown(vehicle_state& v, uint32_t now);
void apply_vehicle_speed_limit(vehicle_state& v);
void update_light_bits(vehicle_state& v);
void build_sea_waves(vehicle_state& v, float amplitude, float frequency);
// Metres of wave height at (x, z) metres, t seconds.
float sea_wave_height(const vehicle_state& v, float x, float z, float t);

// ---- vehicle_motion: the parts of the collide-and-move step ------------------

// Light-bit hold lengths in steps, and the steering angle that lights 4 and 8.
inline constexpr int32_t ENGINE_LIGHT_HOLD = 180;
inline constexpr int32_t STEERING_LIGHT_HOLD = 60;
inline constexpr float STEERING_LIGHT_ANGLE = 0.4363323129985824f;  // 25 degrees
// No input for an hour: both momenta decay by this factor per step.
inline constexpr uint32_t VEHICLE_IDLE_MS = 3600000;
inline constexpr float VEHICLE_IDLE_DAMPING = 0.995f;
// Contacts with the same partner closer than this raise one collision event.
inline constexpr uint32_t VEHICLE_COLLISION_REPEAT_MS = 500;
inline constexpr int VEHICLE_SLIDE_ITERATIONS = 5;
// The world's ceiling: level 125 (8,192,000 mm above level 0's origin).
inline constexpr int VEHICLE_CEILING_LEVEL = 125;
inline constexpr double VEHICLE_CEILING_HEIGHT = 8192000.0;
inline constexpr double VEHICLE_GROUNDLESS_FLOOR = -8192000.0;

// Job lengths with the 4-byte type.
inline constexpr uint32_t PUSH_AVATAR_REQUEST_SIZE = 18;
inline constexpr uint32_t PUSH_VEHICLE_REQUEST_SIZE = 32;

// What the vehicle's motion reaches of the client core; a null hook reads
// as 0 (the own avatar id, the frame clock) or sends nothing.
struct vehicle_motion_hooks {
  // The own avatar's number, whose key the vehicle sweeps under (as the
  // body sweeps' hook); false while there is no session.
  bool (*own_avatar_id)(uint16_t& out) = nullptr;
  uint32_t (*frame_clock)() = nullptr;  // ms: the 500 ms rules
  void (*send_job)(uint8_t channel, const uint8_t* job, uint32_t size) = nullptr;
};
void set_vehicle_motion_hooks(const vehicle_motion_hooks& hooks);

// The last avatar and the last vehicle a collision event named, with their
// frame-clock times, outlive the step and the driven vehicle; tests start
// from none.
void clear_vehicle_collision_partners();

// With set_z_range: the vertical speed v[1] held so that the step of r
// seconds ends within [min_z, max_z] of the vehicle's level, widened by
// 10000 x sea_wave_amplitude mm on both sides; the momentum follows.
void clamp_vehicle_height_range(vehicle_state& v, float r, float velocity[3]);
// Half extents (whole mm) of the world box around the turned collision
// size with 2 mm to spare; false when they are not finite or reach past
// the coordinate ring.
bool vehicle_half_extents(const vehicle_state& v, int32_t out[3]);
// The box space: to_box = (diag(dimensions x 0.5) x R)^-1, from_box its
// inverse. False (both untouched) when the box is singular or either
// matrix is not finite, which absurd dimensions can give.
bool vehicle_box_space(const vehicle_state& v, matrix3& to_box, matrix3& from_box);
// The ceiling at level 125 and the floor half the height above the
// area's ground (0 with solid ground, else -8,192,000 mm); a lift on solid
// ground counts one more wheel on the ground.
void apply_world_height_limits(vehicle_state& v);
// With auto_unblock, while the vertical momentum is below 10 and no wheel
// touches (or forced): pitch and roll x 0.9, the yaw kept.
void auto_unblock_vehicle(vehicle_state& v, bool forced);

// What the vehicle reaches of the client core; a null hook is skipped.
struct vehicle_hooks {
  uint32_t (*tick)() = nullptr;
  uint32_t (*frame_clock)() = nullptr;
  bool (*invisible)() = nullptr;
  void (*send_job)(uint8_t channel, const uint8_t* job, uint32_t size) = nullptr;
  // The client core's vehicle move (REQUEST_TYPE_MY_VEHICLE_MOVE, resent
  // until acknowledged).
  bool (*send_vehicle_record)(const uint8_t record[VEHICLE_MOVE_RECORD_SIZE],
                              uint32_t vehicle_id) = nullptr;
};
void set_vehicle_hooks(const vehicle_hooks& hooks);
