// The object events: kinds in table order with their entry bytes, the
// static-move rule, finished one-shot animations, fan-out to the watchers
// of an area in ascending session order, and the hold of channel 6 that
// keeps everything back until its last holder lets go.
#include <gtest/gtest.h>

#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "tables/oash_table.h"
#include "world/object_events.h"
#include "object_test_util.h"
#include "world_test_util.h"

namespace {

struct event_world : scratch_server_world {
  recording_sink sink;
  event_world() : scratch_server_world("kerova-events") {}
};

constexpr area_key home{10, 20};

// A page 0 whose every sendable block is marked, with all stamps at t.
std::vector<uint8_t> full_object(uint16_t nr, uint32_t id, int64_t t, uint8_t meshes) {
  std::vector<uint8_t> r = make_page0(home, nr, id);
  uint8_t* p = r.data();
  for (uint32_t i = 26; i < 41; ++i) p[i] = uint8_t(i);           // placement
  for (uint32_t i = 49; i < 65; ++i) p[i] = uint8_t(0x90 + i);    // move container
  for (uint32_t i = 79; i < 99; ++i) p[i] = uint8_t(0xA0 + i);    // sounds
  p[object_page0::vehicle] = 3;
  object4_table::set_mesh_count(p, meshes);
  using namespace object_page0;
  for (uint32_t at : {fixed_stamp, static_stamp, dynamic_stamp, sounds_stamp, attributes_stamp,
                      animations_stamp, vehicle_stamp, mesh_count_stamp})
    set_object_stamp(p, at, t);
  return r;
}

// The jobs one session received, in order.
std::vector<std::vector<uint8_t>> jobs_of(const recording_sink& s, uint32_t session) {
  std::vector<std::vector<uint8_t>> out;
  for (auto& j : s.released)
    if (j.session == session) out.push_back(j.job);
  return out;
}

TEST(ObjectEvents, KindsInTableOrderWithTheirEntrySizes) {
  // clang-format off
  const object_event_kind_info expected[] = {
      {6000200, 21}, {6000300, 17}, {6000380, 3}, {6000490, 162}, {6000500, 3}, {6000600, 17},
      {6000800, 35}, {6000935, 19}, {6000400, 18}, {6000900, 19}, {6000920, 19}, {6000480, 22}};
  // clang-format on
  for (uint32_t k = 0; k < OBJECT_EVENT_KINDS; ++k) {
    EXPECT_EQ(object_event_kind_of(k).job_type, expected[k].job_type) << k;
    EXPECT_EQ(object_event_kind_of(k).entry_size, expected[k].entry_size) << k;
  }
}

TEST(ObjectEvents, WholeObjectSendsEveryKindButTheStaticMove) {
  event_world w;
  subscribe(home, 4);
  std::vector<uint8_t> page0 = full_object(7, 77, 500, 4);
  mesh_table meshes;
  for (uint8_t i = 0; i < 4; ++i) fill_mesh(meshes.at(i), i, 500);
  write_meshes(page0.data(), meshes);
  insert_row(server_row::OBJECT4, page0);
  broadcast_object_state(6, page0.data(), 0);
  auto jobs = jobs_of(w.sink, 4);
  // Every kind but the static move, which the fixed part carries; the
  // animation block is zeros, the object having no animation row.
  std::vector<uint32_t> types;
  for (auto& j : jobs) types.push_back(load_u32(j.data()));
  const std::vector<uint32_t> want = {6000200, 6000380, 6000490, 6000500, 6000600, 6000800,
                                      6000935, 6000400, 6000900, 6000920, 6000480};
  ASSERT_EQ(types, want);
  for (auto& j : jobs) {
    EXPECT_EQ(j[4], home.x);
    EXPECT_EQ(j[5], home.y);
  }
  // Fixed part: nr, id, placement bytes 26..40.
  ASSERT_EQ(jobs[0].size(), 6u + 21);
  EXPECT_EQ(load_u16(jobs[0].data() + 6), 7);
  EXPECT_EQ(load_u32(jobs[0].data() + 8), 77u);
  EXPECT_EQ(std::memcmp(jobs[0].data() + 12, page0.data() + 26, 15), 0);
  // Vehicle byte, animation block (no row: zeros), mesh count.
  EXPECT_EQ(jobs[1].size(), 6u + 3);
  EXPECT_EQ(jobs[1][8], 3);
  ASSERT_EQ(jobs[2].size(), 6u + 162);
  for (size_t i = 8; i < jobs[2].size(); ++i) ASSERT_EQ(jobs[2][i], 0);
  EXPECT_EQ(jobs[3][8], 4);
  // Mesh kinds: four entries, indexes 0..3, from page 0 and page 1.
  struct {
    size_t job;
    uint32_t offset, size;
  } mesh_kinds[] = {{4, 8, 14}, {5, 72, 32}, {6, 136, 16}, {8, 112, 16}, {9, 48, 16}};
  for (auto k : mesh_kinds) {
    const auto& j = jobs[k.job];
    uint32_t entry = 3 + k.size;
    ASSERT_EQ(j.size(), 6 + 4 * entry) << k.job;
    for (uint8_t i = 0; i < 4; ++i) {
      const uint8_t* e = j.data() + 6 + i * entry;
      EXPECT_EQ(load_u16(e), 7);
      EXPECT_EQ(e[2], i);
      EXPECT_EQ(std::memcmp(e + 3, meshes.at(i) + k.offset, k.size), 0) << k.job << " " << int(i);
    }
  }
  // Dynamic move: the container signature; sounds: the 20-byte block.
  ASSERT_EQ(jobs[7].size(), 6u + 18);
  EXPECT_EQ(std::memcmp(jobs[7].data() + 8, page0.data() + 49, 16), 0);
  ASSERT_EQ(jobs[10].size(), 6u + 22);
  EXPECT_EQ(std::memcmp(jobs[10].data() + 8, page0.data() + 79, 20), 0);
}

TEST(ObjectEvents, OnlyWhatChangedAfterSince) {
  event_world w;
  subscribe(home, 1);
  std::vector<uint8_t> page0 = full_object(3, 33, 100, 1);
  mesh_table meshes;
  fill_mesh(meshes.at(0), 0, 100);
  write_meshes(page0.data(), meshes);
  // A static move at 200: one 23-byte job with one entry, nothing else.
  set_object_stamp(page0.data(), object_page0::static_stamp, 200);
  broadcast_object_state(6, page0.data(), 150);
  auto jobs = jobs_of(w.sink, 1);
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0].size(), 23u);
  EXPECT_EQ(load_u32(jobs[0].data()), EVENT_TYPE_MOVE_OBJECTS_STATIC);
  EXPECT_EQ(load_u16(jobs[0].data() + 6), 3);
  EXPECT_EQ(std::memcmp(jobs[0].data() + 8, page0.data() + 26, 15), 0);
  // A new object: the fixed part, never the static move, though both are later.
  w.sink.released.clear();
  set_object_stamp(page0.data(), object_page0::fixed_stamp, 300);
  set_object_stamp(page0.data(), object_page0::static_stamp, 300);
  broadcast_object_state(6, page0.data(), 250);
  jobs = jobs_of(w.sink, 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(load_u32(jobs[0].data()), EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
  // A stamp equal to since is not later.
  w.sink.released.clear();
  broadcast_object_state(6, page0.data(), 300);
  EXPECT_TRUE(jobs_of(w.sink, 1).empty());
  // One mesh block changed: one mesh entry.
  store_i64(page0.data() + object_page0::mesh0 + mesh_record::texture_stamp, 400);
  broadcast_object_state(6, page0.data(), 300);
  jobs = jobs_of(w.sink, 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(load_u32(jobs[0].data()), EVENT_TYPE_UPDATE_MESH_TEXTURE_SIGNATURE);
  EXPECT_EQ(jobs[0].size(), 6u + 19);
}

TEST(ObjectEvents, MarkersSendNothing) {
  event_world w;
  subscribe(home, 1);
  std::vector<uint8_t> marker = make_page0(home, 5, 55);
  object4_table::set_exists(marker.data(), 0);
  set_object_stamp(marker.data(), object_page0::fixed_stamp, 999);
  broadcast_object_state(6, marker.data(), 0);
  send_object_state_to_session(6, 1, marker.data(), 0);
  EXPECT_TRUE(w.sink.released.empty());
}

TEST(ObjectEvents, FinishedOneShotAnimationsAreSentAsZeros) {
  event_world w;
  subscribe(home, 2);
  std::vector<uint8_t> page0 = make_page0(home, 1, 11);
  page0[object_page0::has_animations] = 1;
  set_object_stamp(page0.data(), object_page0::animations_stamp, 5'000'000);
  std::vector<uint8_t> oash(oash_table::row_size, 0);
  oash_table::set_id(oash.data(), 11);
  for (uint32_t i = 32; i < 64; ++i) oash[i] = uint8_t(i);
  // Slots: active one-shot ended before since; active repeating; active
  // one-shot still running; inactive (sent as stored).
  struct slot {
    uint8_t active, repeats;
    uint32_t duration_ms;
    int64_t start;
  } slots[] = {{1, 0, 100, 1'000'000}, {1, 1, 100, 1'000'000}, {1, 0, 400, 1'000'000},
               {0, 0, 1, 0}};
  for (int s = 0; s < 4; ++s) {
    uint8_t* at = oash.data() + 64 + 32 * s;
    at[0] = slots[s].active;
    at[1] = slots[s].repeats;
    store_u32(at + 4, slots[s].duration_ms);
    store_i64(at + 8, slots[s].start);
    for (int b = 16; b < 32; ++b) at[b] = uint8_t(0x10 * s + b);
  }
  insert_row(server_row::OASh, oash);
  // since 4,000,000: slot 0 ended at 2,000,000, slot 2 ends at 5,000,000.
  broadcast_object_state(6, page0.data(), 4'000'000);
  auto jobs = jobs_of(w.sink, 2);
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0].size(), 6u + 162);
  const uint8_t* block = jobs[0].data() + 8;
  EXPECT_EQ(std::memcmp(block, oash.data() + 32, 32), 0);
  for (int b = 0; b < 32; ++b) EXPECT_EQ(block[32 + b], 0);
  for (int s = 1; s < 4; ++s)
    EXPECT_EQ(std::memcmp(block + 32 + 32 * s, oash.data() + 64 + 32 * s, 32), 0) << s;
}

