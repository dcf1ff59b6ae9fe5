// The cnet6 loop against a scratch client cache: the event cache, the length
// rules, the object and mesh rows, cached containers and their references,
// the clean-up and the damaged-cache rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/cache/area_interest.h"
#include "client/cache/cache_cleanup.h"
#include "client/cache/cache_objects.h"
#include "client/cache/cache_store.h"
#include "client/channels/channel6.h"
#include "client/cache/container_replies.h"
#include "client/session/server_connection.h"
#include "client/cache/uploads.h"
#include "core/little_endian.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"
#include "tests/client/cache_test_util.h"
#include "world/stored_containers.h"

namespace {

using cache_events = cache_scratch_test;

TEST_F(cache_events, burst_of_200_gives_transactions_of_64_and_the_65th_alone) {
  for (uint16_t i = 0; i < 64; ++i) cnet6_treat_job(server_session, load_objects(0x0102, {i}));
  EXPECT_EQ(event_cache_count(), 64u);
  EXPECT_TRUE(object_rows(0x0102).empty());
  // The 65th finds the cache full: the 64 run first, then it alone.
  cnet6_treat_job(server_session, load_objects(0x0102, {64}));
  EXPECT_EQ(event_cache_count(), 0u);
  EXPECT_EQ(object_rows(0x0102).size(), 65u);
  for (uint16_t i = 65; i < 200; ++i) cnet6_treat_job(server_session, load_objects(0x0102, {i}));
  EXPECT_EQ(event_cache_count(), 200u - 3 * 65);
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  EXPECT_EQ(event_cache_count(), 0u);
  std::string t = trace_text();
  EXPECT_EQ(count_of(t, "begin executing event cache ...\n"), 4u);
  EXPECT_EQ(count_of(t, "channel=6  session=5 : store event 6000200 in event_cache\n"), 200u - 3);
  EXPECT_EQ(object_rows(0x0102).size(), 200u);
  EXPECT_TRUE(disconnects.empty());
}

TEST_F(cache_events, a_later_job_runs_after_every_cached_event) {
  cnet6_treat_job(server_session, load_objects(0x0001, {7}));
  EXPECT_EQ(event_cache_count(), 1u);
  // Not cacheable: the cached load runs first, so the move finds its object.
  cnet6_treat_job(server_session, move_to_new_area(0x0001, 7, 0x0002, 3));
  EXPECT_EQ(event_cache_count(), 0u);
  EXPECT_TRUE(object_rows(0x0001).empty());
  ASSERT_EQ(object_rows(0x0002).size(), 1u);
  EXPECT_EQ(trace_text().find("not found"), std::string::npos);
}

TEST_F(cache_events, a_lost_session_drops_the_cached_events) {
  for (uint16_t i = 0; i < 10; ++i) cnet6_treat_job(server_session, load_objects(0x0001, {i}));
  cnet6_treat_notice(GET_JOB_DISCONNECTING, server_session);
  EXPECT_EQ(event_cache_count(), 0u);
  EXPECT_TRUE(object_rows(0x0001).empty());
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_TRUE(disconnects[0].second);  // immediate
  EXPECT_NE(trace_text().find("channel=6  session=5 : disconnected\n"), std::string::npos);
  // A closed slot only traces.
  cnet6_treat_notice(GET_JOB_CLOSED, server_session);
  EXPECT_EQ(disconnects.size(), 1u);
  EXPECT_NE(trace_text().find("channel=6  session=5 : connection closed\n"), std::string::npos);
}

TEST_F(cache_events, ready_to_send_flushes_before_the_upload_steps) {
  cnet6_treat_job(server_session, load_objects(0x0001, {1}));
  static size_t seen_rows;
  seen_rows = 99;
  cnet6_ready_to_send_steps = [] { seen_rows = cache_scratch_test::object_rows(0x0001).size(); };
  cnet6_treat_notice(GET_JOB_READY_TO_SEND, server_session);
  cnet6_ready_to_send_steps = send_pending_uploads;
  EXPECT_EQ(seen_rows, 1u);
  std::string t = trace_text();
  EXPECT_LT(t.find("end executing event cache"), t.find("begin READY_TO_SEND"));
  EXPECT_NE(t.find("channel=6  session=5 : end READY_TO_SEND\n"), std::string::npos);
}

struct refused_case {
  const char* name;
  std::vector<uint8_t> job;
};

TEST_F(cache_events, jobs_outside_their_length_rule_are_refused_before_any_row) {
  std::vector<refused_case> cases;
  cases.push_back({"short", {1, 2, 3}});
  cases.push_back({"illegal", job_of(6950307, 8)});
  cases.push_back({"exact size", job_of(EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA, 30)});
  cases.push_back({"no head", job_of(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART, 5)});
  std::vector<uint16_t> many(9001);
  for (size_t i = 0; i < many.size(); ++i) many[i] = uint16_t(i);
  cases.push_back({"9001 entries", load_objects(0x0001, many)});
  std::vector<uint8_t> deletes = job_of(EVENT_TYPE_DELETE_OBJECTS, 6 + 4 * 4501);
  cases.push_back({"4501 deletes", deletes});
  std::vector<uint8_t> entered = job_of(EVENT_TYPE_AREAS_ENTERED, 16 + 2 * 3);
  store_u32(entered.data() + 12, 4);
  cases.push_back({"fewer areas than counted", entered});
  std::vector<uint8_t> too_many = job_of(EVENT_TYPE_AREAS_ENTERED, 16 + 2 * 1301);
  store_u32(too_many.data() + 12, 1301);
  cases.push_back({"1301 areas", too_many});
  for (refused_case& c : cases) {
    disconnects.clear();
    cnet6_treat_job(server_session, std::vector<uint8_t>(c.job));
    EXPECT_EQ(event_cache_count(), 0u) << c.name;
    ASSERT_EQ(disconnects.size(), 1u) << c.name;
    EXPECT_FALSE(disconnects[0].second) << c.name;
  }
  EXPECT_TRUE(object_rows(0x0001).empty());
  // A container reply of 4 bytes has no class: not cached, dropped.
  disconnects.clear();
  cnet6_treat_job(server_session, job_of(REPLY_TYPE_CONTAINERS, 4));
  EXPECT_EQ(event_cache_count(), 0u);
  EXPECT_TRUE(disconnects.empty());
  EXPECT_NE(trace_text().find("treat_reply_containers() : reply of 4 bytes"), std::string::npos);
  EXPECT_NE(trace_text().find("received illegal job type 6950307 - disconnect"), std::string::npos);
  EXPECT_NE(trace_text().find("received illegal job type 0 - disconnect"), std::string::npos);
  // 9000 entries are taken, and a cut last entry is ignored.
  disconnects.clear();
  many.pop_back();
  std::vector<uint8_t> ok = load_objects(0x0003, many);
  ok.resize(ok.size() + 7);
  cnet6_treat_job(server_session, std::move(ok));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  EXPECT_TRUE(disconnects.empty());
  EXPECT_EQ(object_rows(0x0003).size(), 9000u);
}

TEST_F(cache_events, another_session_is_never_heard) {
  cnet6_treat_job(77, load_objects(0x0001, {1}));
  EXPECT_EQ(event_cache_count(), 0u);
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ(disconnects[0].first, 77);
}

TEST_F(cache_events, container_replies_are_routed_by_class_and_checked) {
  std::vector<uint8_t> content = bytes_of(7965, 3);
  uint8_t sign[16];
  sha256_of_buffer(content, sign);  // a received container is stored under its hash only
  // Class 7 is stored in the event cache and only fills the cache.
  note_container_request(7);
  cnet6_treat_job(server_session, container_reply(7, {{5, sign, content}}));
  EXPECT_EQ(event_cache_count(), 1u);
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  with_transaction([&] {
    std::optional<std::vector<uint8_t>> back = read_client_blob(5, 0, sign);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, content);
  });
  EXPECT_EQ(container_pages(5, sign), 2u);  // 7964 + 1
  // A class nobody asked for, an entry past the end: dropped, nothing stored.
  uint8_t other[16] = {8};
  cnet6_treat_job(server_session, container_reply(12, {{5, other, content}}));
  std::vector<uint8_t> cut = container_reply(7, {{5, other, content}});
  cut.pop_back();
  cnet6_treat_job(server_session, std::move(cut));
  EXPECT_EQ(container_pages(5, other), 0u);
  EXPECT_TRUE(disconnects.empty());  // dropped, the session goes on
  EXPECT_NE(trace_text().find("class 12 not asked for - dropped"), std::string::npos);
  EXPECT_NE(trace_text().find("past the end - dropped"), std::string::npos);
  // Class 8 is not cached: it sets its flag at once.
  note_container_request(8);
  world_refresh_flags.shapes_arrived = false;
  cnet6_treat_job(server_session, container_reply(8, {{9, other, bytes_of(10, 1)}}));
  EXPECT_EQ(event_cache_count(), 0u);
  EXPECT_TRUE(world_refresh_flags.shapes_arrived);
}

