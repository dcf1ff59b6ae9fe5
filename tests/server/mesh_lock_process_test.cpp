// Mesh locks on a real server: the owner and a rank-4 member of the
// domain lock meshes of an object one session at a time, a stranger is
// refused, deleted and missing objects are answered with their codes, and
// a malformed lock request ends only its own session and changes nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "tables/locked_meshes_table.h"
#include "tables/schema_server.h"
#include "test_client.h"

namespace {

constexpr uint32_t object_id = 500, marker_id = 501;

std::vector<uint8_t> object_page0(uint32_t id, uint16_t nr, bool live, const uint8_t owner[16]) {
  std::vector<uint8_t> r(500, 0);
  r[0] = 5;
  r[1] = 6;
  r[2] = live ? 1 : 0;
  store_u16(r.data() + 3, nr);
  store_u32(r.data() + 6, id);
  if (!live) return r;
  store_u16(r.data() + 118, 1);
  std::memcpy(r.data() + 184, owner, 16);
  store_u16(r.data() + 206, 0x3F0);
  r[248] = 1;
  for (int i = 336; i < 496; ++i) r[i] = uint8_t(i);
  return r;
}

void put_row(int row_number, const std::vector<uint8_t>& row) {
  int table = server_tables[row_number];
  std::vector<uint8_t> old = row;
  if (row_number == server_row::AREA_QUOTAS && db_retrieve(table, old, db_equal, "area") == 0)
    ASSERT_EQ(db_update(table, row, "area"), 0);
  else
    ASSERT_EQ(db_insert(table, row), 0);
}

std::vector<uint8_t> lock_job(uint32_t type, uint32_t id, uint8_t mesh) {
  std::vector<uint8_t> j(9, 0);
  store_u32(j.data(), type);
  store_u32(j.data() + 4, id);
  j[8] = mesh;
  return j;
}

// The status of the answer to one lock request.
int64_t lock(test_client& c, uint32_t id, uint8_t mesh) {
  c.send(6, lock_job(REQUEST_TYPE_LOCK_MESH, id, mesh));
  std::vector<uint8_t> a = c.receive_type(6, EVENT_TYPE_MESH_LOCKED);
  if (a.size() != 13 || load_u32(a.data() + 4) != id || a[8] != mesh) return -1;
  return load_u32(a.data() + 9);
}

// The code of the object error that answers a lock request.
int64_t refused(test_client& c, uint32_t id, uint8_t mesh) {
  c.send(6, lock_job(REQUEST_TYPE_LOCK_MESH, id, mesh));
  std::vector<uint8_t> a = c.receive_type(6, EVENT_TYPE_OBJECT_ERROR);
  if (a.size() != 12 || load_u32(a.data() + 4) != REQUEST_TYPE_LOCK_MESH) return -1;
  return load_u32(a.data() + 8);
}

login_answer answer(uint8_t seed) {
  login_answer a;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(seed * 17 + i + 1);
  for (int i = 0; i < 16; i++) a.machine_identifier[i] = uint8_t(0xA0 + i);
  return a;
}

struct lock_row {
  uint32_t id, mesh, session;
  bool operator==(const lock_row&) const = default;
};

std::vector<lock_row> lock_rows() {
  std::vector<lock_row> out;
  std::vector<uint8_t> r(locked_meshes_table::row_size, 0);
  int t = server_tables[server_row::LOCKED_MESHES];
  for (int rc = db_retrieve(t, r, db_first, "id"); rc >= 0; rc = db_retrieve(t, r, db_greater, "id"))
    out.push_back({load_u32(r.data()), load_u32(r.data() + 4), load_u32(r.data() + 8)});
  return out;
}

std::vector<uint8_t> stored_page0(uint32_t id) {
  std::vector<uint8_t> r(500, 0);
  store_u32(r.data() + 6, id);
  if (db_retrieve(server_tables[server_row::OBJECT4], r, db_equal, "id") < 0) r.clear();
  return r;
}

TEST(MeshLockProcess, LocksRefusalsAndAMalformedRequest) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  const test_user_key &owner = test_key(0), &member = test_key(1), &stranger = test_key(2);
  std::vector<uint8_t> area(456, 0);
  area[0] = 5;
  area[1] = 6;
  store_u32(area.data() + 2, 42);
  area[10] = 1;
  put_row(server_row::AREA_QUOTAS, area);
  std::vector<uint8_t> m(228, 0);
  store_u32(m.data(), 42);
  std::memcpy(m.data() + 4, member.signature, 16);
  m[20] = 4;
  put_row(server_row::MEMBERS2, m);
  const std::vector<uint8_t> object = object_page0(object_id, 0, true, owner.signature);
  put_row(server_row::OBJECT4, object);
  put_row(server_row::OBJECT4, object_page0(marker_id, 1, false, owner.signature));
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();

