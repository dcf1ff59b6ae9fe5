// Driven vehicles over the fake transport on a real server database: a
// driver's state reaches its far watchers later the farther they are,
// acknowledgements and resends, the size and count rules, the far-set
// callbacks, pushes, stopping and leaving, the vehicle byte with its VEHIC
// row, seated positions, and the write-back of the stored object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/checksums.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/dispatch.h"
#include "server/leaving.h"
#include "server/movement.h"
#include "server/object_deletion_hooks.h"
#include "server/positions.h"
#include "server/sessions.h"
#include "server/server_steps.h"
#include "server/vehicle_moves.h"
#include "server/vehicle_write_back.h"
#include "tables/area_quotas_table.h"
#include "tables/members2_table.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "tables/vehic_table.h"
#include "world/world.h"
#include "server_test_util.h"

namespace {

// x and z in the world form: the area byte, then mm x 256 (mm beyond the
// area run on into the next ones).
void packed(uint8_t out[12], uint8_t ax, uint32_t mm_x, uint8_t az = 20, uint32_t mm_z = 0) {
  std::memset(out, 0, 12);
  store_u32(out, (uint32_t(ax) << 24) + mm_x * 256u);
  store_u32(out + 4, (uint32_t(az) << 24) + mm_z * 256u);
}

std::vector<uint8_t> vehicle_move(uint32_t vehicle, uint8_t ax, uint32_t mm_x, uint8_t mode,
                                  uint8_t k, size_t size = 0) {
  if (size == 0) size = 22 + 8 * size_t(k);
  std::vector<uint8_t> j(8 + VEHICLE_STATE_SIZE + 1, 0);
  store_u32(j.data(), REQUEST_TYPE_MY_VEHICLE_MOVE);
  store_u32(j.data() + 4, vehicle);
  packed(j.data() + 8, ax, mm_x);
  j[8 + 12] = mode;
  j[8 + 13] = k;
  for (size_t i = 8 + 14; i < size; i++) j[i] = uint8_t(i * 7);
  j.resize(size);
  return j;
}

uint32_t state_checksum(const std::vector<uint8_t>& move) {
  uint8_t state[VEHICLE_STATE_SIZE] = {};
  std::memcpy(state, move.data() + 8, std::min<size_t>(move.size() - 8, VEHICLE_STATE_SIZE));
  uint32_t c = 1;
  adler32_update(c, std::span<const uint8_t>(state, VEHICLE_STATE_SIZE));
  return c;
}

struct page0_buffer {
  uint8_t bytes[object_record_size];
};

class Vehicles : public ::testing::Test {
 protected:
  private_folder here;
  uint32_t vehicle = 0;  // the object that session 1 built

