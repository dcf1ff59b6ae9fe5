// A driven vehicle on a real server: a touched seat's script gives the
// wheel to the toucher; the driver's states reach a watcher within the far
// range (no sooner than its distance allows, resent until acknowledged)
// and never one beyond it; the driver's own states are acknowledged; the
// stored object follows the driven state; when the driver leaves, the
// watcher is told the vehicle is gone and the vehicle mark is cleared.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "core/checksums.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "tables/vehic_table.h"
#include "world/world_records.h"
#include "script_fixture.h"
#include "test_client.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t EVENT_CONTROL_VEHICLE = 2001750;

login_answer answer_for(int k, const std::u16string& name) {
  login_answer a;
  a.wanted_name = name;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(0x20 + k * 11 + i);
  a.machine_identifier[0] = uint8_t(k);
  a.machine_identifier[2] = 0xD0;
  return a;
}

struct client {
  std::unique_ptr<test_client> c = std::make_unique<test_client>();
  uint16_t avatar = 0;
  uint8_t arrival[16] = {};
  bool log_in(const server_world& w, int k, const std::u16string& name) {
    if (!c->connect(w.port)) return false;
    std::vector<uint8_t> challenge, proceed;
    if (!c->log_in(test_key(k), answer_for(k, name), &challenge, &proceed)) return false;
    if (challenge.size() < 262 || proceed.size() < 124) return false;
    avatar = load_u16(challenge.data() + 260);
    std::memcpy(arrival, proceed.data() + 108, 16);
    return true;
  }
  // A walk of dx mm along x from the arrival (a jump when far).
  void walk(int32_t dx_mm) {
    std::vector<uint8_t> j(52, 0);
    store_u32(j.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
    std::memcpy(j.data() + 4, arrival, 16);
    store_u32(j.data() + 4, load_u32(arrival) + uint32_t(dx_mm * 256));
    std::memcpy(j.data() + 40, j.data() + 4, 12);
    c->send(0, j);
  }
};

std::vector<uint8_t> vehicle_state_job(const uint8_t arrival[16], int32_t dx_mm, uint8_t mode) {
  std::vector<uint8_t> j(22 + 8, 0);  // one item: the object's rotation
  store_u32(j.data(), REQUEST_TYPE_MY_VEHICLE_MOVE);
  store_u32(j.data() + 4, 100);
  std::memcpy(j.data() + 8, arrival, 12);
  store_u32(j.data() + 8, load_u32(arrival) + uint32_t(dx_mm * 256));
  j[8 + 12] = mode;
  j[8 + 13] = 1;
  return j;
}

uint32_t checksum_of_state(const std::vector<uint8_t>& job) {
  uint8_t state[270] = {};
  std::memcpy(state, job.data() + 8, job.size() - 8);
  uint32_t c = 1;
  adler32_update(c, std::span<const uint8_t>(state, 270));
  return c;
}

}  // namespace

