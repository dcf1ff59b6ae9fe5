// Deleting an object releases its container references and its pages and
// leaves a marker with its id; the sea pass walks ten rows per call and
// deletes unwatched sea objects after seven walks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "tables/area_quotas_table.h"
#include "tables/container2_table.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "world/area_quotas.h"
#include "world/object_deletion.h"
#include "world/object_meshes.h"
#include "world/stored_containers.h"
#include "script/chess_games.h"
#include "tables/blocking_table.h"
#include "tables/cheatout_table.h"
#include "tables/object_move_table.h"
#include "tables/particle_table.h"
#include "world/smooth_moves.h"
#include "object_test_util.h"
#include "world_test_util.h"

namespace {

void area_row(uint8_t x, uint8_t y, uint8_t land, uint32_t used) {
  uint8_t row[area_quotas_table::row_size] = {};
  row[0] = x;
  row[1] = y;
  row[10] = land;
  store_u32(row + area_quota_row::used, used);
  ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], row), 0);
}

std::vector<uint8_t> live_object(uint8_t x, uint8_t y, uint16_t nr, uint32_t id) {
  std::vector<uint8_t> row(object_record_size, 0);
  row[0] = x;
  row[1] = y;
  row[2] = 1;
  store_u16(row.data() + 3, nr);
  store_u32(row.data() + 6, id);
  set_object_weight(row.data(), 1);
  return row;
}

uint32_t count_of(uint8_t typ, const uint8_t* sign) {
  uint8_t row[container2_table::row_size];
  EXPECT_TRUE(read_container_page0(typ, sign, 0, row));
  return container2_table::reference_count_of(row);
}

TEST(ObjectDeletion, ReleasesReferencesAndPagesAndLeavesAMarker) {
  scratch_server_world world("object-deletion");
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  area_row(3, 4, 1, 1);
  uint8_t mesh_sign[16], tex_sign[16];
  std::memset(mesh_sign, 0x21, 16);
  std::memset(tex_sign, 0x22, 16);
  ASSERT_TRUE(store_container(CONTAINER_MESH, mesh_sign, 0, std::vector<uint8_t>(10, 1)));
  ASSERT_TRUE(store_container(CONTAINER_TEXTURE, tex_sign, 0, std::vector<uint8_t>(10, 2)));
  std::vector<uint8_t> page0 = live_object(3, 4, 7, 500);
  ASSERT_EQ(db_insert(server_tables[server_row::OBJECT4], page0), 0);
  mesh_table meshes;
  for (uint32_t i = 0; i < 5; ++i) {
    make_new_mesh(meshes.at(i), mesh_sign, 1);
    std::memcpy(meshes.at(i) + 136, tex_sign, 16);
    update_server_container_references(CONTAINER_MESH, mesh_sign, true);
    update_server_container_references(CONTAINER_TEXTURE, tex_sign, true);
  }
  page0[object_page0::mesh_count] = 5;
  write_meshes(page0.data(), meshes);
  ASSERT_EQ(db_update(server_tables[server_row::OBJECT4], page0, "id"), 0);
  uint8_t probe[object_record_size];
  ASSERT_TRUE(read_object_page(500, 2, probe));
  add_sea_object(500);

  delete_world_object(page0.data(), false);
  EXPECT_EQ(count_of(CONTAINER_MESH, mesh_sign), 0u);
  EXPECT_EQ(count_of(CONTAINER_TEXTURE, tex_sign), 0u);
  EXPECT_FALSE(read_object_page(500, 1, probe));
  EXPECT_FALSE(read_object_page(500, 2, probe));
  ASSERT_TRUE(read_object_page(500, 0, probe));
  EXPECT_EQ(object4_table::exists_of(probe), 0);
  EXPECT_EQ(object4_table::nr_of(probe), 7u);
  EXPECT_NE(load_i64(probe + object_page0::fixed_stamp), 0);
  uint8_t sea[128] = {};
  store_u32(sea, 500);
  EXPECT_EQ(db_retrieve(server_tables[server_row::SEA_OBJECT], sea, db_equal, "id"), -238);
  uint8_t quota[area_quotas_table::row_size];
  quota[0] = 3;
  quota[1] = 4;
  ASSERT_EQ(db_retrieve(server_tables[server_row::AREA_QUOTAS], quota, db_equal, "area"), 0);
  EXPECT_EQ(load_u32(quota + area_quota_row::used), 0u);
}

// What the server's side receives from one deletion.
struct cascade_record {
  std::vector<std::vector<uint8_t>> blocked;  // avatars, with the rows left when told
  std::vector<int> blockings_left;
  std::vector<uint32_t> seats_released;
  std::vector<std::pair<uint32_t, uint32_t>> child_died;
  static cascade_record*& current() {
    static cascade_record* c = nullptr;
    return c;
  }
  static void blockings_changed(const uint8_t avatar[16]) {
    current()->blocked.emplace_back(avatar, avatar + 16);
    current()->blockings_left.push_back(
        count_rows(server_row::BLOCKING, blocking_table::row_size, "id"));
  }
  static void release(uint32_t id) { current()->seats_released.push_back(id); }
  static void child(uint32_t parent, uint32_t id) { current()->child_died.push_back({parent, id}); }
  object_deletion_hooks hooks{blockings_changed, release, child};
  cascade_record() {
    current() = this;
    set_object_deletion_hooks(&hooks);
  }
  ~cascade_record() {
    set_object_deletion_hooks(nullptr);
    current() = nullptr;
  }
};