TEST_F(cache_events, container_pages_follow_the_content_size) {
  uint8_t sign[16] = {1};
  struct size_case {
    size_t size;
    size_t pages;
  } cases[] = {{7964, 1}, {7965, 2}, {7964 + 7980, 2}, {7964 + 7980 + 1, 3}, {10, 1}};
  for (const size_case& c : cases) {
    std::vector<uint8_t> content = bytes_of(c.size, uint32_t(c.size));
    with_transaction([&] { EXPECT_TRUE(fetch_container_content(6, sign, content)); });
    EXPECT_EQ(container_pages(6, sign), c.pages) << c.size;
    with_transaction([&] { EXPECT_EQ(*read_cached_container(6, sign, 255), content); });
  }
}

TEST_F(cache_events, a_cached_texture_loads_at_its_best_level) {
  // A raw 8 x 4 picture at level 2: the fetch derives levels 0 and 1.
  std::vector<uint8_t> blob = {1, 2, 8, 0, 4, 0, 1, 2, 8, 0, 4, 0, 0};
  for (int i = 0; i < 8 * 4 * 4; ++i) blob.push_back(uint8_t(i * 7));
  uint8_t sign[16] = {0x31, 7}, other[16] = {0x31, 8};
  with_transaction([&] { ASSERT_TRUE(fetch_container_content(CONTAINER_TEXTURE, sign, blob)); });
  ASSERT_TRUE(read_cached_container(CONTAINER_TEXTURE, sign, 1).has_value());
  std::optional<std::vector<uint8_t>> got = load_cached_texture(sign);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, blob);
  // Inside the caller's own transaction it reads there, leaving it open.
  with_transaction([&] { EXPECT_EQ(load_cached_texture(sign), blob); });
  EXPECT_FALSE(load_cached_texture(other).has_value());
  // Another type under the same signature is no texture.
  with_transaction([&] { ASSERT_TRUE(fetch_container_content(6, other, blob)); });
  EXPECT_FALSE(load_cached_texture(other).has_value());
}

