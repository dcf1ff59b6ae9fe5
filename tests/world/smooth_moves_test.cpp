// Smooth moves on the world side: the start pushes the move container and
// the dynamic part, the final state writes the target into the rows, a
// late repeating step catches up by whole periods, a step into another
// area moves the object when that area takes it, and requests reach the
// target states of pending rows. Masks come from real move buffers through
// compute_move_change_masks, the one mask walk the client also plays by.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "scene/move_buffer.h"
#include "tables/area_quotas_table.h"
#include "tables/container2_table.h"
#include "tables/domain5_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "world/area_quotas.h"
#include "world/object_meshes.h"
#include "world/smooth_moves.h"
#include "world/stored_containers.h"
#include "object_test_util.h"
#include "world_test_util.h"

namespace {

constexpr int64_t start_time = 133500000000000000LL;  // 2024
constexpr area_key home{40, 50};

struct move_world : scratch_server_world {
  recording_sink sink;
  db_transaction t;
  move_world() : scratch_server_world("kerova-moves") {
    EXPECT_EQ(t.begin(server_database), 0);
    // Whatever mark an earlier test left: the table is new and empty, so a
    // pass at the end of time brings the mark back to "none".
    use_manual_clock(move_never_due - 1, 1000, 0);
    process_due_moves();
    manual_clock_set_stamp(start_time);
  }
  ~move_world() { set_clock_source(nullptr); }
};

void area_row(area_key a, uint8_t land, uint32_t domain, uint32_t used) {
  std::vector<uint8_t> row(area_quotas_table::row_size, 0);
  row[0] = a.x;
  row[1] = a.y;
  area_quotas_table::set_domain_id(row.data(), domain);
  row[area_quota_row::land] = land;
  store_u32(row.data() + area_quota_row::used, used);
  insert_row(server_row::AREA_QUOTAS, row);
}

// A version-2 buffer with one job; commands as (code, payload).
std::vector<uint8_t> move_buffer(std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>> cmds) {
  std::vector<uint8_t> b(MOVE_HEADER_SIZE, 0);
  store_u32(b.data(), MOVE_VERSION);
  b.insert(b.end(), MOVE_JOB_HEADER_SIZE, 0);
  for (auto& [code, payload] : cmds) {
    uint8_t c[4];
    store_u32(c, code);
    b.insert(b.end(), c, c + 4);
    std::vector<uint8_t> p = payload;
    p.resize(MOVE_PAYLOAD_SIZE[code], 0);
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

std::vector<uint8_t> move_row(uint32_t id, int64_t due, uint32_t kind, const uint8_t sign[16],
                              std::span<const uint8_t> buffer) {
  std::vector<uint8_t> r(object_move_row::size, 0);
  object_move_table::set_dtf(r.data(), due);
  object_move_table::set_id(r.data(), id);
  store_u32(r.data() + object_move_row::kind, kind);
  if (sign) std::memcpy(r.data() + object_move_row::container, sign, 16);
  uint16_t masks[MOVE_SLOT_MASKS];
  EXPECT_EQ(compute_move_change_masks(buffer, masks), 0);
  for (int i = 0; i < MOVE_SLOT_MASKS; ++i)
    store_u16(r.data() + object_move_row::masks + 2 * i, masks[i]);
  return r;
}

void add_row(const std::vector<uint8_t>& r) {
  insert_row(server_row::OBJECT_MOVE, r);
  lower_next_move_due(object_move_table::dtf_of(r.data()));
}

uint32_t references(uint8_t typ, const uint8_t* sign) {
  uint8_t row[container2_table::row_size];
  if (!read_container_page0(typ, sign, 0, row)) return 0xFFFFFFFF;
  return container2_table::reference_count_of(row);
}

std::vector<std::vector<uint8_t>> jobs_of(const recording_sink& s, uint32_t session) {
  std::vector<std::vector<uint8_t>> out;
  for (auto& j : s.released)
    if (j.session == session) out.push_back(j.job);
  return out;
}

std::vector<uint8_t> page(uint32_t id) {
  std::vector<uint8_t> p(object_record_size);
  EXPECT_TRUE(read_object_page(id, 0, p.data()));
  return p;
}

TEST(SmoothMoves, StartPushesTheContainerAndTheDynamicPart) {
  move_world w;
  area_row(home, 1, 0, 1);
  subscribe(home, 3);
  insert_row(server_row::OBJECT4, make_page0(home, 5, 77));
  std::vector<uint8_t> buffer =
      move_buffer({{MOVE_SET_OBJECT_POSITION, {}}, {MOVE_JOB_DURATION, {0xE8, 3}}});
  uint8_t sign[16];
  std::memset(sign, 0x8A, 16);
  ASSERT_TRUE(store_container(CONTAINER_MOVE, sign, 0, buffer));
  update_server_container_references(CONTAINER_MOVE, sign, true);  // the script's own
  add_row(move_row(77, start_time - 10, MOVE_ROW_START, sign, buffer));
  std::vector<uint8_t> final_row = move_row(77, start_time + 50000000, MOVE_ROW_FINAL_STATE, sign, buffer);
  store_u32(final_row.data() + object_move_row::pending_count, 1);
  add_row(final_row);

  process_due_moves();
  EXPECT_EQ(next_move_due(), start_time + 50000000);
  std::vector<uint8_t> p0 = page(77);
  EXPECT_EQ(std::memcmp(p0.data() + object_page0::move_container, sign, 16), 0);
  EXPECT_GT(load_i64(p0.data() + object_page0::dynamic_stamp), 0);
  EXPECT_EQ(references(CONTAINER_MOVE, sign), 2u);
  uint8_t last[object_move_row::size];
  ASSERT_TRUE(get_object_move_record(77, last));
  EXPECT_EQ(load_u32(last + object_move_row::kind), uint32_t(MOVE_ROW_FINAL_STATE));
  EXPECT_EQ(load_u32(last + object_move_row::pending_count), 0u);
  EXPECT_TRUE(object_has_pending_move(77));

  auto jobs = jobs_of(w.sink, 3);
  ASSERT_EQ(jobs.size(), 2u);
  const std::vector<uint8_t>& reply = jobs[0];
  ASSERT_EQ(reply.size(), 5 + 22 + buffer.size());
  EXPECT_EQ(load_u32(reply.data()), REPLY_TYPE_CONTAINERS);
  EXPECT_EQ(reply[4], 7);
  EXPECT_EQ(reply[5], CONTAINER_MOVE);
  EXPECT_EQ(reply[6], 0);
  EXPECT_EQ(std::memcmp(reply.data() + 7, sign, 16), 0);
  EXPECT_EQ(load_u32(reply.data() + 23), buffer.size());
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), reply.begin() + 27));
  EXPECT_EQ(load_u32(jobs[1].data()), EVENT_TYPE_MOVE_OBJECTS_DYNAMIC);
}