  void SetUp() override {
    use_fake_transport();
    use_manual_clock(134168295000000000LL, 500000, 0);
    ASSERT_EQ(open_server_database(server_database_file_name), 0);
    for (auto& r : session_records) zero_session_record(r);
    reset_movement_state();
    install_vehicle_moves();
    reset_vehicle_write_back();
    for (uint8_t x : {10, 11}) {
      uint8_t row[area_quotas_table::row_size] = {};
      row[0] = x;
      row[1] = 20;
      store_u32(row + 2, 7);
      row[10] = 1;  // land of domain 7
      ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], row), 0);
    }
    // The driver (session 1) is a member of domain 7 and builds the vehicle.
    log_in(1, 10, 0);
    uint8_t m[members2_table::row_size] = {};
    store_u32(m, 7);
    std::memcpy(m + 4, session_records[1].user_signature, 16);
    m[20] = 2;
    ASSERT_EQ(db_insert(server_tables[server_row::MEMBERS2], m), 0);
    vehicle = create_object(1, 10);
    ASSERT_NE(vehicle, 0u);
    fake().put.clear();
  }
  void TearDown() override {
    on_far_set_join = nullptr;
    on_far_set_leave = nullptr;
    send_delayed_movement = nullptr;
    reset_movement_state();
    for (auto& r : session_records) zero_session_record(r);
    (void)close_server_database();
    set_clock_source(nullptr);
    restore_transport();
  }
  void log_in(int32_t s, uint8_t ax, uint32_t mm_x) {
    fake().in_use[s] = true;
    session_records[s].state = SESSION_LOGGED_IN;
    std::memset(session_records[s].user_signature, 0x10 + s, 16);
    session_login_counters[s] = 2048;
    uint8_t p[16] = {};
    packed(p, ax, mm_x);
    set_arrival_position(p, s);
    checked_lock g(position_table_lock);
    // Every pair's distance is current at once.
    for_each_neighbour(s, [&](int32_t o) { refresh_session_pair(o, s); });
  }
  uint32_t create_object(int32_t s, uint8_t x) {
    db_transaction t;
    EXPECT_EQ(t.begin(server_database), 0);
    subscribe_session_to_area({x, 20}, s);
    EXPECT_EQ(t.commit(), 0);
    std::vector<uint8_t> j(21, 0);
    store_u32(j.data(), REQUEST_TYPE_CREATE_OBJECT);
    j[4] = x;
    j[5] = 20;
    store_u16(j.data() + 6, 1000);
    store_u16(j.data() + 8, 200);
    store_u16(j.data() + 10, 3000);
    uint8_t flags = 0;
    fake().put.clear();
    EXPECT_EQ(dispatch_job(6, s, j, flags), 0);
    for (const auto& p : fake().put)
      if (load_u32(p.job.data()) == EVENT_TYPE_LOAD_OBJECTS_FIXED_PART) return load_u32(p.job.data() + 8);
    return 0;
  }
  void drive(int32_t s, uint32_t object) {
    session_records[s].sitting = 1;
    session_records[s].seat = object;
    start_session_driving(s);
    checked_lock g(position_table_lock);
    store_u32(session_positions[s].position_block + BLOCK_VEHICLE, object);
  }
  int dispatch(int32_t s, const std::vector<uint8_t>& job) {
    uint8_t flags = 0;
    return dispatch_job(0, s, job, flags);
  }
  std::vector<fake_transport::sent> sent_of(uint32_t type) {
    std::vector<fake_transport::sent> out;
    for (auto& p : fake().put)
      if (job_type_of(p.job) == type) out.push_back(p);
    return out;
  }
  void watch_area(int32_t s) {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    subscribe_session_to_area({10, 20}, s);
    ASSERT_EQ(t.commit(), 0);
    fake().put.clear();
  }
  void steps() {
    fake().put.clear();
    channel0_16ms_steps(clock_read_tick());
  }
  page0_buffer page0(uint32_t id) {
    page0_buffer b{};
    EXPECT_TRUE(read_object_page(id, 0, b.bytes));
    return b;
  }
};

