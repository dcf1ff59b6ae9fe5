// Scripts' moves and object positions on a scratch database: the OBJECT_MOVE
// rows of each kind with their times, chains after earlier moves, the chain
// limit, stop_move, the queries, and direct position and rotation changes
// with their result codes and the deletions sent to the watchers.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "core/little_endian.h"
#include "scene/move_buffer.h"
#include "scene/quaternions.h"
#include "server/script_moves.h"
#include "server/script_positions.h"
#include "script_world_fixture.h"
#include "net/job_types.h"
#include "tables/area_notif_table.h"
#include "tables/area_quotas_table.h"
#include "tables/object4_table.h"
#include "tables/object_move_table.h"

namespace {

constexpr int64_t ms = 10000;
constexpr int64_t lead0 = 4000000;  // 400 ms for a buffer below 64 bytes

struct move_row {
  int64_t dtf;
  uint32_t kind;
  std::vector<uint8_t> bytes;
  int64_t start() const { return load_i64(bytes.data() + 46); }
  int64_t final_state() const { return load_i64(bytes.data() + 54); }
  int64_t end() const { return load_i64(bytes.data() + 62); }
  uint32_t counter() const { return load_u32(bytes.data() + 2072); }
};

std::vector<move_row> rows_of(uint32_t id) {
  std::vector<move_row> out;
  std::vector<uint8_t> row(object_move_table::row_size, 0);
  object_move_table::set_id(row.data(), id);
  object_move_table::set_dtf(row.data(), INT64_MIN);
  int mode = db_greater_or_equal;
  while (db_retrieve(server_tables[server_row::OBJECT_MOVE], row, db_search_mode(mode), "id") == 0 &&
         object_move_table::id_of(row.data()) == id) {
    mode = db_greater;
    out.push_back({object_move_table::dtf_of(row.data()), load_u32(row.data() + 12), row});
  }
  return out;
}

class ScriptMoves : public script_world_test {
 protected:
  int64_t now() { return clock_read_stamp(); }
  std::string report_of(uint32_t object, uint32_t item = 1) {
    std::vector<uint8_t> row = read_item_row(object, item);
    std::vector<uint8_t> text =
        retrieve_container(CONTAINER_SCRIPT, script_item::field(row.data(), script_item::report), 0);
    std::string s;
    for (size_t i = 0; i + 1 < text.size(); i += 2) s.push_back(char(load_u16(text.data() + i)));
    return s;
  }
};

const char* turn = "vector v; int r; ";

TEST_F(ScriptMoves, FirstMoveIsAnnouncedAtOnceWithItsFinalStateAndEnd) {
  add({.source = std::string(turn) +
                 "event start() { v.z = 90.0; begin_move(); move_job(); set_object_rotation(100, v); "
                 "end_move(); r = nb_queued_moves(); }"});
  int64_t t = now();
  start(100);
  ASSERT_EQ(state_of(100), script_item::running) << report_of(100);
  std::vector<move_row> rows = rows_of(100);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].kind, 0u);
  EXPECT_EQ(rows[0].dtf, t);
  int64_t s = t + lead0;
  EXPECT_EQ(rows[0].start(), s);
  EXPECT_EQ(rows[1].kind, 2u);
  EXPECT_EQ(rows[1].dtf, t + 2) << "10 s before an end that is sooner: at least A + 2";
  EXPECT_EQ(rows[2].kind, 3u);
  EXPECT_EQ(rows[2].end(), s) << "a move of duration 0 ends where it starts";
  EXPECT_EQ(rows[2].dtf, s + 50000000);
  for (const move_row& r : rows) EXPECT_EQ(r.counter(), 1u);
  EXPECT_EQ(slot_global(100, 1, 12), 2) << "nb_queued_moves before the start is applied";
  // The container holds the buffer with its times.
  const uint8_t* sign = rows[0].bytes.data() + 16;
  std::vector<uint8_t> stored = retrieve_container(CONTAINER_MOVE, sign, 0);
  ASSERT_EQ(stored.size(), 32u + 6 + 12);
  EXPECT_EQ(load_i64(stored.data() + 4), s);
  EXPECT_EQ(load_i64(stored.data() + 12), s);
  EXPECT_EQ(load_u32(stored.data() + 38), 10u);
  uint16_t masks[MOVE_SLOT_MASKS];
  ASSERT_EQ(compute_move_change_masks(stored, masks), 0);
  EXPECT_EQ(load_u16(rows[0].bytes.data() + 2105), masks[0]);
  EXPECT_EQ(masks[0], 0xFFFD) << "the move turns the object";
  EXPECT_EQ(std::memcmp(rows[0].bytes.data() + 2093, read_item_row(100, 1).data(), 8), 0);
  // The target state carries the new rotation.
  EXPECT_EQ(std::memcmp(rows[1].bytes.data() + 70 + 8, stored.data() + 42, 8), 0);
}