TEST_F(cache_events, references_count_and_schedule_unused_containers) {
  uint8_t texture[16] = {0x71};
  uint8_t particle[16] = {0x72};
  std::vector<uint8_t> content(40, 0);
  std::memcpy(content.data() + 8, texture, 16);
  with_transaction([&] {
    ASSERT_TRUE(fetch_container_content(10, particle, content));
    EXPECT_EQ(cached_reference_count(1, texture), 1);  // a row made for a texture not here yet
    EXPECT_EQ(cached_reference_count(10, particle), 0);
    // Storing it again takes no second reference.
    ASSERT_TRUE(fetch_container_content(10, particle, content));
    EXPECT_EQ(cached_reference_count(1, texture), 1);
  });
  EXPECT_TRUE(async_delete_has(10, particle));
  EXPECT_FALSE(async_delete_has(1, texture));
  with_transaction([&] {
    update_container_references(10, particle, true);
    update_container_references(10, particle, false);
    // A drop below zero is traced, not applied.
    update_container_references(10, particle, false);
    EXPECT_EQ(cached_reference_count(10, particle), 0);
  });
  EXPECT_NE(trace_text().find("reference count underflow"), std::string::npos);
}

TEST_F(cache_events, a_fixed_part_reload_keeps_attributes_and_drops_mesh_pages) {
  cnet6_treat_job(server_session, load_objects(0x0001, {4}));
  cnet6_treat_job(server_session, create_meshes(0x0001, 4, 12));
  std::vector<uint8_t> attributes = job_of(EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES, 6 + 96);
  store_u16(attributes.data() + 4, 0x0001);
  store_u16(attributes.data() + 6, 4);
  for (int i = 0; i < 94; ++i) attributes[8 + size_t(i)] = uint8_t(i + 1);
  cnet6_treat_job(server_session, std::move(attributes));
  EXPECT_EQ(object_rows(0x0001).size(), 3u);  // 3 + 5 + 4 meshes
  cnet6_treat_job(server_session, load_objects(0x0001, {4}));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  std::vector<std::vector<uint8_t>> rows = object_rows(0x0001);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][61], 1);
  EXPECT_EQ(rows[0][154], 94);
  EXPECT_EQ(rows[0][187], 0);
}

