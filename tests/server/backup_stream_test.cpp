// Backup streaming on the fake transport: who may fetch the backup, the
// status replies, the events of a whole file (checked block by block and by
// the MD5 of Python's hashlib) and the incremental form against an old copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "core/checksums.h"
#include "core/little_endian.h"
#include "core/settings.h"
#include "net/crypto/scrambler.h"
#include "net/job_types.h"
#include "server/backup_stream.h"
#include "server/dispatch.h"
#include "server/server_state.h"
#include "server/server_steps.h"
#include "server/sessions.h"
#include "server_test_util.h"

namespace {

constexpr int32_t requester = 5;
constexpr int32_t operator_session = 3;

std::vector<uint8_t> blocks(size_t count, uint32_t seed) {
  std::vector<uint8_t> b(count * 512);
  std::mt19937 r(seed);
  for (auto& x : b) x = uint8_t(r());
  return b;
}

void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              std::streamsize(bytes.size()));
}

std::string python_md5(const std::string& file) {
  FILE* p = popen(("python3 -c \"import hashlib;print(hashlib.md5(open('" + file +
                   "','rb').read()).hexdigest())\"")
                      .c_str(),
                  "r");
  char line[64] = {};
  if (p) {
    if (!fgets(line, sizeof line, p)) line[0] = 0;
    pclose(p);
  }
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

std::vector<uint8_t> request(bool operator_mode, const uint8_t* first_block = nullptr) {
  std::vector<uint8_t> j(520, 0);
  store_u32(j.data(), REQUEST_TYPE_GET_SERVER_BACKUP);
  j[4] = operator_mode ? 1 : 0;
  if (first_block) {
    j[5] = 1;
    std::memcpy(j.data() + 8, first_block, 512);
  }
  if (operator_mode) store_u16(j.data() + 6, uint16_t(2048 + operator_session));
  return j;
}

struct event {
  uint32_t status;
  bool more;
  std::vector<uint8_t> digest;
  uint64_t position, total;
  uint32_t n;
  std::vector<uint8_t> entries;
};

class BackupStream : public ::testing::Test {
 protected:
  private_folder here;
  scratch_trace trace{"backup_stream"};
  void SetUp() override {
    use_fake_transport();
    reset_backup_stream();
    daily_backup_running = 0;
    for (auto& r : session_records) zero_session_record(r);
    fake().in_use[requester] = fake().in_use[operator_session] = true;
    fake().peer_of[requester] = make_ipv4_address(127, 0, 0, 1, 50000);
    fake().peer_of[operator_session] = make_ipv4_address(127, 0, 0, 1, 40000);
    session_records[operator_session].state = SESSION_LOGGED_IN;
    session_login_counters[operator_session] = 2048;
    for (int i = 0; i < 16; i++) session_records[operator_session].user_signature[i] = uint8_t(0xA0 + i);
    const char16_t name[] = u"Opal";
    for (int i = 0; i < 4; i++) store_u16(session_records[operator_session].name_block + 2 * i, name[i]);
  }
  void TearDown() override {
    reset_backup_stream();
    for (auto& r : session_records) zero_session_record(r);
    restore_transport();
  }
  void settings(const std::string& lines) {
    std::ofstream("kerova_server.ini") << "[settings]\n" << lines;
    drop_settings_cache();
  }
  int ask(const std::vector<uint8_t>& job) {
    uint8_t flags = 0;
    return dispatch_job(7, requester, job, flags);
  }
  // Every event put so far, in order, and the fake's record emptied.
  std::vector<event> events() {
    std::vector<event> out;
    for (auto& p : fake().put) {
      if (load_u32(p.job.data()) != EVENT_TYPE_GET_SERVER_BACKUP_DATA) continue;
      EXPECT_EQ(p.channel, 7);
      EXPECT_EQ(p.session, uint32_t(requester));
      const uint8_t* j = p.job.data();
      event e{load_u32(j + 4), j[8] != 0, {j + 9, j + 25}, load_u64(j + 25), load_u64(j + 33),
              load_u32(j + 41), {p.job.begin() + 45, p.job.end()}};
      EXPECT_EQ(p.job.size(), 45u + 520u * e.n);
      out.push_back(std::move(e));
    }
    fake().put.clear();
    return out;
  }
  // Runs the ready-to-send step until it has nothing more.
  void drain() {
    bool more = true;
    for (int i = 0; i < 100 && more; i++) ASSERT_EQ(send_event_get_backup(more, requester, 7), 0);
    ASSERT_FALSE(more);
  }
  uint32_t status_of_request(const std::vector<uint8_t>& job) {
    EXPECT_EQ(ask(job), 0);
    auto e = events();
    EXPECT_EQ(e.size(), 1u);
    return e.empty() ? 99 : e[0].status;
  }
};

TEST_F(BackupStream, OnlyListedOperatorsAndPeersAreServed) {
  write_file("kerova_server_database.db.BACKUP", blocks(2, 1));
  struct row {
    std::string lines;
    bool operator_mode;
    uint32_t status;
    const char* trace;
  } cases[] = {
      {"backup_op = A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\n", true, 0, nullptr},
      {"backup_op_3 = a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\n", true, 0, nullptr},
      {"backup_op_2 = Opal\n", true, 0, nullptr},
      {"backup_op = a0a1a2a3a4a5a6a7a8a9aaabacadaea\n", true, 3, "warning: backup error D"},
      {"backup_op = Opal2\n", true, 3, "warning: backup error D"},
      {"", true, 3, "warning: backup error D"},
      {"backup_server_4 = 127.0.0.1\n", false, 0, nullptr},
      {"backup_server = 10.1.2.3\n", false, 3, "error: mismatching ip : 10.1.2.3 and 127.0.0.1"},
      {"backup_op = Opal\n", false, 3, "error: mismatching ip : [::] and 127.0.0.1"},
  };
  for (const row& c : cases) {
    settings(c.lines);
    EXPECT_EQ(status_of_request(request(c.operator_mode)), c.status) << c.lines;
    if (c.trace) {
      EXPECT_NE(trace.read().find(c.trace), std::string::npos) << c.lines;
    }
    close_backup_stream(requester);
  }
  // The operator's world session must be logged in, be the one named, and
  // come from the requester's address.
  settings("backup_op = Opal\n");
  fake().peer_of[operator_session] = make_ipv4_address(127, 0, 0, 2, 40000);
  EXPECT_EQ(status_of_request(request(true)), 3u);
  EXPECT_NE(trace.read().find("warning: backup error C"), std::string::npos);
  session_login_counters[operator_session] = 3072;
  EXPECT_EQ(status_of_request(request(true)), 3u);
  EXPECT_NE(trace.read().find("warning: backup error B"), std::string::npos);
  session_records[operator_session].state = 0;
  EXPECT_EQ(status_of_request(request(true)), 3u);
  EXPECT_NE(trace.read().find("warning: backup error A"), std::string::npos);
  EXPECT_FALSE(backup_stream_active.load());
}

TEST_F(BackupStream, StatusRepliesHoldTheStreamUntilTheConnectionCloses) {
  settings("backup_server = 127.0.0.1\n");
  EXPECT_EQ(status_of_request(request(false)), 1u);  // no backup yet
  EXPECT_TRUE(backup_stream_active.load());
  EXPECT_EQ(status_of_request(request(false)), 4u);  // until its connection closes
  close_backup_stream(requester);
  EXPECT_FALSE(backup_stream_active.load());

  auto fresh = blocks(3, 2);
  write_file("kerova_server_database.db.BACKUP", fresh);
  EXPECT_EQ(status_of_request(request(false, fresh.data())), 2u);
  bool more = true;
  EXPECT_EQ(send_event_get_backup(more, requester, 7), 0);
  EXPECT_FALSE(more);
  EXPECT_TRUE(events().empty());
  close_backup_stream(requester);

  daily_backup_running = 1;
  EXPECT_EQ(status_of_request(request(false)), 4u);
  daily_backup_running = 0;
  EXPECT_FALSE(backup_stream_active.load());
}

TEST_F(BackupStream, AWholeFileComesInEventsOfUpTo20480BlocksWithItsDigest) {
  settings("backup_server = 127.0.0.1\n");
  auto fresh = blocks(20481, 3);
  write_file("kerova_server_database.db.BACKUP", fresh);
  ASSERT_EQ(ask(request(false)), 0);
  drain();
  auto e = events();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].status, 0u);
  EXPECT_TRUE(e[0].more);
  EXPECT_EQ(e[0].n, 0u);
  EXPECT_EQ(e[0].total, 20481u);
  EXPECT_EQ(e[1].n, 20480u);
  EXPECT_TRUE(e[1].more);
  EXPECT_EQ(e[1].position, 20480u);
  EXPECT_EQ(hex(e[1].digest.data(), 16), std::string(32, '0'));
  EXPECT_EQ(e[2].n, 1u);
  EXPECT_FALSE(e[2].more);
  EXPECT_EQ(e[2].position, 20481u);
  EXPECT_EQ(hex(e[2].digest.data(), 16), python_md5("kerova_server_database.db.BACKUP"));
  // Each entry descrambles to the stored block; no runs.
  uint64_t p = 0;
  for (size_t k : {1, 2})
    for (uint32_t i = 0; i < e[k].n; i++, p++) {
      uint8_t* entry = e[k].entries.data() + 520 * i;
      scramble_block(p, entry);
      ASSERT_EQ(std::memcmp(entry, fresh.data() + 512 * p, 512), 0) << p;
      ASSERT_EQ(load_u64(entry + 512), 0u);
    }
  // Nothing more until the connection closes.
  bool more = true;
  EXPECT_EQ(send_event_get_backup(more, requester, 7), 0);
  EXPECT_FALSE(more);
  EXPECT_TRUE(events().empty());
}

