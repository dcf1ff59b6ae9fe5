// The full client (null renderer) walks into a server's world: after the
// login its area interest asks for the areas around its avatar on its own,
// and when a builder makes an object with a mesh there, the client's
// client-cache.db ends holding the object's page with the mesh signature
// the server sent, and its worlds fetch the mesh on channel 7.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/little_endian.h"
#include "db/block_hook.h"
#include "db/db_file.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "tables/schema_client.h"
#include "tables/schema_server.h"
#include "test_client.h"
#include "tests/client/client_process.h"
#include "tests/world/mesh_builder.h"
#include "tests/net/job_builder.h"

namespace {

TEST(full_client_walk_process_test, the_cache_of_a_full_client_holds_the_objects_built_near_it) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  // Near where new avatars arrive: the builder's own arrival.
  const test_user_key& owner = test_key(0);
  login_answer a;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(i + 1);
  std::vector<uint8_t> proceed;
  uint8_t ax = 0, az = 0;
  {
    test_client probe;
    ASSERT_TRUE(probe.connect(w.port));
    ASSERT_TRUE(probe.log_in(owner, a, nullptr, &proceed));
    // The next area east: the arrival area itself must keep its own domain.
    ax = uint8_t((load_u32(proceed.data() + 108) >> 24) + 1);
    az = uint8_t(load_u32(proceed.data() + 112) >> 24);
    ASSERT_TRUE(probe.leave(w));
  }
  w.kill_now();
  ASSERT_TRUE(w.add_building_area(ax, az, 42, owner.signature));
  ASSERT_TRUE(w.start()) << w.trace();

  std::string folder = make_chat_folder("kerova");
  std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);
  chat_process full(folder, "kerova");
  full.start(link, "Anna\n");
  ASSERT_TRUE(full.wait_for_trace("info: state IN_WORLD", 1, 30)) << full.trace() << w.trace();
  // The client asks for its areas and the server confirms them.
  ASSERT_TRUE(full.wait_for_trace("store event 6001100 in event_cache")) << full.trace();

  test_client builder;
  ASSERT_TRUE(builder.connect(w.port));
  login_answer again;
  for (int i = 0; i < 16; i++) again.new_token[i] = uint8_t(0x40 + i);
  ASSERT_TRUE(builder.log_in(owner, again)) << w.trace();
  std::vector<uint8_t> enter(4 + 10, 0);
  store_u32(enter.data(), 1);
  enter[4] = ax;
  enter[5] = az;
  builder.send(6, job_with_body(REQUEST_TYPE_ENTER_MULTIPLE_AREAS, enter));
  ASSERT_FALSE(builder.receive_type(6, EVENT_TYPE_AREAS_ENTERED).empty());
  std::vector<uint8_t> part(96, 0);
  std::vector<uint8_t> mesh = make_test_mesh({part});
  uint8_t mesh_sign[16];
  sha256_of_buffer(mesh, mesh_sign);
  std::vector<uint8_t> body{0};
  body.insert(body.end(), mesh.begin(), mesh.end());
  builder.send(6, job_with_body(REQUEST_TYPE_PUT_CONTAINER, body));
  std::vector<uint8_t> create(17, 0);
  create[0] = ax;
  create[1] = az;
  store_u16(create.data() + 2, 1000);
  store_u16(create.data() + 6, 2000);
  builder.send(6, job_with_body(REQUEST_TYPE_CREATE_OBJECT, create));
  std::vector<uint8_t> fixed = builder.receive_type(6, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
  ASSERT_GE(fixed.size(), 12u);
  uint32_t id = load_u32(fixed.data() + 8);
  std::vector<uint8_t> set(22, 0);
  store_u32(set.data(), id);
  set[4] = 1;
  std::memcpy(set.data() + 6, mesh_sign, 16);
  builder.send(6, job_with_body(REQUEST_TYPE_SET_OBJECT_MESH, set));
  ASSERT_FALSE(builder.receive_type(6, EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART).empty());
  // A client already watching the area gets the mesh as a mesh-part insert;
  // one that enters it later, in the catch-up's mesh count and signature.
  // Either way it applies it within one idle period.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // Applied: the event cache was executed after the mesh was stored in it.
  auto mesh_applied = [&] {
    std::string t = full.trace();
    size_t at = std::min(t.find("store event 6000950 in event_cache"),
                         t.find("store event 6000900 in event_cache"));
    return at != std::string::npos &&
           t.find("end executing event cache", at) != std::string::npos;
  };
  while (!mesh_applied() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(mesh_applied()) << full.trace();
  // Its worlds: the area is complete in the collision world, and the mesh it
  // lacked comes on channel 7 and is made ready in the scene world.
  char complete[64], ready[64];
  std::snprintf(complete, sizeof complete, "info: collision world : area %u,%u complete", ax, az);
  std::snprintf(ready, sizeof ready, "info: scene world : mesh %02x%02x%02x ready", mesh_sign[0],
                mesh_sign[1], mesh_sign[2]);
  EXPECT_TRUE(full.wait_for_trace(complete)) << full.trace();
  EXPECT_TRUE(full.wait_for_trace(ready)) << full.trace();
  EXPECT_NE(w.trace().find("begin   REQUEST_TYPE_LOAD_CONTAINERS_SLOW"), std::string::npos);
  EXPECT_NE(full.trace().find("REPLY_TYPE_CONTAINERS_SLOW"), std::string::npos);
  kill(full.pid, SIGTERM);
  ASSERT_TRUE(full.wait_end());
  EXPECT_EQ(full.trace().find("- disconnect"), std::string::npos) << full.trace();

  install_block_scrambler();
  ASSERT_EQ(open_cache_database((folder + "/client-cache.db").c_str()), 0);
  std::vector<uint8_t> row(500, 0);
  bool found = false;
  for (uint16_t mode = db_first;
       db_retrieve(cache_tables[cache_row::CACHED_OBJECT4], row, mode, "nr") == 0; mode = db_greater)
    if (row[8] == 0 && load_u32(row.data() + 9) == id) {
      found = true;
      EXPECT_EQ(row[4], ax);
      EXPECT_EQ(row[5], az);
      EXPECT_EQ(row[187], 1);
      EXPECT_EQ(std::memcmp(row.data() + 208 + 64, mesh_sign, 16), 0);
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(close_cache_database(), 0);
  set_db_block_hook(nullptr);
  std::filesystem::remove_all(folder);
}

}  // namespace