// One object's mesh entries after a series of mesh events.
struct mesh_case {
  const char* name;
  std::vector<std::vector<uint8_t>> events;
  uint8_t count;
  std::vector<uint8_t> first_sign_bytes;  // byte 0 of entry i's mesh sign
  const char* trace;
};

TEST_F(cache_events, mesh_events_table) {
  auto sign_of = [](uint8_t b) {
    std::array<uint8_t, 16> s{};
    s[0] = b;
    return s;
  };
  std::vector<mesh_case> cases = {
      {"create 0", {create_meshes(1, 1, 2), create_meshes(1, 1, 0)}, 0, {}, nullptr},
      {"create 33", {create_meshes(1, 1, 2), create_meshes(1, 1, 33)}, 2, {0, 0},
       "too many meshes"},
      {"insert at count appends",
       {create_meshes(1, 1, 1), mesh_part(1, 1, 1, 1, sign_of(5))}, 2, {0, 5}, nullptr},
      {"insert at 0 shifts",
       {create_meshes(1, 1, 0), mesh_part(1, 1, 1, 0, sign_of(5)), mesh_part(1, 1, 1, 0, sign_of(6))},
       2, {6, 5}, nullptr},
      {"delete the only mesh", {create_meshes(1, 1, 0), mesh_part(1, 1, 1, 0, sign_of(5)),
                                mesh_part(1, 1, 3, 0, sign_of(0))},
       0, {}, nullptr},
      {"update at count refused", {create_meshes(1, 1, 1), mesh_part(1, 1, 2, 1, sign_of(5))}, 1,
       {0}, "bad mesh_nr"},
      {"update at 0", {create_meshes(1, 1, 1), mesh_part(1, 1, 2, 0, sign_of(5))}, 1, {5}, nullptr},
      {"signature at mesh 40 skipped", {create_meshes(1, 1, 1), mesh_signature(1, 1, 40, sign_of(5))},
       1, {0}, nullptr},
      {"signature of mesh 0", {create_meshes(1, 1, 1), mesh_signature(1, 1, 0, sign_of(7))}, 1, {7},
       nullptr},
      {"32 meshes", {create_meshes(1, 1, 32), mesh_part(1, 1, 1, 32, sign_of(5))}, 32,
       std::vector<uint8_t>(32, 0), "bad mesh_nr"},
  };
  for (mesh_case& c : cases) {
    reset_cache();
    cnet6_treat_job(server_session, load_objects(1, {1}));
    for (std::vector<uint8_t>& e : c.events) cnet6_treat_job(server_session, std::vector<uint8_t>(e));
    cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
    std::vector<std::vector<uint8_t>> rows = object_rows(1);
    ASSERT_FALSE(rows.empty()) << c.name;
    EXPECT_EQ(rows[0][187], c.count) << c.name;
    EXPECT_EQ(rows.size(), c.count <= 3 ? 1u : 1u + (c.count - 3 + 4) / 5) << c.name;
    mesh_array meshes;
    with_transaction([&] { read_object_meshes(rows[0].data(), meshes); });
    for (size_t i = 0; i < c.first_sign_bytes.size(); ++i) {
      EXPECT_EQ(meshes[i * 96 + 64], c.first_sign_bytes[i]) << c.name << " entry " << i;
      EXPECT_EQ(meshes[i * 96 + 32 + 11], 1) << c.name;  // the defaults of a new entry
      EXPECT_EQ(meshes[i * 96 + 32 + 12], 255) << c.name;
    }
    for (size_t i = c.count; i < 32; ++i) EXPECT_EQ(meshes[i * 96 + 64], 0) << c.name;
    if (c.trace) {
      EXPECT_NE(trace_text().find(c.trace), std::string::npos) << c.name;
    }
    EXPECT_TRUE(disconnects.empty()) << c.name;
  }
}