// Driver 1 at 0 m; watchers 2 at 100 m, 3 at 400 m (both far viewers), 4 at
// 700 m (not one).
TEST_F(Vehicles, AStateReachesFarWatchersLaterTheFartherTheyAreAndIsResentUntilAcknowledged) {
  log_in(2, 10, 100000);
  log_in(3, 10, 400000);
  log_in(4, 10, 700000);
  drive(1, vehicle);
  std::vector<uint8_t> move = vehicle_move(vehicle, 10, 500, 3, 2);
  uint32_t now = clock_read_tick();
  ASSERT_EQ(dispatch(1, move), 0);
  uint32_t d2, d3;
  {
    checked_lock g(position_table_lock);
    EXPECT_TRUE(vehicle_state_table[1].active);
    EXPECT_EQ(vehicle_state_table[1].vehicle_object, vehicle);
    EXPECT_EQ(std::memcmp(session_positions[1].vehicle_position, move.data() + 8, 12), 0);
    EXPECT_EQ(std::memcmp(session_positions[1].vehicle_attitude, move.data() + 22, 8), 0);
    d2 = get_session_distance(2, 1);
    d3 = get_session_distance(3, 1);
    EXPECT_EQ(delayed_move_count(), 2u);
  }
  EXPECT_EQ(d2, 98u);
  EXPECT_EQ(d3, 391u);
  EXPECT_EQ(vehicle_updates_to_write.size(), 1u);
  EXPECT_EQ(vehicle_updates_of_changes.size(), 1u);  // the first move is a change

  // Due at now + d - 60: nothing a millisecond before.
  manual_clock_set_tick(now + d2 - 61);
  steps();
  EXPECT_TRUE(sent_of(EVENT_TYPE_VEHICLE_MOVED).empty());
  manual_clock_set_tick(now + d2 - 60);
  steps();
  auto to2 = sent_of(EVENT_TYPE_VEHICLE_MOVED);
  ASSERT_EQ(to2.size(), 1u);
  EXPECT_EQ(to2[0].session, 2u);
  EXPECT_EQ(to2[0].channel, 0);
  ASSERT_EQ(to2[0].job.size(), 26u + 16u);
  EXPECT_EQ(load_u16(to2[0].job.data() + 4), avatar_login_number(1));
  EXPECT_EQ(load_u32(to2[0].job.data() + 8), vehicle);
  EXPECT_EQ(std::memcmp(to2[0].job.data() + 12, move.data() + 8, 30), 0);
  manual_clock_set_tick(now + d3 - 60);
  steps();
  auto to3 = sent_of(EVENT_TYPE_VEHICLE_MOVED);
  ASSERT_EQ(to3.size(), 1u);
  EXPECT_EQ(to3[0].session, 3u);
  EXPECT_EQ(unacknowledged_vehicle_moves.size(), 2u);

  // The driver's own move is acknowledged one second after it came, with
  // the checksum of the state padded to 270 bytes.
  manual_clock_set_tick(now + 999);
  steps();
  EXPECT_TRUE(sent_of(EVENT_TYPE_MY_VEHICLE_MOVE_ACK).empty());
  manual_clock_set_tick(now + 1000);
  steps();
  auto own = sent_of(EVENT_TYPE_MY_VEHICLE_MOVE_ACK);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].session, 1u);
  EXPECT_EQ(load_u32(own[0].job.data() + 4), state_checksum(move));

  // 2 acknowledges; 3 sends a wrong checksum and gets the state again
  // three seconds after it was sent.
  std::vector<uint8_t> ack(10);
  store_u32(ack.data(), REQUEST_TYPE_VEHICLE_MOVED_ACK);
  store_u16(ack.data() + 4, avatar_login_number(1));
  store_u32(ack.data() + 6, state_checksum(move));
  EXPECT_EQ(dispatch(2, ack), 0);
  store_u32(ack.data() + 6, state_checksum(move) + 1);
  EXPECT_EQ(dispatch(3, ack), 0);
  EXPECT_EQ(unacknowledged_vehicle_moves.size(), 1u);
  manual_clock_set_tick(now + d3 - 60 + 2999);
  steps();
  EXPECT_TRUE(sent_of(EVENT_TYPE_VEHICLE_MOVED).empty());
  manual_clock_set_tick(now + d3 - 60 + 3000);
  steps();
  auto again = sent_of(EVENT_TYPE_VEHICLE_MOVED);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].session, 3u);
  EXPECT_EQ(again[0].job, to3[0].job);
}