TEST(ObjectDeletion, TheCascadeTakesEveryDependentRowAndTellsTheServer) {
  scratch_server_world world("object-cascade");
  cascade_record record;
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  area_row(3, 4, 1, 2);
  uint8_t move_sign[16];
  std::memset(move_sign, 0x88, 16);
  ASSERT_TRUE(store_container(CONTAINER_MOVE, move_sign, 0, std::vector<uint8_t>(40, 0)));
  update_server_container_references(CONTAINER_MOVE, move_sign, true);  // the final-state row's
  std::vector<uint8_t> page0 = live_object(3, 4, 8, 600);
  store_u32(page0.data() + object_page0::parent_id, 599);
  ASSERT_EQ(db_insert(server_tables[server_row::OBJECT4], page0), 0);
  std::vector<uint8_t> neighbour = live_object(3, 4, 9, 601);
  ASSERT_EQ(db_insert(server_tables[server_row::OBJECT4], neighbour), 0);
  for (uint32_t id : {600u, 601u}) {
    for (uint8_t avatar : {0x0A, 0x0B}) {
      std::vector<uint8_t> b(blocking_table::row_size, 0);
      std::memset(b.data(), avatar, 16);
      blocking_table::set_object_id(b.data(), id);
      insert_row(server_row::BLOCKING, b);
    }
    std::vector<uint8_t> c(cheatout_table::row_size, 0);
    store_u32(c.data() + cheatout_table::object_id.offset, id);
    store_i64(c.data() + cheatout_table::dtf.offset, 5 + id);
    insert_row(server_row::CHEATOUT, c);
    for (int32_t mesh : {0, 3}) {
      std::vector<uint8_t> p(particle_table::row_size, 0);
      store_u32(p.data() + particle_table::id.offset, id);
      store_i32(p.data() + particle_table::mesh_nr.offset, mesh);
      store_i64(p.data(), 100 + mesh);
      insert_row(server_row::PARTICLE, p);
    }
    std::vector<uint8_t> m(object_move_table::row_size, 0);
    object_move_table::set_dtf(m.data(), move_never_due);
    object_move_table::set_id(m.data(), id);
    store_u32(m.data() + object_move_row::kind, MOVE_ROW_FINAL_STATE);
    if (id == 600) std::memcpy(m.data() + object_move_row::container, move_sign, 16);
    insert_row(server_row::OBJECT_MOVE, m);
  }
  (void)reset_chess_game(600);
  (void)reset_chess_game(601);

  delete_world_object(page0.data(), false);
  EXPECT_EQ(count_rows(server_row::BLOCKING, blocking_table::row_size, "id"), 2);
  EXPECT_EQ(count_rows(server_row::CHEATOUT, cheatout_table::row_size, "id"), 1);
  EXPECT_EQ(count_rows(server_row::PARTICLE, particle_table::row_size, "id"), 2);
  EXPECT_EQ(count_rows(server_row::OBJECT_MOVE, object_move_table::row_size, "id"), 1);
  EXPECT_FALSE(object_has_pending_move(600));
  EXPECT_TRUE(object_has_pending_move(601));
  EXPECT_EQ(count_of(CONTAINER_MOVE, move_sign), 0u);
  // Each blocked avatar is told once its row is gone, so its new list lacks it.
  ASSERT_EQ(record.blocked.size(), 2u);
  EXPECT_EQ(record.blocked[0], std::vector<uint8_t>(16, 0x0A));
  EXPECT_EQ(record.blocked[1], std::vector<uint8_t>(16, 0x0B));
  EXPECT_EQ(record.blockings_left, (std::vector<int>{3, 2}));
  EXPECT_EQ(record.seats_released, std::vector<uint32_t>{600});
  EXPECT_EQ(record.child_died, (std::vector<std::pair<uint32_t, uint32_t>>{{599, 600}}));
  EXPECT_EQ(get_chess_status(600), -99);
  EXPECT_NE(get_chess_status(601), -99);
  remove_chess_game(601);

  // An object that no script made tells nobody.
  record.child_died.clear();
  delete_world_object(neighbour.data(), false);
  EXPECT_TRUE(record.child_died.empty());
  EXPECT_EQ(count_rows(server_row::BLOCKING, blocking_table::row_size, "id"), 0);
}

TEST(SeaObjects, TenRowsPerCallAndUnwatchedObjectsGoAfterSevenWalks) {
  scratch_server_world world("sea-objects");
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  area_row(9, 9, 0, 25);
  for (uint32_t i = 0; i < 25; ++i) {
    ASSERT_EQ(db_insert(server_tables[server_row::OBJECT4], live_object(9, 9, uint16_t(i), 100 + i)), 0);
    add_sea_object(100 + i);
  }
  EXPECT_FALSE(sea_object_pass());
  EXPECT_FALSE(sea_object_pass());
  EXPECT_TRUE(sea_object_pass());
  uint8_t sea[128] = {};
  store_u32(sea, 100);
  ASSERT_EQ(db_retrieve(server_tables[server_row::SEA_OBJECT], sea, db_equal, "id"), 0);
  EXPECT_EQ(load_i32(sea + 4), 50);
  for (int walk = 2; walk <= 7; ++walk) {
    int calls = 0;
    while (!sea_object_pass()) ASSERT_LT(++calls, 10);
  }
  uint8_t page0[object_record_size];
  for (uint32_t i = 0; i < 25; ++i) {
    ASSERT_TRUE(read_object_page(100 + i, 0, page0));
    EXPECT_EQ(object4_table::exists_of(page0), 0) << i;
  }
  EXPECT_TRUE(sea_object_pass());  // nothing left
}

}  // namespace