TEST_F(cache_events, mesh_signatures_move_their_references) {
  std::array<uint8_t, 16> a{0x41}, b{0x42};
  cnet6_treat_job(server_session, load_objects(1, {1}));
  cnet6_treat_job(server_session, create_meshes(1, 1, 1));
  cnet6_treat_job(server_session, mesh_signature(1, 1, 0, a));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  with_transaction([&] { EXPECT_EQ(cached_reference_count(0, a.data()), 1); });
  cnet6_treat_job(server_session, mesh_signature(1, 1, 0, b));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  with_transaction([&] {
    EXPECT_EQ(cached_reference_count(0, a.data()), 0);
    EXPECT_EQ(cached_reference_count(0, b.data()), 1);
  });
  EXPECT_TRUE(async_delete_has(0, a.data()));
  // Deleting the object releases its mesh.
  std::vector<uint8_t> del = job_of(EVENT_TYPE_DELETE_OBJECTS, 10);
  store_u16(del.data() + 4, 1);
  store_u16(del.data() + 6, 0);
  store_u16(del.data() + 8, 5);
  cnet6_treat_job(server_session, std::move(del));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  EXPECT_TRUE(object_rows(1).empty());
  with_transaction([&] { EXPECT_EQ(cached_reference_count(0, b.data()), 0); });
}

TEST_F(cache_events, animations_keep_their_row_and_references_only_while_present) {
  auto animations = [](uint8_t first_byte, uint8_t sign_byte) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_OBJECT_ANIMATIONS, 6 + 162);
    store_u16(j.data() + 4, 1);
    store_u16(j.data() + 6, 1);
    j[8 + 32] = first_byte;        // slot 0, first byte
    j[8 + 32 + 16] = sign_byte;    // slot 0, its signature
    return j;
  };
  uint8_t sign[16] = {0x61};
  cnet6_treat_job(server_session, load_objects(1, {1}));
  cnet6_treat_job(server_session, animations(1, 0x61));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  EXPECT_EQ(object_rows(1)[0][60], 1);
  EXPECT_EQ(all_rows(cache_tables[cache_row::OASh], 448, "nr").size(), 1u);
  with_transaction([&] { EXPECT_EQ(cached_reference_count(7, sign), 1); });
  // A signature without the first byte: no row, and no reference left behind.
  cnet6_treat_job(server_session, animations(0, 0x61));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  EXPECT_EQ(object_rows(1)[0][60], 0);
  EXPECT_TRUE(all_rows(cache_tables[cache_row::OASh], 448, "nr").empty());
  with_transaction([&] { EXPECT_EQ(cached_reference_count(7, sign), 0); });
  // Unknown objects stay silent.
  std::vector<uint8_t> other = animations(1, 0x61);
  store_u16(other.data() + 6, 9);
  cnet6_treat_job(server_session, std::move(other));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  EXPECT_EQ(trace_text().find("not found"), std::string::npos);
}