TEST_F(ScriptMoves, ASecondMoveStartsAtTheFirstOnesEnd) {
  add({.source = std::string(turn) +
                 "event start() { v.z = 90.0; begin_move(); move_job(); set_object_rotation(100, v); "
                 "job_duration(20000); v.z = 0.0; set_object_rotation(100, v); end_move(); "
                 "begin_move(); move_job(); set_object_rotation(100, v); end_move(); "
                 "r = nb_queued_moves(); }"});
  int64_t t = now();
  start(100);
  ASSERT_EQ(state_of(100), script_item::running) << report_of(100);
  std::vector<move_row> rows = rows_of(100);
  ASSERT_EQ(rows.size(), 5u);
  int64_t s1 = t + lead0 + ms, e1 = s1 + 20000 * ms, f1 = e1 - 100000000;  // 70 bytes: 1 ms more
  EXPECT_EQ(rows[0].dtf, t);
  EXPECT_EQ(rows[1].kind, 2u);
  EXPECT_EQ(rows[1].dtf, f1);
  EXPECT_EQ(rows[2].kind, 0u) << "the first end marker gave way";
  EXPECT_EQ(rows[2].dtf, f1 + 1);
  EXPECT_EQ(rows[2].start(), e1);
  EXPECT_EQ(rows[2].counter(), 2u);
  EXPECT_EQ(rows[4].kind, 3u);
  EXPECT_EQ(slot_global(100, 1, 12), 3);
}

TEST_F(ScriptMoves, The129thWaitingMoveIsRefused) {
  add({.source = std::string(turn) +
                 "event start() { while (r < 129) { begin_move(); move_job(); "
                 "set_object_rotation(100, v); end_move(); r = r + 1; } }"});
  start(100);
  EXPECT_EQ(state_of(100), script_item::stopped);
  EXPECT_EQ(report_of(100).rfind("error: too many pending moves\n", 0), 0u) << report_of(100);
  EXPECT_EQ(slot_global(100, 1, 12), 128);
  std::vector<move_row> rows = rows_of(100);
  EXPECT_EQ(rows.back().counter(), 128u);
  EXPECT_EQ(rows.size(), 128u * 2 + 1) << "one end marker left, starts and final states";
}

TEST_F(ScriptMoves, CrossingsGetTheirRowsAheadOfTime) {
  // From area 3,4 east to area 6,4 in 60 s: areas 4 and 5 are entered
  // before the final state (10 s before the end) places the object in 6.
  add({.source = "world_position p; int r; event start() { p.x = 6 * 16777216 + 256 * 1000; "
                 "p.y = 4 * 16777216; begin_move(); move_job(); job_duration(60000); "
                 "r = set_object_world_position(100, p); end_move(); }"});
  int64_t t = now();
  start(100);
  ASSERT_EQ(state_of(100), script_item::running) << report_of(100);
  std::vector<move_row> rows = rows_of(100);
  std::vector<move_row> crossings;
  for (const move_row& r : rows)
    if (r.kind == 1) crossings.push_back(r);
  ASSERT_EQ(crossings.size(), 2u);
  int64_t s = t + lead0;
  for (size_t i = 0; i < 2; ++i) {
    const uint8_t* e = crossings[i].bytes.data() + 2076;
    EXPECT_EQ(crossings[i].dtf, s + int64_t(load_u32(e)) * ms - 3000000) << i;
    EXPECT_EQ(load_u32(e + 4) >> 16, 4u + i) << "areas 4 and 5 in order";
    EXPECT_EQ(e[16], 0) << "first position of the job";
  }
  // The final state holds the new area.
  const move_row& final_row = rows[rows.size() - 2];
  ASSERT_EQ(final_row.kind, 2u);
  EXPECT_EQ(final_row.bytes[70], 6);
  EXPECT_EQ(load_u16(final_row.bytes.data() + 72), 1000);
}