TEST(SmoothMoves, FinalStateWritesTheTargetIntoTheObjectAndItsMeshes) {
  move_world w;
  area_row(home, 1, 0, 1);
  subscribe(home, 4);
  uint8_t move_sign[16], old_tex[16], new_tex[16];
  std::memset(move_sign, 0x8B, 16);
  std::memset(old_tex, 0x31, 16);
  std::memset(new_tex, 0x32, 16);
  std::vector<uint8_t> buffer = move_buffer({{MOVE_SET_MESH_TEXTURE, {1}}});
  ASSERT_TRUE(store_container(CONTAINER_MOVE, move_sign, 0, buffer));
  ASSERT_TRUE(store_container(CONTAINER_TEXTURE, old_tex, 0, std::vector<uint8_t>(8, 1)));
  ASSERT_TRUE(store_container(CONTAINER_TEXTURE, new_tex, 0, std::vector<uint8_t>(8, 2)));
  update_server_container_references(CONTAINER_MOVE, move_sign, true);  // the row's
  update_server_container_references(CONTAINER_MOVE, move_sign, true);  // the page's
  update_server_container_references(CONTAINER_TEXTURE, old_tex, true);
  std::vector<uint8_t> p0 = make_page0(home, 6, 78);
  std::memcpy(p0.data() + object_page0::move_container, move_sign, 16);
  store_i64(p0.data() + object_page0::dynamic_stamp, 5);
  object4_table::set_mesh_count(p0.data(), 1);
  uint8_t* mesh = p0.data() + object_page0::mesh0;
  std::memcpy(mesh + mesh_record::texture, old_tex, 16);
  insert_row(server_row::OBJECT4, p0);

  std::vector<uint8_t> row = move_row(78, start_time - 1, MOVE_ROW_FINAL_STATE, move_sign, buffer);
  uint8_t* target = row.data() + object_move_row::target;
  target[move_target::area] = home.x;
  target[move_target::area + 1] = home.y;
  store_u16(target + move_target::position, 1000);
  store_u16(target + move_target::position + 2, 2000);
  store_u16(target + move_target::position + 4, 3000);
  std::memset(target + move_target::rotation, 0x11, 8);
  target[move_target::level] = 2;
  target[move_target::mesh_count] = 1;
  uint8_t* block = target + move_target::mesh_block(0);
  std::memcpy(block + move_target::mesh_texture, new_tex, 16);
  block[move_target::mesh_options + 11] = 1;  // active
  add_row(row);
  std::vector<uint8_t> marker = move_row(78, start_time + 1000000, MOVE_ROW_END_MARKER, nullptr, buffer);
  add_row(marker);

  process_due_moves();
  std::vector<uint8_t> after = page(78);
  EXPECT_EQ(load_u16(after.data() + object_page0::position), 1000);
  EXPECT_EQ(load_u16(after.data() + object_page0::position + 4), 3000);
  EXPECT_EQ(after[object_page0::level], 2);
  EXPECT_GT(load_i64(after.data() + object_page0::static_stamp), 0);
  EXPECT_TRUE(signature_is_zero(after.data() + object_page0::move_container));
  EXPECT_GT(load_i64(after.data() + object_page0::dynamic_stamp), 5);
  EXPECT_EQ(references(CONTAINER_MOVE, move_sign), 0u);
  const uint8_t* m = after.data() + object_page0::mesh0;
  EXPECT_EQ(std::memcmp(m + mesh_record::texture, new_tex, 16), 0);
  EXPECT_EQ(m[mesh_record::options + 11], 1);
  EXPECT_GT(load_i64(m + mesh_record::texture_stamp), 0);
  EXPECT_GT(load_i64(m + mesh_record::options_stamp), 0);
  EXPECT_EQ(references(CONTAINER_TEXTURE, old_tex), 0u);
  EXPECT_EQ(references(CONTAINER_TEXTURE, new_tex), 1u);
  // The end marker keeps the move pending until it falls due.
  EXPECT_TRUE(object_has_pending_move(78));
  EXPECT_EQ(next_move_due(), start_time + 1000000);
  manual_clock_set_stamp(start_time + 1000000);
  process_due_moves();
  EXPECT_FALSE(object_has_pending_move(78));
  EXPECT_EQ(next_move_due(), move_never_due);

  std::vector<uint32_t> types;
  for (auto& j : jobs_of(w.sink, 4)) types.push_back(load_u32(j.data()));
  EXPECT_NE(std::find(types.begin(), types.end(), EVENT_TYPE_MOVE_OBJECTS_STATIC), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), EVENT_TYPE_MOVE_OBJECTS_DYNAMIC), types.end());
}

