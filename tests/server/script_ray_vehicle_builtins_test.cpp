// cast_ray, control_vehicle and apply_impulse_to_vehicle through compiled
// scripts on a scratch database: rays against stored floors and walls and
// placed avatars, the areas loaded one slice each; the vehicle parameter
// checks field by field and bound by bound, in their order; the control
// and push jobs byte for byte, the seat object's vehicle mark, and who may
// take the wheel of a seat.
#include <cmath>
#include <string>

#include "net/job_types.h"
#include "script/vehicle_parameters.h"
#include "script_world_builtins_fixture.h"
#include "server/positions.h"
#include "server/vehicle_moves.h"
#include "tables/vehic_table.h"
#include "tests/world/ray_scene.h"

namespace {

namespace si = script_item;
using namespace ray_scene;

class RayBuiltins : public WorldBuiltins {
 protected:
  float global_float(uint32_t offset) {
    std::vector<uint8_t> g = globals();
    return load_f32(g.data() + offset);
  }
  void TearDown() override {
    drop_all_cached_areas();
    WorldBuiltins::TearDown();
  }
};

// Globals: ray_casting r at 0 (136 bytes), int hit at 136.
std::string ray_script(const std::string& setup) {
  return "ray_casting r; int hit;\n"
         "event touch() { r.mask = 1; r.max_distance = 10.0; r.radius = 0.0; " + setup +
         " hit = 0; if (cast_ray(ref r)) hit = 1; }\n";
}

// A world position's three ints in area (10, 10) at mm (x, z) and height.
std::string origin_at(double x, double z, double height) {
  auto i = [](double v) { return std::to_string(int64_t(std::llround(v * 256))); };
  return "r.origin.x = " + std::to_string(10 * 16777216) + " + " + i(x) + "; r.origin.y = " +
         std::to_string(10 * 16777216) + " + " + i(z) + "; r.origin.z = " + i(height) + "; ";
}

TEST_F(RayBuiltins, BadFieldsEndTheRunNamingTheFirst) {
  const std::pair<const char*, const char*> cases[] = {
      {"r.mask = 0; r.direction.x = 1.0;", "error: bad mask\n"},
      {"r.mask = 4; r.direction.x = 1.0;", "error: bad mask\n"},
      {"r.mask = 0; r.max_distance = 200.0;", "error: bad mask\n"},  // the first bad field
      {"", "error: bad direction\n"},
      {"r.direction.x = 0.0005;", "error: bad direction\n"},
      {"r.direction.z = 1.0; r.max_distance = 100.5;", "error: bad max_distance\n"},
      {"r.direction.z = 1.0; r.max_distance = -1.0;", "error: bad max_distance\n"},
      {"r.direction.z = 1.0; r.radius = 11.0;", "error: bad radius\n"},
      {"r.direction.z = 1.0; r.radius = -0.5;", "error: bad radius\n"},
  };
  uint32_t object = 100;
  for (const auto& c : cases) {
    add({.object_id = object, .source = ray_script(c.first)});
    queue(object, 1, SCRIPT_EVENT_TOUCH, 0x41);
    run_all();
    EXPECT_EQ(state(object), si::stopped) << c.first;
    EXPECT_EQ(report(object).rfind(c.second, 0), 0u) << c.first << " : " << report(object);
    ++object;
  }
}

TEST_F(RayBuiltins, HitsAStoredFloorAfterOneSlicePerLoadedArea) {
  std::vector<uint8_t> floor = stored(floor_mesh());
  put_object(600, {10, 10}, 1, 30000, 1000, 30000, {{floor}});
  add({.source = ray_script(origin_at(31000, 29500, 6000) + "r.direction.z = -1.0;")});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  // Nine areas around the ray's one: nine slices that load, then the cast.
  EXPECT_EQ(run_all(), 10);
  ASSERT_EQ(state(), si::running) << report() << trace.read();
  EXPECT_EQ(global(136), 1);
  EXPECT_EQ(global(36), 1) << "typ: an object";
  EXPECT_EQ(uint32_t(global(40)), (10u << 24) + 31000u * 256);
  EXPECT_EQ(uint32_t(global(44)), (10u << 24) + 29500u * 256);
  EXPECT_EQ(global(48), 1000 * 256);
  EXPECT_NEAR(global_float(52), 4.999f, 1e-5);
  EXPECT_NEAR(global_float(56), 0.0f, 1e-6);
  EXPECT_NEAR(global_float(60), 0.0f, 1e-6);
  EXPECT_NEAR(global_float(64), 1.0f, 1e-6) << "the up axis is the third";
  EXPECT_EQ(global(68), 600);
  EXPECT_EQ(global(72), 1);
  EXPECT_NEAR(global_float(76), 1.0f, 1e-5);
  EXPECT_NEAR(global_float(80), -0.5f, 1e-5);
  EXPECT_NEAR(global_float(84), 0.0f, 1e-5);
  for (uint32_t k = 88; k < 136; k += 4) EXPECT_EQ(global(k), 0) << k;
  // The areas stay cached: the next cast runs in one slice.
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  EXPECT_EQ(run_all(), 1);
  EXPECT_EQ(global(68), 600);
}

TEST_F(RayBuiltins, AMissEndsAtTheClampedEndAndZeroesTheOutputs) {
  add({.source = "ray_casting r; int hit = 7;\n"
                 "event touch() { r.mask = 3; r.direction.x = 2.0; r.max_distance = 0.0; r.radius = 0.0;"
                 " r.typ = 5; r.object_id = 9; r.avatar[0] = 1; " +
                 origin_at(65535, 100, 2000) + " hit = 0; if (cast_ray(ref r)) hit = 1; }\n"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report() << trace.read();
  EXPECT_EQ(global(136), 0);
  EXPECT_EQ(global(36), 0);
  // 1 mm east: the area byte carries.
  uint32_t from = (10u << 24) + uint32_t(std::llround(65535.0 * 256));
  EXPECT_EQ(uint32_t(global(40)), from + 256);
  EXPECT_EQ(uint32_t(global(40)) >> 24, 11u);
  EXPECT_EQ(global_float(52), 0.001f);
  for (uint32_t k : {56u, 68u, 72u, 88u, 104u}) EXPECT_EQ(global(k), 0) << k;
}

TEST_F(RayBuiltins, TheNearerOfAnAvatarAndAnObjectAndNeverTheOwnObject) {
  std::vector<uint8_t> floor = stored(floor_mesh());
  put_object(600, {10, 10}, 1, 30000, 1000, 30000, {{floor}});
  put_object(100, {10, 10}, 2, 30000, 5000, 30000, {{floor}});  // the caster's own, above
  log_in(4, 0x41);
  log_in(5, 0x42, true);
  auto at = [](double mm) { return uint32_t(10u << 24) + uint32_t(mm * 256); };
  // Avatar 0x41 stands 3.5 m up on the ray; hidden 0x42 higher still.
  place(4, at(31000), at(29500), 3500 * 256);
  place(5, at(31000), at(29500), 4500 * 256);
  add({.source = ray_script("r.mask = 3; " + origin_at(31000, 29500, 6000) + "r.direction.z = -1.0;")});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report() << trace.read();
  EXPECT_EQ(global(36), 2) << "an avatar";
  EXPECT_NEAR(global_float(52), 1.999f, 1e-5);
  EXPECT_EQ(global(48), 4000 * 256) << "the top of its sphere";
  EXPECT_EQ(global(88), 0x41);
  EXPECT_EQ(global(68), 0);
  EXPECT_EQ(global(72), 0);
  EXPECT_NEAR(global_float(64), 1.0f, 1e-6);
  // Objects only: the floor below the avatar.
  add({.object_id = 100, .item_nr = 2,
       .source = ray_script(origin_at(31000, 29500, 6000) + "r.direction.z = -1.0;")});
  queue(100, 2, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  EXPECT_EQ(global(36, 100, 2), 1);
  EXPECT_EQ(global(68, 100, 2), 600);
  // The avatar below the floor: the floor is nearer.
  place(4, at(31000), at(29500), 200 * 256);
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  EXPECT_EQ(global(36), 1);
  EXPECT_EQ(global(68), 600);
}

// A sphere passing over a low wall touches its top edge although the whole
// wall lies below the sphere's centre.
TEST_F(RayBuiltins, AWideSphereTouchesAWallBelowItsCentre) {
  std::vector<uint8_t> wall = stored(wall_mesh());
  put_object(610, {10, 10}, 1, 30000, 0, 30000, {{wall}});
  add({.source = ray_script(origin_at(20000, 30000, 2000) + "r.direction.x = 1.0; r.radius = 1.5;")});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report() << trace.read();
  ASSERT_EQ(global(36), 1);
  EXPECT_EQ(global(68), 610);
  double reach = std::sqrt(1500.0 * 1500 - 1000.0 * 1000);
  EXPECT_NEAR(global_float(52), (10000 - reach) / 1000, 1e-4);
  EXPECT_EQ(global(48), 1000 * 256) << "on the top edge";
  EXPECT_EQ(uint32_t(global(40)), (10u << 24) + 30000u * 256);
}

// ---- Vehicles ----

// Globals: vehicle_parameters p at 0 (944 bytes), key a at 944.
const char* valid_vehicle =
    "p.active = true; p.mass = 1.0; p.dimensions[0] = 1.0; p.dimensions[1] = 1.0; "
    "p.dimensions[2] = 1.0; p.tyre_radius = 0.5; ";

std::string vehicle_script(const std::string& setup, uint8_t avatar = 0x41) {
  return "vehicle_parameters p; key a;\n"
         "event touch() { a[0] = " + std::to_string(avatar) + "; " + valid_vehicle + setup +
         " control_vehicle(p, a); }\n";
}

struct vehicle_case {
  const char* set;
  const char* text;  // null: accepted
};

// In the order of the checks: each field's bad values, then its bounds.
const vehicle_case vehicle_cases[] = {
    {"p.mass = 0.0;", "error: bad .mass\n"},
    {"p.mass = -1.0;", "error: bad .mass\n"},
    {"p.mass = 100000000.0;", nullptr},
    {"p.mass = 100000008.0;", "error: bad .mass\n"},
    {"p.max_speed = -0.01;", "error: bad .max_speed\n"},
    {"p.max_speed = 10000.0;", nullptr},
    {"p.max_speed = 10000.01;", "error: bad .max_speed\n"},
    {"p.dimensions[0] = 0.59;", "error: bad .dimensions\n"},
    {"p.dimensions[0] = 0.6; p.dimensions[1] = 65.535;", nullptr},
    {"p.dimensions[1] = 65.54;", "error: bad .dimensions\n"},
    {"p.dimensions[2] = 0.0;", "error: bad .dimensions\n"},
    {"p.tyre_radius = 0.0;", "error: bad .tyre_radius\n"},
    {"p.tyre_radius = 65.535;", nullptr},
    {"p.tyre_radius = 65.54;", "error: bad .tyre_radius\n"},
    {"p.left_to_right_wheel_distance = -0.01;", "error: bad .left_to_right_wheel_distance\n"},
    {"p.left_to_right_wheel_distance = 65.535;", nullptr},
    {"p.axis_to_axis_distance = 65.54;", "error: bad .axis_to_axis_distance\n"},
    {"p.min_z = -8000.5;", "error: bad .min_z\n"},
    {"p.min_z = -8000.0; p.max_z = 8000.0;", nullptr},
    {"p.max_z = 8000.5;", "error: bad .max_z\n"},
    {"p.min_z = 10.0; p.max_z = 5.0;", "error: bad .min_z/max_z\n"},
    {"p.min_z = 5.0; p.max_z = 5.0;", nullptr},
    {"p.nb_wheels = 5;", "error: bad .nb_wheels\n"},
    {"p.nb_wheels = -1;", "error: bad .nb_wheels\n"},
    {"p.nb_wheels = 4;", nullptr},
    {"p.inclination_angle_direction = 90.01;", "error: bad .inclination_angle_direction\n"},
    {"p.inclination_angle_direction = 90.0;", nullptr},
    {"p.inclination_angle_height = -0.01;", "error: bad .inclination_angle_height\n"},
    {"p.key_direction = 7;", "error: bad .key_direction\n"},
    {"p.key_direction = -6; p.key_yaw = 6;", nullptr},
    {"p.key_yaw = -7;", "error: bad .key_yaw\n"},
    {"p.key_pitch = 7;", "error: bad .key_pitch\n"},
    {"p.key_roll = 7;", "error: bad .key_roll\n"},
    {"p.key_climb = 7;", "error: bad .key_climb\n"},
    {"p.key_engine = -7;", "error: bad .key_engine\n"},
    {"p.engine_force_on_road = -0.01;", "error: bad .engine_force_on_road\n"},
    {"p.engine_force_on_road = 100000000.0;", nullptr},
    {"p.engine_force_in_air = 100000008.0;", "error: bad .engine_force_in_air\n"},
    {"p.climbing_force = -1.0;", "error: bad .climbing_force\n"},
    {"p.yaw_force = -1.0;", "error: bad .yaw_force\n"},
    {"p.pitch_force = -1.0;", "error: bad .pitch_force\n"},
    {"p.roll_force = -1.0;", "error: bad .roll_force\n"},
    {"p.direction_factor = -1.0;", "error: bad .direction_factor\n"},
    {"p.direction_max_angle = 90.01;", "error: bad .direction_max_angle\n"},
    {"p.direction_max_angle = 90.0;", nullptr},
    {"p.yaw_factor = -1.0;", "error: bad .yaw_factor\n"},
    {"p.yaw_max_angle = -0.01;", "error: bad .yaw_max_angle\n"},
    {"p.pitch_factor = -1.0;", "error: bad .pitch_factor\n"},
    {"p.pitch_max_angle = 91.0;", "error: bad .pitch_max_angle\n"},
    {"p.roll_factor = -1.0;", "error: bad .roll_factor\n"},
    {"p.roll_max_angle = 91.0;", "error: bad .roll_max_angle\n"},
    {"p.sliding_coef = 1.01;", "error: bad .sliding_coef\n"},
    {"p.sliding_coef = 1.0;", nullptr},
    {"p.sliding_z = 32.77;", "error: bad .sliding_z\n"},
    {"p.sliding_z = -32.767;", nullptr},
    {"p.air_friction_coef = -0.01;", "error: bad .air_friction_coef\n"},
    {"p.air_friction_vertical_coef = 1.01;", "error: bad .air_friction_vertical_coef\n"},
    {"p.spring_force = 1000.5;", "error: bad .spring_force\n"},
    {"p.spring_force = -1000.0;", nullptr},
    {"p.spring_damping = -1000.5;", "error: bad .spring_damping\n"},
    {"p.keel_on_road = -1.0;", "error: bad .keel_on_road\n"},
    {"p.keel_in_air = -1.0;", "error: bad .keel_in_air\n"},
    {"p.stability_in_air = 1.01;", "error: bad .stability_in_air\n"},
    {"p.yaw_z = -1.0;", "error: bad .yaw_z\n"},
    {"p.forward_slowdown = -1.01;", "error: bad .forward_slowdown\n"},
    {"p.forward_slowdown = -1.0;", nullptr},
    {"p.turning_slowdown = 1.01;", "error: bad .turning_slowdown\n"},
    {"p.sea_wave_amplitude = 1.01;", "error: bad .sea_wave_amplitude\n"},
    {"p.sea_wave_frequency = -0.1;", "error: bad .sea_wave_frequency\n"},
    {"p.head_up_speedboat = 1.01;", "error: bad .head_up_speedboat\n"},
    {"p.head_up_speedboat = 1.0;", nullptr},
};

TEST_F(WorldBuiltins, VehicleParameterChecksFieldByFieldInTheirOrder) {
  uint32_t object = 100;
  const size_t n = std::size(vehicle_cases);
  for (size_t i = 0; i < n; ++i) {
    const vehicle_case& c = vehicle_cases[i];
    // Every later bad value, then this case (which wins where they share a
    // field): this one must answer.
    std::string setup;
    if (c.text != nullptr)
      for (size_t j = i + 1; j < n; ++j)
        if (vehicle_cases[j].text != nullptr) setup += std::string(vehicle_cases[j].set) + " ";
    setup += c.set;
    add({.object_id = object, .source = vehicle_script(setup)});
    queue(object, 1, SCRIPT_EVENT_TOUCH, 0x41);
    run_all();
    if (c.text == nullptr) {
      EXPECT_EQ(state(object), si::running) << c.set << " : " << report(object);
    } else {
      EXPECT_EQ(state(object), si::stopped) << c.set;
      EXPECT_EQ(report(object).rfind(c.text, 0), 0u) << c.set << " : " << report(object);
    }
    ++object;
  }
  // Inactive: nothing is checked.
  add({.object_id = object, .source = vehicle_script("p.active = false; p.mass = -5.0; p.nb_wheels = 9;")});
  queue(object, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  EXPECT_EQ(state(object), si::running) << report(object);
}

bool drives(int32_t s) {
  checked_lock g(position_table_lock);
  return session_drives_vehicle(s);
}

void seat(int32_t s, uint32_t object) {
  session_records[s].sitting = 1;
  session_records[s].seat = object;
}

bool vehicle_marked(uint32_t object) {
  uint8_t row[vehic_table::row_size];
  vehic_table::set_id(row, object);
  bool listed = db_retrieve(server_tables[server_row::VEHIC], row, db_equal, "PRIMARY") == 0;
  uint8_t page0[object_record_size] = {};
  object4_table::set_id(page0, object);
  EXPECT_EQ(db_retrieve(server_tables[server_row::OBJECT4], page0, db_equal, "id"), 0);
  EXPECT_EQ(listed, object4_table::vehicle_of(page0) != 0) << "the VEHIC row follows the byte";
  return listed;
}

TEST_F(WorldBuiltins, ControlGoesToTheSeatedDriverAndASecondDriverTakesOver) {
  log_in(4, 0x41);
  log_in(5, 0x42);
  seat(4, 100);
  seat(5, 100);
  add({.source = vehicle_script("p.nb_wheels = 3; p.mesh_rotation[32][2] = 7.5;")});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  std::vector<fake_transport::sent> j = jobs_of(EVENT_TYPE_CONTROL_VEHICLE);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].channel, 2);
  EXPECT_EQ(j[0].session, 4u);
  ASSERT_EQ(j[0].job.size(), 948u);
  std::vector<uint8_t> g = globals();
  EXPECT_TRUE(std::equal(g.begin(), g.begin() + 944, j[0].job.begin() + 4)) << "the record as given";
  EXPECT_EQ(load_u32(j[0].job.data() + 4 + vehicle_field::nb_wheels), 3u);
  EXPECT_EQ(load_f32(j[0].job.data() + 4 + vehicle_field::mesh_rotation + 32 * 12 + 8), 7.5f);
  EXPECT_TRUE(drives(4));
  EXPECT_TRUE(vehicle_marked(100));
  // 0x42 takes the same seat's wheel: 0x41 is told its control ended.
  fake().put.clear();
  add({.item_nr = 2, .source = vehicle_script("", 0x42)});
  queue(100, 2, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  j = jobs_of(EVENT_TYPE_CONTROL_VEHICLE);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].session, 4u);
  EXPECT_EQ(j[0].job, make_control_vehicle_job(nullptr));
  EXPECT_EQ(j[1].session, 5u);
  EXPECT_FALSE(drives(4));
  EXPECT_TRUE(drives(5));
  // An inactive record with nonsense ends 0x42's control, and still goes.
  fake().put.clear();
  add({.item_nr = 3, .source = vehicle_script("p.active = false; p.mass = -3.0;", 0x42)});
  queue(100, 3, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  j = jobs_of(EVENT_TYPE_CONTROL_VEHICLE);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].session, 5u);
  EXPECT_EQ(load_f32(j[0].job.data() + 4 + vehicle_field::mass), -3.0f);
  EXPECT_FALSE(drives(5));
  EXPECT_FALSE(vehicle_marked(100));
}

TEST_F(WorldBuiltins, OnlyTheSeatsScriptsOrOnesThatMayActOnTheAvatarTakeTheWheel) {
  log_in(4, 0x41);  // sits on object 200
  log_in(6, 0xAA);  // the owner of object 100, sits on object 200
  log_in(7, 0x43);  // stands
  seat(4, 200);
  seat(6, 200);
  add({.object_id = 200, .source = "event start() {}"});
  add({.source = vehicle_script("", 0x41)});
  add({.item_nr = 2, .source = vehicle_script("", 0x43)});
  add({.item_nr = 3, .source = vehicle_script("", 0x44)});  // offline
  add({.item_nr = 4, .source = vehicle_script("", 0xAA)});
  for (uint32_t item : {1u, 2u, 3u}) queue(100, item, SCRIPT_EVENT_TOUCH, 0x99);
  run_all();
  EXPECT_TRUE(jobs_of(EVENT_TYPE_CONTROL_VEHICLE).empty());
  EXPECT_FALSE(drives(4));
  EXPECT_FALSE(vehicle_marked(200));
  // The owner's own avatar may be driven by its objects' scripts.
  queue(100, 4, SCRIPT_EVENT_TOUCH, 0x99);
  run_all();
  std::vector<fake_transport::sent> j = jobs_of(EVENT_TYPE_CONTROL_VEHICLE);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].session, 6u);
  EXPECT_TRUE(vehicle_marked(200));
  // The seat's own script needs no right.
  fake().put.clear();
  add({.object_id = 200, .item_nr = 2, .source = vehicle_script("", 0x41)});
  queue(200, 2, SCRIPT_EVENT_TOUCH, 0x99);
  run_all();
  j = jobs_of(EVENT_TYPE_CONTROL_VEHICLE);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].session, 6u) << "the owner's avatar loses the wheel";
  EXPECT_EQ(j[1].session, 4u);
}

