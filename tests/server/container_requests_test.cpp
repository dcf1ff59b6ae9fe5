// Container requests over the fake transport on a real server database:
// batches split by tag, by the 256 KB mark and by the reply's room; lower
// levels sent in place of missing ones; waits served by another session's
// upload or dropped for a new login; tests of existence; uploads refused
// before anything is stored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "server/container_requests.h"
#include "server/dispatch.h"
#include "server/sessions.h"
#include "tables/container2_table.h"
#include "tables/parameter_table.h"
#include "tables/schema_server.h"
#include "image/image.h"
#include "image/pixel_image.h"
#include "world/world.h"
#include "server_test_util.h"

namespace {

struct container_server {
  private_folder here;
  container_server() {
    use_fake_transport();
    clear_container_requests_for_tests();
    EXPECT_EQ(open_server_database(server_database_file_name), 0);
    uint8_t p[parameter_table::row_size] = {};
    parameter_table::set_kind(p, parameter_table::kind_texture_levels);
    EXPECT_EQ(db_insert(server_tables[server_row::PARAMETER], p), 0);
  }
  ~container_server() {
    clear_container_requests_for_tests();
    (void)close_server_database();
    restore_transport();
    for (int s : {3, 4}) {
      session_records[s].state.store(0);
    }
  }
  void log_in(int32_t s) {
    fake().in_use[s] = true;
    session_records[s].state.store(SESSION_LOGGED_IN);
  }
};

std::vector<uint8_t> sign_of(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> s(16);
  sha256_of_buffer(bytes, s.data());
  return s;
}

void store(uint8_t typ, const std::vector<uint8_t>& sign, uint8_t lod,
           const std::vector<uint8_t>& content) {
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  ASSERT_TRUE(store_container(typ, sign.data(), lod, content));
  ASSERT_EQ(t.commit(), 0);
}

std::vector<uint8_t> load_job(uint8_t tag, const std::vector<std::array<uint8_t, 18>>& records,
                              uint32_t type = REQUEST_TYPE_LOAD_CONTAINERS) {
  std::vector<uint8_t> j(5, 0);
  store_u32(j.data(), type);
  j[4] = tag;
  for (const auto& r : records) j.insert(j.end(), r.begin(), r.end());
  return j;
}

std::array<uint8_t, 18> record(uint8_t typ, uint8_t lod, const std::vector<uint8_t>& sign) {
  std::array<uint8_t, 18> r{};
  r[0] = typ;
  r[1] = lod;
  std::memcpy(r.data() + 2, sign.data(), 16);
  return r;
}

// The items of one reply: (typ, lod, signature, content).
struct item {
  uint8_t typ, lod;
  std::vector<uint8_t> sign, content;
};
std::vector<item> items_of(const std::vector<uint8_t>& reply) {
  std::vector<item> out;
  size_t at = 5;
  while (at + 22 <= reply.size()) {
    item it{reply[at], reply[at + 1], {reply.begin() + long(at) + 2, reply.begin() + long(at) + 18}, {}};
    uint32_t n = load_u32(reply.data() + at + 18);
    EXPECT_LE(at + 22 + n, reply.size());
    it.content.assign(reply.begin() + long(at) + 22, reply.begin() + long(at + 22 + n));
    out.push_back(it);
    at += 22 + n;
  }
  EXPECT_EQ(at, reply.size());
  return out;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 13 + seed);
  return v;
}