TEST_F(BackupStream, AnEmptyBackupGivesOneLastEventWithTheDigestOfNothing) {
  settings("backup_server = 127.0.0.1\n");
  write_file("kerova_server_database.db.BACKUP", {});
  ASSERT_EQ(ask(request(false)), 0);
  drain();
  auto e = events();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].n, 0u);
  EXPECT_FALSE(e[1].more);
  EXPECT_EQ(hex(e[1].digest.data(), 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(BackupStream, AnOldCopyAtTheRequesterMakesUnchangedRunsCounted) {
  settings("backup_server = 127.0.0.1\n");
  auto old = blocks(10, 4);
  auto fresh = old;
  fresh.resize(12 * 512, 7);      // two blocks more
  fresh[100] ^= 1;                // block 0 (the header) changes every day
  fresh[3 * 512 + 9] ^= 1;        // block 3 changed
  fresh[7 * 512] ^= 1;            // block 7 changed
  write_file("kerova_server_database.db.BACKUP", fresh);
  write_file("kerova_server_database.db.OLD-BACKUP", old);
  ASSERT_EQ(ask(request(false, old.data())), 0);
  drain();
  auto e = events();
  ASSERT_EQ(e.size(), 2u);
  // Entries: 0 (+1, 2), 3 (+4, 5, 6), 7 (+8, 9), 10, 11.
  const uint64_t starts[] = {0, 3, 7, 10, 11}, runs[] = {2, 3, 2, 0, 0};
  ASSERT_EQ(e[1].n, 5u);
  for (uint32_t i = 0; i < 5; i++) {
    uint8_t* entry = e[1].entries.data() + 520 * i;
    scramble_block(starts[i], entry);
    EXPECT_EQ(std::memcmp(entry, fresh.data() + 512 * starts[i], 512), 0) << i;
    EXPECT_EQ(load_u64(entry + 512), runs[i]) << i;
  }
  EXPECT_EQ(e[1].position, 12u);
  EXPECT_EQ(hex(e[1].digest.data(), 16), python_md5("kerova_server_database.db.BACKUP"));
}

}  // namespace