TEST_F(cache_events, a_move_to_a_new_area_keeps_every_page_and_replaces_the_one_there) {
  std::array<uint8_t, 16> m{0x51};
  cnet6_treat_job(server_session, load_objects(0x0101, {2}));
  cnet6_treat_job(server_session, create_meshes(0x0101, 2, 9));  // pages 0, 1, 2
  cnet6_treat_job(server_session, load_objects(0x0202, {6}));
  cnet6_treat_job(server_session, create_meshes(0x0202, 6, 1));
  cnet6_treat_job(server_session, mesh_signature(0x0202, 6, 0, m));
  cnet6_treat_job(server_session, move_to_new_area(0x0101, 2, 0x0202, 6));
  std::vector<std::vector<uint8_t>> rows = object_rows(0x0202);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][187], 9);
  EXPECT_EQ(load_u16(rows[0].data() + 13), 0x1234);  // the new position
  for (auto& r : rows) EXPECT_EQ(load_u32(r.data() + 9), 1000u + 2);
  EXPECT_TRUE(object_rows(0x0101).empty());
  with_transaction([&] { EXPECT_EQ(cached_reference_count(0, m.data()), 0); });
}

TEST_F(cache_events, the_area_limit_removes_the_least_recently_read_unused_area) {
  check_at_end = false;
  stamp_now = 1000;
  area_inputs.read_areas = [](uint16_t& own, uint16_t& cam) { own = cam = make_area_key(0, 0); };
  area_interest.own_area = area_interest.camera_area = make_area_key(0, 0);
  // Two cached areas far from the avatar, and an old server's last area.
  cnet6_treat_job(server_session, load_objects(make_area_key(100, 100), {1}));
  cnet6_treat_job(server_session, load_objects(make_area_key(120, 120), {1}));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  with_transaction([&] { add_cached_area_count(int32_t(cached_areas_max) - 2); });
  with_transaction([&] { EXPECT_EQ(get_cached_area_count(), cached_areas_max); });
  EXPECT_TRUE(periodic_cleanup_cache());
  EXPECT_EQ(object_rows(make_area_key(100, 100)).size(), 1u);
  with_transaction([&] { add_cached_area_count(1); });
  EXPECT_TRUE(periodic_cleanup_cache());
  EXPECT_TRUE(object_rows(make_area_key(100, 100)).empty());
  EXPECT_EQ(object_rows(make_area_key(120, 120)).size(), 1u);
  EXPECT_NE(trace_text().find("info: remove area 100,100 from cache\n"), std::string::npos);
  with_transaction([&] { EXPECT_EQ(get_cached_area_count(), cached_areas_max); });
}

TEST_F(cache_events, areas_in_use_are_restamped_not_removed) {
  check_at_end = false;
  area_interest.own_area = area_interest.camera_area = make_area_key(10, 10);
  cnet6_treat_job(server_session, load_objects(make_area_key(11, 10), {1}));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  with_transaction([&] { add_cached_area_count(int32_t(cached_areas_max)); });
  EXPECT_TRUE(periodic_cleanup_cache());
  EXPECT_EQ(object_rows(make_area_key(11, 10)).size(), 1u);
}

// A slice reaches one row here: the run must still end once it has come
// round to the areas it stamped in its earlier slices.
TEST_F(cache_events, areas_in_use_over_several_slices_end_the_run) {
  check_at_end = false;
  area_interest.own_area = area_interest.camera_area = make_area_key(10, 10);
  for (uint16_t area : {make_area_key(11, 10), make_area_key(12, 10), make_area_key(10, 11)})
    cnet6_treat_job(server_session, load_objects(area, {1}));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  with_transaction([&] { add_cached_area_count(int32_t(cached_areas_max)); });
  tick_step = 20;
  int slices = 1;
  while (!periodic_cleanup_cache() && slices < 20) slices++;
  EXPECT_EQ(slices, 4);  // three rows stamped, then the first of them seen again
  tick_step = 0;
  EXPECT_EQ(object_rows(make_area_key(12, 10)).size(), 1u);
  EXPECT_TRUE(periodic_cleanup_cache());
}

