// The activity report and the traffic scores: the report's minute, its
// bits, the world and privilege conditions; the score decay against a
// Python reference; the scores of the current server's SERVER_URL2 row in
// a real INVENTORY.DB.
#include "client/session/client_activity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "client/app/client_states.h"
#include "client/cache/area_interest.h"
#include "client/session/server_connection.h"
#include "client/session/server_list.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "gui/client_input.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "tables/client_db.h"
#include "tables/inventory_server_url2_table.h"
#include "tests/client/ui/window_test_util.h"

namespace {

// A wall clock on a period boundary, far from 1601.
constexpr int64_t period_ticks = 3000000000LL;
constexpr int64_t start_stamp = 44000000LL * period_ticks;
constexpr uint32_t start_period = 44000000u;

class client_activity : public window_scratch_test {
 protected:
  void SetUp() override {
    window_scratch_test::SetUp();
    use_manual_clock(start_stamp, 1000, 0);
    reset_client_activity_for_tests();
    (void)take_client_activity_bits();
    client_state = STATE_RUNNING;
    std::memset(server_connection.privileges, 0, 8);
    std::memset(server_connection.parts.host, 0, sizeof server_connection.parts.host);
    std::strcpy(server_connection.parts.host, "world.example");
    server_connection.parts.port = 13002;
    const uint8_t pid[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(server_connection.pid, pid, 8);
  }
  void TearDown() override {
    (void)take_client_activity_bits();
    client_state = STATE_START;
    std::memset(server_connection.privileges, 0, 8);
    set_clock_source(nullptr);
    window_scratch_test::TearDown();
  }

  // One 16-ms timeout of the loop a number of milliseconds later.
  void timeout_after(uint32_t ms) {
    manual_clock_advance_ms(ms);
    send_client_activity();
    update_traffic_scores();
  }
  std::vector<uint32_t> reports() const {
    std::vector<uint32_t> out;
    for (const sent_job& j : sent) {
      EXPECT_EQ(j.channel, 4);
      EXPECT_EQ(j.session, server_session);
      EXPECT_EQ(j.bytes.size(), 8u);
      if (j.bytes.size() == 8 && load_u32(j.bytes.data()) == REQUEST_TYPE_CLIENT_ACTIVITY)
        out.push_back(load_u32(j.bytes.data() + 4));
    }
    return out;
  }

  static std::string python(const std::string& program) {
    std::string command = "python3 -c \"" + program + "\"";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
    return out;
  }
};

TEST_F(client_activity, a_report_goes_at_most_once_a_minute_and_only_with_bits) {
  // Ten quiet minutes: nothing.
  for (int i = 0; i < 600; ++i) timeout_after(1000);
  EXPECT_TRUE(reports().empty());
  // Activity: reported at the next minute boundary, the word as it is (the
  // last check was at 600 s, now it is 601 s).
  note_client_activity(ACTIVITY_WALK_KEYS);
  for (int i = 0; i < 58; ++i) timeout_after(1000);
  EXPECT_TRUE(reports().empty()) << "the minute has not passed";
  note_client_activity(ACTIVITY_WINDOW_ACTION);
  timeout_after(1000);
  EXPECT_EQ(reports(), (std::vector<uint32_t>{ACTIVITY_WALK_KEYS | ACTIVITY_WINDOW_ACTION}));
  // Activity all the time: still one report a minute.
  for (int i = 0; i < 180; ++i) {
    note_client_activity(ACTIVITY_VEHICLE_KEYS);
    timeout_after(1000);
  }
  EXPECT_EQ(reports().size(), 4u);
  EXPECT_EQ(reports().back(), ACTIVITY_VEHICLE_KEYS);
}

TEST_F(client_activity, outside_the_world_or_with_flag_3_the_bits_go_unsent) {
  struct row {
    uint32_t state;
    uint8_t flag3;
  };
  const row rows[] = {{STATE_CHOOSE_SERVER, 0}, {IN_WORLD, 0}, {SERVER_DISCONNECTED, 0},
                      {STATE_RUNNING, 1}};
  for (const row& r : rows) {
    sent.clear();
    client_state = r.state;
    server_connection.privileges[3] = r.flag3;
    note_client_activity(ACTIVITY_EDITOR_WORK);
    timeout_after(60000);
    EXPECT_TRUE(reports().empty()) << r.state;
    EXPECT_EQ(take_client_activity_bits(), 0u) << "cleared though not sent, state " << r.state;
  }
}

// The input threads add bits while the cnet6 thread takes them: no bit is
// lost between the take and the clear (a read followed by a separate clear
// would lose one now and then, and the producer would wait here forever).
TEST_F(client_activity, bits_added_while_they_are_taken_are_never_lost) {
  std::atomic<uint32_t> seen{0};
  std::atomic<bool> stop{false};
  std::thread taker([&] {
    while (!stop) {
      if (uint32_t b = take_client_activity_bits()) seen.fetch_or(b);
    }
  });
  bool lost = false;
  for (int round = 0; round < 20000 && !lost; ++round) {
    const uint32_t bit = 1u << (round % 32);
    seen.fetch_and(~bit);
    note_client_activity(bit);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(seen.load() & bit)) {
      if (std::chrono::steady_clock::now() > deadline) {
        lost = true;
        break;
      }
      std::this_thread::yield();
    }
  }
  stop = true;
  taker.join();
  EXPECT_FALSE(lost);
}

// A u32 per line: the bits of the float results.
std::vector<uint32_t> words_of(const std::string& text) {
  std::vector<uint32_t> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(uint32_t(std::stoul(text.substr(at, end - at))));
    at = end + 1;
  }
  return out;
}

uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST_F(client_activity, the_decay_matches_the_python_reference) {
  struct row {
    int32_t age;  // periods
    float month, day;
  };
  const row rows[] = {{8640, 0.0f, 0.0f}, {8640, 1.0f, 1.0f}, {0, 3.5f, 7.25f},
                      {1, 100.0f, 100.0f}, {288, 12.0f, 40.0f}, {100000, 5000.0f, 5000.0f},
                      {-12, 2.0f, 2.0f}, {2592, 123.456f, 0.001f}};
  std::string program =
      "import struct\n"
      "f=lambda x: struct.unpack('<f', struct.pack('<f', x))[0]\n"
      "b=lambda x: struct.unpack('<I', struct.pack('<f', x))[0]\n"
      "cm=f(1/8640); cd=f(1/288)\n"
      "for d,m,s in [";
  for (const row& r : rows) {
    char item[96];
    std::snprintf(item, sizeof item, "(%d,%.9g,%.9g),", r.age, double(r.month), double(r.day));
    program += item;
  }
  program +=
      "]:\n"
      " print(b(f(m)*0.5**(d*cm)))\n"
      " print(b(f(s)*0.5**(d*cd)))\n";
  std::vector<uint32_t> expected = words_of(python(program));
  ASSERT_EQ(expected.size(), 2 * std::size(rows)) << program;
  size_t i = 0;
  for (const row& r : rows) {
    uint8_t block[12];
    store_u32(block, start_period - uint32_t(r.age));
    std::memcpy(block + 4, &r.month, 4);
    std::memcpy(block + 8, &r.day, 4);
    decay_traffic_scores(block);
    EXPECT_EQ(load_u32(block), start_period) << r.age;
    float month, day;
    std::memcpy(&month, block + 4, 4);
    std::memcpy(&day, block + 8, 4);
    EXPECT_EQ(bits_of(month), expected[i++]) << r.age << " " << month;
    EXPECT_EQ(bits_of(day), expected[i++]) << r.age << " " << day;
  }
  // A block 8640 periods old: score 0 halves, score 1 keeps 0.5^30.
  uint8_t block[12];
  store_u32(block, start_period - 8640);
  const float one = 1.0f;
  std::memcpy(block + 4, &one, 4);
  std::memcpy(block + 8, &one, 4);
  decay_traffic_scores(block);
  float month, day;
  std::memcpy(&month, block + 4, 4);
  std::memcpy(&day, block + 8, 4);
  EXPECT_NEAR(month, 0.5f, 1e-6f);
  EXPECT_NEAR(day / std::pow(0.5, 30), 1.0, 1e-5);
}

TEST_F(client_activity, the_server_key_is_the_md5_of_host_and_port_as_python_computes_it) {
  uint8_t key[16];
  current_server_list_key(key);
  std::string text = python(
      "import hashlib;print(hashlib.md5(b'world.example'+bytes(243)+"
      "(13002).to_bytes(2,'little')).hexdigest())");
  char mine[33];
  for (int i = 0; i < 16; i++) std::snprintf(mine + 2 * i, 3, "%02x", key[i]);
  EXPECT_EQ(text.substr(0, 32), std::string(mine, 32));
}