TEST_F(Vehicles, SizesCountsAndLoginDecideWhatIsTaken) {
  log_in(2, 10, 100000);
  drive(1, vehicle);
  struct row {
    const char* what;
    int32_t session;
    std::vector<uint8_t> job;
    bool disconnects;
    bool stored;
  };
  std::vector<uint8_t> not_logged = vehicle_move(vehicle, 10, 0, 0, 1);
  std::vector<row> rows = {
      {"7 bytes", 1, vehicle_move(vehicle, 10, 0, 0, 0, 7), true, false},
      {"279 bytes", 1, vehicle_move(vehicle, 10, 0, 0, 32, 279), true, false},
      {"33 items claimed", 1, vehicle_move(vehicle, 10, 0, 0, 33, 278), false, false},
      {"not the driven object", 1, vehicle_move(vehicle + 1, 10, 0, 0, 1), false, false},
      {"not driving", 2, vehicle_move(vehicle, 10, 0, 0, 1), false, false},
      {"not logged in", 5, not_logged, true, false},
      {"22 bytes", 1, vehicle_move(vehicle, 10, 0, 0, 0, 22), false, true},
      {"278 bytes, 32 items", 1, vehicle_move(vehicle, 10, 0, 0, 32, 278), false, true},
  };
  for (const row& r : rows) {
    reset_vehicle_moves();
    EXPECT_EQ(dispatch(r.session, r.job) < 0, r.disconnects) << r.what;
    checked_lock g(position_table_lock);
    EXPECT_EQ(vehicle_state_table[r.session % 1024].active != 0, r.stored) << r.what;
  }
  // A 22-byte job is padded with zeros before its checksum; a move that
  // is dropped for not driving is still acknowledged, a refused count not.
  reset_vehicle_moves();
  uint32_t now = clock_read_tick();
  ASSERT_EQ(dispatch(1, vehicle_move(vehicle, 10, 0, 9, 0, 22)), 0);
  ASSERT_EQ(dispatch(2, vehicle_move(vehicle, 10, 0, 0, 1)), 0);
  ASSERT_EQ(dispatch(2, vehicle_move(vehicle, 10, 0, 0, 200, 30)), 0);
  EXPECT_EQ(pending_vehicle_move_ack_count(), 2u);
  manual_clock_set_tick(now + 1000);
  steps();
  auto acks = sent_of(EVENT_TYPE_MY_VEHICLE_MOVE_ACK);
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(load_u32(acks[0].job.data() + 4), state_checksum(vehicle_move(vehicle, 10, 0, 9, 0, 22)));
  EXPECT_EQ(load_u32(acks[1].job.data() + 4), state_checksum(vehicle_move(vehicle, 10, 0, 0, 1)));
  // An acknowledgement from a session that is not logged in is ignored.
  std::vector<uint8_t> ack(10);
  store_u32(ack.data(), REQUEST_TYPE_VEHICLE_MOVED_ACK);
  EXPECT_EQ(dispatch(5, ack), 0);
  EXPECT_TRUE(fake().disconnects.empty());
}

TEST_F(Vehicles, OnlyModeChangesAndItemsReachThePendingTables) {
  drive(1, vehicle);
  ASSERT_EQ(dispatch(1, vehicle_move(vehicle, 10, 0, 4, 0)), 0);
  EXPECT_EQ(vehicle_updates_to_write.size(), 0u);  // no items
  EXPECT_EQ(vehicle_updates_of_changes.size(), 1u);  // the first move
  create_vehicle_update_tables();
  ASSERT_EQ(dispatch(1, vehicle_move(vehicle, 10, 100, 4, 0)), 0);
  EXPECT_FALSE(vehicle_updates_to_write.flag);
  EXPECT_FALSE(vehicle_updates_of_changes.flag);
  ASSERT_EQ(dispatch(1, vehicle_move(vehicle, 10, 100, 5, 1)), 0);
  ASSERT_EQ(dispatch(1, vehicle_move(vehicle, 10, 200, 5, 1)), 0);
  EXPECT_EQ(vehicle_updates_to_write.size(), 1u);  // replaced in place
  EXPECT_EQ(vehicle_updates_of_changes.size(), 1u);
}