TEST_F(ScriptMoves, ANewMoveWaitsForTheLoopBoundaryOfARepeatingOne) {
  add({.source = std::string(turn) +
                 "event start() { begin_move(); move_job(true); v.z = 10.0; set_object_rotation(100, v); "
                 "job_duration(2000); end_move(); begin_move(); move_job(); v.z = 20.0; "
                 "set_object_rotation(100, v); end_move(); r = nb_queued_moves(); }"});
  int64_t t = now();
  start(100);
  ASSERT_EQ(state_of(100), script_item::running) << report_of(100);
  std::vector<move_row> rows = rows_of(100);
  ASSERT_EQ(rows.size(), 5u);
  int64_t b = t + lead0, p = 2000 * ms;
  // n = 1: the first boundary after the lead; the start then keeps the lead
  // after its announcement, one tick past the boundary.
  int64_t s2 = b + p;
  EXPECT_EQ(rows[0].kind, 0u);
  EXPECT_EQ(rows[1].kind, 2u) << "the repeating final state, now due";
  EXPECT_EQ(rows[1].dtf, s2 - lead0);
  EXPECT_EQ(rows[2].kind, 0u);
  EXPECT_EQ(rows[2].dtf, s2 - lead0 + 1);
  EXPECT_EQ(rows[2].start(), s2 + 1);
  EXPECT_EQ(rows[3].kind, 2u);
  EXPECT_EQ(rows[4].kind, 3u);
}

TEST_F(ScriptMoves, RestDurationOfARepeatingMove) {
  add({.source = std::string(turn) +
                 "float left; event start() { begin_move(); move_job(true); v.z = 10.0; "
                 "set_object_rotation(100, v); job_duration(2000); end_move(); "
                 "left = rest_move_duration(); }"});
  start(100);
  ASSERT_EQ(state_of(100), script_item::running) << report_of(100);
  EXPECT_EQ(std::bit_cast<float>(slot_global(100, 1, 16)), 86400.0f);
}

TEST_F(ScriptMoves, StopMoveLeavesTheFinalStateOfTheLastMove) {
  add({.source = std::string(turn) +
                 "event start() { v.z = 10.0; begin_move(); move_job(); set_object_rotation(100, v); "
                 "end_move(); v.z = 20.0; begin_move(); move_job(); set_object_rotation(100, v); "
                 "end_move(); v.z = 30.0; begin_move(); move_job(); set_object_rotation(100, v); "
                 "end_move(); stop_move(); r = nb_queued_moves(); }"});
  start(100);
  ASSERT_EQ(state_of(100), script_item::running) << report_of(100);
  EXPECT_TRUE(rows_of(100).empty());
  EXPECT_EQ(slot_global(100, 1, 12), 0);
  uint8_t page0[object_record_size];
  ASSERT_TRUE(read_object_page(100, 0, page0));
  quaternion q;
  quaternion_from_euler(30.0 * 3.14159265358979323846 / 180.0, 0, 0, q);
  uint64_t packed = 0;
  quaternion_compress(q, packed);
  EXPECT_EQ(load_u64(page0 + object_page0::rotation), packed);
  uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(page0 + object_page0::move_container, zero, 16), 0);
}

}  // namespace

