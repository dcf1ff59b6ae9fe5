// The mesh-lock handlers over the fake transport: the answer is put while
// channel 6 is held and released after the commit; a refusal holds nothing
// and answers with the object error; a session that is not logged in is
// disconnected.
#include <gtest/gtest.h>

#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "server/dispatch.h"
#include "server/sessions.h"
#include "tables/schema_server.h"
#include "server_test_util.h"

namespace {

struct lock_world {
  private_folder here;
  lock_world() {
    use_fake_transport();
    EXPECT_EQ(open_server_database(server_database_file_name), 0);
  }
  ~lock_world() {
    (void)close_server_database();
    restore_transport();
  }
};

std::vector<uint8_t> lock_job(uint32_t type, uint32_t id, uint8_t mesh) {
  std::vector<uint8_t> j(9, 0);
  store_u32(j.data(), type);
  store_u32(j.data() + 4, id);
  j[8] = mesh;
  return j;
}

TEST(MeshLockRequests, AnswerLeavesAfterTheCommitRefusalsHoldNothing) {
  lock_world w;
  const int32_t s = 12;
  fake().in_use[s] = true;
  session_records[s].state.store(SESSION_LOGGED_IN);
  std::memset(session_records[s].user_signature, 0x33, 16);
  std::vector<uint8_t> page0(500, 0);
  page0[2] = 1;
  store_u32(page0.data() + 6, 40);
  std::memset(page0.data() + 184, 0x33, 16);
  store_u16(page0.data() + 206, 0x3F0);
  ASSERT_EQ(db_insert(server_tables[server_row::OBJECT4], page0), 0);

  uint8_t flags = 0;
  session_records[s].activity_bits.store(0);
  EXPECT_EQ(dispatch_job(6, s, lock_job(REQUEST_TYPE_LOCK_MESH, 40, 3), flags), 0);
  EXPECT_EQ(fake().calls, (std::vector<std::string>{"hold 6", "release 6"}));
  ASSERT_EQ(fake().put.size(), 1u);
  const uint8_t locked[13] = {0xBD, 0x30, 0x63, 0x00, 40, 0, 0, 0, 3, 0, 0, 0, 0};
  ASSERT_EQ(fake().put[0].job.size(), 13u);
  EXPECT_EQ(std::memcmp(fake().put[0].job.data(), locked, 13), 0);
  EXPECT_EQ(fake().put[0].session, uint32_t(s));
  EXPECT_EQ(fake().put[0].channel, 6);
  EXPECT_EQ(session_records[s].activity_bits.load(), 0x02000000u);

  // Refused: no hold, the 12-byte object error with code 4.
  fake().calls.clear();
  fake().put.clear();
  EXPECT_EQ(dispatch_job(6, s, lock_job(REQUEST_TYPE_LOCK_MESH, 41, 0), flags), 0);
  EXPECT_TRUE(fake().calls.empty());
  ASSERT_EQ(fake().put.size(), 1u);
  ASSERT_EQ(fake().put[0].job.size(), 12u);
  EXPECT_EQ(load_u32(fake().put[0].job.data()), EVENT_TYPE_OBJECT_ERROR);
  EXPECT_EQ(load_u32(fake().put[0].job.data() + 4), REQUEST_TYPE_LOCK_MESH);
  EXPECT_EQ(load_u32(fake().put[0].job.data() + 8), 4u);

  // Unlock answers nothing; a session not logged in is disconnected.
  fake().put.clear();
  EXPECT_EQ(dispatch_job(6, s, lock_job(REQUEST_TYPE_UNLOCK_MESH, 40, 3), flags), 0);
  EXPECT_TRUE(fake().put.empty());
  session_records[s].state.store(0);
  EXPECT_LT(dispatch_job(6, s, lock_job(REQUEST_TYPE_LOCK_MESH, 40, 3), flags), 0);
  EXPECT_LT(dispatch_job(6, s, lock_job(REQUEST_TYPE_UNLOCK_MESH, 40, 3), flags), 0);
  EXPECT_TRUE(fake().put.empty());
  fake().in_use[s] = false;
}

}  // namespace