TEST_F(Vehicles, RecordsTickOrderAndSeatedPositions) {
  uint8_t state[VEHICLE_STATE_SIZE] = {1};
  record_unacknowledged_vehicle_move(1025, 3, vehicle, state, 100);
  state[0] = 2;
  record_unacknowledged_vehicle_move(1025, 3, vehicle, state, 200);
  ASSERT_EQ(unacknowledged_vehicle_moves.size(), 1u);
  EXPECT_EQ(unacknowledged_vehicle_moves[0].resend_tick, 3200u);
  uint32_t c = 1;
  adler32_update(c, std::span<const uint8_t>(state, VEHICLE_STATE_SIZE));
  EXPECT_EQ(unacknowledged_vehicle_moves[0].checksum, c);
  EXPECT_TRUE(remove_unacknowledged_vehicle_move(1025, 3));
  EXPECT_FALSE(remove_unacknowledged_vehicle_move(1025, 3));
  EXPECT_EQ(compare_tick_order(0xFFFFFF00u, 0x00000010u, 0xFFFFFFF0u), 1);
  EXPECT_EQ(compare_tick_order(0xFFFFFF00u, 0xFFFFFFF0u, 0x00000010u), -1);
  EXPECT_EQ(compare_tick_order(5, 9, 9), 0);
  const int16_t a[3] = {0, 0, 0}, b[3] = {3, 4, 12};
  EXPECT_FLOAT_EQ(vector_distance_i16(a, b), 13.0f);

  // Seated at offset 0 on mesh 0 of the vehicle (identity rotations) at
  // local (1000, 200, 3000) of area (10, 20): the world form of that place.
  uint8_t avatar[36] = {};
  store_u32(avatar + BLOCK_VEHICLE, vehicle);
  EXPECT_EQ(compute_absolute_move(avatar), -1);  // no mesh yet
  {
    page0_buffer p = page0(vehicle);
    p.bytes[object_page0::mesh_count] = 1;  // mesh 0 at the object's origin, unturned
    ASSERT_EQ(db_update(server_tables[server_row::OBJECT4], p.bytes, "id"), 0);
  }
  ASSERT_EQ(compute_absolute_move(avatar), 0);
  EXPECT_EQ(load_u32(avatar), 0x0A000000u + (1000u << 8));
  EXPECT_EQ(load_u32(avatar + 4), 0x14000000u + (3000u << 8));
  EXPECT_EQ(load_u32(avatar + 8), 200u << 8);
  store_u16(avatar + BLOCK_RELATIVE, uint16_t(-500));  // x -0.5 m
  store_u16(avatar + BLOCK_RELATIVE + 4, 1000);        // height +1 m
  ASSERT_EQ(compute_absolute_move(avatar), 0);
  EXPECT_EQ(load_u32(avatar), 0x0A000000u + (500u << 8));
  EXPECT_EQ(load_u32(avatar + 8), 1200u << 8);
  // Distances through the seat: session 2 sits on mesh 0 and reports a
  // place 40 areas away; resolved, it is at the seat.
  log_in(2, 50, 0);
  {
    checked_lock g(position_table_lock);
    store_u32(session_positions[2].position_block + BLOCK_VEHICLE, vehicle);
  }
  float extra = 0, d = 0;
  compute_avatar_distance(false, extra, d, 1, 2);
  EXPECT_GT(d, 2000.0f);
  EXPECT_EQ(extra, 0.0f);
  compute_avatar_distance(true, extra, d, 1, 2);
  EXPECT_NEAR(d, std::sqrt(1.0f + 0.04f + 9.0f), 0.01f);
  EXPECT_EQ(extra, 114.0f);
  uint8_t seat1[36] = {};
  store_u32(seat1 + BLOCK_VEHICLE, vehicle);
  seat1[34] = page0(vehicle).bytes[object_page0::mesh_count];  // the mesh count: no such mesh
  EXPECT_EQ(compute_absolute_move(seat1), -1);
  uint8_t flagged[36] = {};
  store_u32(flagged + BLOCK_VEHICLE, vehicle);
  flagged[BLOCK_FLAGS] = 2;
  EXPECT_EQ(compute_absolute_move(flagged), -1);
  uint8_t missing[36] = {};
  store_u32(missing + BLOCK_VEHICLE, vehicle + 100);
  EXPECT_EQ(compute_absolute_move(missing), -1);
  uint8_t standing[36] = {9};
  EXPECT_EQ(compute_absolute_move(standing), 0);
  EXPECT_EQ(standing[0], 9);
}