namespace {

class ScriptPositions : public ScriptMoves {
 protected:
  void watch(uint8_t x, uint8_t y, int32_t session) {
    uint8_t w[area_notif_table::row_size] = {};
    area_notif_table::set_x(w, x);
    area_notif_table::set_y(w, y);
    area_notif_table::set_cs(w, session);
    ASSERT_EQ(db_insert(server_tables[server_row::AREA_NOTIF], w), 0);
  }
  std::vector<fake_transport::sent> deletions() {
    std::vector<fake_transport::sent> out;
    for (const auto& j : fake().put)
      if (j.job.size() == 10 && load_u32(j.job.data()) == EVENT_TYPE_DELETE_OBJECTS) out.push_back(j);
    return out;
  }
};

const char* place = "world_position p; int r; ";

TEST_F(ScriptPositions, SameAreaChangesThePlaceAndTellsTheWatchers) {
  watch(3, 4, 6);
  add({.source = std::string(place) +
                 "event start() { p.x = 3 * 16777216 + 256 * 5000; p.y = 4 * 16777216 + 256 * 2000; "
                 "p.z = 256 * 300; r = set_object_world_position(100, p); }"});
  fake().put.clear();
  start(100);
  EXPECT_EQ(slot_global(100, 1, 12), 0);
  uint8_t page0[object_record_size];
  ASSERT_TRUE(read_object_page(100, 0, page0));
  EXPECT_EQ(load_u16(page0 + object_page0::position), 5000);
  EXPECT_EQ(load_u16(page0 + object_page0::position + 2), 300);
  EXPECT_EQ(load_u16(page0 + object_page0::position + 4), 2000);
  EXPECT_EQ(object4_table::x_of(page0), 3);
  ASSERT_FALSE(fake().put.empty());
  EXPECT_EQ(fake().put[0].session, 6u);
  EXPECT_EQ(fake().put[0].channel, 6);
  EXPECT_TRUE(deletions().empty());
}

TEST_F(ScriptPositions, AnotherAreaRenumbersTheObjectAndDeletesItForOldWatchers) {
  watch(3, 4, 6);  // old area only
  watch(3, 4, 7);  // both
  watch(9, 4, 7);
  watch(9, 4, 8);  // new area only
  add({.source = std::string(place) +
                 "event start() { p.x = 9 * 16777216 + 256 * 100; p.y = 4 * 16777216; "
                 "r = set_object_world_position(100, p); }"});
  uint8_t old0[object_record_size];
  ASSERT_TRUE(read_object_page(100, 0, old0));
  fake().put.clear();
  start(100);
  EXPECT_EQ(slot_global(100, 1, 12), 0);
  uint8_t page0[object_record_size];
  ASSERT_TRUE(read_object_page(100, 0, page0));
  EXPECT_EQ(object4_table::x_of(page0), 9);
  std::vector<fake_transport::sent> gone = deletions();
  ASSERT_EQ(gone.size(), 2u);
  std::vector<uint32_t> sessions{gone[0].session, gone[1].session};
  std::sort(sessions.begin(), sessions.end());
  EXPECT_EQ(sessions, (std::vector<uint32_t>{6, 7}));
  const std::vector<uint8_t>& j = gone[0].job;
  EXPECT_EQ(j[4], 3);
  EXPECT_EQ(j[5], 4);
  EXPECT_EQ(load_u16(j.data() + 6), object4_table::nr_of(old0));
  EXPECT_EQ(load_u16(j.data() + 8), 1);
  size_t to8 = 0;
  for (const auto& p : fake().put)
    if (p.session == 8) ++to8;
  EXPECT_EQ(to8, 1u) << "the new area's watcher gets the object only";
}

TEST_F(ScriptPositions, ResultCodesAndRefusals) {
  // Another owner's object, no rights; a missing object.
  add({.object_id = 300, .item_nr = 1, .source = "event start() { }",
       .owner = {0xBB}});
  add({.source = std::string(place) +
                 "int missing; event start() { p.x = 3 * 16777216; p.y = 4 * 16777216; "
                 "r = set_object_world_position(300, p); missing = set_object_world_position(555, p); }"});
  start(100);
  EXPECT_EQ(slot_global(100, 1, 12), -2);
  EXPECT_EQ(slot_global(100, 1, 16), -1);
  // Into an area of no domain: only for the owner's own objects; here the
  // reserved flag refuses it.
  uint8_t q[area_quotas_table::row_size] = {};
  q[0] = 12;
  q[1] = 4;
  q[area_quota_row::land] = 1;
  ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], q), 0);
  add({.item_nr = 2, .source = std::string(place) +
                                   "event start() { p.x = 12 * 16777216; p.y = 4 * 16777216; "
                                   "r = set_object_world_position(100, p); }"});
  start(100, 2);
  EXPECT_EQ(slot_global(100, 2, 12), -3);
  // Inside a move: another object ends the run.
  add({.item_nr = 3, .source = std::string(place) +
                                   "event start() { begin_move(); move_job(); "
                                   "r = set_object_world_position(300, p); end_move(); }"});
  start(100, 3);
  EXPECT_EQ(state_of(100, 3), script_item::stopped);
  EXPECT_EQ(report_of(100, 3).rfind("error: wrong object id\n", 0), 0u) << report_of(100, 3);
  add({.item_nr = 4, .source = "vector v; event start() { v.x = 800.0; set_object_rotation(100, v); }"});
  start(100, 4);
  EXPECT_EQ(state_of(100, 4), script_item::stopped);
  add({.item_nr = 5, .source = "vector v; event start() { set_object_rotation(300, v); }"});
  start(100, 5);
  EXPECT_EQ(report_of(100, 5).rfind("error: no rights to rotate object\n", 0), 0u) << report_of(100, 5);
}

