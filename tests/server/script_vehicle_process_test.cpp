// A seat's script drives its sitter on a real server: a client touches the
// object, its script seats the toucher and hands it the vehicle control;
// the seated client receives the control job with the record as the
// script filled it, the area's watchers hear that the object became a
// vehicle, and the object stays marked as one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "script/vehicle_parameters.h"
#include "script_fixture.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "tables/vehic_table.h"
#include "test_client.h"
#include "world/world_records.h"

namespace {

const char* const seat_script =
    "key k; vector p, q; vehicle_parameters v;\n"
    "event touch() { k = avatar_key(\"Driver\"); p.y = 0.25; if (sit(1, p, q, k)) {\n"
    "  v.active = true; v.mass = 1200.0; v.max_speed = 40.0; v.dimensions[0] = 2.0; v.dimensions[1] = 4.5;\n"
    "  v.dimensions[2] = 1.5; v.nb_wheels = 4; v.tyre_radius = 0.35; v.key_engine = -6;\n"
    "  v.spring_force = 250.0; v.can_fly = true; control_vehicle(v, k); } }\n";

TEST(ScriptVehicleProcess, TheSeatedClientReceivesTheControlOfItsSeat) {
  server_world w;
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec spec;
  spec.source = seat_script;
  spec.owner_name = "Owner";
  std::string error;
  ASSERT_FALSE(compile_for_test(spec.source, &error).empty()) << error;
  ASSERT_TRUE(install_script_item(spec));
  // One mesh to sit on.
  std::vector<uint8_t> object(object_record_size, 0);
  object4_table::set_id(object.data(), 100);
  ASSERT_EQ(db_retrieve(server_tables[server_row::OBJECT4], object, db_equal, "id"), 0);
  object4_table::set_mesh_count(object.data(), 1);
  ASSERT_EQ(db_update(server_tables[server_row::OBJECT4], object, "id"), 0);
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();

  ASSERT_TRUE(w.start()) << w.trace();
  test_client driver;
  ASSERT_TRUE(driver.connect(w.port));
  login_answer a;
  a.wanted_name = u"Driver";
  a.new_token[0] = 0x61;
  a.machine_identifier[0] = 2;
  ASSERT_TRUE(driver.log_in(test_key(1), a)) << w.trace();
  // Watching the seat's area (3, 4), the driver also sees it become a vehicle.
  std::vector<uint8_t> enter(4 + 4 + 10, 0);
  store_u32(enter.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
  store_u32(enter.data() + 4, 1);
  enter[8] = 3;
  enter[9] = 4;
  driver.send(6, enter);
  ASSERT_FALSE(driver.receive_type(6, EVENT_TYPE_AREAS_ENTERED).empty()) << w.trace();
  std::vector<uint8_t> touch(33, 0);
  store_u32(touch.data(), REQUEST_TYPE_EVENT_TOUCH);
  store_u32(touch.data() + 4, 100);
  driver.send(2, touch);

  std::vector<uint8_t> sat = driver.receive_type(2, EVENT_TYPE_SIT, 30000);
  ASSERT_EQ(sat.size(), 34u) << w.trace();
  EXPECT_EQ(load_u32(sat.data() + 4), 100u);
  std::vector<uint8_t> control = driver.receive_type(2, EVENT_TYPE_CONTROL_VEHICLE, 30000);
  ASSERT_EQ(control.size(), 4u + vehicle_parameters_size) << w.trace();
  std::vector<uint8_t> want(vehicle_parameters_size, 0);
  want[vehicle_field::active] = 1;
  store_f32(want.data() + vehicle_field::mass, 1200);
  store_f32(want.data() + vehicle_field::max_speed, 40);
  store_f32(want.data() + vehicle_field::dimensions, 2);
  store_f32(want.data() + vehicle_field::dimensions + 4, 4.5f);
  store_f32(want.data() + vehicle_field::dimensions + 8, 1.5f);
  store_u32(want.data() + vehicle_field::nb_wheels, 4);
  store_f32(want.data() + vehicle_field::tyre_radius, 0.35f);
  store_u32(want.data() + vehicle_field::key_direction + 20, uint32_t(-6));  // key_engine
  store_f32(want.data() + 836, 250);                                         // spring_force
  want[vehicle_field::can_fly] = 1;
  EXPECT_EQ(std::vector<uint8_t>(control.begin() + 4, control.end()), want);
  // The area's watchers hear of the vehicle once the tick's transaction
  // has ended: {type, area key, then nr and the vehicle byte}.
  std::vector<uint8_t> marked;
  for (int tries = 0; tries < 10 && marked.empty(); ++tries) {
    std::vector<uint8_t> e = driver.receive_type(6, EVENT_TYPE_VEHICLE_OBJECTS, 15000);
    if (e.empty()) break;
    if (e.size() == 9 && e[8] == 1) marked = e;
  }
  ASSERT_EQ(marked.size(), 9u) << w.trace();
  EXPECT_EQ(marked[4], 3);
  EXPECT_EQ(marked[5], 4);
  EXPECT_EQ(load_u16(marked.data() + 6), object4_table::nr_of(object.data()));
  w.kill_now();

  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  uint8_t row[vehic_table::row_size];
  vehic_table::set_id(row, 100);
  EXPECT_EQ(db_retrieve(server_tables[server_row::VEHIC], row, db_equal, "PRIMARY"), 0);
  ASSERT_EQ(db_retrieve(server_tables[server_row::OBJECT4], object, db_equal, "id"), 0);
  EXPECT_EQ(object4_table::vehicle_of(object.data()), 1);
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
}

}  // namespace