TEST_F(Vehicles, WatchersSeeTheVehicleComeAndGoWithTheFarSet) {
  log_in(2, 10, 100000);
  drive(1, vehicle);
  ASSERT_EQ(dispatch(1, vehicle_move(vehicle, 10, 0, 1, 1)), 0);
  uint32_t now = clock_read_tick();
  manual_clock_set_tick(now + 1000);
  steps();
  ASSERT_EQ(sent_of(EVENT_TYPE_VEHICLE_MOVED).size(), 1u);
  // 2 walks 700 m away: leaving the far set, it is told the vehicle is gone.
  auto walk = [](uint32_t mm_x, uint8_t az) {
    uint8_t block[36] = {}, locator[12];
    packed(block, 10, mm_x, az);
    std::memcpy(locator, block, 12);
    checked_lock g(position_table_lock);
    update_avatar_position(2, block, locator, clock_read_tick());
  };
  walk(0, 31);
  manual_clock_set_tick(now + 3000);
  steps();
  auto gone = sent_of(EVENT_TYPE_VEHICLE_MOVED);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].session, 2u);
  EXPECT_EQ(gone[0].job.size(), 26u);
  EXPECT_TRUE(std::all_of(gone[0].job.begin() + 12, gone[0].job.end(), [](uint8_t b) { return b == 0; }));
  // Back within range: the stored state comes again.
  walk(50000, 20);
  manual_clock_set_tick(now + 5000);
  steps();
  auto back = sent_of(EVENT_TYPE_VEHICLE_MOVED);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].job.size(), 34u);
  EXPECT_EQ(load_u32(back[0].job.data() + 8), vehicle);

  // Stopping: the watcher is told, a zero state goes to the scripts as a
  // change, the record ends; stopping again does nothing more.
  create_vehicle_update_tables();
  stop_session_vehicle(1);
  EXPECT_FALSE(session_records[1].driving);
  EXPECT_FALSE(vehicle_state_table[1].active);
  EXPECT_EQ(vehicle_updates_of_changes.size(), 1u);
  EXPECT_EQ(vehicle_updates_to_write.size(), 0u);
  manual_clock_set_tick(now + 7000);
  steps();
  auto stopped = sent_of(EVENT_TYPE_VEHICLE_MOVED);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].job.size(), 26u);
  stop_session_vehicle(1);
  stop_session_vehicle(3);  // never drove
  {
    checked_lock g(position_table_lock);
    EXPECT_EQ(delayed_move_count(), 0u);
  }
}

TEST_F(Vehicles, PushesReachTheDriverOfTheObject) {
  log_in(2, 10, 100000);
  std::vector<uint8_t> push(32);
  store_u32(push.data(), REQUEST_TYPE_PUSH_VEHICLE);
  store_u32(push.data() + 4, vehicle);
  for (int i = 8; i < 32; i++) push[size_t(i)] = uint8_t(i);
  EXPECT_EQ(dispatch(2, push), 0);  // nobody drives it
  EXPECT_TRUE(sent_of(EVENT_TYPE_PUSH_VEHICLE).empty());
  drive(1, vehicle);
  EXPECT_EQ(dispatch(2, push), 0);
  auto p = sent_of(EVENT_TYPE_PUSH_VEHICLE);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].session, 1u);
  ASSERT_EQ(p[0].job.size(), 28u);
  EXPECT_EQ(std::memcmp(p[0].job.data() + 4, push.data() + 8, 24), 0);
  uint8_t signature[16];
  EXPECT_EQ(find_session_driving_vehicle(vehicle, signature), 1);
  EXPECT_EQ(signature[0], 0x11);
  EXPECT_EQ(find_session_driving_vehicle(vehicle + 1, signature), -1);
  EXPECT_EQ(signature[0], 0);
  EXPECT_LT(dispatch(6, push), 0);  // a stranger
}

