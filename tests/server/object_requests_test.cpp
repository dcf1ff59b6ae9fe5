// Object requests over the fake transport on a real server database: the
// rights and error codes, creation with its events, moves inside an area
// and to another one (the old area's watchers told of the move, the new
// area's other watchers given the whole object), names and rights bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "scene/move_buffer.h"
#include "server/dispatch.h"
#include "server/sessions.h"
#include "tables/area_quotas_table.h"
#include "tables/members2_table.h"
#include "tables/object4_table.h"
#include "tables/schema_server.h"
#include "world/world.h"
#include "server_test_util.h"
#include "tests/net/job_builder.h"

namespace {

constexpr int32_t A = 5, B = 6, C = 7;  // A a member, B and C not

struct object_server {
  private_folder here;
  object_server() {
    use_fake_transport();
    EXPECT_EQ(open_server_database(server_database_file_name), 0);
    for (int32_t s : {A, B, C}) {
      fake().in_use[s] = true;
      session_records[s].state.store(SESSION_LOGGED_IN);
      std::memset(session_records[s].user_signature, 0x10 + s, 16);
    }
    for (uint8_t x : {10, 11}) {
      uint8_t row[area_quotas_table::row_size] = {};
      row[0] = x;
      row[1] = 20;
      store_u32(row + 2, 7);
      row[10] = 1;  // land
      EXPECT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], row), 0);
    }
    uint8_t m[members2_table::row_size] = {};
    store_u32(m, 7);
    std::memcpy(m + 4, session_records[A].user_signature, 16);
    m[20] = 2;
    EXPECT_EQ(db_insert(server_tables[server_row::MEMBERS2], m), 0);
  }
  ~object_server() {
    (void)close_server_database();
    restore_transport();
    for (int32_t s : {A, B, C}) session_records[s].state.store(0);
  }
};

void watch(uint8_t x, int32_t s) {
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  subscribe_session_to_area({x, 20}, s);
  ASSERT_EQ(t.commit(), 0);
}

int run(int32_t s, std::vector<uint8_t> job) {
  uint8_t flags = 0;
  fake().put.clear();
  return dispatch_job(6, s, job, flags);
}

// A job on one object: the type, then the object's number.
std::vector<uint8_t> object_job(uint32_t type, size_t size, uint32_t id) {
  std::vector<uint8_t> j = job_of(type, size);
  if (size >= 8) store_u32(j.data() + 4, id);
  return j;
}

std::vector<uint8_t> create_job(uint8_t x) {
  std::vector<uint8_t> j = job_of(REQUEST_TYPE_CREATE_OBJECT, 21);
  j[4] = x;
  j[5] = 20;
  store_u16(j.data() + 6, 1000);
  store_u16(j.data() + 8, 200);
  store_u16(j.data() + 10, 3000);
  j[20] = 0;
  return j;
}

std::vector<uint8_t> move_request(uint32_t id, uint8_t x, uint16_t lx, uint16_t lz) {
  std::vector<uint8_t> j = object_job(REQUEST_TYPE_MOVE_OBJECT, 28, id);
  store_u32(j.data() + 8, uint32_t(x) << 16 | lx);
  store_u32(j.data() + 12, uint32_t(20) << 16 | lz);
  store_u32(j.data() + 16, 200);
  return j;
}

// The error code put to the session, or 0 when none.
uint32_t error_to(int32_t s) {
  for (const auto& p : fake().put)
    if (p.session == uint32_t(s) && load_u32(p.job.data()) == EVENT_TYPE_OBJECT_ERROR)
      return load_u32(p.job.data() + 8);
  return 0;
}

std::vector<uint32_t> types_to(int32_t s) {
  std::vector<uint32_t> out;
  for (const auto& p : fake().put)
    if (p.session == uint32_t(s)) out.push_back(load_u32(p.job.data()));
  return out;
}

bool has(const std::vector<uint32_t>& v, uint32_t t) {
  return std::find(v.begin(), v.end(), t) != v.end();
}

