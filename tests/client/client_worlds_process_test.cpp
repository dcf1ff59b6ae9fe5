// The client's two worlds against a real server on loopback. A builder makes
// an object in area 5,6 of domain 42 with a mesh that names a texture. The
// client under test walks in on its own connection: its cnet6 loop, its
// channel-7 step and its slow replies run as on their threads, and its
// worlds are built from the command queues the way the render thread drains
// them, with a recording renderer. What it lacks comes on channel 7 (the
// mesh for both worlds, then the texture the mesh names); the object ends in
// the collision world with its slot in the grid and the area complete, and
// in the scene world with its part on the mesh's vertex buffer and the
// texture made. Domain 42 is entered once for both worlds and left once
// when the client walks away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>

#include "client/cache/area_interest.h"
#include "client/cache/cache_check.h"
#include "client/cache/cache_store.h"
#include "client/channels/channel6.h"
#include "client/channels/client_channels.h"
#include "client/channels/slow_containers.h"
#include "client/session/server_connection.h"
#include "client/world/collision_world.h"
#include "client/world/command_queues.h"
#include "client/world/container_wishes.h"
#include "client/world/scene_world.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "platform/clock.h"
#include "render/recording_renderer.h"
#include "tables/schema_client.h"
#include "test_client.h"
#include "tests/client/cache_test_util.h"
#include "tests/net/job_builder.h"
#include "tests/client/world_builder.h"
#include "tests/world/mesh_builder.h"

