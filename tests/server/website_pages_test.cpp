// The website page jobs over a real server database and the fake
// transport: puts from administrators only, pieces of 8192 bytes, the
// update order and its MD5 (digests checked against Python's hashlib), and
// updates only from the peer that was asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "platform/files.h"
#include "server/domain_lists.h"
#include "server/sessions.h"
#include "server/website_pages.h"
#include "server_test_util.h"
#include "tables/schema_server.h"
#include "tables/wsbc_table.h"
#include "tables/wsbu_table.h"

namespace {

std::string hex(const uint8_t* d, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

std::vector<uint8_t> put_job(const std::string& url, const uint8_t stamp[8], const std::string& content) {
  std::vector<uint8_t> j(112 + content.size(), 0);
  store_u32(j.data(), REQUEST_TYPE_PUT_WEBSITE_PAGE);
  std::memcpy(j.data() + 4, url.data(), url.size());
  std::memcpy(j.data() + 84, stamp, 8);
  store_u32(j.data() + 108, uint32_t(content.size()));
  std::memcpy(j.data() + 112, content.data(), content.size());
  md5_context m;
  md5_init(m);
  md5_update(m, {j.data() + 4, 88});
  md5_update(m, {j.data() + 112, content.size()});
  md5_final(m, j.data() + 92);
  return j;
}

class WebsitePages : public ::testing::Test {
 protected:
  std::string name = "website_pages_" + std::to_string(getpid()) + ".db";
  void SetUp() override {
    file_delete(name);
    ASSERT_EQ(open_server_database(name.c_str()), 0);
    use_fake_transport();
    for (int s : {3, 4, 5}) {
      zero_session_record(session_records[s]);
      fake().in_use[s] = true;
      session_records[s].state = SESSION_LOGGED_IN;
    }
    session_records[3].administrator = 1;
  }
  void TearDown() override {
    for (int s : {3, 4, 5}) zero_session_record(session_records[s]);
    restore_transport();
    (void)close_server_database();
    file_delete(name);
  }
  std::vector<std::vector<uint8_t>> pieces(int64_t nr) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> r(wsbc_table::row_size, 0);
    wsbc_table::set_nr(r.data(), nr);
    int t = server_tables[server_row::WSBC];
    int mode = db_greater_or_equal;
    while (db_retrieve(t, r, uint16_t(mode), "PRIMARY") == 0 && wsbc_table::nr_of(r.data()) == nr) {
      out.push_back(r);
      mode = db_greater;
    }
    return out;
  }
};

const uint8_t stamp1[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t stamp2[8] = {9, 9, 9, 9, 9, 9, 9, 9};

TEST_F(WebsitePages, JobDigestsAreMd5OfUrlStampAndContent) {
  auto j = put_job("manual/index.html", stamp1, "<h1>Kerova</h1>");
  EXPECT_EQ(hex(j.data() + 92, 16), "3ef03efc80603b5e85f7618f69afa518");  // hashlib.md5
  ASSERT_EQ(store_website_page(j, 3, 7), 0);
  uint8_t ask[12] = {};
  store_u32(ask, REQUEST_TYPE_GET_WEBSITE_UPDATE);
  ASSERT_EQ(reply_website_update(ask, 3, 7), 0);
  ASSERT_EQ(fake().put.size(), 2u);
  const auto& u = fake().put[1].job;
  ASSERT_EQ(u.size(), 120u + 15);
  EXPECT_EQ(load_u32(u.data()), EVENT_TYPE_GET_WEBSITE_UPDATE);
  EXPECT_EQ(load_i64(u.data() + 84), 1);
  EXPECT_EQ(hex(u.data() + 100, 16), "ef7e8598dd58b3952131f88bc4b6f55b");  // hashlib.md5
}

TEST_F(WebsitePages, PutsOnlyFromAdministratorsWithGoodLengthsAndDigests) {
  auto j = put_job("a.html", stamp1, "x");
  EXPECT_EQ(store_website_page(j, 4, 7), -1) << "a logged-in user who is no administrator";
  auto bad = j;
  bad.back() ^= 1;
  EXPECT_EQ(store_website_page(bad, 3, 7), -1) << "content changed after the digest";
  auto longer = j;
  longer.push_back(0);
  EXPECT_EQ(store_website_page(longer, 3, 7), -1) << "length is not 112 + size";
  EXPECT_TRUE(fake().put.empty());
  EXPECT_EQ(store_website_page(j, 3, 7), 0);
  ASSERT_EQ(fake().put.size(), 1u);
  EXPECT_EQ(fake().put[0].job, std::vector<uint8_t>({0x80, 0xE4, 0x6A, 0, 0, 0, 0, 0}))
      << "EVENT_TYPE_PUT_WEBSITE_PAGE 7005312 and a zero";
}

TEST_F(WebsitePages, PiecesSameStampAndReplacement) {
  std::string content(8193, 'k');
  content[8192] = 'z';
  ASSERT_EQ(store_website_page(put_job("big.bin", stamp1, content), 3, 7), 0);
  auto p = pieces(1);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(wsbc_table::size_of(p[1].data()), 8193u);
  EXPECT_EQ(p[1][16], 'z');
  for (size_t i = 17; i < p[1].size(); i++) ASSERT_EQ(p[1][i], 0) << i;
  fake().put.clear();
  ASSERT_EQ(store_website_page(put_job("big.bin", stamp1, content), 3, 7), 0);
  EXPECT_TRUE(fake().put.empty()) << "same stamp and size: nothing stored, no reply";
  ASSERT_EQ(store_website_page(put_job("empty.html", stamp1, ""), 3, 7), 0);
  EXPECT_TRUE(pieces(2).empty()) << "an empty page has no piece";
  ASSERT_EQ(store_website_page(put_job("big.bin", stamp2, "new"), 3, 7), 0);
  EXPECT_TRUE(pieces(1).empty()) << "the old pieces went with the old row";
  ASSERT_EQ(pieces(3).size(), 1u) << "the replacement takes the next nr";

  uint8_t info[84] = {};
  store_u32(info, REQUEST_TYPE_GET_WEBSITE_PAGE_INFO);
  std::memcpy(info + 4, "big.bin", 7);
  fake().put.clear();
  ASSERT_EQ(reply_website_page_info(info, 4, 7), 0);
  ASSERT_EQ(fake().put.size(), 1u);
  const auto& r = fake().put[0].job;
  ASSERT_EQ(r.size(), 24u);
  EXPECT_EQ(load_i64(r.data() + 4), 3);
  EXPECT_EQ(std::memcmp(r.data() + 12, stamp2, 8), 0);
  EXPECT_EQ(load_u32(r.data() + 20), 3u);
  std::memcpy(info + 4, "none.bin", 8);
  ASSERT_EQ(reply_website_page_info(info, 4, 7), 0);
  EXPECT_EQ(fake().put[1].job, std::vector<uint8_t>({0x76, 0xE4, 0x6A, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(WebsitePages, MirrorTakesUpdatesOnlyFromTheAskedPeerInOrder) {
  ASSERT_EQ(store_website_page(put_job("one.html", stamp1, "first"), 3, 7), 0);
  ASSERT_EQ(store_website_page(put_job("two.html", stamp1, std::string(9000, 't')), 3, 7), 0);
  uint8_t ask[12] = {};
  store_u32(ask, REQUEST_TYPE_GET_WEBSITE_UPDATE);
  std::vector<std::vector<uint8_t>> updates;
  for (int64_t nr = 0;; nr = load_i64(updates.back().data() + 84)) {
    store_i64(ask + 4, nr);
    fake().put.clear();
    ASSERT_EQ(reply_website_update(ask, 4, 7), 0);
    if (fake().put.empty()) break;
    updates.push_back(fake().put[0].job);
  }
  ASSERT_EQ(updates.size(), 2u) << "one page per request, then no answer";

  // The mirror: a fresh database.
  (void)close_server_database();
  file_delete(name);
  ASSERT_EQ(open_server_database(name.c_str()), 0);
  EXPECT_EQ(store_website_update(updates[0], 5, 7), -1) << "session 5 was never asked";
  fake().put.clear();
  request_website_update(5, 7, 0);
  ASSERT_EQ(fake().put.size(), 1u);
  EXPECT_EQ(load_u32(fake().put[0].job.data()), REQUEST_TYPE_GET_WEBSITE_UPDATE);
  EXPECT_EQ(store_website_update(updates[0], 4, 7), -1) << "another session's answer";
  auto bad = updates[1];
  bad[120] ^= 1;
  EXPECT_EQ(store_website_update(bad, 5, 7), -1) << "a digest that does not match";
  request_website_update(5, 7, 0);
  fake().put.clear();
  website_update_stored = false;
  ASSERT_EQ(store_website_update(updates[0], 5, 7), 0);
  EXPECT_TRUE(website_update_stored) << "the next exchange round runs fast";
  ASSERT_EQ(fake().put.size(), 1u) << "the mirror asks for the next page";
  EXPECT_EQ(load_i64(fake().put[0].job.data() + 4), 1);
  ASSERT_EQ(store_website_update(updates[1], 5, 7), 0);
  EXPECT_EQ(pieces(2).size(), 2u);
  EXPECT_EQ(store_website_update(updates[0], 5, 7), -1) << "older than what the mirror holds";
  session_login_counters[5] = uint16_t(session_login_counters[5] + 1024);
  EXPECT_EQ(store_website_update(updates[1], 5, 7), -1) << "the slot was logged into again";
}

}  // namespace