TEST(ObjectRequests, RightsErrorCodesCreationAndMoves) {
  object_server w;
  // Not watching the area: 3.
  ASSERT_EQ(run(A, create_job(10)), 0);
  EXPECT_EQ(error_to(A), 3u);
  watch(10, A);
  watch(10, B);
  watch(11, C);
  watch(11, B);
  // No rank in the domain: 2.
  ASSERT_EQ(run(B, create_job(10)), 0);
  EXPECT_EQ(error_to(B), 2u);
  ASSERT_EQ(run(A, create_job(10)), 0);
  EXPECT_EQ(error_to(A), 0u);
  std::vector<uint32_t> a = types_to(A), b = types_to(B);
  EXPECT_TRUE(has(a, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART));
  EXPECT_TRUE(has(a, EVENT_TYPE_EDIT_OBJECT));
  EXPECT_TRUE(has(a, EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES));
  EXPECT_TRUE(has(b, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART));
  EXPECT_FALSE(has(b, EVENT_TYPE_EDIT_OBJECT));
  EXPECT_TRUE(types_to(C).empty());
  uint32_t id = 0;
  for (const auto& p : fake().put)
    if (load_u32(p.job.data()) == EVENT_TYPE_LOAD_OBJECTS_FIXED_PART) id = load_u32(p.job.data() + 8);
  ASSERT_NE(id, 0u);

  // Unknown ids: 4.
  ASSERT_EQ(run(A, object_job(REQUEST_TYPE_OPEN_OBJECT, 8, id + 1000)), 0);
  EXPECT_EQ(error_to(A), 4u);
  // Another user may neither move nor name it.
  ASSERT_EQ(run(B, move_request(id, 10, 1500, 3000)), 0);
  EXPECT_EQ(error_to(B), 2u);
  std::vector<uint8_t> name = object_job(REQUEST_TYPE_SET_OBJECT_NAME, 40, id);
  std::memcpy(name.data() + 8, "chair", 5);
  ASSERT_EQ(run(B, name), 0);
  EXPECT_EQ(error_to(B), 2u);
  ASSERT_EQ(run(A, name), 0);
  EXPECT_EQ(error_to(A), 0u);
  EXPECT_TRUE(has(types_to(B), EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES));

  // Locked: not even the owner moves it; the owner unlocks it.
  std::vector<uint8_t> lock = object_job(REQUEST_TYPE_SET_OBJECT_ATTRIBUTES, 14, id);
  store_u16(lock.data() + 8, 0x3F1);
  ASSERT_EQ(run(A, lock), 0);
  EXPECT_TRUE(has(types_to(A), EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES));
  ASSERT_EQ(run(A, move_request(id, 10, 1500, 3000)), 0);
  EXPECT_EQ(error_to(A), 2u);
  store_u16(lock.data() + 8, 0x3F0);
  ASSERT_EQ(run(B, lock), 0);  // no right: silent, nothing changes
  EXPECT_TRUE(fake().put.empty());
  ASSERT_EQ(run(A, lock), 0);
  EXPECT_FALSE(fake().put.empty());
  ASSERT_EQ(run(A, lock), 0);  // no change: silent
  EXPECT_TRUE(fake().put.empty());

  // Inside the area: one static move to every watcher.
  ASSERT_EQ(run(A, move_request(id, 10, 1500, 3000)), 0);
  EXPECT_EQ(types_to(A), std::vector<uint32_t>{EVENT_TYPE_MOVE_OBJECTS_STATIC});
  EXPECT_EQ(types_to(B), std::vector<uint32_t>{EVENT_TYPE_MOVE_OBJECTS_STATIC});
  ASSERT_EQ(run(A, move_request(id, 10, 1500, 3000)), 0);  // the same place
  EXPECT_TRUE(fake().put.empty());

  // To the next area: the old watchers hear of the move (B also watches
  // the new one), C, who watches only the new area, gets the whole object.
  ASSERT_EQ(run(A, move_request(id, 11, 100, 3000)), 0);
  EXPECT_EQ(error_to(A), 0u);
  EXPECT_EQ(types_to(A), std::vector<uint32_t>{EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA});
  EXPECT_EQ(types_to(B), std::vector<uint32_t>{EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA});
  std::vector<uint32_t> c = types_to(C);
  EXPECT_TRUE(has(c, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART));
  EXPECT_FALSE(has(c, EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA));
  for (const auto& p : fake().put)
    if (load_u32(p.job.data()) == EVENT_TYPE_MOVE_OBJECT_TO_NEW_AREA) {
      ASSERT_EQ(p.job.size(), 31u);
      EXPECT_EQ(load_u32(p.job.data() + 4), id);
      EXPECT_EQ(p.job[8], 10);
      EXPECT_EQ(p.job[12], 11);
      EXPECT_EQ(load_u16(p.job.data() + 16), 100u);
    }
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    uint8_t page0[object_record_size];
    ASSERT_TRUE(read_object_page(id, 0, page0));
    EXPECT_EQ(page0[0], 11);
    EXPECT_EQ(page0[2], 1);
    // The old number is a marker of the old area now.
    EXPECT_EQ(next_area_object_nr({10, 20}), 0u);
    EXPECT_EQ(next_area_object_nr({11, 20}), object4_table::nr_of(page0) + 1u);
  }

  // Deleting: the area must be watched, the user have the right; then the
  // watchers hear of it and the id names a marker.
  ASSERT_EQ(run(A, object_job(REQUEST_TYPE_DELETE_OBJECT, 8, id)), 0);
  EXPECT_EQ(error_to(A), 3u);
  watch(11, A);
  ASSERT_EQ(run(B, object_job(REQUEST_TYPE_DELETE_OBJECT, 8, id)), 0);
  EXPECT_EQ(error_to(B), 2u);
  ASSERT_EQ(run(A, object_job(REQUEST_TYPE_DELETE_OBJECT, 8, id)), 0);
  EXPECT_EQ(error_to(A), 0u);
  for (int32_t s : {A, B, C}) EXPECT_EQ(types_to(s), std::vector<uint32_t>{EVENT_TYPE_DELETE_OBJECTS});
  EXPECT_EQ(fake().calls.back(), "release 6");
  ASSERT_EQ(run(A, object_job(REQUEST_TYPE_DELETE_OBJECT, 8, id)), 0);
  EXPECT_EQ(error_to(A), 5u);
  ASSERT_EQ(run(A, object_job(REQUEST_TYPE_OPEN_OBJECT, 8, id)), 0);
  EXPECT_EQ(error_to(A), 5u);
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  uint8_t page0[object_record_size];
  ASSERT_TRUE(read_object_page(id, 0, page0));
  EXPECT_EQ(object4_table::exists_of(page0), 0);
  EXPECT_EQ(next_area_object_nr({11, 20}), 0u);
}

}  // namespace

