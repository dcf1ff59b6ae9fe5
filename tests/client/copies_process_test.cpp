// What the client takes, buys and is given lands in its INVENTORY.DB, against
// a real server on loopback. A builder makes two objects of a mesh that names
// a texture; the client under test (a senior member of the domain) takes the
// first and buys the second as its windows would ask, and touches a scripted
// object whose script gives it a sound. Its cnet6 loop runs here on its own
// connection: each object comes as EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS,
// its mesh and texture are fetched with class-1 requests, the sound with a
// class-6 request; the INVENTORY.DB rows are then read directly.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/cache_store.h"
#include "client/cache/given_items.h"
#include "client/cache/inventory_check.h"
#include "client/cache/inventory_items.h"
#include "client/cache/object_copies.h"
#include "client/channels/channel6.h"
#include "client/session/server_connection.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "platform/clock.h"
#include "script_fixture.h"
#include "tables/inventory_incontainer6_table.h"
#include "tables/inventory_inventory13_table.h"
#include "tables/inventory_keys_table.h"
#include "tables/members2_table.h"
#include "tables/object_item2_table.h"
#include "tables/schema_client.h"
#include "tables/schema_server.h"
#include "test_client.h"
#include "tests/client/world_builder.h"
#include "tests/net/job_builder.h"
#include "tests/world/mesh_builder.h"
#include "world/stored_containers.h"