TEST(VehicleProcess, ADriversStatesReachTheWatchersInRangeAndTheStoredObjectFollows) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  uint8_t arrival[16];
  {
    client first;
    ASSERT_TRUE(first.log_in(w, 40, u"Builder")) << w.trace();
    std::memcpy(arrival, first.arrival, 16);
  }
  w.kill_now();
  const uint32_t x = load_u32(arrival), z = load_u32(arrival + 4);
  // The seat stands where the avatars arrive; its script gives the wheel
  // to whoever touches it.
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec spec;
  spec.source =
      "vehicle_parameters p; key a; vector v; bool seated;\n"
      "event touch() { a = avatar_key(\"Driver\"); seated = sit(1, v, v, a);\n"
      "  p.active = true; p.mass = 1.0; p.dimensions[0] = 1.0; p.dimensions[1] = 1.0;\n"
      "  p.dimensions[2] = 1.0; p.tyre_radius = 0.5; control_vehicle(p, a); }\n";
  spec.area_x = uint8_t(x >> 24);
  spec.area_y = uint8_t(z >> 24);
  std::string error;
  ASSERT_FALSE(compile_for_test(spec.source, &error).empty()) << error;
  ASSERT_TRUE(install_script_item_at(spec, arrival));
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();

  client driver, near, far;
  ASSERT_TRUE(driver.log_in(w, 41, u"Driver")) << w.trace();
  ASSERT_TRUE(near.log_in(w, 42, u"Near")) << w.trace();
  ASSERT_TRUE(far.log_in(w, 43, u"Far")) << w.trace();
  near.walk(300000);  // 293 steps: inside the far range (below 544)
  far.walk(800000);   // 782 steps: beyond it (above 640)
  // The server has both walks once the driver is told of them.
  std::vector<bool> placed(2, false);
  auto until = std::chrono::steady_clock::now() + 15s;
  while (!(placed[0] && placed[1]) && std::chrono::steady_clock::now() < until) {
    std::vector<uint8_t> j = driver.c->receive_type(0, EVENT_TYPE_AVATAR_MOVED, 1000);
    if (j.empty()) {  // channel 0 may lose a frame: walk again
      if (!placed[0]) near.walk(300000);
      if (!placed[1]) far.walk(800000);
    }
    for (size_t at = 4; at + 38 <= j.size(); at += 38) {
      uint16_t who = load_u16(j.data() + at);
      uint32_t seen_x = load_u32(j.data() + at + 2);
      if (who == near.avatar && seen_x == load_u32(near.arrival) + 300000u * 256) placed[0] = true;
      if (who == far.avatar && seen_x == load_u32(far.arrival) + 800000u * 256) placed[1] = true;
    }
  }
  ASSERT_TRUE(placed[0] && placed[1]) << "the walks did not reach the server";
  // Near watches the seat's area.
  std::vector<uint8_t> enter(4 + 4 + 10, 0);
  store_u32(enter.data(), REQUEST_TYPE_ENTER_MULTIPLE_AREAS);
  store_u32(enter.data() + 4, 1);
  enter[8] = spec.area_x;
  enter[9] = spec.area_y;
  near.c->send(6, enter);
  ASSERT_FALSE(near.c->receive_type(6, EVENT_TYPE_AREAS_ENTERED).empty()) << w.trace();

  std::vector<uint8_t> touch(33, 0);
  store_u32(touch.data(), REQUEST_TYPE_EVENT_TOUCH);
  store_u32(touch.data() + 4, 100);
  driver.c->send(2, touch);
  std::vector<uint8_t> wheel = driver.c->receive_type(2, EVENT_CONTROL_VEHICLE, 10000);
  ASSERT_EQ(wheel.size(), 4u + 944u) << w.trace();
  EXPECT_EQ(wheel[4], 1);  // active

  std::vector<uint8_t> state = vehicle_state_job(driver.arrival, 5000, 1);
  auto sent = std::chrono::steady_clock::now();
  driver.c->send(0, state);
  std::vector<uint8_t> seen = near.c->receive_type(0, EVENT_TYPE_VEHICLE_MOVED, 5000);
  auto seen_at = std::chrono::steady_clock::now();
  ASSERT_EQ(seen.size(), 26u + 8u) << w.trace();
  EXPECT_EQ(load_u16(seen.data() + 4), driver.avatar);
  EXPECT_EQ(load_u32(seen.data() + 8), 100u);
  EXPECT_EQ(std::memcmp(seen.data() + 12, state.data() + 8, 22), 0);
  // Due 293 - 60 ms after the server took it.
  double delay_ms = std::chrono::duration<double, std::milli>(seen_at - sent).count();
  EXPECT_GE(delay_ms, 233.0 - 20.0);
  // The driver's own state is acknowledged about a second later.
  std::vector<uint8_t> own = driver.c->receive_type(0, EVENT_TYPE_MY_VEHICLE_MOVE_ACK, 5000);
  ASSERT_EQ(own.size(), 8u);
  EXPECT_EQ(load_u32(own.data() + 4), checksum_of_state(state));
  // Not acknowledged: the same job again about three seconds after the first.
  std::vector<uint8_t> again = near.c->receive_type(0, EVENT_TYPE_VEHICLE_MOVED, 8000);
  EXPECT_EQ(again, seen);
  EXPECT_GE(std::chrono::steady_clock::now() - seen_at, 2500ms);
  std::vector<uint8_t> ack(10);
  store_u32(ack.data(), REQUEST_TYPE_VEHICLE_MOVED_ACK);
  store_u16(ack.data() + 4, driver.avatar);
  store_u32(ack.data() + 6, checksum_of_state(state));
  near.c->send(0, ack);
  // The far client never heard of it.
  EXPECT_TRUE(far.c->receive_type(0, EVENT_TYPE_VEHICLE_MOVED, 500).empty());

  // The stored object follows within a write-back period: the watcher of
  // its area is told of its new place.
  std::vector<uint8_t> moved = near.c->receive_type(6, EVENT_TYPE_MOVE_OBJECTS_STATIC, 8000);
  EXPECT_FALSE(moved.empty()) << w.trace();

  // The driver leaves: Near is told the vehicle is gone.
  EXPECT_TRUE(driver.c->leave(w));
  std::vector<uint8_t> gone;
  for (int tries = 0; tries < 5 && gone.size() != 26u; tries++)
    gone = near.c->receive_type(0, EVENT_TYPE_VEHICLE_MOVED, 3000);
  ASSERT_EQ(gone.size(), 26u);
  for (size_t i = 12; i < gone.size(); i++) EXPECT_EQ(gone[i], 0) << i;
  EXPECT_FALSE(near.c->ended());
  EXPECT_FALSE(far.c->ended());

  // In the rows: the vehicle stands 5 m on, and is no vehicle any more.
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  uint8_t page0[object_record_size];
  ASSERT_TRUE(read_object_page(100, 0, page0));
  EXPECT_EQ(load_u16(page0 + object_page0::position), uint16_t((x >> 8) + 5000));
  EXPECT_EQ(object4_table::vehicle_of(page0), 0);
  uint8_t v[vehic_table::row_size] = {};
  vehic_table::set_id(v, 100);
  EXPECT_EQ(db_retrieve(server_tables[server_row::VEHIC], v, db_equal, "PRIMARY"), db_err_no_record);
  w.close_database();
}