#include "net/crypto/sha2.h"
#include "tables/container2_table.h"
#include "tests/world/mesh_builder.h"

namespace {

uint32_t mesh_refs(const uint8_t* sign) {
  db_transaction t;
  EXPECT_EQ(t.begin(server_database), 0);
  uint8_t row[container2_table::row_size];
  EXPECT_TRUE(read_container_page0(0, sign, 0, row));
  return container2_table::reference_count_of(row);
}

TEST(ObjectRequests, MeshesInsertedMovedAndDeletedWithTheirReferences) {
  object_server w;
  watch(10, A);
  watch(10, B);
  ASSERT_EQ(run(A, create_job(10)), 0);
  uint32_t id = 0;
  for (const auto& p : fake().put)
    if (load_u32(p.job.data()) == EVENT_TYPE_LOAD_OBJECTS_FIXED_PART) id = load_u32(p.job.data() + 8);
  ASSERT_NE(id, 0u);
  std::vector<uint8_t> mesh = make_test_mesh({std::vector<uint8_t>(96, 0)});
  uint8_t sign[16];
  sha256_of_buffer(mesh, sign);
  std::vector<uint8_t> put = job_of(REQUEST_TYPE_PUT_CONTAINER, 5);
  put[4] = 0;
  put.insert(put.end(), mesh.begin(), mesh.end());
  ASSERT_EQ(run(A, put), 0);

  std::vector<uint8_t> set = object_job(REQUEST_TYPE_SET_OBJECT_MESH, 26, id);
  set[8] = 1;
  set[9] = 1;  // past the end
  std::memcpy(set.data() + 10, sign, 16);
  ASSERT_EQ(run(A, set), 0);
  EXPECT_EQ(error_to(A), 6u);
  set[9] = 0;
  ASSERT_EQ(run(B, set), 0);
  EXPECT_EQ(error_to(B), 2u);
  std::vector<uint8_t> unknown = set;
  std::memset(unknown.data() + 10, 0x77, 16);
  ASSERT_EQ(run(A, unknown), 0);
  EXPECT_EQ(error_to(A), 4u);
  ASSERT_EQ(run(A, set), 0);
  EXPECT_EQ(error_to(A), 0u);
  for (int32_t s : {A, B}) {
    std::vector<uint32_t> t = types_to(s);
    EXPECT_TRUE(has(t, EVENT_TYPE_INSERT_UPDATE_OR_DELETE_MESH_PART));
    EXPECT_TRUE(has(t, EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES));
  }
  EXPECT_EQ(mesh_refs(sign), 1u);

  std::vector<uint8_t> pos = object_job(REQUEST_TYPE_UPDATE_OBJECT_MESH_POSITION, 23, id);
  store_u16(pos.data() + 9, 250);
  ASSERT_EQ(run(A, pos), 0);
  EXPECT_FALSE(types_to(B).empty());
  ASSERT_EQ(run(A, pos), 0);  // unchanged: nothing
  EXPECT_TRUE(fake().put.empty());

  std::vector<uint8_t> bad = set;
  bad[8] = 4;
  EXPECT_LT(run(A, bad), 0);
  std::vector<uint8_t> del = set;
  del[8] = 3;
  ASSERT_EQ(run(A, del), 0);
  EXPECT_EQ(error_to(A), 0u);
  EXPECT_EQ(mesh_refs(sign), 0u);
  ASSERT_EQ(run(A, del), 0);
  EXPECT_EQ(error_to(A), 6u);
}

}  // namespace