namespace {

constexpr int32_t our_session = 5;
test_client* our_connection = nullptr;

std::string read_trace(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One pass of the client's cnet6 loop: a channel-6 job or the time-out.
void loop_pass(int wait_ms) {
  std::vector<uint8_t> j = our_connection->receive(6, wait_ms);
  if (!j.empty())
    cnet6_treat_job(our_session, std::move(j));
  else
    cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  cnet6_periodic_steps(clock_read_tick());
}

template <class F>
bool pass_until(F done, uint32_t ms) {
  uint32_t deadline = clock_read_tick() + ms;
  while (!done() && int32_t(clock_read_tick() - deadline) < 0) loop_pass(20);
  return done();
}

// The INVENTORY.DB rows, read directly.
struct inventory_rows {
  // INVENTORY13 items whose parent is the folder.
  static std::vector<std::vector<uint8_t>> items_in(uint64_t folder) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> row(inventory_inventory13_table::row_size, 0);
    int t = inventory_tables[inventory_row::INVENTORY13];
    EXPECT_EQ(db_begin_transaction(inventory_database), 0);
    for (int rc = db_retrieve(t, row, db_first, "key"); rc == 0;
         rc = db_retrieve(t, row, db_greater, "key"))
      if (load_u64(row.data() + inventory_item::parent) == folder &&
          load_u64(row.data() + inventory_item::key) != folder)
        out.push_back(row);
    EXPECT_EQ(db_end_transaction(inventory_database), 0);
    return out;
  }
  // Page 0 of an INCONTAINER6 container: {total length, references}, or
  // none when missing.
  static bool page0(uint8_t kind, const uint8_t sign[16], uint32_t& length, uint32_t& references,
                    std::vector<uint8_t>* first = nullptr) {
    std::vector<uint8_t> row(inventory_incontainer6_table::row_size, 0);
    row[0] = kind;
    std::memcpy(row.data() + 1, sign, 16);
    EXPECT_EQ(db_begin_transaction(inventory_database), 0);
    int rc = db_retrieve(inventory_tables[inventory_row::INCONTAINER6], row, db_equal, "PRIMARY");
    EXPECT_EQ(db_end_transaction(inventory_database), 0);
    if (rc != 0) return false;
    references = load_u32(row.data() + 20);
    length = load_u32(row.data() + 24);
    if (first) first->assign(row.begin() + 28, row.end());
    return true;
  }
};

std::vector<uint8_t> sound_bytes() {
  std::vector<uint8_t> s(900);
  for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(i * 7 + 3);
  return s;
}

TEST(CopiesProcess, TakenBoughtAndGivenThingsLandInTheInventory) {
  server_world w;
  std::vector<uint8_t> png = magick_blob("c.png", 5, 9);
  if (png.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const test_user_key &owner = test_key(0), &taker = test_key(2);
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.add_building_area(5, 6, 42, owner.signature));
  // The taker is a senior member of the domain (taking needs rank 4), and
  // object 100 in area 3,4 gives the toucher its sound.
  std::vector<uint8_t> sound = sound_bytes();
  uint8_t sound_sign[16];
  sha256_of_buffer(sound, sound_sign);
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  std::vector<uint8_t> member(members2_table::row_size, 0);
  store_u32(member.data() + members2_table::domain_id.offset, 42);
  std::memcpy(member.data() + members2_table::signature.offset, taker.signature, 16);
  member[members2_table::rank.offset] = 4;
  ASSERT_EQ(db_insert(server_tables[server_row::MEMBERS2], member), 0);
  script_item_spec spec;
  spec.source = "event touch() { give_inventory(\"bell\"); }\n";
  ASSERT_TRUE(install_script_item(spec));
  std::vector<uint8_t> item(object_item2_table::row_size, 0);
  store_u32(item.data(), 100);
  store_u32(item.data() + 4, 9);
  item[8] = 12;
  std::memcpy(item.data() + 16, "bell", 4);
  std::memcpy(item.data() + 48, sound_sign, 16);
  ASSERT_TRUE(store_container(12, sound_sign, 0, sound));
  ASSERT_EQ(db_insert(server_tables[server_row::OBJECT_ITEM2], item), 0);
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();

  // The builder: a texture, a mesh naming it, two objects of the mesh; the
  // second one for sale to anyone at no price.
  test_client builder;
  ASSERT_TRUE(builder.connect(w.port));
  ASSERT_TRUE(builder.log_in(owner, answer(1)));
  ASSERT_NO_FATAL_FAILURE(enter_builder_area(builder, 5, 6));
  uint8_t png_sign[16], mesh_sign[16];
  sha256_of_buffer(png, png_sign);
  put_builder_container(builder, 1, png);
  std::vector<uint8_t> mesh =
      make_mesh({{0, {{{0, 1, 2}}}}}, {{{0, 0, 0}}, {{1000, 0, 0}}, {{0, 0, 1000}}}, true);
  std::memcpy(mesh.data() + 57, png_sign, 16);
  sha256_of_buffer(mesh, mesh_sign);
  put_builder_container(builder, 0, mesh);
  std::vector<uint8_t> taken, bought;
  ASSERT_NO_FATAL_FAILURE(create_builder_object(builder, 5, 6, mesh_sign, taken));
  ASSERT_NO_FATAL_FAILURE(create_builder_object(builder, 5, 6, mesh_sign, bought));
  std::vector<uint8_t> sale(10, 0);
  std::memcpy(sale.data(), bought.data() + 8, 4);
  store_u16(sale.data() + 4, 0x03F4);  // anyone buys
  store_u32(sale.data() + 6, 0);
  builder.send(6, job_with_body(REQUEST_TYPE_SET_OBJECT_ATTRIBUTES, sale));
  ASSERT_FALSE(builder.receive_type(6, EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES).empty());

  // The client under test on its own connection, with its two databases.
  test_client taker_connection;
  ASSERT_TRUE(taker_connection.connect(w.port));
  ASSERT_TRUE(taker_connection.log_in(taker, answer(2)));
  our_connection = &taker_connection;
  (void)db_delete_database(cache_database_file_name);
  (void)db_delete_database(inventory_database_file_name);
  ASSERT_EQ(open_cache_database(cache_database_file_name), 0);
  ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
  std::vector<uint8_t> keys(inventory_keys_table::row_size, 0);
  std::memcpy(keys.data() + keys.size() - 16, taker.signature, 16);
  ASSERT_EQ(db_begin_transaction(inventory_database), 0);
  ASSERT_EQ(db_insert(inventory_tables[inventory_row::KEYS], keys), 0);
  ASSERT_EQ(db_end_transaction(inventory_database), 0);
  recording_user_port port;
  set_user_port(&port);
  server_connection.connection_id = our_session;
  server_connection.local_server_id = 1;
  cnet6_disconnect = [](int32_t, bool) { ADD_FAILURE() << "the loop disconnected the server"; };
  copies_put_job = [](std::span<const uint8_t> j) { our_connection->send(6, j); };
  drop_pending_copies();
  clear_given_item_requests();
  trace_open("taker.tra", trace_size_limit, true, true, true);

  // Take the first object, then buy the second, as the windows ask.
  auto ask_for = [&](const std::vector<uint8_t>& fixed, uint8_t buying) {
    std::vector<uint8_t> r(9, 0);
    r[0] = 5;
    r[1] = 6;
    std::memcpy(r.data() + 2, fixed.data() + 6, 2);
    r[4] = buying;
    taker_connection.send(6, job_with_body(REQUEST_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS, r));
  };
  ask_for(taken, 0);
  ASSERT_TRUE(pass_until([] { return inventory_rows::items_in(FOLDER_OBJECTS).size() == 1; }, 60000))
      << read_trace("taker.tra") << w.trace();
  ask_for(bought, 1);
  ASSERT_TRUE(pass_until([] { return inventory_rows::items_in(FOLDER_OBJECTS).size() == 2; }, 60000))
      << read_trace("taker.tra") << w.trace();
  EXPECT_EQ(pending_copy_count(), 0u);

  // Both items are object containers of the taker's own, each holding the
  // mesh; mesh and texture stored once each, referenced by both objects.
  std::vector<std::vector<uint8_t>> objects = inventory_rows::items_in(FOLDER_OBJECTS);
  for (const std::vector<uint8_t>& row : objects) {
    EXPECT_EQ(row[inventory_item::kind], 2);
    uint32_t length = 0, refs = 0;
    std::vector<uint8_t> first;
    ASSERT_TRUE(inventory_rows::page0(2, row.data() + inventory_item::signature, length, refs, &first));
    ASSERT_EQ(length, 2640u);  // no items
    std::vector<uint8_t> object(first.begin(), first.begin() + 2640);
    uint8_t check[16];
    sha256_of_buffer(object, check);
    EXPECT_EQ(0, std::memcmp(check, row.data() + inventory_item::signature, 16));
    EXPECT_EQ(0, std::memcmp(object.data() + copy_header::owner, taker.signature, 16));
    EXPECT_EQ(0, std::memcmp(object.data() + copy_header::previous_owner, owner.signature, 16));
    EXPECT_EQ(object[copy_header::mesh_count], 1);
    EXPECT_EQ(0, std::memcmp(object.data() + copy_header::meshes + copy_header::mesh_signature,
                             mesh_sign, 16));
  }
  uint32_t length = 0, refs = 0;
  ASSERT_TRUE(inventory_rows::page0(0, mesh_sign, length, refs));
  EXPECT_EQ(length, mesh.size());
  EXPECT_EQ(refs, 2u);
  ASSERT_TRUE(inventory_rows::page0(1, png_sign, length, refs));
  EXPECT_EQ(length, png.size());
  EXPECT_EQ(refs, 2u);

  // The script's gift: a sound into "Sounds".
  std::vector<uint8_t> touch(33, 0);
  store_u32(touch.data(), REQUEST_TYPE_EVENT_TOUCH);
  store_u32(touch.data() + 4, 100);
  taker_connection.send(2, touch);
  ASSERT_TRUE(pass_until([] { return inventory_rows::items_in(FOLDER_SOUNDS).size() == 1; }, 60000))
      << read_trace("taker.tra") << w.trace();
  std::vector<uint8_t> gift = inventory_rows::items_in(FOLDER_SOUNDS)[0];
  EXPECT_EQ(gift[inventory_item::kind], 12);
  EXPECT_EQ(0, std::memcmp(gift.data() + inventory_item::signature, sound_sign, 16));
  EXPECT_STREQ(reinterpret_cast<const char*>(gift.data() + inventory_item::name), "bell");
  std::vector<uint8_t> stored;
  ASSERT_TRUE(inventory_rows::page0(12, sound_sign, length, refs, &stored));
  EXPECT_EQ(length, sound.size());
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + sound.size()), sound);
  EXPECT_EQ(given_item_request_count(), 0u);
  EXPECT_EQ(port.posted_to(15), (std::vector<int32_t>{2000}));
  EXPECT_EQ(check_inventory_database(), "");

  set_user_port(nullptr);
  (void)close_inventory_database();
  (void)close_cache_database();
  (void)taker_connection.leave(w);
  (void)builder.leave(w);
  server_connection.connection_id = -1;
  cnet6_disconnect = [](int32_t, bool) {};
  trace_reset_for_tests();
}

}  // namespace
