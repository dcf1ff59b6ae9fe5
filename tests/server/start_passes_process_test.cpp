// A server killed in the middle of its work and started again: the start
// passes clear what belonged to the sessions of the dead process (mesh
// locks, vehicles, subscriptions, worn attachments' items and particles)
// and leave the world's own rows alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "tables/schema_server.h"
#include "test_client.h"

namespace {

std::vector<uint8_t> sized(int row_number) {
  return std::vector<uint8_t>(size_t(db_query_record_length(server_tables[row_number])), 0);
}

size_t count(int row_number, const char* index) {
  std::vector<uint8_t> r = sized(row_number);
  size_t n = 0;
  for (int rc = db_retrieve(server_tables[row_number], r, db_first, index); rc >= 0;
       rc = db_retrieve(server_tables[row_number], r, db_greater, index))
    n++;
  return n;
}

std::vector<uint32_t> ids(int row_number, const char* index, size_t at) {
  std::vector<uint8_t> r = sized(row_number);
  std::vector<uint32_t> out;
  for (int rc = db_retrieve(server_tables[row_number], r, db_first, index); rc >= 0;
       rc = db_retrieve(server_tables[row_number], r, db_greater, index))
    out.push_back(load_u32(r.data() + at));
  return out;
}

void insert(int row_number, const std::vector<uint8_t>& r) {
  ASSERT_EQ(db_insert(server_tables[row_number], r), 0) << row_number;
}

TEST(StartPassesProcess, ARestartAfterACrashClearsTheDeadSessionsState) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();  // no orderly stop: what its sessions held is still stored
  ASSERT_TRUE(w.open_database());

  std::vector<uint8_t> lock = sized(server_row::LOCKED_MESHES);
  store_u32(lock.data(), 500);
  store_u32(lock.data() + 8, 3);
  insert(server_row::LOCKED_MESHES, lock);
  std::vector<uint8_t> object = sized(server_row::OBJECT4);
  object[0] = object[1] = 3;
  object[2] = 1;  // live, number 0, page 0
  store_u32(object.data() + 6, 500);
  object[229] = 1;  // a vehicle while its driver was there
  insert(server_row::OBJECT4, object);
  std::vector<uint8_t> vehicle = sized(server_row::VEHIC);
  store_u32(vehicle.data(), 500);
  insert(server_row::VEHIC, vehicle);
  store_u32(vehicle.data(), 501);  // an object gone since
  insert(server_row::VEHIC, vehicle);
  for (uint32_t id : {500u, 0x80000001u}) {  // an object's item, a worn attachment's
    std::vector<uint8_t> item = sized(server_row::OBJECT_ITEM2);
    store_u32(item.data(), id);
    item[8] = 1;
    item[16] = 'a';
    insert(server_row::OBJECT_ITEM2, item);
    std::vector<uint8_t> particle = sized(server_row::PARTICLE);
    store_i64(particle.data(), INT64_MAX - id);  // far in the future
    store_u32(particle.data() + 8, id);
    insert(server_row::PARTICLE, particle);
  }
  std::vector<uint8_t> watch = sized(server_row::AREA_NOTIF);
  watch[0] = watch[1] = 3;
  store_i32(watch.data() + 2, 3);
  insert(server_row::AREA_NOTIF, watch);
  std::vector<uint8_t> member = sized(server_row::DOMAIN_NOTIF);
  store_u32(member.data(), 1);
  insert(server_row::DOMAIN_NOTIF, member);
  w.close_database();

  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  EXPECT_EQ(count(server_row::LOCKED_MESHES, "id"), 0u);
  EXPECT_EQ(count(server_row::VEHIC, "PRIMARY"), 0u);
  EXPECT_EQ(count(server_row::AREA_NOTIF, "area"), 0u);
  EXPECT_EQ(count(server_row::DOMAIN_NOTIF, "domain"), 0u);
  std::vector<uint8_t> o = sized(server_row::OBJECT4);
  store_u32(o.data() + 6, 500);
  ASSERT_EQ(db_retrieve(server_tables[server_row::OBJECT4], o, db_equal, "id"), 0);
  EXPECT_EQ(o[229], 0) << "no longer a vehicle";
  EXPECT_GT(load_i64(o.data() + 221), 0) << "its vehicle stamp tells the clients";
  EXPECT_EQ(ids(server_row::OBJECT_ITEM2, "key1", 0), std::vector<uint32_t>{500});
  EXPECT_EQ(ids(server_row::PARTICLE, "id", 8), std::vector<uint32_t>{500});
  w.close_database();
}

}  // namespace
