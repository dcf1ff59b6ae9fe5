// The server-list exchange (merge, reply, expiry), the lag table, the
// backup file names and the channel-7 session steps.
#include "client/session/server_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/session/backup_session.h"
#include "client/session/webcam_sessions.h"
#include "net/job_types.h"
#include "net/transport.h"
#include "platform/clock.h"
#include "tables/inventory_server_url2_table.h"
#include "tests/client/ui/window_test_util.h"

namespace {

namespace e = server_list_entry;
constexpr int64_t now_stamp = 134000000000000000LL;  // a day of 2025
const uint32_t now_units = five_minute_units(now_stamp);

std::vector<uint8_t> entry(uint8_t key, uint32_t stamp, const std::string& host,
                           uint8_t picture = 0) {
  std::vector<uint8_t> v(e::size, 0);
  v[e::checksum] = key;
  v[e::id] = uint8_t(key + 100);
  std::memcpy(v.data() + e::host, host.data(), host.size());
  store_u16(v.data() + e::port, 13000);
  store_u32(v.data() + e::stamp, stamp);
  v[e::picture] = picture;
  return v;
}

std::vector<uint8_t> url_list(const std::vector<std::vector<uint8_t>>& entries) {
  std::vector<uint8_t> j = job_of(EVENT_TYPE_URL_LIST, 8);
  store_u32(j.data() + 4, uint32_t(entries.size()));
  for (const auto& x : entries) j.insert(j.end(), x.begin(), x.end());
  return j;
}

class server_list : public window_scratch_test {
 protected:
  void SetUp() override {
    window_scratch_test::SetUp();
    use_manual_clock(now_stamp, 1000, 0);
  }
  void TearDown() override {
    set_clock_source(nullptr);
    window_scratch_test::TearDown();
  }

  static int table() { return inventory_tables[inventory_server_url2_table::row_number]; }

  // A stored row: the entry, then local score bytes.
  static void store_row(const std::vector<uint8_t>& entry_bytes, uint8_t score) {
    std::vector<uint8_t> row(inventory_server_url2_table::row_size, 0);
    std::memcpy(row.data(), entry_bytes.data(), e::size);
    std::memset(row.data() + 630, score, 12);
    ASSERT_EQ(db_insert(table(), row), 0);
  }

  static std::vector<std::vector<uint8_t>> rows() {
    return all_rows(table(), inventory_server_url2_table::row_size, "PRIMARY");
  }

  static std::string host_of(const uint8_t* p) {
    return std::string(reinterpret_cast<const char*>(p + e::host));
  }