TEST(ObjectEvents, FanOutInAscendingSessionOrderToWatchersOnly) {
  event_world w;
  for (int32_t s : {900, 3, 17, 0, 256}) subscribe(home, s);
  subscribe({10, 21}, 5);  // another area
  subscribe({11, 20}, 6);
  std::vector<int32_t> watchers;
  list_area_watchers(home, watchers);
  EXPECT_EQ(watchers, (std::vector<int32_t>{0, 3, 17, 256, 900}));
  EXPECT_TRUE(session_watches_area(home, 17));
  EXPECT_FALSE(session_watches_area(home, 5));
  std::vector<uint8_t> page0 = full_object(2, 22, 10, 0);
  broadcast_object_state(6, page0.data(), 0);
  std::vector<uint32_t> order;
  for (auto& j : w.sink.released)
    if (load_u32(j.job.data()) == EVENT_TYPE_LOAD_OBJECTS_FIXED_PART) order.push_back(j.session);
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 3, 17, 256, 900}));
  for (auto& j : w.sink.released) EXPECT_EQ(j.channel, 6);
  for (auto& j : w.sink.released) EXPECT_TRUE(j.session != 5 && j.session != 6);
}

TEST(ObjectEvents, AttributesEditAndDeleteEvents) {
  event_world w;
  subscribe(home, 8);
  subscribe(home, 9);
  std::vector<uint8_t> page0 = make_page0(home, 0x1234, 1);
  for (uint32_t i = 118; i < 212; ++i) page0[i] = uint8_t(i * 3);
  send_object_attributes_event(6, page0.data());
  send_object_attributes_to_session(6, 9, page0.data());
  send_edit_object(6, 8, page0.data());
  ASSERT_EQ(w.sink.released.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const auto& j = w.sink.released[i].job;
    ASSERT_EQ(j.size(), 102u);
    EXPECT_EQ(load_u32(j.data()), EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES);
    EXPECT_EQ(j[4], 10);
    EXPECT_EQ(j[5], 20);
    EXPECT_EQ(load_u16(j.data() + 6), 0x1234);
    EXPECT_EQ(std::memcmp(j.data() + 8, page0.data() + 118, 94), 0);
  }
  EXPECT_EQ(w.sink.released[0].session, 8u);
  EXPECT_EQ(w.sink.released[1].session, 9u);
  EXPECT_EQ(w.sink.released[2].session, 9u);
  const uint8_t edit[8] = {0xA0, 0x2E, 0x63, 0x00, 10, 20, 0x34, 0x12};
  ASSERT_EQ(w.sink.released[3].job.size(), 8u);
  EXPECT_EQ(std::memcmp(w.sink.released[3].job.data(), edit, 8), 0);
  deleted_run one[] = {{5, 1}};
  auto del = make_delete_objects_event(home, one);
  const uint8_t want[10] = {0xE4, 0x8D, 0x5B, 0x00, 10, 20, 5, 0, 1, 0};
  ASSERT_EQ(del.size(), 10u);
  EXPECT_EQ(std::memcmp(del.data(), want, 10), 0);
}

