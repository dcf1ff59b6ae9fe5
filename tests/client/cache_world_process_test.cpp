// The channel-6 code against a real server on loopback: a builder uploads
// two textures and a mesh and builds an object with it; the client under
// test walks in through its area interest (the requests go out on its own
// connection, every event of the server goes through the cnet6 loop), asks
// for the containers with reply class 7, and its client-cache.db ends
// holding the object and every level of the containers byte for byte as the
// server stores them. It then walks away, and by the clean-up rules the area
// and the containers age out of the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include "client/cache/area_interest.h"
#include "client/cache/cache_check.h"
#include "client/cache/cache_cleanup.h"
#include "client/cache/cache_store.h"
#include "client/channels/channel6.h"
#include "client/cache/container_replies.h"
#include "client/session/server_connection.h"
#include "client/cache/uploads.h"
#include "client/world/command_queues.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "db/db.h"
#include "image/image.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "platform/clock.h"
#include "tables/object_item2_table.h"
#include "tables/schema_client.h"
#include "tables/schema_server.h"
#include "test_client.h"
#include "tests/client/cache_test_util.h"
#include "tests/client/world_builder.h"
#include "tests/world/mesh_builder.h"
#include "world/object_containers.h"
#include "world/object_items.h"
#include "world/object_meshes.h"
#include "world/stored_containers.h"
#include "world/world_records.h"
#include "tests/net/job_builder.h"

namespace {

// Area 5,6 in domain 42, where the owner is a member of rank 2 and may build.
void start_with_building_area(server_world& w, const test_user_key& owner) {
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.add_building_area(5, 6, 42, owner.signature));
  ASSERT_TRUE(w.start()) << w.trace();
}

constexpr int32_t our_session = 5;
test_client* our_connection = nullptr;
uint16_t our_area = 0;
time_stamp stamp_offset = 0;
// The transport's ready-to-send notice, asked for by the upload engine.
bool ready_to_send_asked = false;

// One pass of the loop on the client's own connection: a job, or the time-out
// notice, then the periodic steps of a frame.
void loop_pass(int wait_ms) {
  if (std::exchange(ready_to_send_asked, false)) cnet6_treat_notice(GET_JOB_READY_TO_SEND, our_session);
  std::vector<uint8_t> j = our_connection->receive(6, wait_ms);
  if (!j.empty())
    cnet6_treat_job(our_session, std::move(j));
  else
    cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  area_inputs.frame += 10;
  cnet6_periodic_steps(clock_read_tick());
  clear_world_command_queues();
}

// The client under test on its own connection: its cache in its own file,
// its area interest around area 5,6; the square grows ring by ring until
// every area asked for is entered.
void walk_in(test_client& c) {
  our_connection = &c;
  (void)db_delete_database(cache_database_file_name);
  ASSERT_EQ(open_cache_database(cache_database_file_name), 0);
  server_connection.connection_id = our_session;
  server_connection.local_server_id = 1;
  cnet6_disconnect = [](int32_t, bool) { ADD_FAILURE() << "the loop disconnected the server"; };
  send_area_request = [](std::span<const uint8_t> j) { our_connection->send(6, j); };
  stamp_offset = 0;
  cache_clock.stamp = [] { return get_unique_time_stamp() + stamp_offset; };
  area_interest = {};
  our_area = make_area_key(5, 6);
  area_inputs.read_areas = [](uint16_t& own, uint16_t& camera) { own = camera = our_area; };
  area_inputs.view_area_radius = 1;
  create_area_interest_tables();
  reset_area_loading(false);
  area_inputs.frame = 100;

  // Walk in: the square grows ring by ring until every area asked for is entered.
  uint32_t deadline = clock_read_tick() + 60000;
  while (!(area_interest.radius == area_interest.max_radius && area_interest.max_radius > 0 &&
           area_interest.pending_area_count == 0) &&
         int32_t(clock_read_tick() - deadline) < 0)
    loop_pass(20);
  ASSERT_EQ(area_interest.radius, 6u);
  EXPECT_EQ(area_interest_entries().size(), 13u * 13u);
  for (int i = 0; i < 50; ++i) loop_pass(5);  // the rest of the events, and the flush
}