TEST(SmoothMoves, ALateRepeatingStepCatchesUpByWholePeriods) {
  move_world w;
  area_row(home, 1, 0, 1);
  insert_row(server_row::OBJECT4, make_page0(home, 7, 79));
  std::vector<uint8_t> buffer = move_buffer({{MOVE_SET_OBJECT_POSITION, {}}});
  const int64_t p = 1000 * 10000LL;  // a 1000 ms period
  const int64_t old_due = start_time - (5 * p) / 2;
  std::vector<uint8_t> step = move_row(79, old_due, MOVE_ROW_POSITION_STEP, nullptr, buffer);
  step[object_move_row::repeats] = 1;
  step[object_move_row::step_repeats] = 1;
  store_u32(step.data() + object_move_row::period, 1000);
  // A position inside the object's own area: the step moves nothing.
  store_packed_object_position(step.data() + object_move_row::step_position,
                               make_object_position(home, 0, {5, 5, 5}));
  add_row(step);
  std::vector<uint8_t> hold = move_row(79, move_never_due, MOVE_ROW_FINAL_STATE, nullptr, buffer);
  add_row(hold);

  process_due_moves();
  // 2.5 periods late: old + 2p is still due and applied in the same pass,
  // which leaves old + 3p.
  std::vector<uint8_t> r(object_move_row::size, 0);
  ASSERT_EQ(db_retrieve(server_tables[server_row::OBJECT_MOVE], r, db_first, "dtf"), 0);
  EXPECT_EQ(object_move_table::dtf_of(r.data()), old_due + 3 * p);
  EXPECT_EQ(next_move_due(), old_due + 3 * p);
  ASSERT_EQ(db_retrieve(server_tables[server_row::OBJECT_MOVE], r, db_greater, "dtf"), 0);
  EXPECT_EQ(object_move_table::dtf_of(r.data()), move_never_due);  // never falls due
  EXPECT_EQ(db_retrieve(server_tables[server_row::OBJECT_MOVE], r, db_greater, "dtf"), -238);
}

