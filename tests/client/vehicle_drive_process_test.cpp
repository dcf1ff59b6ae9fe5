// A script hands the full client's avatar a vehicle, and the client drives
// it by keys while another user watches. The seat stands where the avatar
// arrives; its script, owned by the avatar's user, seats that avatar when
// anyone touches the seat and hands it the control. The full client (null
// renderer, keys on its standard input) then simulates the vehicle: Up
// drives it on, and a test client beside it is told each vehicle state the
// server relays (EVENT_TYPE_VEHICLE_MOVED) and sees the vehicle go on no
// faster than its top speed; when the driver leaves, the vehicle is gone.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/db.h"
#include "script_fixture.h"
#include "tables/schema_server.h"
#include "tables/signature2_table.h"
#include "world/world_records.h"
#include "tests/client/watched_moves.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr uint32_t KEY_UP = 0x26;
constexpr double TOP_SPEED = 20.0 * 277.77777;  // 20 km/h in mm/s

// The engine follows the up and down keys (raw axis 2); no gravity while
// no wheel touches, so the drive does not depend on the ground.
const char* const seat_script =
    "key k; vector p, q; vehicle_parameters v;\n"
    "event touch() { k = avatar_key(\"Anna\"); if (sit(1, p, q, k)) {\n"
    "  v.active = true; v.mass = 1000.0; v.max_speed = 20.0; v.dimensions[0] = 2.0;\n"
    "  v.dimensions[1] = 4.0; v.dimensions[2] = 1.5; v.nb_wheels = 4; v.tyre_radius = 0.35;\n"
    "  v.left_to_right_wheel_distance = 1.6; v.axis_to_axis_distance = 2.6;\n"
    "  v.key_direction = 1; v.key_engine = 2; v.engine_force_on_road = 1.0;\n"
    "  v.engine_force_in_air = 1.0; v.can_fly = true; control_vehicle(v, k); } }\n";

double seconds_between(clock_type::time_point a, clock_type::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The user's signature and the place it left the world at, from SIGNATURE2
// (the only user but the one to skip); false when none.
bool read_user_place(const uint8_t skip[16], uint8_t signature[16], uint8_t place[16]) {
  std::vector<uint8_t> row(signature2_table::row_size, 0);
  for (uint16_t mode = db_first;
       db_retrieve(server_tables[server_row::SIGNATURE2], row, mode, "signature") == 0;
       mode = db_greater) {
    if (std::memcmp(row.data(), skip, 16) == 0) continue;
    std::memcpy(signature, row.data(), 16);
    std::memcpy(place, row.data() + signature2_table::last_position.offset, 16);
    return true;
  }
  return false;
}

}  // namespace