TEST_F(Vehicles, TheVehicleByteKeepsItsRowAndALeavingDriverEndsIt) {
  log_in(2, 10, 100000);
  watch_area(2);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    set_object_vehicle_state(true, vehicle);
    set_object_vehicle_state(true, vehicle + 100);  // no such object
    ASSERT_EQ(t.commit(), 0);
  }
  EXPECT_EQ(object4_table::vehicle_of(page0(vehicle).bytes), 1);
  uint8_t v[vehic_table::row_size] = {};
  vehic_table::set_id(v, vehicle);
  EXPECT_EQ(db_retrieve(server_tables[server_row::VEHIC], v, db_equal, "PRIMARY"), 0);
  EXPECT_FALSE(fake().put.empty());  // the watchers are told
  fake().put.clear();
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    set_object_vehicle_state(true, vehicle);  // no change: nothing sent
    ASSERT_EQ(t.commit(), 0);
  }
  EXPECT_TRUE(fake().put.empty());

  // The driver leaves: the byte and the row go, the watcher is told the
  // vehicle is gone; vehicle moves queued for a leaving watcher never go.
  drive(1, vehicle);
  ASSERT_EQ(dispatch(1, vehicle_move(vehicle, 10, 0, 1, 1)), 0);
  world_release_session(1);
  EXPECT_EQ(object4_table::vehicle_of(page0(vehicle).bytes), 0);
  EXPECT_EQ(db_retrieve(server_tables[server_row::VEHIC], v, db_equal, "PRIMARY"), db_err_no_record);
  EXPECT_FALSE(session_records[1].driving);
  EXPECT_FALSE(vehicle_state_table[1].active);
  uint32_t now = clock_read_tick();
  manual_clock_set_tick(now + 1000);
  steps();
  auto to2 = sent_of(EVENT_TYPE_VEHICLE_MOVED);
  ASSERT_EQ(to2.size(), 1u);
  EXPECT_EQ(to2[0].job.size(), 26u);  // gone

  log_in(3, 10, 100000);
  drive(3, vehicle);
  ASSERT_EQ(dispatch(3, vehicle_move(vehicle, 10, 0, 1, 1)), 0);
  world_release_session(2);
  manual_clock_set_tick(now + 3000);
  steps();
  EXPECT_TRUE(sent_of(EVENT_TYPE_VEHICLE_MOVED).empty());
}

TEST_F(Vehicles, ADriverWhoStandsUpEndsTheVehicleFirst) {
  drive(1, vehicle);
  ASSERT_EQ(dispatch(1, vehicle_move(vehicle, 10, 0, 1, 1)), 0);
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  set_object_vehicle_state(true, vehicle);
  fake().put.clear();
  unsit_session(1);
  ASSERT_EQ(t.commit(), 0);
  EXPECT_EQ(object4_table::vehicle_of(page0(vehicle).bytes), 0);
  EXPECT_FALSE(session_records[1].driving);
  EXPECT_FALSE(session_records[1].sitting);
  EXPECT_EQ(session_records[1].seat, 0u);
  EXPECT_FALSE(vehicle_state_table[1].active);
  EXPECT_EQ(sent_of(EVENT_TYPE_UNSIT).size(), 1u);
}

TEST_F(Vehicles, ATeleportStandsTheAvatarUpAndEndsItsVehicle) {
  std::vector<uint8_t> teleported(4);
  store_u32(teleported.data(), REQUEST_TYPE_STOP_ALL_ANIMATIONS_AFTER_TELEPORT);
  uint8_t flags = 0;
  EXPECT_LT(dispatch_job(6, 6, teleported, flags), 0) << "before the login";
  drive(1, vehicle);
  ASSERT_EQ(dispatch(1, vehicle_move(vehicle, 10, 0, 1, 1)), 0);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    set_object_vehicle_state(true, vehicle);
    ASSERT_EQ(t.commit(), 0);
  }
  fake().put.clear();
  EXPECT_EQ(dispatch_job(6, 1, teleported, flags), 0);
  EXPECT_EQ(object4_table::vehicle_of(page0(vehicle).bytes), 0);
  EXPECT_FALSE(session_records[1].driving);
  EXPECT_FALSE(session_records[1].sitting);
  EXPECT_EQ(session_records[1].seat, 0u);
  EXPECT_FALSE(vehicle_state_table[1].active);
  EXPECT_TRUE(sent_of(EVENT_TYPE_UNSIT).empty()) << "the client knows it left its seat";
  // A passenger stands up without any vehicle traffic.
  log_in(2, 10, 100000);
  session_records[2].sitting = 1;
  session_records[2].seat = vehicle;
  fake().put.clear();
  EXPECT_EQ(dispatch_job(6, 2, teleported, flags), 0);
  EXPECT_FALSE(session_records[2].sitting);
  EXPECT_EQ(session_records[2].seat, 0u);
  EXPECT_TRUE(sent_of(EVENT_TYPE_VEHICLE_MOVED).empty());
}