TEST(ContainerRequests, BatchesSplitByTagSizeAndLevel) {
  container_server w;
  const int32_t s = 3;
  w.log_in(s);
  std::vector<uint8_t> small = pattern(10, 1), big = pattern(300000, 2), other = pattern(77, 3);
  std::vector<uint8_t> ss = sign_of(small), bs = sign_of(big), os = sign_of(other);
  store(6, ss, 0, small);
  store(6, bs, 0, big);
  store(6, os, 0, other);
  std::vector<uint8_t> ts(16, 0x61);
  for (uint8_t lod = 0; lod <= 3; ++lod) store(1, ts, lod, pattern(20 + lod, lod));

  uint8_t flags = 0;
  ASSERT_EQ(dispatch_job(6, s, load_job(4, {record(6, 0, ss), record(6, 0, bs), record(6, 0, os)}), flags), 0);
  ASSERT_EQ(dispatch_job(6, s, load_job(4, {record(1, 5, ts)}), flags), 0);
  ASSERT_EQ(dispatch_job(6, s, load_job(6, {record(6, 0, ss)}), flags), 0);
  ASSERT_EQ(dispatch_job(6, s, load_job(7, {}), flags), 0);  // nothing, still a signal
  EXPECT_EQ(fake().ready_signals.size(), 4u);
  EXPECT_EQ(container_request_count(6, s), 5u);

  // First turn: 10 bytes, then 300,000 (the mark is checked before each).
  bool more = false;
  ASSERT_EQ(reply_load_containers(more, s, 6), 0);
  EXPECT_TRUE(more);
  ASSERT_EQ(fake().put.size(), 1u);
  EXPECT_EQ(load_u32(fake().put[0].job.data()), REPLY_TYPE_CONTAINERS);
  EXPECT_EQ(fake().put[0].job[4], 4);
  std::vector<item> got = items_of(fake().put[0].job);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].content, small);
  EXPECT_EQ(got[1].content, big);
  EXPECT_EQ(got[1].sign, bs);
  // Second turn: the rest of tag 4, with level 3 in place of 5.
  ASSERT_EQ(reply_load_containers(more, s, 6), 0);
  EXPECT_TRUE(more);
  ASSERT_EQ(fake().put.size(), 2u);
  got = items_of(fake().put[1].job);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].content, other);
  EXPECT_EQ(got[1].typ, 1);
  EXPECT_EQ(got[1].lod, 3);
  EXPECT_EQ(got[1].content, pattern(23, 3));
  // Third: tag 6 alone; the empty request left nothing.
  ASSERT_EQ(reply_load_containers(more, s, 6), 0);
  EXPECT_FALSE(more);
  ASSERT_EQ(fake().put.size(), 3u);
  EXPECT_EQ(fake().put[2].job[4], 6);
  EXPECT_EQ(items_of(fake().put[2].job).size(), 1u);
  ASSERT_EQ(reply_load_containers(more, s, 6), 0);
  EXPECT_FALSE(more);
  EXPECT_EQ(fake().put.size(), 3u);

  // Channel 7: same body, its own type; a missing container disconnects.
  ASSERT_EQ(dispatch_job(7, s, load_job(9, {record(6, 0, ss)}, REQUEST_TYPE_LOAD_CONTAINERS_SLOW), flags), 0);
  ASSERT_EQ(reply_load_containers_slow(more, s, 7), 0);
  ASSERT_EQ(fake().put.size(), 4u);
  EXPECT_EQ(load_u32(fake().put[3].job.data()), REPLY_TYPE_CONTAINERS_SLOW);
  EXPECT_EQ(fake().put[3].channel, 7);
  std::vector<uint8_t> missing(16, 0x99);
  ASSERT_EQ(dispatch_job(6, s, load_job(1, {record(6, 0, missing)}), flags), 0);
  EXPECT_EQ(reply_load_containers(more, s, 6), -1);
  EXPECT_FALSE(more);
  EXPECT_EQ(fake().put.size(), 4u);
}

TEST(ContainerRequests, BadSizesAndLoggedOutSessionsAreRefused) {
  container_server w;
  const int32_t s = 3;
  uint8_t flags = 0;
  std::vector<uint8_t> j = load_job(1, {});
  EXPECT_LT(dispatch_job(6, s, j, flags), 0);  // not logged in
  w.log_in(s);
  j.push_back(0);
  EXPECT_LT(dispatch_job(6, s, j, flags), 0);
  store_u32(j.data(), REQUEST_TYPE_LOAD_CONTAINERS_SLOW);
  EXPECT_LT(dispatch_job(7, s, j, flags), 0);
  EXPECT_EQ(container_request_count(6, s), 0u);
}