  // The keys of the entries of the one URL list reply sent.
  std::vector<uint8_t> reply_keys() {
    std::vector<uint8_t> keys;
    for (const sent_job& s : sent) {
      if (load_u32(s.bytes.data()) != REQUEST_TYPE_URL_LIST) continue;
      EXPECT_EQ(s.channel, 7);
      EXPECT_EQ(s.session, server_session);
      uint32_t m = load_u32(s.bytes.data() + 4);
      EXPECT_EQ(s.bytes.size(), 8 + 630 * size_t(m));
      for (uint32_t i = 0; i < m; ++i) keys.push_back(s.bytes[8 + 630 * i]);
    }
    return keys;
  }
};

TEST_F(server_list, merge_keeps_the_newer_entry_and_sends_back_what_the_server_lacks) {
  store_row(entry(1, now_units - 10, "stored-newer"), 0x11);     // the server's copy is older
  store_row(entry(2, now_units - 30, "stored-older"), 0x22);     // the server's copy is newer
  store_row(entry(3, now_units - 1728, "six-days-old"), 0x33);   // no server refreshed it
  store_row(entry(4, now_units - 1440, "five-days-old"), 0x44);  // exactly five days: kept
  store_row(entry(5, now_units, "not-in-the-list"), 0x55);
  std::vector<uint8_t> job =
      url_list({entry(1, now_units - 20, "received-older"),
                entry(2, now_units - 5, "received-newer"), entry(9, now_units - 1, "first-seen")});
  ASSERT_EQ(job.size(), 8 + 630 * 3u);
  ASSERT_EQ(treat_event_url_list(7, server_session, job), 0);

  auto r = rows();
  ASSERT_EQ(r.size(), 5u);  // 1, 2, 4, 5, 9
  EXPECT_EQ(host_of(r[0].data()), "stored-newer");
  EXPECT_EQ(host_of(r[1].data()), "received-newer");
  EXPECT_EQ(load_u32(r[1].data() + e::stamp), now_units - 5);
  EXPECT_EQ(r[1][630], 0x22) << "the local scores stay";
  EXPECT_EQ(r[1][641], 0x22);
  EXPECT_EQ(r[2][0], 4);
  EXPECT_EQ(r[3][0], 5);
  EXPECT_EQ(host_of(r[4].data()), "first-seen");
  EXPECT_EQ(r[4][630], 0) << "a new row's local bytes are zero";
  // 1 goes back (ours is newer), 4 and 5 (the server lacks them); 2 and 9
  // were seen, 3 was deleted.
  EXPECT_EQ(reply_keys(), (std::vector<uint8_t>{1, 4, 5}));
}

TEST_F(server_list, an_empty_list_makes_the_client_send_its_whole_list) {
  store_row(entry(7, now_units, "a"), 0);
  store_row(entry(8, now_units - 3, "b"), 0);
  ASSERT_EQ(treat_event_url_list(7, server_session, url_list({})), 0);
  EXPECT_EQ(reply_keys(), (std::vector<uint8_t>{7, 8}));
  sent.clear();
  ASSERT_EQ(treat_event_url_list(7, server_session, url_list({})), 0);
  EXPECT_EQ(reply_keys(), (std::vector<uint8_t>{7, 8}));
}

TEST_F(server_list, a_picture_not_cached_is_asked_for) {
  ASSERT_EQ(treat_event_url_list(7, server_session, url_list({entry(1, now_units, "p", 0xAB)})), 0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].channel, 4);
  EXPECT_EQ(load_u32(sent[0].bytes.data()), REQUEST_TYPE_GET_PHOTO);
  ASSERT_EQ(sent[0].bytes.size(), 24u);
  EXPECT_EQ(sent[0].bytes[8], 0xAB);
}

TEST_F(server_list, lengths_that_do_not_match_their_count_are_refused) {
  std::vector<uint8_t> cut = url_list({entry(1, now_units, "x")});
  cut.pop_back();
  std::vector<uint8_t> long_one = url_list({entry(1, now_units, "x")});
  long_one.push_back(0);
  std::vector<uint8_t> too_many = job_of(EVENT_TYPE_URL_LIST, 8 + 630 * 2001);
  store_u32(too_many.data() + 4, 2001);
  std::vector<uint8_t> lying = job_of(EVENT_TYPE_URL_LIST, 8);
  store_u32(lying.data() + 4, 1);
  for (const auto& j : {cut, long_one, too_many, lying, job_of(EVENT_TYPE_URL_LIST, 4)})
    EXPECT_EQ(treat_event_url_list(7, server_session, j), -1) << j.size();
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(sent.empty());
  EXPECT_NE(trace_text().find("error: server list of"), std::string::npos);
  // 2000 entries is the limit, and fits.
  std::vector<std::vector<uint8_t>> many;
  for (int i = 0; i < 2000; ++i) {
    auto x = entry(0, now_units, "h");
    store_u16(x.data(), uint16_t(i));
    many.push_back(x);
  }
  EXPECT_EQ(treat_event_url_list(7, server_session, url_list(many)), 0);
  EXPECT_EQ(rows().size(), 2000u);
  EXPECT_EQ(treat_event_url_list(7, 99, url_list({})), -1) << "only the server's session";
}