#include "tables/blocking_table.h"
#include "tables/object_move_table.h"

namespace {

uint32_t create_object_of(int32_t s, uint8_t x) {
  EXPECT_EQ(run(s, create_job(x)), 0);
  for (const auto& p : fake().put)
    if (load_u32(p.job.data()) == EVENT_TYPE_LOAD_OBJECTS_FIXED_PART) return load_u32(p.job.data() + 8);
  return 0;
}

std::vector<uint8_t> read_page0(uint32_t id) {
  db_transaction t;
  EXPECT_EQ(t.begin(server_database), 0);
  std::vector<uint8_t> p(object_record_size);
  EXPECT_TRUE(read_object_page(id, 0, p.data()));
  return p;
}

// A pending final-state row whose masks are those of a one-job buffer
// holding the given commands (code, first payload byte).
void pend_move(uint32_t id, std::initializer_list<std::pair<uint32_t, uint8_t>> commands) {
  std::vector<uint8_t> buffer(MOVE_HEADER_SIZE + MOVE_JOB_HEADER_SIZE, 0);
  store_u32(buffer.data(), MOVE_VERSION);
  for (auto [code, first] : commands) {
    size_t at = buffer.size();
    buffer.resize(at + 4 + MOVE_PAYLOAD_SIZE[code], 0);
    store_u32(buffer.data() + at, code);
    buffer[at + 4] = first;
  }
  uint16_t masks[MOVE_SLOT_MASKS];
  ASSERT_EQ(compute_move_change_masks(buffer, masks), 0);
  std::vector<uint8_t> row(object_move_table::row_size, 0);
  object_move_table::set_dtf(row.data(), move_never_due);
  object_move_table::set_id(row.data(), id);
  store_u32(row.data() + object_move_row::kind, MOVE_ROW_FINAL_STATE);
  for (int i = 0; i < MOVE_SLOT_MASKS; ++i)
    store_u16(row.data() + object_move_row::masks + 2 * i, masks[i]);
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  db_delete(server_tables[server_row::OBJECT_MOVE], row, "id");  // the previous one, if any
  ASSERT_EQ(db_insert(server_tables[server_row::OBJECT_MOVE], row), 0);
  ASSERT_EQ(t.commit(), 0);
}

std::vector<uint8_t> pending_target(uint32_t id) {
  db_transaction t;
  EXPECT_EQ(t.begin(server_database), 0);
  uint8_t row[object_move_row::size];
  EXPECT_TRUE(get_object_move_record(id, row));
  return {row + object_move_row::target, row + object_move_row::target + object_move_row::target_size};
}

TEST(ObjectRequests, IgnoredSessionsAndOptionBitMakeObjectRequestsVoid) {
  object_server w;
  watch(10, A);
  watch(10, B);
  session_records[A].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  ASSERT_EQ(run(A, create_job(10)), 0);
  EXPECT_TRUE(fake().put.empty());
  session_records[A].privileged_flags[PRIVILEGE_OBSERVER] = 0;
  session_records[A].option_bits = SESSION_OPTION_NO_OBJECTS;
  ASSERT_EQ(run(A, create_job(10)), 0);
  EXPECT_TRUE(fake().put.empty());
  session_records[A].option_bits = 0;
  uint32_t id = create_object_of(A, 10);
  ASSERT_NE(id, 0u);

  // Opening needs no right, but the option bit forbids it.
  session_records[B].option_bits = SESSION_OPTION_NO_OBJECTS;
  ASSERT_EQ(run(B, object_job(REQUEST_TYPE_OPEN_OBJECT, 8, id)), 0);
  EXPECT_TRUE(fake().put.empty());
  session_records[B].option_bits = 0;
  ASSERT_EQ(run(B, object_job(REQUEST_TYPE_OPEN_OBJECT, 8, id)), 0);
  EXPECT_TRUE(has(types_to(B), EVENT_TYPE_EDIT_OBJECT));

  // An ignored owner neither moves nor deletes it, and nobody hears of it.
  session_records[A].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  ASSERT_EQ(run(A, move_request(id, 10, 1700, 3000)), 0);
  EXPECT_TRUE(fake().put.empty());
  ASSERT_EQ(run(A, object_job(REQUEST_TYPE_DELETE_OBJECT, 8, id)), 0);
  EXPECT_TRUE(fake().put.empty());
  session_records[A].privileged_flags[PRIVILEGE_OBSERVER] = 0;
  std::vector<uint8_t> p0 = read_page0(id);
  EXPECT_EQ(object4_table::exists_of(p0.data()), 1);
  EXPECT_EQ(load_u16(p0.data() + object_page0::position), 1000u);
}

TEST(ObjectRequests, APendingMoveKeepsWhatItDrivesAndCarriesTheRestIntoItsTarget) {
  object_server w;
  watch(10, A);
  uint32_t id = create_object_of(A, 10);
  ASSERT_NE(id, 0u);
  std::vector<uint8_t> move = move_request(id, 10, 1500, 3100);
  std::memset(move.data() + 20, 0x22, 8);  // a new rotation

  // The move drives the position: the request only turns the object.
  pend_move(id, {{MOVE_SET_OBJECT_POSITION, 0}});
  ASSERT_EQ(run(A, move), 0);
  std::vector<uint8_t> p0 = read_page0(id);
  EXPECT_EQ(load_u16(p0.data() + object_page0::position), 1000u);
  EXPECT_EQ(load_u16(p0.data() + object_page0::position + 4), 3000u);
  EXPECT_EQ(p0[object_page0::rotation], 0x22);
  std::vector<uint8_t> target = pending_target(id);
  EXPECT_EQ(target[move_target::rotation], 0x22);
  EXPECT_EQ(load_u16(target.data() + move_target::position), 0u);

  // The move drives the rotation: the request only moves it, and the end
  // of the move will leave it where the request put it.
  pend_move(id, {{MOVE_SET_OBJECT_ROTATION, 0}});
  std::memset(move.data() + 20, 0x33, 8);
  ASSERT_EQ(run(A, move), 0);
  EXPECT_EQ(types_to(A), std::vector<uint32_t>{EVENT_TYPE_MOVE_OBJECTS_STATIC});
  p0 = read_page0(id);
  EXPECT_EQ(load_u16(p0.data() + object_page0::position), 1500u);
  EXPECT_EQ(load_u16(p0.data() + object_page0::position + 4), 3100u);
  EXPECT_EQ(p0[object_page0::rotation], 0x22);
  target = pending_target(id);
  EXPECT_EQ(target[move_target::area], 10);
  EXPECT_EQ(target[move_target::area + 1], 20);
  EXPECT_EQ(load_u16(target.data() + move_target::position), 1500u);
  EXPECT_EQ(load_u16(target.data() + move_target::position + 2), 200u);
  EXPECT_EQ(load_u16(target.data() + move_target::position + 4), 3100u);
  EXPECT_EQ(target[move_target::rotation], 0);

  // Both driven: nothing of the request is left, nothing changes or is sent.
  pend_move(id, {{MOVE_SET_OBJECT_ROTATION, 0}, {MOVE_SET_OBJECT_POSITION, 0}});
  ASSERT_EQ(run(A, move_request(id, 10, 1, 1)), 0);
  EXPECT_TRUE(fake().put.empty());
}

TEST(ObjectRequests, DeletionStandsSeatedAvatarsUpAndSendsNewBlockingLists) {
  object_server w;
  watch(10, A);
  uint32_t id = create_object_of(A, 10);
  ASSERT_NE(id, 0u);
  session_records[B].sitting = 1;
  session_records[B].seat = id;
  session_records[C].sitting = 1;
  session_records[C].seat = id + 1;  // another seat
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    std::vector<uint8_t> b(blocking_table::row_size, 0);
    std::memcpy(b.data(), session_records[C].user_signature, 16);
    blocking_table::set_object_id(b.data(), id);
    ASSERT_EQ(db_insert(server_tables[server_row::BLOCKING], b), 0);
    ASSERT_EQ(t.commit(), 0);
  }
  ASSERT_EQ(run(A, object_job(REQUEST_TYPE_DELETE_OBJECT, 8, id)), 0);
  EXPECT_EQ(error_to(A), 0u);
  EXPECT_EQ(session_records[B].sitting, 0);
  EXPECT_EQ(session_records[B].seat, 0u);
  EXPECT_EQ(session_records[C].sitting, 1);
  bool unsit = false, blockings = false;
  for (const auto& p : fake().put) {
    uint32_t type = load_u32(p.job.data());
    if (type == EVENT_TYPE_UNSIT) {
      EXPECT_EQ(p.session, uint32_t(B));
      EXPECT_EQ(p.channel, 2);
      EXPECT_EQ(p.job.size(), 4u);
      unsit = true;
    }
    if (type == EVENT_TYPE_BLOCKINGS) {
      EXPECT_EQ(p.session, uint32_t(C));
      blockings = true;
    }
  }
  EXPECT_TRUE(unsit);
  EXPECT_TRUE(blockings);
  session_records[C].sitting = 0;
  session_records[C].seat = 0;
}

}  // namespace