TEST(SmoothMoves, AStepLeavesTheAreaOnlyWhereTheOwnerMayBe) {
  move_world w;
  const area_key rented{41, 50}, sea{40, 51};
  area_row(home, 1, 0, 1);
  area_row(rented, 1, 900, 0);
  subscribe(home, 1);   // the old area only
  subscribe(sea, 1);    // and the new
  subscribe(sea, 2);    // the new area only
  subscribe(home, 3);   // the old area only
  std::vector<uint8_t> p0 = make_page0(home, 9, 80);
  std::memset(p0.data() + object_page0::owner, 0x55, 16);
  insert_row(server_row::OBJECT4, p0);
  std::vector<uint8_t> buffer = move_buffer({{MOVE_SET_OBJECT_POSITION, {}}});

  // Into a domain where the owner has no rank: the object stays.
  place_object_at_position(make_object_position(rented, 0, {1, 2, 3}), 80);
  EXPECT_EQ(object_area(page(80).data()), home);
  EXPECT_TRUE(w.sink.released.empty());

  // Onto sea that nobody rents: it moves, with a new number, and becomes a
  // sea object.
  place_object_at_position(make_object_position(sea, 1, {10, 20, 30}), 80);
  std::vector<uint8_t> moved = page(80);
  EXPECT_EQ(object_area(moved.data()), sea);
  EXPECT_EQ(load_u16(moved.data() + object_page0::position + 2), 20);
  EXPECT_EQ(moved[object_page0::level], 1);
  uint8_t sea_row[128] = {};
  store_u32(sea_row, 80);
  EXPECT_EQ(db_retrieve(server_tables[server_row::SEA_OBJECT], sea_row, db_equal, "id"), 0);
  uint8_t quota[area_quotas_table::row_size] = {};
  quota[0] = home.x;
  quota[1] = home.y;
  ASSERT_EQ(db_retrieve(server_tables[server_row::AREA_QUOTAS], quota, db_equal, "area"), 0);
  EXPECT_EQ(load_u32(quota + area_quota_row::used), 0u);

  auto delete_event = [](const std::vector<uint8_t>& j) {
    return load_u32(j.data()) == EVENT_TYPE_DELETE_OBJECTS && j.size() == 10 && j[4] == home.x &&
           j[5] == home.y && load_u16(j.data() + 6) == 9 && load_u16(j.data() + 8) == 1;
  };
  auto both = jobs_of(w.sink, 1), new_only = jobs_of(w.sink, 2), old_only = jobs_of(w.sink, 3);
  ASSERT_GE(both.size(), 2u);
  EXPECT_EQ(load_u32(both[0].data()), EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
  EXPECT_TRUE(delete_event(both.back()));
  ASSERT_FALSE(new_only.empty());
  EXPECT_EQ(load_u32(new_only[0].data()), EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
  for (auto& j : new_only) EXPECT_FALSE(delete_event(j));
  ASSERT_EQ(old_only.size(), 1u);
  EXPECT_TRUE(delete_event(old_only[0]));
}

TEST(SmoothMoves, RequestsReachTheTrailingTargetStatesOnly) {
  move_world w;
  std::vector<uint8_t> buffer = move_buffer({{MOVE_SET_OBJECT_ROTATION, {}}});
  uint8_t sign[16];
  std::memset(sign, 0x8C, 16);
  add_row(move_row(81, start_time + 100, MOVE_ROW_FINAL_STATE, sign, buffer));  // an earlier move
  add_row(move_row(81, start_time + 200, MOVE_ROW_START, sign, buffer));
  add_row(move_row(81, start_time + 300, MOVE_ROW_POSITION_STEP, nullptr, buffer));
  add_row(move_row(81, start_time + 400, MOVE_ROW_FINAL_STATE, sign, buffer));
  add_row(move_row(81, start_time + 500, MOVE_ROW_END_MARKER, nullptr, buffer));
  add_row(move_row(82, start_time + 600, MOVE_ROW_FINAL_STATE, sign, buffer));
  const uint8_t at[6] = {1, 2, 3, 4, 5, 6};
  const uint8_t level = 0x7F;
  update_pending_object_move(81, {{move_target::position, 6, at},
                                  {move_target::level, 0, &level},
                                  {move_target::mesh_block(31) + 61, 1, &level}});
  std::vector<uint8_t> r(object_move_row::size, 0);
  std::vector<std::pair<int64_t, bool>> seen;
  for (int rc = db_retrieve(server_tables[server_row::OBJECT_MOVE], r, db_first, "dtf"); rc == 0;
       rc = db_retrieve(server_tables[server_row::OBJECT_MOVE], r, db_greater, "dtf")) {
    const uint8_t* target = r.data() + object_move_row::target;
    bool written = std::memcmp(target + move_target::position, at, 6) == 0;
    if (written) {
      EXPECT_EQ(target[move_target::level], 0);  // size 0: ignored
      EXPECT_EQ(target[object_move_row::target_size - 1], level);
    }
    seen.push_back({object_move_table::dtf_of(r.data()) - start_time, written});
  }
  std::vector<std::pair<int64_t, bool>> expected = {
      {100, false}, {200, false}, {300, false}, {400, true}, {500, true}, {600, false}};
  EXPECT_EQ(seen, expected);
  EXPECT_DEATH(update_pending_object_move(81, {{object_move_row::target_size - 1, 2, at}}), "");
}

TEST(SmoothMoves, ControlsFollowTheMasksOfTheMoveBuffer) {
  move_world w;
  EXPECT_FALSE(pending_move_controls(83, 0));
  EXPECT_FALSE(object_has_pending_move(83));
  // The move drives the object's position: a request keeps the stored one;
  // the rotation, which it leaves alone, is the request's to change.
  std::vector<uint8_t> buffer =
      move_buffer({{MOVE_SET_OBJECT_POSITION, {}}, {MOVE_SET_MESH_COLOR, {3}}});
  add_row(move_row(83, start_time + 10, MOVE_ROW_START, nullptr, buffer));
  add_row(move_row(83, start_time + 20, MOVE_ROW_FINAL_STATE, nullptr, buffer));
  EXPECT_TRUE(object_has_pending_move(83));
  EXPECT_FALSE(pending_move_controls(83, 0));
  EXPECT_TRUE(pending_move_controls(83, 1));
  EXPECT_FALSE(pending_move_changes_mesh_component(83, 2, MESH_COLOUR));
  EXPECT_TRUE(pending_move_changes_mesh_component(83, 2, MESH_UV));
  EXPECT_TRUE(pending_move_changes_mesh_component(83, 1, MESH_COLOUR));
  EXPECT_TRUE(mask_bit_is_clear(0xFFFE, 0));
  EXPECT_FALSE(mask_bit_is_clear(0xFFFE, 1));
  EXPECT_FALSE(object_has_pending_move(84));
}

TEST(SmoothMoves, NoRowsCostsOneComparison) {
  move_world w;
  EXPECT_EQ(next_move_due(), move_never_due);
  process_due_moves();  // returns before it reads the table
  EXPECT_EQ(next_move_due(), move_never_due);
  // A row written with its due time lowers the mark; a later one does not.
  lower_next_move_due(start_time + 5);
  lower_next_move_due(start_time + 9);
  EXPECT_EQ(next_move_due(), start_time + 5);
  process_due_moves();  // not yet due: nothing read
  EXPECT_EQ(next_move_due(), start_time + 5);
  manual_clock_set_stamp(start_time + 5);
  process_due_moves();  // due, but the table is empty
  EXPECT_EQ(next_move_due(), move_never_due);
}

}  // namespace