TEST(ObjectEvents, FullKindsStopAtTheLimitInsteadOfOverflowing) {
  object_event_buffers b;
  std::vector<uint8_t> page0 = full_object(0, 1, 10, 0);
  for (uint32_t n = 0; n < max_area_event_entries + 5; ++n) {
    object4_table::set_nr(page0.data(), uint16_t(n));
    collect_object_entries(b, page0.data(), 0);
  }
  EXPECT_EQ(b.count(KIND_LOAD_OBJECTS_FIXED_PART), max_area_event_entries);
  EXPECT_EQ(b.count(KIND_OBJECT_SOUNDS), max_area_event_entries);
  EXPECT_GT(b.dropped, 0u);
  auto job = make_area_event(KIND_LOAD_OBJECTS_FIXED_PART, home, b);
  EXPECT_EQ(job.size(), 6u + 21 * max_area_event_entries);
}

// Two handlers hold channel 6: the events of the first stay back until the
// second lets go too, and a refused request puts nothing at all.
TEST(ObjectEvents, NothingLeavesUntilTheLastHolderReleases) {
  event_world w;
  subscribe(home, 1);
  std::vector<uint8_t> page0 = full_object(1, 11, 10, 0);
  auto first = std::make_unique<channel_output_hold>(6);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    channel_output_hold second(6);
    broadcast_object_state(6, page0.data(), 0);
    ASSERT_EQ(t.commit(), 0);
  }
  EXPECT_TRUE(w.sink.released.empty());
  EXPECT_FALSE(w.sink.queued.empty());
  size_t queued = w.sink.queued.size();
  first.reset();
  EXPECT_TRUE(w.sink.queued.empty());
  EXPECT_EQ(w.sink.released.size(), queued);
  EXPECT_EQ(w.sink.hold[6], 0);
}

}  // namespace