TEST_F(cache_events, the_last_area_of_an_old_server_removes_its_server_row) {
  check_at_end = false;
  server_connection.local_server_id = 2;
  cnet6_treat_job(server_session, load_objects(make_area_key(50, 50), {1}));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  insert_server_row(2);
  server_connection.local_server_id = 1;
  with_transaction([&] { add_cached_area_count(int32_t(cached_areas_max)); });
  EXPECT_TRUE(periodic_cleanup_cache());
  EXPECT_FALSE(server_row_exists(2));
}

TEST_F(cache_events, containers_unused_for_30_days_are_deleted) {
  check_at_end = false;  // the test holds a reference of its own
  uint8_t old_one[16] = {1}, used_again[16] = {2}, touched[16] = {3};
  stamp_now = 1000;
  with_transaction([&] {
    for (const uint8_t* s : {old_one, used_again, touched})
      ASSERT_TRUE(fetch_container_content(6, s, bytes_of(9000, s[0])));
    update_container_references(6, used_again, true);
  });
  stamp_now = 1000 + container_age_limit / 2;
  with_transaction([&] { touch_cached_container(6, touched); });
  stamp_now = 1000 + container_age_limit + 1;
  EXPECT_TRUE(periodic_cleanup_cache());
  EXPECT_EQ(container_pages(6, old_one), 0u);
  EXPECT_EQ(container_pages(6, used_again), 2u);
  EXPECT_FALSE(async_delete_has(6, used_again));
  EXPECT_EQ(container_pages(6, touched), 2u);
  EXPECT_TRUE(async_delete_has(6, touched));  // its 30 days start again
  stamp_now += container_age_limit;
  EXPECT_TRUE(periodic_cleanup_cache());
  EXPECT_EQ(container_pages(6, touched), 0u);
}

TEST_F(cache_events, a_slice_ends_at_its_deadline) {
  stamp_now = 1000;
  with_transaction([&] {
    for (uint8_t i = 1; i <= 5; ++i) {
      uint8_t s[16] = {i};
      ASSERT_TRUE(fetch_container_content(6, s, bytes_of(10, i)));
    }
  });
  stamp_now += container_age_limit + 1;
  tick_step = 20;  // every read of the clock passes 20 ms
  EXPECT_FALSE(periodic_cleanup_cache());
  tick_step = 0;
  EXPECT_TRUE(periodic_cleanup_cache());
}

TEST_F(cache_events, a_full_drive_stores_no_received_container) {
  static uint64_t free_bytes;
  free_bytes = cache_free_space_minimum - 1;
  cache_free_space = [] { return free_bytes; };
  reset_free_space_check();
  uint8_t sign[16] = {4};
  with_transaction([&] { EXPECT_FALSE(fetch_container_content(6, sign, bytes_of(100, 1))); });
  EXPECT_EQ(container_pages(6, sign), 0u);
  EXPECT_NE(trace_text().find("drive full"), std::string::npos);
  // Looked at again after 64 MiB of attempts.
  free_bytes = cache_free_space_minimum;
  std::vector<uint8_t> big = bytes_of(10485760, 2);
  for (int i = 0; i < 6; ++i)
    with_transaction([&] { EXPECT_FALSE(fetch_container_content(6, sign, big)); });
  with_transaction([&] { EXPECT_TRUE(fetch_container_content(6, sign, big)); });
}

TEST_F(cache_events, only_corruption_codes_set_the_cache_aside) {
  EXPECT_FALSE(check_client_cache_error(-238));
  EXPECT_FALSE(check_client_cache_error(0));
  EXPECT_TRUE(std::filesystem::exists("client-cache.db"));
  EXPECT_TRUE(check_client_cache_error(-237));
  EXPECT_FALSE(std::filesystem::exists("client-cache.db"));
  EXPECT_TRUE(std::filesystem::exists("client-cache-has-errors.db"));
  ASSERT_EQ(open_cache_database("client-cache.db"), 0);
}

}  // namespace