namespace {

TEST(ObjectRequests, MeshOptionsUnderAPendingMoveKeepWhatItDrives) {
  object_server w;
  watch(10, A);
  uint32_t id = create_object_of(A, 10);
  ASSERT_NE(id, 0u);
  std::vector<uint8_t> mesh = make_test_mesh({std::vector<uint8_t>(96, 0)});
  uint8_t sign[16];
  sha256_of_buffer(mesh, sign);
  std::vector<uint8_t> put = job_of(REQUEST_TYPE_PUT_CONTAINER, 5);
  put.insert(put.end(), mesh.begin(), mesh.end());
  ASSERT_EQ(run(A, put), 0);
  std::vector<uint8_t> set = object_job(REQUEST_TYPE_SET_OBJECT_MESH, 26, id);
  set[8] = 1;
  std::memcpy(set.data() + 10, sign, 16);
  ASSERT_EQ(run(A, set), 0);
  ASSERT_EQ(error_to(A), 0u);
  std::vector<uint8_t> before = read_page0(id);
  const uint8_t* old_options = before.data() + object_page0::mesh0 + mesh_record::options;

  // The move drives the colour of mesh 0 (mask word 1).
  pend_move(id, {{MOVE_SET_MESH_COLOR, 1}});
  std::vector<uint8_t> options = object_job(REQUEST_TYPE_UPDATE_OBJECT_MESH_OPTION, 41, id);
  options[8] = 0;
  std::memcpy(options.data() + 9, old_options, 32);
  std::memset(options.data() + 9 + 12, 0x44, 3);  // colour
  std::memset(options.data() + 9 + 23, 0x55, 9);  // uv
  options[9 + 5] = 0x66;                           // always the request's
  ASSERT_EQ(run(A, options), 0);
  std::vector<uint8_t> after = read_page0(id);
  const uint8_t* o = after.data() + object_page0::mesh0 + mesh_record::options;
  EXPECT_EQ(std::memcmp(o + 12, old_options + 12, 3), 0);
  EXPECT_EQ(o[23], 0x55);
  EXPECT_EQ(o[31], 0x55);
  EXPECT_EQ(o[5], 0x66);
  std::vector<uint8_t> target = pending_target(id);
  const uint8_t* block = target.data() + move_target::mesh_block(0) + move_target::mesh_options;
  EXPECT_EQ(block[23], 0x55);
  EXPECT_EQ(block[12], 0);  // driven by the move: not the request's to set

  // Only the driven colour differs: nothing changes, nothing is sent.
  std::memcpy(options.data() + 9, o, 32);
  std::memset(options.data() + 9 + 12, 0x45, 3);
  ASSERT_EQ(run(A, options), 0);
  EXPECT_TRUE(fake().put.empty());
}

}  // namespace