TEST_F(Vehicles, MeshRotationsFollowExceptNegativeOnes) {
  {
    page0_buffer p = page0(vehicle);
    p.bytes[object_page0::mesh_count] = 4;
    mesh_table none;
    write_meshes(p.bytes, none);
    ASSERT_EQ(db_update(server_tables[server_row::OBJECT4], p.bytes, "id"), 0);
  }
  drive(1, vehicle);
  std::vector<uint8_t> move = vehicle_move(vehicle, 10, 1000, 0, 4);
  store_u64(move.data() + 22, 0);                     // the object's own rotation
  store_u64(move.data() + 30, 0x11);                  // mesh 1
  store_u64(move.data() + 38, 0x8000000000000022u);   // mesh 2: left as it is
  store_u64(move.data() + 46, 0x33);                  // mesh 3
  ASSERT_EQ(dispatch(1, move), 0);
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  for (int i = 0; i < 17; i++) process_vehicle_updates();
  ASSERT_EQ(t.commit(), 0);
  page0_buffer after = page0(vehicle);
  mesh_table meshes;
  load_object_meshes(meshes, after.bytes);
  auto rotation = [&](uint32_t i) { return load_u64(meshes.at(i) + mesh_record::placement + 6); };
  EXPECT_EQ(rotation(1), 0x11u);
  EXPECT_EQ(rotation(2), 0u);
  EXPECT_EQ(rotation(3), 0x33u);
  EXPECT_NE(load_i64(meshes.at(1) + mesh_record::position_stamp), 0);
  EXPECT_EQ(load_i64(meshes.at(2) + mesh_record::position_stamp), 0);
}

TEST_F(Vehicles, TheStoredObjectFollowsEverySeventeenthTickAndOnlyWhenItMoved) {
  drive(1, vehicle);
  // 5 m further in the same area, turned.
  std::vector<uint8_t> move = vehicle_move(vehicle, 10, 6000, 5, 1);
  store_u16(move.data() + 8 + 8 + 0, 0);  // level 0, height 0
  uint64_t turn = 0x1234;
  store_u64(move.data() + 22, turn);
  ASSERT_EQ(dispatch(1, move), 0);
  page0_buffer before = page0(vehicle);
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  for (int i = 0; i < 16; i++) process_vehicle_updates();
  EXPECT_EQ(std::memcmp(page0(vehicle).bytes, before.bytes, object_record_size), 0);
  fake().put.clear();
  process_vehicle_updates();  // the 17th
  page0_buffer after = page0(vehicle);
  EXPECT_EQ(load_u16(after.bytes + object_page0::position), 6000);
  EXPECT_EQ(load_u16(after.bytes + object_page0::position + 4), 0);
  EXPECT_EQ(load_u64(after.bytes + object_page0::rotation), turn);
  EXPECT_EQ(object_area(after.bytes), (area_key{10, 20}));
  EXPECT_FALSE(fake().put.empty());  // the watcher (the builder) is told
  // Standing still for a whole period: nothing written, nothing sent.
  ASSERT_EQ(dispatch(1, move), 0);
  fake().put.clear();
  for (int i = 0; i < 17; i++) process_vehicle_updates();
  EXPECT_EQ(std::memcmp(page0(vehicle).bytes, after.bytes, object_record_size), 0);
  EXPECT_TRUE(fake().put.empty());

  // Into area 11 (domain 7, where the owner is a member): the object moves
  // there with a new number, and the driver's session keeps the area key.
  ASSERT_EQ(dispatch(1, vehicle_move(vehicle, 11, 100, 5, 1)), 0);
  for (int i = 0; i < 17; i++) process_vehicle_updates();
  EXPECT_EQ(object_area(page0(vehicle).bytes), (area_key{11, 20}));
  EXPECT_EQ(session_records[1].vehicle_area_key, 11 | 20 << 8);
  // Into area 12 (land of domain 9, no rank there): it stays in area 11.
  uint8_t row[area_quotas_table::row_size] = {};
  row[0] = 12;
  row[1] = 20;
  store_u32(row + 2, 9);
  row[10] = 1;
  ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], row), 0);
  ASSERT_EQ(dispatch(1, vehicle_move(vehicle, 12, 100, 5, 1)), 0);
  for (int i = 0; i < 17; i++) process_vehicle_updates();
  EXPECT_EQ(object_area(page0(vehicle).bytes), (area_key{11, 20}));
  ASSERT_EQ(t.commit(), 0);
}

}  // namespace