std::vector<uint8_t> wait_job(uint8_t tag, uint8_t typ, uint8_t lod, const std::vector<uint8_t>& sign) {
  std::vector<uint8_t> j(23, 0);
  store_u32(j.data(), REQUEST_TYPE_WAIT_THEN_LOAD_CONTAINER);
  j[4] = tag;
  j[5] = typ;
  j[6] = lod;
  std::memcpy(j.data() + 7, sign.data(), 16);
  return j;
}

std::vector<uint8_t> put_job(uint8_t typ, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> j(5, 0);
  store_u32(j.data(), REQUEST_TYPE_PUT_CONTAINER);
  j[4] = typ;
  j.insert(j.end(), content.begin(), content.end());
  return j;
}

TEST(ContainerRequests, WaitsAreServedByAnUploadOrDroppedForANewLogin) {
  container_server w;
  const int32_t a = 3, b = 4;
  w.log_in(a);
  w.log_in(b);
  std::vector<uint8_t> content = pattern(500, 5), sign = sign_of(content);
  uint8_t flags = 0;
  ASSERT_EQ(dispatch_job(6, a, wait_job(8, 6, 0, sign), flags), 0);
  EXPECT_EQ(container_wait_count(), 1u);
  EXPECT_EQ(container_request_count(6, a), 0u);
  ASSERT_EQ(dispatch_job(6, b, put_job(6, content), flags), 0);
  EXPECT_EQ(container_wait_count(), 0u);
  EXPECT_EQ(container_request_count(6, a), 1u);
  EXPECT_EQ(session_records[b].activity_bits.load() & 8u, 8u);
  bool more = false;
  ASSERT_EQ(reply_load_containers(more, a, 6), 0);
  ASSERT_EQ(fake().put.size(), 1u);
  EXPECT_EQ(fake().put[0].session, uint32_t(a));
  EXPECT_EQ(fake().put[0].job[4], 8);
  EXPECT_EQ(items_of(fake().put[0].job)[0].content, content);
  // Already stored: queued at once.
  ASSERT_EQ(dispatch_job(6, a, wait_job(2, 6, 0, sign), flags), 0);
  EXPECT_EQ(container_request_count(6, a), 1u);
  ASSERT_EQ(reply_load_containers(more, a, 6), 0);
  // A waiter that logged in again is not served.
  std::vector<uint8_t> later = pattern(600, 6), later_sign = sign_of(later);
  ASSERT_EQ(dispatch_job(6, a, wait_job(3, 6, 0, later_sign), flags), 0);
  session_login_counters[a] = uint16_t(session_login_counters[a] + 1024);
  ASSERT_EQ(dispatch_job(6, b, put_job(6, later), flags), 0);
  EXPECT_EQ(container_wait_count(), 0u);
  EXPECT_EQ(container_request_count(6, a), 0u);
}

TEST(ContainerRequests, TestsAnswerOneBytePerSignature) {
  container_server w;
  const int32_t s = 3;
  w.log_in(s);
  std::vector<uint8_t> content = pattern(40, 7), sign = sign_of(content);
  store(6, sign, 0, content);
  uint8_t flags = 0;
  std::vector<uint8_t> j(9, 0);
  store_u32(j.data(), REQUEST_TYPE_TEST_CONTAINERS_EXIST);
  store_u32(j.data() + 4, 0xABCD);
  j[8] = 6;
  ASSERT_EQ(dispatch_job(6, s, j, flags), 0);
  ASSERT_EQ(fake().put.size(), 1u);
  EXPECT_EQ(fake().put[0].job.size(), 9u);
  std::vector<uint8_t> absent(16, 0x10);
  j.insert(j.end(), absent.begin(), absent.end());
  j.insert(j.end(), sign.begin(), sign.end());
  j.insert(j.end(), 7, 0);  // a trailing part is ignored
  ASSERT_EQ(dispatch_job(6, s, j, flags), 0);
  ASSERT_EQ(fake().put.size(), 2u);
  const std::vector<uint8_t>& r = fake().put[1].job;
  ASSERT_EQ(r.size(), 11u);
  EXPECT_EQ(load_u32(r.data()), REPLY_TYPE_TEST_CONTAINERS_EXIST);
  EXPECT_EQ(load_u32(r.data() + 4), 0xABCDu);
  EXPECT_EQ(r[8], 6);
  EXPECT_EQ(r[9], 0);
  EXPECT_EQ(r[10], 1);
  // More signatures than the reply can answer: only the first 9000.
  std::vector<uint8_t> many(9, 0);
  std::memcpy(many.data(), j.data(), 9);
  many.resize(9 + 9001 * 16, 0x10);
  ASSERT_EQ(dispatch_job(6, s, many, flags), 0);
  EXPECT_EQ(fake().put.back().job.size(), 9u + 9000u);
}