TEST_F(WorldBuiltins, ImpulsesReachTheFirstDriverNearbyClampedInTheClientsOrder) {
  log_in(4, 0x41);
  log_in(5, 0x42);
  seat(4, 300);
  seat(5, 300);
  start_session_driving(4);
  start_session_driving(5);
  add({.source = "vector i, q; event touch() { i.x = -5.0; i.y = 2.0; i.z = 3.0; q.x = 5000.0; q.y = 1.0; "
                 "q.z = -2.0; apply_impulse_to_vehicle(300, i, q); apply_impulse_to_vehicle(301, i, q); }"});
  // The object stands in area (3, 4); the toucher 0x99 has no right on 0x41.
  const std::pair<uint8_t, bool> areas[] = {{5, true}, {1, true}, {6, false}, {255, false}};
  for (const auto& [x, sent] : areas) {
    fake().put.clear();
    place(4, world_x(x, 100), world_x(4, 100), 0);
    place(5, world_x(3, 100), world_x(4, 100), 0);
    queue(100, 1, SCRIPT_EVENT_TOUCH, 0x99);
    run_all();
    ASSERT_EQ(state(), si::running) << report();
    std::vector<fake_transport::sent> j = jobs_of(EVENT_TYPE_PUSH_VEHICLE);
    ASSERT_EQ(j.size(), sent ? 1u : 0u) << int(x) << " only the first driver is considered";
    if (!sent) continue;
    EXPECT_EQ(j[0].channel, 0);
    EXPECT_EQ(j[0].session, 4u);
    const float want[6] = {0, 3, 2, 1000, -2, 1};
    ASSERT_EQ(j[0].job.size(), 28u);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(load_f32(j[0].job.data() + 4 + 4 * k), want[k]) << k;
  }
  // The driver's own touch may act on it wherever it is.
  fake().put.clear();
  place(4, world_x(90, 100), world_x(4, 100), 0);
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  EXPECT_EQ(jobs_of(EVENT_TYPE_PUSH_VEHICLE).size(), 1u);
}

}  // namespace