// The current server's row (and another server's under its own key) in
// INVENTORY.DB; the scores after five, ten minutes... in the world.
TEST_F(client_activity, five_minutes_in_the_world_add_a_point_to_the_current_server) {
  using namespace inventory_server_url2_table;
  const int table = inventory_tables[row_number];
  uint8_t mine[row_size] = {};
  current_server_list_key(mine);
  std::memcpy(mine + id.offset, server_connection.pid, 8);
  store_u32(mine + traffic_score_block, start_period - 8640);
  const float start_month = 4.0f, start_day = 2.0f;
  std::memcpy(mine + traffic_score_block + 4, &start_month, 4);
  std::memcpy(mine + traffic_score_block + 8, &start_day, 4);
  ASSERT_EQ(db_insert(table, mine), 0);
  // Another address of the list (another key): left alone.
  uint8_t stale[row_size] = {};
  std::memcpy(stale, mine, row_size);
  stale[0] ^= 0xFF;
  ASSERT_EQ(db_insert(table, stale), 0);

  auto read_row = [&](const uint8_t key[16], uint8_t out[row_size]) {
    std::memset(out, 0, row_size);
    std::memcpy(out, key, 16);
    return db_retrieve(table, std::span<uint8_t>(out, row_size), db_equal, "PRIMARY");
  };
  auto score = [](const uint8_t* row, int k) {
    float f;
    std::memcpy(&f, row + traffic_score_block + 4 + 4 * k, 4);
    return f;
  };

  uint8_t row[row_size];
  timeout_after(16);  // arms
  timeout_after(299000);
  ASSERT_EQ(read_row(mine, row), 0);
  EXPECT_EQ(load_u32(row + traffic_score_block), start_period - 8640) << "not yet";
  timeout_after(1000);  // five minutes since arming
  ASSERT_EQ(read_row(mine, row), 0);
  EXPECT_EQ(load_u32(row + traffic_score_block), start_period + 1);
  // The block is brought to now before the point is added (the clock moved
  // one period meanwhile).
  EXPECT_NEAR(score(row, 0), start_month * std::pow(0.5, 8641.0 / 8640.0) + 1.0, 1e-5);
  EXPECT_NEAR(score(row, 1), start_day * std::pow(0.5, 8641.0 / 288.0) + 1.0, 1e-5);
  const float after_first = score(row, 1);
  timeout_after(300000);
  ASSERT_EQ(read_row(mine, row), 0);
  EXPECT_EQ(load_u32(row + traffic_score_block), start_period + 2);
  EXPECT_NEAR(score(row, 1), after_first * std::pow(0.5, 1.0 / 288.0) + 1.0, 1e-5);
  ASSERT_EQ(read_row(stale, row), 0);
  EXPECT_EQ(0, std::memcmp(row, stale, row_size)) << "another key: untouched";

  // Flag 3 or outside the world: nothing written.
  uint8_t before[row_size];
  ASSERT_EQ(read_row(mine, before), 0);
  server_connection.privileges[3] = 1;
  timeout_after(300000);
  server_connection.privileges[3] = 0;
  client_state = STATE_CHOOSE_SERVER;
  timeout_after(300000);
  ASSERT_EQ(read_row(mine, row), 0);
  EXPECT_EQ(0, std::memcmp(row, before, row_size));
  // Back in the world: the five minutes run from the last update.
  client_state = STATE_RUNNING;
  timeout_after(16);
  ASSERT_EQ(read_row(mine, row), 0);
  EXPECT_NE(0, std::memcmp(row, before, row_size));
}

TEST_F(client_activity, a_server_with_another_id_or_no_row_gets_no_score) {
  using namespace inventory_server_url2_table;
  const int table = inventory_tables[row_number];
  uint8_t other[row_size] = {};
  current_server_list_key(other);
  const uint8_t other_id[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  std::memcpy(other + id.offset, other_id, 8);
  store_u32(other + traffic_score_block, 7);
  ASSERT_EQ(db_insert(table, other), 0);
  timeout_after(16);
  timeout_after(300000);
  uint8_t row[row_size] = {};
  std::memcpy(row, other, 16);
  ASSERT_EQ(db_retrieve(table, row, db_equal, "PRIMARY"), 0);
  EXPECT_EQ(0, std::memcmp(row, other, row_size));
  ASSERT_EQ(db_delete(table, row, "PRIMARY"), 0);
  timeout_after(300000);  // "not found" is an ordinary answer
  EXPECT_EQ(db_retrieve(table, row, db_equal, "PRIMARY"), db_err_no_record);
}

TEST_F(client_activity, the_lost_session_stops_the_area_interest) {
  area_interest.active = true;
  on_server_session_lost(server_session);
  EXPECT_FALSE(area_interest.active);
}

}  // namespace
