// The world's start passes: vehicles reset, worn attachments' items and
// particles removed, mesh locks cleared; ordinary objects keep their items.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "tables/schema_server.h"
#include "world/object_items.h"
#include "world/start_passes.h"
#include "world_test_util.h"

namespace {

struct scratch_world : scratch_server_world {
  scratch_world() : scratch_server_world("kerova-start") {}
};

std::vector<uint32_t> ids(int table, uint32_t size, uint32_t id_offset, const char* index) {
  std::vector<uint32_t> out;
  std::vector<uint8_t> r(size, 0);
  for (int rc = db_retrieve(table, r, db_first, index); rc >= 0;
       rc = db_retrieve(table, r, db_greater, index))
    out.push_back(load_u32(r.data() + id_offset));
  return out;
}

std::vector<uint8_t> object_page0(uint32_t id, uint8_t exists, uint8_t vehicle) {
  std::vector<uint8_t> r(500, 0);
  r[0] = 3;
  r[2] = exists;
  r[3] = uint8_t(id);
  store_u32(r.data() + 6, id);
  r[229] = vehicle;
  return r;
}

TEST(WorldStartPasses, VehiclesAreReset) {
  scratch_world w;
  int objects = server_tables[server_row::OBJECT4], vehicles = server_tables[server_row::VEHIC];
  ASSERT_EQ(db_insert(objects, object_page0(10, 1, 1)), 0);  // a live vehicle
  ASSERT_EQ(db_insert(objects, object_page0(11, 0, 1)), 0);  // a deleted object's marker
  for (uint32_t id : {10u, 11u, 12u}) {                      // 12: no object any more
    std::vector<uint8_t> v(4, 0);
    store_u32(v.data(), id);
    ASSERT_EQ(db_insert(vehicles, v), 0);
  }
  reset_vehicles_at_start();
  EXPECT_TRUE(ids(vehicles, 4, 0, "PRIMARY").empty());
  std::vector<uint8_t> o = object_page0(10, 0, 0);
  ASSERT_EQ(db_retrieve(objects, o, db_equal, "id"), 0);
  EXPECT_EQ(o[229], 0);
  int64_t stamp;
  std::memcpy(&stamp, o.data() + 221, 8);
  EXPECT_GT(stamp, 0) << "the clients learn of it through the vehicle stamp";
  o = object_page0(11, 0, 0);
  ASSERT_EQ(db_retrieve(objects, o, db_equal, "id"), 0);
  EXPECT_EQ(o[229], 1) << "a marker is left as it is";
}

TEST(WorldStartPasses, AttachmentItemsAndParticlesGo) {
  scratch_world w;
  int items = server_tables[server_row::OBJECT_ITEM2],
      particles = server_tables[server_row::PARTICLE];
  for (uint32_t id : {5u, 0x7FFFFFFFu, 0x80000000u, 0x80000007u, 0xFFFFFFFFu}) {
    for (uint32_t nr = 0; nr < 2; nr++) {
      std::vector<uint8_t> item(480, 0);
      store_u32(item.data(), id);
      store_u32(item.data() + 4, nr);
      item[8] = 4;
      item[16] = uint8_t('a' + nr);  // the name indexes stay unique
      ASSERT_EQ(db_insert(items, item), 0);
      std::vector<uint8_t> p(80, 0);
      std::memcpy(p.data(), &id, 4);  // dtf
      store_u32(p.data() + 8, id);
      store_u32(p.data() + 12, nr);
      ASSERT_EQ(db_insert(particles, p), 0);
    }
  }
  std::vector<uint8_t> lock(12, 0);
  store_u32(lock.data(), 5);
  ASSERT_EQ(db_insert(server_tables[server_row::LOCKED_MESHES], lock), 0);
  // The scripts have started before this pass: each worn item is stopped
  // (slot and references released) before its row goes.
  static std::vector<uint32_t> stopped;
  stopped.clear();
  set_object_item_stopper([](const uint8_t* row) { stopped.push_back(load_u32(row)); });
  remove_attachment_items_at_start();
  set_object_item_stopper(nullptr);
  std::vector<uint32_t> worn = {0x80000000u, 0x80000000u, 0x80000007u, 0x80000007u,
                                0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(stopped, worn);
  clear_locked_meshes();
  std::vector<uint32_t> expected = {5, 5, 0x7FFFFFFF, 0x7FFFFFFF};
  EXPECT_EQ(ids(items, 480, 0, "key1"), expected);
  EXPECT_EQ(ids(particles, 80, 8, "id"), expected);
  EXPECT_TRUE(ids(server_tables[server_row::LOCKED_MESHES], 12, 0, "id").empty());
}

}  // namespace