TEST(ContainerRequests, RefusedUploadsStoreNothing) {
  container_server w;
  const int32_t s = 3;
  w.log_in(s);
  uint8_t flags = 0;
  struct {
    uint8_t typ;
    std::vector<uint8_t> content;
  } cases[] = {
      {2, std::vector<uint8_t>(100, 1)},    // object shorter than its header
      {0, std::vector<uint8_t>(60, 0)},     // not a mesh
      {1, std::vector<uint8_t>(12, 1)},     // short blob
      {1, std::vector<uint8_t>(200, 1)},    // blob that does not decode
  };
  for (auto& c : cases) {
    ASSERT_EQ(dispatch_job(6, s, put_job(c.typ, c.content), flags), 0);
    std::vector<uint8_t> sign = sign_of(c.content);
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    EXPECT_FALSE(test_container_exists(c.typ, sign.data()));
  }
  // A stored one is kept.
  std::vector<uint8_t> ok = pattern(9000, 9);
  ASSERT_EQ(dispatch_job(6, s, put_job(5, ok), flags), 0);
  std::vector<uint8_t> sign = sign_of(ok);
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  EXPECT_EQ(retrieve_container(5, sign.data(), 0), ok);
}

}  // namespace

namespace {

// A picture file made by ImageMagick, or empty when it is not installed.
std::vector<uint8_t> magick_file(const char* spec, const char* name) {
  std::string cmd = std::string("convert -size 96x40 ") + spec + " " + name + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ContainerRequests, RealJpegAndPngUploadsGetEveryLowerLevel) {
  container_server w;
  const int32_t s = 3;
  w.log_in(s);
  uint8_t flags = 0;
  for (const char* name : {"up.png", "up.jpg"}) {
    std::vector<uint8_t> file = magick_file("gradient:red-blue", name);
    if (file.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    std::vector<uint8_t> blob;
    make_image_file_blob(std::move(file), 96, 40, blob, 0);
    blob[1] = 6;  // ceil(log2(40))
    ASSERT_EQ(dispatch_job(6, s, put_job(1, blob), flags), 0);
    std::vector<uint8_t> sign = sign_of(blob);
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    uint8_t top = 0;
    ASSERT_TRUE(find_container_top_lod(1, sign.data(), top)) << name;
    EXPECT_EQ(top, 6);
    EXPECT_EQ(retrieve_container(1, sign.data(), 6), blob);
    for (uint8_t level = 0; level < 6; ++level) {
      std::vector<uint8_t> got = retrieve_container(1, sign.data(), level);
      pixel_image image;
      ASSERT_EQ(decode_image_blob(got, image), 0) << name << " " << int(level);
      EXPECT_EQ(got[1], level);
      uint32_t smaller = std::min(image.width, image.height);
      EXPECT_LE(smaller, 1u << level) << name << " " << int(level);
      EXPECT_GT(smaller * 2, 1u << level) << name << " " << int(level);
    }
    uint8_t p[parameter_table::row_size] = {};
    parameter_table::set_kind(p, parameter_table::kind_texture_levels);
    ASSERT_EQ(db_retrieve(server_tables[server_row::PARAMETER], p, db_equal, "PRIMARY"), 0);
    EXPECT_EQ(parameter_table::texture_rebuild_due_of(p), 0);
  }
}

}  // namespace
