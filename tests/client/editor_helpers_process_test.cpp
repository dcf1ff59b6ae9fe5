// The Edit Mesh window's texture prefetch against a real server on
// loopback. A builder uploads five textures and a mesh naming them in part
// slots 0, 2, 3, 4 and 5; the client under test holds the mesh in its cache
// (asked for with class 7) and prefetches: its one request (class 16) names
// the textures of slots 2 to 4 only, and the server's reply lands them in
// the client's cache, whole at their top level, with the cache still
// passing its full check.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/cache/area_interest.h"
#include "client/cache/cache_check.h"
#include "client/cache/cache_store.h"
#include "client/cache/container_replies.h"
#include "client/cache/editor_helpers.h"
#include "client/channels/channel6.h"
#include "client/session/server_connection.h"
#include "client/world/command_queues.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "platform/clock.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"
#include "test_client.h"
#include "tests/client/world_builder.h"
#include "tests/net/job_builder.h"
#include "tests/world/mesh_builder.h"

namespace {

constexpr int32_t our_session = 5;
test_client* our_connection = nullptr;
uint16_t our_area = 0;
std::vector<std::vector<uint8_t>> prefetches;

void loop_pass(int wait_ms) {
  std::vector<uint8_t> j = our_connection->receive(6, wait_ms);
  if (!j.empty())
    cnet6_treat_job(our_session, std::move(j));
  else
    cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  area_inputs.frame += 10;
  cnet6_periodic_steps(clock_read_tick());
  clear_world_command_queues();
  while (!our_connection->receive(7, 3).empty()) {
  }
}

bool cached(uint8_t typ, const uint8_t* sign) {
  EXPECT_EQ(db_begin_transaction(cache_database), 0);
  bool yes = is_container_cached(typ, sign, true);
  EXPECT_EQ(db_end_transaction(cache_database), 0);
  return yes;
}

template <typename F>
bool pass_until(F done, uint32_t ms) {
  uint32_t deadline = clock_read_tick() + ms;
  while (!done() && int32_t(clock_read_tick() - deadline) < 0) loop_pass(20);
  return done();
}

std::string read_trace(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EditorHelpersProcess, PrefetchBringsTheTexturesOfSlotsTwoToFourIntoTheCache) {
  server_world w;  // its folder is the current one from here on
  std::vector<std::vector<uint8_t>> textures;
  for (int slot = 0; slot < 6; ++slot) {
    std::string name = "t" + std::to_string(slot) + ".png";
    textures.push_back(magick_blob(name.c_str(), 5, 10 + slot));
    if (textures.back().empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  }
  const test_user_key &owner = test_key(0), &editor = test_key(2);
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.add_building_area(5, 6, 42, owner.signature));
  ASSERT_TRUE(w.start()) << w.trace();

  // The builder's textures and the mesh; slot 1 stays empty.
  test_client builder;
  ASSERT_TRUE(builder.connect(w.port));
  ASSERT_TRUE(builder.log_in(owner, answer(1)));
  ASSERT_NO_FATAL_FAILURE(enter_builder_area(builder, 5, 6));
  uint8_t signs[6][16] = {};
  std::vector<uint8_t> part(96, 0);
  for (int slot : {0, 2, 3, 4, 5}) {
    sha256_of_buffer(textures[size_t(slot)], signs[slot]);
    put_builder_container(builder, 1, textures[size_t(slot)]);
    std::memcpy(part.data() + 16 * slot, signs[slot], 16);
  }
  std::vector<uint8_t> mesh = make_test_mesh({part}, true);
  uint8_t mesh_sign[16];
  sha256_of_buffer(mesh, mesh_sign);
  put_builder_container(builder, 0, mesh);
  // The builder's jobs are handled in order: the mesh coming back means
  // that every upload is stored.
  std::vector<uint8_t> confirm{7, 0, 255};
  confirm.insert(confirm.end(), mesh_sign, mesh_sign + 16);
  builder.send(6, job_with_body(REQUEST_TYPE_LOAD_CONTAINERS, confirm));
  ASSERT_FALSE(builder.receive_type(6, REPLY_TYPE_CONTAINERS).empty()) << w.trace();

  // The client under test, its cache in its own file, in area 5,6.
  test_client connection;
  ASSERT_TRUE(connection.connect(w.port));
  ASSERT_TRUE(connection.log_in(editor, answer(2)));
  our_connection = &connection;
  (void)db_delete_database(cache_database_file_name);
  ASSERT_EQ(open_cache_database(cache_database_file_name), 0);
  server_connection.connection_id = our_session;
  server_connection.local_server_id = 1;
  cnet6_disconnect = [](int32_t, bool) { ADD_FAILURE() << "the loop disconnected the server"; };
  send_area_request = [](std::span<const uint8_t> j) { our_connection->send(6, j); };
  auto* previous_put_job = editor_put_job;
  editor_put_job = [](std::span<const uint8_t> j) {
    prefetches.emplace_back(j.begin(), j.end());
    our_connection->send(6, j);
  };
  trace_open("editor_helpers.tra", trace_size_limit, true, true, true);
  clear_world_command_queues();
  area_interest = {};
  our_area = make_area_key(5, 6);
  area_inputs.read_areas = [](uint16_t& own, uint16_t& camera) { own = camera = our_area; };
  area_inputs.view_area_radius = 0;
  create_area_interest_tables();
  reset_area_loading(false);
  area_inputs.frame = 100;

  // The mesh first, as the client world fetches it (class 7: the cache only).
  note_container_request(7);
  std::vector<uint8_t> load{7, 0, 255};
  load.insert(load.end(), mesh_sign, mesh_sign + 16);
  connection.send(6, job_with_body(REQUEST_TYPE_LOAD_CONTAINERS, load));
  ASSERT_TRUE(pass_until([&] { return cached(0, mesh_sign); }, 30000)) << w.trace();
  for (int slot : {0, 2, 3, 4, 5}) EXPECT_FALSE(cached(1, signs[slot])) << slot;

  prefetch_mesh_textures(mesh_sign);
  ASSERT_EQ(prefetches.size(), 1u);
  ASSERT_EQ(prefetches[0].size(), 5u + 3 * 18);
  EXPECT_EQ(prefetches[0][4], 16);
  ASSERT_TRUE(pass_until([&] { return cached(1, signs[2]) && cached(1, signs[3]) && cached(1, signs[4]); },
                         30000))
      << read_trace("editor_helpers.tra");
  for (int i = 0; i < 5; ++i) loop_pass(5);
  EXPECT_FALSE(cached(1, signs[0]));
  EXPECT_FALSE(cached(1, signs[5]));
  // Whole at their top level, byte for byte as uploaded.
  ASSERT_EQ(db_begin_transaction(cache_database), 0);
  for (int slot : {2, 3, 4}) {
    std::optional<std::vector<uint8_t>> top = read_client_blob(1, 5, signs[slot]);
    ASSERT_TRUE(top) << slot;
    EXPECT_TRUE(*top == textures[size_t(slot)]) << slot;
  }
  ASSERT_EQ(db_end_transaction(cache_database), 0);
  EXPECT_EQ(check_client_cache(), "");
  // Everything is there now: a second prefetch asks for nothing.
  prefetch_mesh_textures(mesh_sign);
  EXPECT_EQ(prefetches.size(), 1u);

  editor_put_job = previous_put_job;
  clear_world_command_queues();
  (void)close_cache_database();
  (void)connection.leave(w);
  (void)builder.leave(w);
  server_connection.connection_id = -1;
  cnet6_disconnect = [](int32_t, bool) {};
  trace_reset_for_tests();
}

}  // namespace