TEST_F(server_list, the_lag_table_is_replaced_whole_and_the_window_told) {
  raise_lag_request();
  std::vector<uint8_t> job = job_of(EVENT_TYPE_GET_LAG_INFO, 8 + 74 * 3, 0x5A);
  store_u32(job.data() + 4, 3);
  ASSERT_EQ(treat_event_get_lag_info(7, server_session, job), 0);
  {
    checked_lock g(lag_lock);
    EXPECT_EQ(lag_information.n, 3u);
    EXPECT_EQ(lag_information.rows, std::vector<uint8_t>(74 * 3, 0x5A));
    EXPECT_FALSE(lag_request_pending);
  }
  EXPECT_EQ(port.posted_to(23), (std::vector<int32_t>{200}));

  std::vector<uint8_t> short_job = job_of(EVENT_TYPE_GET_LAG_INFO, 8 + 74 * 2);
  store_u32(short_job.data() + 4, 3);
  std::vector<uint8_t> huge = job_of(EVENT_TYPE_GET_LAG_INFO, 8);
  store_u32(huge.data() + 4, 100001);
  raise_lag_request();
  EXPECT_EQ(treat_event_get_lag_info(7, server_session, short_job), -1);
  EXPECT_EQ(treat_event_get_lag_info(7, server_session, huge), -1);
  checked_lock g(lag_lock);
  EXPECT_EQ(lag_information.n, 3u) << "the table stays until a whole one comes";
  EXPECT_TRUE(lag_request_pending);
}

TEST(sanitize_file_name, keeps_the_safe_bytes_up_to_the_first_zero) {
  char text[] = "My Server/..\\x_1.BAK\0Rest";
  sanitize_file_name(text, sizeof text);
  EXPECT_EQ(std::string(text), "my-server-..-x_1.bak");
  EXPECT_EQ(std::string(text + 21), "Rest");
  char limited[] = "ABC DEF";
  sanitize_file_name(limited, 3);
  EXPECT_EQ(std::string(limited), "abc DEF");
}

TEST(channel7_session_steps, a_lost_session_frees_its_viewer_and_reconnects_its_relay) {
  static int reconnects = 0;
  static net_address asked{};
  webcam_open_connection = [](const net_address& a) {
    ++reconnects;
    asked = a;
    return 42;
  };
  {
    checked_lock g(webcam_lock);
    webcam_links = {};
    webcam_links.viewers = {{7, 1, 0, {}, 0}, {9, 1, 0, {}, 0}, {9, 1, 0, {}, 0}};
    net_address a{};
    a.port = 13007;
    webcam_links.relays = {{8, 1, 0, {}, 0}, {9, 0, 0, a, 0}};
  }
  use_manual_clock(now_stamp, 5000, 0);
  webcam_session_lost(9);
  set_clock_source(nullptr);
  webcam_open_connection = open_connection;
  checked_lock g(webcam_lock);
  EXPECT_EQ(webcam_links.viewers[0].session, 7);
  EXPECT_EQ(webcam_links.viewers[1].session, -1);
  EXPECT_EQ(webcam_links.viewers[1].state, 0);
  EXPECT_EQ(webcam_links.viewers[1].retry, 1);
  EXPECT_EQ(webcam_links.viewers[2].session, 9) << "only the first viewer";
  EXPECT_EQ(reconnects, 1);
  EXPECT_EQ(asked.port, 13007);
  EXPECT_EQ(webcam_links.relays[1].session, 42);
  EXPECT_EQ(webcam_links.relays[1].state, 1);
  EXPECT_EQ(webcam_links.relays[1].time, 5000u);
  EXPECT_EQ(webcam_links.relays[0].session, 8);
  webcam_links = {};
}

TEST(channel7_session_steps, the_backup_session_closes_its_file) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    checked_lock g(backup_lock);
    backup_receiving = {3, f};
  }
  end_backup_session(4);
  {
    checked_lock g(backup_lock);
    EXPECT_EQ(backup_receiving.session, 3);
    EXPECT_EQ(backup_receiving.file, f);
  }
  end_backup_session(3);
  checked_lock g(backup_lock);
  EXPECT_EQ(backup_receiving.session, -1);
  EXPECT_EQ(backup_receiving.file, nullptr);
}

}  // namespace