std::vector<std::vector<uint8_t>> cached_object_rows(uint16_t area) {
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> row(500, 0);
  for (uint16_t mode = db_first;
       db_retrieve(cache_tables[cache_row::CACHED_OBJECT4], row, mode, "nr") == 0; mode = db_greater)
    if (row[4] == area_x(area) && row[5] == area_z(area)) out.push_back(row);
  return out;
}

TEST(CacheWorldProcess, AClientWalksInAndItsCacheHoldsTheWorldAsTheServerStoresIt) {
  server_world w;  // its folder is the current one from here on
  std::vector<uint8_t> png = magick_blob("t.png", 5), jpg = magick_blob("t.jpg", 5);
  if (png.empty() || jpg.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const test_user_key &owner = test_key(0), &walker = test_key(2);
  ASSERT_NO_FATAL_FAILURE(start_with_building_area(w, owner));

  // The builder: two textures, a mesh naming both, an object with the mesh.
  test_client builder;
  ASSERT_TRUE(builder.connect(w.port));
  ASSERT_TRUE(builder.log_in(owner, answer(1)));
  ASSERT_NO_FATAL_FAILURE(enter_builder_area(builder, 5, 6));
  uint8_t png_sign[16], jpg_sign[16], mesh_sign[16];
  sha256_of_buffer(png, png_sign);
  sha256_of_buffer(jpg, jpg_sign);
  put_builder_container(builder, 1, png);
  put_builder_container(builder, 1, jpg);
  std::vector<uint8_t> part(96, 0);
  std::memcpy(part.data(), png_sign, 16);
  std::memcpy(part.data() + 16, jpg_sign, 16);
  std::vector<uint8_t> mesh = make_test_mesh({part});
  sha256_of_buffer(mesh, mesh_sign);
  put_builder_container(builder, 0, mesh);
  std::vector<uint8_t> fixed;
  ASSERT_NO_FATAL_FAILURE(create_builder_object(builder, 5, 6, mesh_sign, fixed));
  uint32_t id = load_u32(fixed.data() + 8);

  // The client under test, with its cache in its own file.
  test_client walker_connection;
  ASSERT_TRUE(walker_connection.connect(w.port));
  ASSERT_TRUE(walker_connection.log_in(walker, answer(2)));
  ASSERT_NO_FATAL_FAILURE(walk_in(walker_connection));
  uint32_t deadline;

  std::vector<std::vector<uint8_t>> rows = cached_object_rows(our_area);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(load_u32(rows[0].data() + 9), id);
  EXPECT_EQ(rows[0][187], 1);  // one mesh
  EXPECT_EQ(std::memcmp(rows[0].data() + 208 + 64, mesh_sign, 16), 0);
  EXPECT_EQ(std::memcmp(rows[0].data() + 13, fixed.data() + 12, 15), 0);  // the position as sent

  // The containers, as the client world asks for them (class 7: the cache only).
  note_container_request(7);
  std::vector<uint8_t> load{7};
  for (auto [kind, sign] : {std::pair<uint8_t, const uint8_t*>{0, mesh_sign}, {1, png_sign},
                            {1, jpg_sign}}) {
    load.push_back(kind);
    load.push_back(255);
    load.insert(load.end(), sign, sign + 16);
  }
  walker_connection.send(6, job_with_body(REQUEST_TYPE_LOAD_CONTAINERS, load));
  auto cached = [&](uint8_t typ, const uint8_t* sign) {
    EXPECT_EQ(db_begin_transaction(cache_database), 0);
    bool yes = is_container_cached(typ, sign, true);
    EXPECT_EQ(db_end_transaction(cache_database), 0);
    return yes;
  };
  deadline = clock_read_tick() + 30000;
  while (!(cached(0, mesh_sign) && cached(1, png_sign) && cached(1, jpg_sign)) &&
         int32_t(clock_read_tick() - deadline) < 0)
    loop_pass(20);
  for (int i = 0; i < 5; ++i) loop_pass(5);
  EXPECT_EQ(check_client_cache(), "");

  // Byte for byte as the server stores them, every level of every container.
  std::vector<std::pair<uint8_t, const uint8_t*>> containers = {{0, mesh_sign}, {1, png_sign},
                                                                {1, jpg_sign}};
  std::map<std::pair<int, int>, std::vector<uint8_t>> ours;
  ASSERT_EQ(db_begin_transaction(cache_database), 0);
  for (size_t c = 0; c < containers.size(); ++c)
    for (int lod = 0; lod <= (containers[c].first == 1 ? 5 : 0); ++lod) {
      std::optional<std::vector<uint8_t>> blob =
          read_client_blob(containers[c].first, uint8_t(lod), containers[c].second);
      ASSERT_TRUE(blob) << c << " level " << lod;
      ours[{int(c), lod}] = *blob;
    }
  ASSERT_EQ(db_end_transaction(cache_database), 0);
  EXPECT_TRUE(ours[std::make_pair(1, 5)] == png);
  EXPECT_TRUE(ours[std::make_pair(2, 5)] == jpg);
  EXPECT_TRUE(ours[std::make_pair(0, 0)] == mesh);

  // Walk away: every entry is left, and the clean-up ages the area out.
  our_area = make_area_key(100, 100);
  loop_pass(5);
  deadline = clock_read_tick() + 30000;
  // The square grows again around the new place.
  while (!(area_interest.radius == area_interest.max_radius &&
           area_interest.pending_area_count == 0) &&
         int32_t(clock_read_tick() - deadline) < 0)
    loop_pass(20);
  for (int i = 0; i < 5; ++i) loop_pass(5);
  EXPECT_EQ(find_area_entry(make_area_key(5, 6)), -1);
  size_t kept = area_interest_entries().size();
  EXPECT_EQ(kept, 169u);
  for (const area_interest_entry& e : area_interest_entries())
    EXPECT_LE(area_distance(e.area, make_area_key(100, 100)), 6u);
  // Every cached area counts as 400,000 more: the 169 left behind go, the
  // ones in use around the avatar are stamped again and stay.
  ASSERT_EQ(db_begin_transaction(cache_database), 0);
  EXPECT_EQ(get_cached_area_count(), 169u + kept);
  add_cached_area_count(int32_t(cached_areas_max));
  ASSERT_EQ(db_end_transaction(cache_database), 0);
  while (!periodic_cleanup_cache()) {
  }
  EXPECT_TRUE(cached_object_rows(make_area_key(5, 6)).empty());
  ASSERT_EQ(db_begin_transaction(cache_database), 0);
  EXPECT_EQ(get_cached_area_count(), cached_areas_max + kept);
  add_cached_area_count(-int32_t(cached_areas_max));
  ASSERT_EQ(db_end_transaction(cache_database), 0);
  // 30 days on the mesh goes, releasing its textures; 30 more and they go too.
  stamp_offset = container_age_limit + 1;
  while (!periodic_cleanup_cache()) {
  }
  EXPECT_FALSE(cached(0, mesh_sign));
  EXPECT_TRUE(cached(1, png_sign));
  stamp_offset = 2 * container_age_limit + 2;
  while (!periodic_cleanup_cache()) {
  }
  EXPECT_FALSE(cached(1, png_sign));
  EXPECT_FALSE(cached(1, jpg_sign));
  EXPECT_EQ(check_client_cache(), "");

  // The server's copies, compared once it has stopped.
  std::map<std::pair<int, int>, std::vector<uint8_t>> theirs;
  (void)close_cache_database();
  (void)walker_connection.leave(w);
  (void)builder.leave(w);
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  ASSERT_EQ(db_begin_transaction(server_database), 0);
  for (size_t c = 0; c < containers.size(); ++c)
    for (int lod = 0; lod <= (containers[c].first == 1 ? 5 : 0); ++lod)
      theirs[{int(c), lod}] = retrieve_container(containers[c].first, containers[c].second, uint8_t(lod));
  ASSERT_EQ(db_end_transaction(server_database), 0);
  w.close_database();
  for (auto& [key, blob] : ours)
    EXPECT_TRUE(theirs[key] == blob) << "container " << key.first << " level " << key.second;
  server_connection.connection_id = -1;
  cnet6_disconnect = [](int32_t, bool) {};
}

std::vector<std::vector<uint8_t>> uploaded_jobs;

// The upload engine against the server: an object of the client's inventory
// (a mesh naming a texture, neither of them on the server) placed in area
// 5,6 through the existence tests, the two containers and the rezz request
// on the client's own connection, every answer going through the cnet6
// loop. The server creates the object owned by the uploader; a second
// client watching the area is told of it; the uploader's cache holds it;
// the server stores the containers byte for byte as they were uploaded.
TEST(CacheWorldProcess, AnObjectUploadedByTheClientAppearsOnTheServerAndInASecondClient) {
  server_world w;
  std::vector<uint8_t> png = magick_blob("u.png", 5);
  if (png.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const test_user_key &owner = test_key(0), &watcher_key = test_key(2);
  ASSERT_NO_FATAL_FAILURE(start_with_building_area(w, owner));

  test_client watcher;
  ASSERT_TRUE(watcher.connect(w.port));
  ASSERT_TRUE(watcher.log_in(watcher_key, answer(2)));
  std::vector<uint8_t> enter(4 + 10, 0);
  store_u32(enter.data(), 1);
  enter[4] = 5;
  enter[5] = 6;
  watcher.send(6, job_with_body(REQUEST_TYPE_ENTER_MULTIPLE_AREAS, enter));
  ASSERT_FALSE(watcher.receive_type(6, EVENT_TYPE_AREAS_ENTERED).empty());

  // The inventory's object container: its header with one mesh, and one
  // data item.
  namespace oh = object_header;
  namespace oi = object_item;
  uint8_t png_sign[16], mesh_sign[16], data_sign[16], object_sign[16];
  std::vector<uint8_t> data = bytes_pattern(20000, 7);
  sha256_of_buffer(data, data_sign);
  sha256_of_buffer(png, png_sign);
  std::vector<uint8_t> part(96, 0);
  std::memcpy(part.data(), png_sign, 16);
  std::vector<uint8_t> mesh = make_test_mesh({part});
  sha256_of_buffer(mesh, mesh_sign);
  std::vector<uint8_t> object(oh::size, 0);
  constexpr uint32_t name_at = oh::attributes + object_page0::name - object_page0::attributes;
  std::memcpy(object.data() + name_at, "uploaded", 8);
  object[oh::mesh_count] = 1;
  std::memcpy(object.data() + oh::meshes + oh::entry_signature, mesh_sign, 16);
  std::vector<uint8_t> item(oi::entry_size, 0);
  store_u32(item.data(), 1);
  item[4] = CONTAINER_DATA;
  std::memcpy(item.data() + 6, "notes", 5);
  std::memcpy(item.data() + 40, data_sign, 16);
  item[56] = 0x5A;  // relayed unchanged
  object.insert(object.end(), item.begin(), item.end());
  sha256_of_buffer(object, object_sign);

  test_client uploader;
  ASSERT_TRUE(uploader.connect(w.port));
  ASSERT_TRUE(uploader.log_in(owner, answer(1)));
  ASSERT_NO_FATAL_FAILURE(walk_in(uploader));
  (void)db_delete_database(inventory_database_file_name);
  ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
  ASSERT_TRUE(put_inventory_container_pages(CONTAINER_OBJECT, object_sign, object));
  ASSERT_TRUE(put_inventory_container_pages(CONTAINER_MESH, mesh_sign, mesh));
  ASSERT_TRUE(put_inventory_container_pages(CONTAINER_TEXTURE, png_sign, png));
  ASSERT_TRUE(put_inventory_container_pages(CONTAINER_DATA, data_sign, data));

  // The inventory's part: the record of the container as the inventory reads it.
  ASSERT_EQ(db_begin_transaction(inventory_database), 0);
  bool found = false;
  std::vector<uint8_t> stored = read_inventory_container(CONTAINER_OBJECT, object_sign, found);
  ASSERT_EQ(db_end_transaction(inventory_database), 0);
  ASSERT_TRUE(found);
  ASSERT_TRUE(stored == object);
  object_container_view view = unpack_object_container(stored);
  ASSERT_EQ(view.count, 1u);
  rezz_upload r;
  r.target.x = 3000;
  r.target.y = 0;
  r.target.z = 4000;
  r.target.area_x = 5;
  r.target.area_z = 6;
  r.target.level = 0;
  r.object.assign(view.header.begin(), view.header.end());
  r.items.assign(4, 0);
  store_u32(r.items.data(), view.count);
  r.items.insert(r.items.end(), view.entries.begin(), view.entries.end());
  // Sent from the end: the texture before the mesh that names it.
  r.containers = {container_ref{CONTAINER_MESH, {}}, container_ref{CONTAINER_TEXTURE, {}},
                  container_ref{CONTAINER_DATA, {}}};
  std::memcpy(r.containers[0].sign, mesh_sign, 16);
  std::memcpy(r.containers[1].sign, png_sign, 16);
  std::memcpy(r.containers[2].sign, data_sign, 16);

  auto put_job = upload_put_job;
  auto signal_ready = upload_signal_ready;
  uploaded_jobs.clear();
  upload_put_job = [](std::span<const uint8_t> j) {
    uploaded_jobs.emplace_back(j.begin(), j.end());
    our_connection->send(6, j);
  };
  upload_signal_ready = [] { ready_to_send_asked = true; };
  drop_pending_uploads();
  rezz_upload again = r;
  push_rezz_upload(std::move(r));
  uint32_t deadline = clock_read_tick() + 30000;
  while (get_pending_rezz_upload() > 0 && int32_t(clock_read_tick() - deadline) < 0) loop_pass(20);
  ASSERT_EQ(get_pending_rezz_upload(), 0u);
  std::vector<uint32_t> types;
  for (const std::vector<uint8_t>& j : uploaded_jobs) types.push_back(load_u32(j.data()));
  constexpr uint32_t test = REQUEST_TYPE_TEST_CONTAINERS_EXIST, put = REQUEST_TYPE_PUT_CONTAINER;
  ASSERT_EQ(types, (std::vector<uint32_t>{test, test, test, put, put, put,
                                          REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER}));
  auto content_of = [](const std::vector<uint8_t>& j) {
    return std::vector<uint8_t>(j.begin() + 5, j.end());
  };
  EXPECT_TRUE(content_of(uploaded_jobs[3]) == data);
  EXPECT_TRUE(content_of(uploaded_jobs[4]) == png);
  EXPECT_TRUE(content_of(uploaded_jobs[5]) == mesh);
  EXPECT_TRUE(std::equal(uploaded_jobs[6].begin() + 2665, uploaded_jobs[6].end(), item.begin(),
                         item.end()));

  // The watcher is told of the new object, with the uploader as its owner.
  std::vector<uint8_t> fixed = watcher.receive_type(6, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
  ASSERT_GE(fixed.size(), 12u);
  uint32_t id = load_u32(fixed.data() + 8);

  // The uploader's cache receives it like any object of the area.
  deadline = clock_read_tick() + 30000;
  while (cached_object_rows(our_area).empty() && int32_t(clock_read_tick() - deadline) < 0)
    loop_pass(20);
  for (int i = 0; i < 5; ++i) loop_pass(5);
  std::vector<std::vector<uint8_t>> rows = cached_object_rows(our_area);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(load_u32(rows[0].data() + 9), id);
  EXPECT_EQ(rows[0][187], 1);
  EXPECT_EQ(std::memcmp(rows[0].data() + 208 + 64, mesh_sign, 16), 0);
  // The existence tests put the uploaded containers into the client cache.
  ASSERT_EQ(db_begin_transaction(cache_database), 0);
  EXPECT_TRUE(is_container_cached(CONTAINER_MESH, mesh_sign, true));
  EXPECT_TRUE(is_container_cached(CONTAINER_TEXTURE, png_sign, true));
  EXPECT_TRUE(is_container_cached(CONTAINER_DATA, data_sign, true));
  ASSERT_EQ(db_end_transaction(cache_database), 0);
  EXPECT_EQ(check_client_cache(), "");

  // Placed once more: the server has every container now, so no put goes.
  again.target.x = 5000;
  uploaded_jobs.clear();
  push_rezz_upload(std::move(again));
  deadline = clock_read_tick() + 30000;
  while (get_pending_rezz_upload() > 0 && int32_t(clock_read_tick() - deadline) < 0) loop_pass(20);
  ASSERT_EQ(get_pending_rezz_upload(), 0u);
  types.clear();
  for (const std::vector<uint8_t>& j : uploaded_jobs) types.push_back(load_u32(j.data()));
  EXPECT_EQ(types, (std::vector<uint32_t>{test, test, test, REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER}));
  std::vector<uint8_t> second = watcher.receive_type(6, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
  ASSERT_GE(second.size(), 12u);
  EXPECT_NE(load_u32(second.data() + 8), id);

  upload_put_job = put_job;
  upload_signal_ready = signal_ready;
  (void)close_inventory_database();
  (void)close_cache_database();
  (void)uploader.leave(w);
  (void)watcher.leave(w);
  w.kill_now();

  // The server's object and containers, read once it has stopped.
  ASSERT_TRUE(w.open_database());
  ASSERT_EQ(db_begin_transaction(server_database), 0);
  std::vector<uint8_t> their_mesh = retrieve_container(CONTAINER_MESH, mesh_sign, 0);
  std::vector<uint8_t> their_png = retrieve_container(CONTAINER_TEXTURE, png_sign, 5);
  std::vector<uint8_t> their_data = retrieve_container(CONTAINER_DATA, data_sign, 0);
  uint8_t item_row[object_item2_table::row_size];
  bool item_found = read_object_item(id, 1, item_row);
  uint8_t page0[object_record_size];
  bool object_found = read_object_page(id, 0, page0);
  mesh_table meshes;
  if (object_found) load_object_meshes(meshes, page0);
  ASSERT_EQ(db_end_transaction(server_database), 0);
  w.close_database();
  EXPECT_TRUE(their_mesh == mesh);
  EXPECT_TRUE(their_png == png);
  EXPECT_TRUE(their_data == data);
  ASSERT_TRUE(item_found);
  EXPECT_EQ(std::memcmp(item_row + object_item2_table::name, "notes", 6), 0);
  EXPECT_EQ(std::memcmp(item_row + object_item2_table::content, data_sign, 16), 0);
  EXPECT_EQ(item_row[object_item2_table::client], 0x5A);
  ASSERT_TRUE(object_found);
  EXPECT_EQ(std::memcmp(page0 + object_page0::owner, owner.signature, 16), 0);
  EXPECT_EQ(std::memcmp(page0 + object_page0::name, "uploaded", 9), 0);
  EXPECT_EQ(page0[object_page0::mesh_count], 1);
  EXPECT_EQ(std::memcmp(meshes.at(0) + mesh_record::mesh, mesh_sign, 16), 0);
  EXPECT_EQ(load_u16(page0 + object_page0::position), 3000);
  EXPECT_EQ(load_u16(page0 + object_page0::position + 4), 4000);
  server_connection.connection_id = -1;
  cnet6_disconnect = [](int32_t, bool) {};
}

}  // namespace