namespace {

constexpr int32_t our_session = 5;
test_client* our_connection = nullptr;
uint16_t our_area = 0;
std::vector<std::vector<uint8_t>> domain_jobs;  // what the domain table sent
std::vector<std::vector<uint8_t>> slow_requests;

// One pass of the client: a channel-6 job (or the time-out notice) and the
// periodic steps, every waiting channel-7 job and the 200-ms step, then the
// render thread's drain of both queues into the worlds.
void loop_pass(int wait_ms) {
  std::vector<uint8_t> j = our_connection->receive(6, wait_ms);
  if (!j.empty())
    cnet6_treat_job(our_session, std::move(j));
  else
    cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  area_inputs.frame += 10;
  cnet6_periodic_steps(clock_read_tick());
  // A short wait each: a wait below 2 ms does not look at the transport.
  for (std::vector<uint8_t> r = our_connection->receive(7, 3); !r.empty();
       r = our_connection->receive(7, 3))
    ASSERT_EQ(dispatch_client_job(7, our_session, r), 0);
  channel7_container_step();
  uint32_t now = clock_read_tick();
  process_area_commands(apply_area_command, clock_read_tick, now, 1000);
  process_object_commands(apply_object_command, clock_read_tick, now, 1000);
}

std::string read_trace(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool pass_until(bool (*done)(), uint32_t ms) {
  uint32_t deadline = clock_read_tick() + ms;
  while (!done() && int32_t(clock_read_tick() - deadline) < 0) loop_pass(20);
  return done();
}

size_t domain_jobs_of(uint32_t type) {
  return size_t(std::count_if(domain_jobs.begin(), domain_jobs.end(), [&](const auto& job) {
    return job.size() == 8 && load_u32(job.data()) == type && load_u32(job.data() + 4) == 42;
  }));
}

world_area area_5_6{5, 6};
container_signature mesh_sign, png_sign;
uint16_t object_nr = 0;

bool object_in_both_worlds() {
  int a = find_area_index(area_5_6);
  if (a < 0) return false;
  const client_area_record& r = client_area_at(a);
  if (!r.complete || r.slots.size() <= object_nr || r.slots[object_nr].state != 3) return false;
  const scene_object* o = scene_object_at(area_5_6, object_nr);
  if (!o || o->parts.size() != 1 || !o->parts[0].mesh || !o->parts[0].mesh->vertex_buffer)
    return false;
  const scene_texture* t = find_scene_texture(png_sign);
  return t && t->texture != 0;
}

TEST(ClientWorldsProcess, AClientWalksInFetchesWhatItLacksAndHoldsTheObjectInBothWorlds) {
  server_world w;  // its folder is the current one from here on
  std::vector<uint8_t> png = magick_blob("w.png", 5, 5);
  if (png.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const test_user_key &owner = test_key(0), &walker = test_key(2);
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.add_building_area(5, 6, 42, owner.signature));
  ASSERT_TRUE(w.start()) << w.trace();

  // The builder: a texture, a mesh naming it, an object with the mesh.
  test_client builder;
  ASSERT_TRUE(builder.connect(w.port));
  ASSERT_TRUE(builder.log_in(owner, answer(1)));
  ASSERT_NO_FATAL_FAILURE(enter_builder_area(builder, 5, 6));
  sha256_of_buffer(png, png_sign.data());
  put_builder_container(builder, 1, png);
  // One colliding part of one triangle, coloured by the texture.
  std::vector<uint8_t> mesh =
      make_mesh({{0, {{{0, 1, 2}}}}}, {{{0, 0, 0}}, {{1000, 0, 0}}, {{0, 0, 1000}}}, true);
  std::memcpy(mesh.data() + 57, png_sign.data(), 16);
  sha256_of_buffer(mesh, mesh_sign.data());
  put_builder_container(builder, 0, mesh);
  std::vector<uint8_t> fixed;
  ASSERT_NO_FATAL_FAILURE(create_builder_object(builder, 5, 6, mesh_sign.data(), fixed));
  object_nr = load_u16(fixed.data() + 6);
  uint32_t id = load_u32(fixed.data() + 8);

  // The client under test: its cache in its own file, its worlds on this
  // thread with a recording renderer, its jobs on its own connection.
  test_client walker_connection;
  ASSERT_TRUE(walker_connection.connect(w.port));
  ASSERT_TRUE(walker_connection.log_in(walker, answer(2)));
  our_connection = &walker_connection;
  (void)db_delete_database(cache_database_file_name);
  ASSERT_EQ(open_cache_database(cache_database_file_name), 0);
  server_connection.connection_id = our_session;
  server_connection.local_server_id = 1;
  set_container_link_connected(true);
  cnet6_disconnect = [](int32_t, bool) { ADD_FAILURE() << "the loop disconnected the server"; };
  send_area_request = [](std::span<const uint8_t> j) { our_connection->send(6, j); };
  domain_hooks.send_job = [](std::span<const uint8_t> j) {
    domain_jobs.emplace_back(j.begin(), j.end());
    our_connection->send(6, j);
  };
  send_slow_request_job = [](std::span<const uint8_t> j) {
    slow_requests.emplace_back(j.begin(), j.end());
    our_connection->send(7, j);
    return true;
  };
  // The client's own trace, apart from the server's.
  trace_open("walker.tra", trace_size_limit, true, true, true);
  recording_renderer renderer;
  render_attach(&renderer);
  clear_world_tables();
  clear_world_command_queues();
  clear_container_wishes();
  clear_slow_container_requests();
  area_interest = {};
  our_area = make_area_key(5, 6);
  area_inputs.read_areas = [](uint16_t& own, uint16_t& camera) { own = camera = our_area; };
  area_inputs.view_area_radius = 1;
  create_area_interest_tables();
  reset_area_loading(false);
  area_inputs.frame = 100;

  ASSERT_TRUE(pass_until(object_in_both_worlds, 60000)) << read_trace("walker.tra");
  for (int i = 0; i < 10; ++i) loop_pass(5);
  EXPECT_EQ(check_client_cache(), "");

  // Both worlds hold the object as the server built it.
  const client_area_record& area = client_area_at(find_area_index(area_5_6));
  EXPECT_EQ(area.waiting_objects, 0u);
  const collision_slot& slot = area.slots[object_nr];
  ASSERT_EQ(slot.parts.size(), 1u);
  ASSERT_NE(slot.parts[0].mesh, nullptr);
  EXPECT_TRUE(slot.parts[0].mesh->signature == mesh_sign);
  EXPECT_EQ(slot.parts[0].mesh->has_triangles, 1);
  const scene_object* object = scene_object_at(area_5_6, object_nr);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->object_id, id);
  // One mesh and one texture, each fetched once on channel 7.
  EXPECT_EQ(scene_mesh_count(), 1u);
  EXPECT_EQ(scene_texture_count(), 1u);
  size_t mesh_asked = 0, texture_asked = 0;
  for (const std::vector<uint8_t>& job : slow_requests)
    for (size_t at = 5; at + 18 <= job.size(); at += 18) {
      if (job[at] == 0 && std::memcmp(job.data() + at + 2, mesh_sign.data(), 16) == 0) mesh_asked++;
      if (job[at] == 1 && std::memcmp(job.data() + at + 2, png_sign.data(), 16) == 0) texture_asked++;
    }
  EXPECT_EQ(mesh_asked, 1u);
  EXPECT_EQ(texture_asked, 1u);
  size_t textures_made = size_t(std::count_if(renderer.calls.begin(), renderer.calls.end(),
                                              [](const recorded_call& c) { return c.name == "create_texture"; }));
  EXPECT_EQ(textures_made, 1u);
  // The domain is entered once for both worlds.
  EXPECT_EQ(domain_jobs_of(REQUEST_TYPE_ENTER_DOMAIN), 1u);
  EXPECT_EQ(domain_jobs_of(REQUEST_TYPE_LEAVE_DOMAIN), 0u);
  EXPECT_EQ(domain_open_count(42), 2u);

  // Walk away: both worlds leave the area, and the domain is left once.
  our_area = make_area_key(100, 100);
  ASSERT_TRUE(pass_until([] { return find_area_index(area_5_6) < 0 && find_scene_area_index(area_5_6) < 0; },
                         30000));
  for (int i = 0; i < 5; ++i) loop_pass(5);
  EXPECT_EQ(domain_jobs_of(REQUEST_TYPE_ENTER_DOMAIN), 1u);
  EXPECT_EQ(domain_jobs_of(REQUEST_TYPE_LEAVE_DOMAIN), 1u);
  EXPECT_EQ(domain_open_count(42), 0u);
  EXPECT_EQ(find_collision_mesh(mesh_sign), nullptr);
  EXPECT_EQ(scene_mesh_count(), 0u);
  EXPECT_TRUE(w.wait_for_trace("REQUEST_TYPE_LEAVE_DOMAIN")) << w.trace();

  clear_world_tables();
  clear_world_command_queues();
  render_attach(nullptr);
  (void)close_cache_database();
  (void)walker_connection.leave(w);
  (void)builder.leave(w);
  server_connection.connection_id = -1;
  set_container_link_connected(false);
  cnet6_disconnect = [](int32_t, bool) {};
  domain_hooks.send_job = nullptr;
  trace_reset_for_tests();
}

}  // namespace