TEST(vehicle_drive_process_test, a_watcher_sees_the_vehicle_a_script_hands_the_full_client_driven) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  std::string folder = make_chat_folder("kerova");
  const std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);
  // A first visit makes the user and leaves its place in the rows.
  {
    chat_process first(folder, "kerova");
    start_keyed_client(first, link, "Anna\n");
    ASSERT_TRUE(first.wait_for_trace("info: state IN_WORLD", 1, 3 * watch_seconds))
        << first.trace() << w.trace();
    // Running its frames: its end is a departure the server hears of.
    ASSERT_TRUE(first.wait_for_trace("info: in-world frames 100,", 1, 3 * watch_seconds))
        << first.trace();
    kill(first.pid, SIGTERM);
    ASSERT_TRUE(first.wait_end(watch_seconds));
  }
  ASSERT_TRUE(w.wait_for_trace("REQUEST_TYPE_CLIENT_DISCONNECTS_NOW", watch_seconds)) << w.trace();
  w.kill_now();
  std::filesystem::rename(folder + "/kerova.tra", folder + "/first.tra");
  // The seat is written into the rows behind the server's back: a client
  // cache of the first visit would hold the area as it was.
  std::filesystem::remove(folder + "/client-cache.db");

  ASSERT_TRUE(w.open_database());
  uint8_t anna[16], place[16];
  const uint8_t nobody[16] = {};
  ASSERT_TRUE(read_user_place(nobody, anna, place));
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec spec;
  spec.source = seat_script;
  std::memcpy(spec.owner, anna, 16);
  spec.area_x = uint8_t(load_u32(place) >> 24);
  spec.area_y = uint8_t(load_u32(place + 4) >> 24);
  std::string error;
  ASSERT_FALSE(compile_for_test(spec.source, &error).empty()) << error;
  ASSERT_TRUE(install_script_item_at(spec, place));
  // Stamped, so that an area entered afresh brings the seat to the client.
  ASSERT_TRUE(stamp_script_item_for_clients(spec.object_id));
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();

  chat_process full(folder, "kerova");
  start_keyed_client(full, link, "");
  ASSERT_TRUE(full.wait_for_trace("info: state IN_WORLD", 1, 3 * watch_seconds))
      << full.trace() << w.trace();
  ASSERT_TRUE(full.wait_for_trace("info: key lines read from standard input", 1, watch_seconds));
  char complete[80];
  std::snprintf(complete, sizeof complete, "info: collision world : area %u,%u complete",
                unsigned(spec.area_x), unsigned(spec.area_y));
  ASSERT_TRUE(full.wait_for_trace(complete, 1, 2 * watch_seconds)) << full.trace();

  move_watcher watcher;
  ASSERT_TRUE(watcher.log_in(w, 62, u"Watcher")) << w.trace();
  ASSERT_TRUE(watcher.take_until([&] { return !watcher.moves.empty(); })) << w.trace();
  std::vector<uint8_t> enter(4 + 4 + 10, 0);
  store_u32(enter.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
  store_u32(enter.data() + 4, 1);
  enter[8] = spec.area_x;
  enter[9] = spec.area_y;
  watcher.c.send(6, enter);
  ASSERT_FALSE(watcher.c.receive_type(6, EVENT_TYPE_AREAS_ENTERED).empty()) << w.trace();

  // The watcher touches the seat; the seat's script seats Anna and hands
  // her the wheel. Anna's client takes it: she is seen seated on it.
  std::vector<uint8_t> touch(33, 0);
  store_u32(touch.data(), REQUEST_TYPE_EVENT_TOUCH);
  store_u32(touch.data() + 4, spec.object_id);
  watcher.c.send(2, touch);
  ASSERT_TRUE(watcher.take_until([&] {
    const seen_state& m = watcher.last();
    return load_u32(m.bytes.data() + 30) == spec.object_id && (m.bytes[35] & 1) != 0;
  })) << "the avatar was not seen seated\n"
      << full.trace() << w.trace();
  ASSERT_TRUE(full.wait_for_trace("EVENT_TYPE_CONTROL_VEHICLE", 1, watch_seconds)) << full.trace();

  // Up drives it on: the watcher sees the vehicle's states go 5 m on.
  const clock_type::time_point pressed = clock_type::now();
  ASSERT_TRUE(press_key(full, KEY_UP));
  ASSERT_TRUE(watcher.take_until([&] {
    return watcher.vehicle_moves.size() >= 2 &&
           horizontal_distance(watcher.vehicle_moves.back().p, watcher.vehicle_moves.front().p) >
               5000.0;
  })) << "the drive was not seen\n"
      << watcher.describe() << full.trace();
  ASSERT_TRUE(release_key(full, KEY_UP));
  EXPECT_EQ(watcher.vehicle_object, spec.object_id);
  const seen_state& from = watcher.vehicle_moves.front();
  const seen_state& to = watcher.vehicle_moves.back();
  const double driven = horizontal_distance(to.p, from.p);
  EXPECT_LE(driven, TOP_SPEED * seconds_between(pressed, to.at) + 10.0) << driven;
  // Each state farther on than the one before: a drive, not a jitter.
  double farthest = 0;
  for (const seen_state& m : watcher.vehicle_moves) {
    const double d = horizontal_distance(m.p, from.p);
    EXPECT_GE(d, farthest - 1.0);
    farthest = std::max(farthest, d);
    EXPECT_GE(m.bytes[13], 1) << "a record of a vehicle no longer driven";
  }

  // The driver leaves: the watcher is told the vehicle is no longer driven.
  kill(full.pid, SIGTERM);
  ASSERT_TRUE(full.wait_end(watch_seconds));
  // A clean end: under the sanitizers a report would have stopped it.
  EXPECT_TRUE(WIFEXITED(full.status) && WEXITSTATUS(full.status) == 0)
      << full.status << full.standard_error();
  EXPECT_EQ(full.trace().find("- disconnect"), std::string::npos) << full.trace();
  ASSERT_TRUE(watcher.take_until([&] {
    return !watcher.vehicle_moves.empty() && watcher.vehicle_moves.back().bytes.size() == 14 &&
           watcher.vehicle_moves.back().bytes[13] == 0;
  })) << "the vehicle's end was not seen";
  EXPECT_TRUE(watcher.c.leave(w));
}
