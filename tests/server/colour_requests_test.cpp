// The colour blocks over the fake transport on a real server database:
// only administrators write the kerova block, sent to every session; the
// domain block is read by anyone and written from rank 5; texture
// references move with the blocks; blocks naming unstored textures and
// requests without the right change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/dispatch.h"
#include "server/sessions.h"
#include "tables/domain5_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "world/world.h"
#include "server_test_util.h"

namespace {

constexpr int32_t A = 3, B = 4;  // A an administrator and a rank-5 manager, B rank 4

struct colour_server {
  private_folder here;
  std::vector<uint8_t> t1 = std::vector<uint8_t>(16, 0x11), t2 = std::vector<uint8_t>(16, 0x22);
  colour_server() {
    use_fake_transport();
    EXPECT_EQ(open_server_database(server_database_file_name), 0);
    for (int32_t s : {A, B}) {
      fake().in_use[s] = true;
      session_records[s].state.store(SESSION_LOGGED_IN);
      std::memset(session_records[s].user_signature, 0x30 + s, 16);
    }
    session_records[A].administrator = 1;
    db_transaction t;
    EXPECT_EQ(t.begin(server_database), 0);
    std::vector<uint8_t> picture = {1, 2, 3};
    store_container(CONTAINER_TEXTURE, t1.data(), 0, picture);
    store_container(CONTAINER_TEXTURE, t2.data(), 0, picture);
    uint8_t d[domain5_table::row_size] = {};
    store_u32(d, 9);
    std::memset(d + 392, 0x5C, 11);
    EXPECT_EQ(db_insert(server_tables[server_row::DOMAIN5], d), 0);
    for (auto [s, rank] : {std::pair{A, 5}, std::pair{B, 4}}) {
      uint8_t m[members2_table::row_size] = {};
      store_u32(m, 9);
      std::memcpy(m + 4, session_records[s].user_signature, 16);
      m[20] = uint8_t(rank);
      EXPECT_EQ(db_insert(server_tables[server_row::MEMBERS2], m), 0);
    }
    EXPECT_EQ(t.commit(), 0);
  }
  ~colour_server() {
    (void)close_server_database();
    restore_transport();
    for (int32_t s : {A, B}) session_records[s].state.store(0);
    session_records[A].administrator = 0;
  }
  int64_t references(const std::vector<uint8_t>& sign) {
    db_transaction t;
    EXPECT_EQ(t.begin(server_database), 0);
    int64_t n = container_reference_count(CONTAINER_TEXTURE, sign.data());
    EXPECT_EQ(t.commit(), 0);
    return n;
  }
};

int run(int32_t s, const std::vector<uint8_t>& job) {
  uint8_t flags = 0;
  fake().put.clear();
  return dispatch_job(6, s, job, flags);
}

std::vector<uint8_t> block_job(uint32_t type, size_t size, size_t block_at,
                               const std::vector<uint8_t>& first, const std::vector<uint8_t>& second,
                               uint8_t fill) {
  std::vector<uint8_t> j(size, fill);
  store_u32(j.data(), type);
  if (type != REQUEST_TYPE_PUT_KEROVA_COLORS) store_u32(j.data() + 4, 9);
  std::memcpy(j.data() + block_at, first.data(), 16);
  std::memcpy(j.data() + block_at + 16, second.data(), 16);
  return j;
}

TEST(ColourRequests, KerovaBlockOnlyFromAdministratorsToEveryone) {
  colour_server w;
  std::vector<uint8_t> zero(16, 0), unstored(16, 0x99);
  auto job = block_job(REQUEST_TYPE_PUT_KEROVA_COLORS, 168, 4, w.t1, zero, 0x42);
  ASSERT_EQ(run(B, job), 0);
  EXPECT_TRUE(fake().put.empty());
  EXPECT_EQ(w.references(w.t1), 0);
  ASSERT_EQ(run(A, job), 0);
  ASSERT_EQ(fake().put.size(), 2u);
  for (const auto& p : fake().put) {
    ASSERT_EQ(p.job.size(), 168u);
    EXPECT_EQ(load_u32(p.job.data()), EVENT_TYPE_GET_KEROVA_COLORS);
    EXPECT_TRUE(std::equal(p.job.begin() + 4, p.job.end(), job.begin() + 4));
  }
  EXPECT_EQ(w.references(w.t1), 1);
  // The same block again: one reference dropped, one taken.
  ASSERT_EQ(run(A, job), 0);
  EXPECT_EQ(w.references(w.t1), 1);
  // Another block moves the reference.
  ASSERT_EQ(run(A, block_job(REQUEST_TYPE_PUT_KEROVA_COLORS, 168, 4, zero, w.t2, 7)), 0);
  EXPECT_EQ(w.references(w.t1), 0);
  EXPECT_EQ(w.references(w.t2), 1);
  // An unstored texture: refused, the stored block and its references stay.
  ASSERT_EQ(run(A, block_job(REQUEST_TYPE_PUT_KEROVA_COLORS, 168, 4, unstored, w.t1, 7)), 0);
  EXPECT_TRUE(fake().put.empty());
  EXPECT_EQ(w.references(w.t1), 0);
  EXPECT_EQ(w.references(w.t2), 1);
  uint8_t event[KEROVA_COLORS_EVENT_SIZE];
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  build_kerova_colors_event(event);
  ASSERT_EQ(t.commit(), 0);
  EXPECT_EQ(std::memcmp(event + 4 + 16, w.t2.data(), 16), 0);
  EXPECT_EQ(event[4 + 40], 7);
}

TEST(ColourRequests, DomainBlockFromRankFive) {
  colour_server w;
  std::vector<uint8_t> zero(16, 0), unstored(16, 0x99);
  // A missing domain: no answer, the activity bit all the same.
  session_records[B].activity_bits.store(0);
  std::vector<uint8_t> ask(12, 0);
  store_u32(ask.data(), REQUEST_TYPE_GET_DOMAIN_COLORS);
  store_u32(ask.data() + 4, 10);
  store_u32(ask.data() + 8, 0xABCD);
  ASSERT_EQ(run(B, ask), 0);
  EXPECT_TRUE(fake().put.empty());
  EXPECT_EQ(session_records[B].activity_bits.load() & 0x20, 0x20u);
  // Rank 4 cannot write it; an unstored texture is refused; rank 5 can.
  ASSERT_EQ(run(B, block_job(REQUEST_TYPE_PUT_DOMAIN_COLORS, 175, 8, w.t1, w.t2, 0x61)), 0);
  EXPECT_EQ(w.references(w.t1), 0);
  ASSERT_EQ(run(A, block_job(REQUEST_TYPE_PUT_DOMAIN_COLORS, 175, 8, unstored, w.t2, 0x61)), 0);
  EXPECT_EQ(w.references(w.t2), 0);
  ASSERT_EQ(run(A, block_job(REQUEST_TYPE_PUT_DOMAIN_COLORS, 175, 8, w.t1, w.t2, 0x61)), 0);
  EXPECT_EQ(w.references(w.t1), 1);
  EXPECT_EQ(w.references(w.t2), 1);
  store_u32(ask.data() + 4, 9);
  ASSERT_EQ(run(B, ask), 0);
  ASSERT_EQ(fake().put.size(), 1u);
  const std::vector<uint8_t>& e = fake().put[0].job;
  ASSERT_EQ(e.size(), 179u);
  EXPECT_EQ(load_u32(e.data()), EVENT_TYPE_GET_DOMAIN_COLORS);
  EXPECT_EQ(load_u32(e.data() + 4), 9u);
  EXPECT_EQ(std::memcmp(e.data() + 8, w.t1.data(), 16), 0);
  EXPECT_EQ(std::memcmp(e.data() + 24, w.t2.data(), 16), 0);
  for (int i = 40; i < 175; ++i) EXPECT_EQ(e[size_t(i)], 0x61) << i;
  EXPECT_EQ(load_u32(e.data() + 175), 0xABCDu);
  // The settings block beside it is kept.
  uint8_t d[domain5_table::row_size] = {};
  store_u32(d, 9);
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  ASSERT_EQ(db_retrieve(server_tables[server_row::DOMAIN5], d, db_equal, "primary"), 0);
  ASSERT_EQ(t.commit(), 0);
  for (int i = 392; i < 403; ++i) EXPECT_EQ(d[i], 0x5C) << i;
  // A block with zero signatures changes no count but drops the old ones.
  ASSERT_EQ(run(A, block_job(REQUEST_TYPE_PUT_DOMAIN_COLORS, 175, 8, zero, zero, 0)), 0);
  EXPECT_EQ(w.references(w.t1), 0);
  EXPECT_EQ(w.references(w.t2), 0);
}

}  // namespace