TEST_F(ScriptPositions, AnyoneMayMoveStillNeedsAMoverWithoutParent) {
  add({.object_id = 300, .item_nr = 1, .source = "event start() { }", .owner = {0xBB}});
  uint8_t other[object_record_size];
  ASSERT_TRUE(read_object_page(300, 0, other));
  store_u16(other + object_page0::permission_bits, 0x3F2);
  ASSERT_EQ(db_update(server_tables[server_row::OBJECT4], other, "id"), 0);
  add({.source = std::string(place) +
                 "event start() { p.x = 3 * 16777216 + 256 * 10; p.y = 4 * 16777216; "
                 "r = set_object_world_position(300, p); }"});
  start(100);
  EXPECT_EQ(slot_global(100, 1, 12), 0);
  uint8_t own[object_record_size];
  ASSERT_TRUE(read_object_page(100, 0, own));
  store_u32(own + object_page0::parent_id, 77);
  ASSERT_EQ(db_update(server_tables[server_row::OBJECT4], own, "id"), 0);
  start(100);
  EXPECT_EQ(slot_global(100, 1, 12), -2);
}

}  // namespace

namespace {

// A description whose building takes several slices: the open buffer is
// saved with the suspended run and comes back with it.
TEST_F(ScriptMoves, AnOpenMoveSurvivesTheEndOfASlice) {
  add({.source = "vector v; int i; int s; event start() { begin_move(); move_job(); "
                 "v.z = 45.0; set_object_rotation(100, v); job_duration(100); "
                 "for (i = 0; i < 20000; i++) { s = s + i % 7; } v.z = 50.0; "
                 "set_object_rotation(100, v); end_move(); }"});
  start(100);
  ASSERT_EQ(state_of(100), script_item::running) << report_of(100);
  std::vector<move_row> rows = rows_of(100);
  ASSERT_EQ(rows.size(), 3u);
  std::vector<uint8_t> stored = retrieve_container(CONTAINER_MOVE, rows[0].bytes.data() + 16, 0);
  EXPECT_EQ(stored.size(), 32u + 6 + 12 + 8 + 12) << "both turns and the wait";
  std::vector<uint8_t> row = read_item_row(100, 1);
  EXPECT_EQ(row[script_item::saved_move.offset], 0) << "the saved buffer was taken back";
  uint8_t sign[16];
  saved_run_signature(row.data(), SAVED_MOVE, sign);
  EXPECT_EQ(container_reference_count(CONTAINER_DATA, sign), 0);
}

}  // namespace