  test_client a, b, c;
  ASSERT_TRUE(a.connect(w.port));
  ASSERT_TRUE(a.log_in(owner, answer(1)));
  ASSERT_TRUE(b.connect(w.port));
  ASSERT_TRUE(b.log_in(member, answer(2)));
  ASSERT_TRUE(c.connect(w.port));
  ASSERT_TRUE(c.log_in(stranger, answer(3)));

  EXPECT_EQ(lock(a, object_id, 1), 0);
  EXPECT_EQ(lock(a, object_id, 1), 7);  // its own lock again
  EXPECT_EQ(lock(b, object_id, 1), 7);  // a member of rank 4 may modify, but the mesh is taken
  EXPECT_EQ(lock(b, object_id, 2), 0);
  b.send(6, lock_job(REQUEST_TYPE_UNLOCK_MESH, object_id, 1));  // not its lock
  EXPECT_EQ(lock(b, object_id, 1), 7);
  b.send(6, lock_job(REQUEST_TYPE_UNLOCK_MESH, object_id, 2));
  EXPECT_EQ(lock(b, object_id, 2), 0);
  EXPECT_EQ(refused(c, object_id, 0), 2);
  EXPECT_EQ(refused(a, marker_id, 0), 5);
  EXPECT_EQ(refused(a, 999, 0), 4);
  EXPECT_TRUE(w.wait_for_trace("warning: treat_request_lock_mesh() : object 501 was deleted"));
  EXPECT_TRUE(w.wait_for_trace("warning: treat_request_lock_mesh() : object 999 was not found"));

  // One byte too many: the session ends, the others go on.
  std::vector<uint8_t> bad = lock_job(REQUEST_TYPE_LOCK_MESH, object_id, 3);
  bad.push_back(0);
  c.send(6, bad);
  EXPECT_TRUE(c.confirm_ended(w));
  // One byte short of an unlock: the same, and the lock it names stays.
  std::vector<uint8_t> short_unlock = lock_job(REQUEST_TYPE_UNLOCK_MESH, object_id, 2);
  short_unlock.pop_back();
  int sb = b.server_session(w);
  b.send(6, short_unlock);
  EXPECT_TRUE(b.confirm_ended(w));
  // Its session end deletes its locks; the next request of a's waits for
  // that transaction, so its answer means the deletion is stored.
  EXPECT_TRUE(w.wait_for_trace("session=" + std::to_string(sb) + " : close connection\r\n"));
  EXPECT_EQ(lock(a, object_id, 3), 0);
  EXPECT_FALSE(a.ended());

  w.kill_now();
  ASSERT_TRUE(w.open_database());
  // The ended session's locks went with it; the owner's stay.
  int32_t sa = -1;
  for (const lock_row& r : lock_rows())
    if (r.mesh == 1) sa = int32_t(r.session);
  EXPECT_EQ(lock_rows(), (std::vector<lock_row>{{object_id, 1, uint32_t(sa)},
                                                {object_id, 3, uint32_t(sa)}}));
  EXPECT_EQ(stored_page0(object_id), object);
  w.close_database();
}

}  // namespace
