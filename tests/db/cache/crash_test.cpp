// Crash safety: a child process runs random transactions (some large enough
// to spill through the journal) and is killed with SIGKILL at random moments.
// After every kill the file must open, replay, pass the full check, and hold
// exactly the committed transactions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "core/little_endian.h"
#include "db/block_hook.h"
#include "tests/db/db_check.h"
#include "tests/db/db_records.h"

namespace {

constexpr uint32_t record_size = 606;

struct op {
  bool insert;
  uint32_t key;
};

std::vector<op> transaction_ops(uint32_t n) {
  std::mt19937 rng(n * 2654435761u + 17);
  bool big = rng() % 10 == 0;
  // A big one changes more blocks than the child's one-chunk cache holds (1,956).
  uint32_t count = big ? 2400 + rng() % 1600 : 1 + rng() % 15;
  std::vector<op> ops;
  for (uint32_t i = 0; i < count; i++) {
    bool insert = rng() % 100 < 60;
    ops.push_back({insert, uint32_t(rng() % 3000)});
  }
  return ops;
}

std::vector<uint8_t> make_record(uint32_t key, uint32_t n) {
  std::vector<uint8_t> rec(record_size);
  store_u32(rec.data(), key);
  store_u16(rec.data() + 4, uint16_t(key % 7));
  for (uint32_t i = 6; i < record_size; i++) rec[i] = uint8_t(key * 31 + n * 7 + i);
  return rec;
}

using model = std::map<uint32_t, uint32_t>;  // key -> transaction that wrote it

void apply(model& m, uint32_t n) {
  for (const op& o : transaction_ops(n)) {
    if (o.insert) {
      m.emplace(o.key, n);
    } else {
      m.erase(o.key);
    }
  }
}

bool holds(const db_check_result& r, const model& m) {
  auto it = r.tables.find("T");
  if (it == r.tables.end() || it->second.size() != m.size()) return false;
  for (auto& [key, rec] : it->second) {
    uint32_t k = load_u32(rec.data());
    auto found = m.find(k);
    if (found == m.end() || rec != make_record(k, found->second)) return false;
  }
  return true;
}

[[noreturn]] void run_child(const std::string& name, uint32_t next, int report) {
  int h = intern_db_open_database(name, false, true);
  if (h < 0) _exit(20);
  db_descriptor& d = *get_db_descriptor(h);
  set_cache_chunks(d, 1);
  for (uint32_t n = next;; n++) {
    if (begin_user(d) != 0) _exit(21);
    uint32_t marker = n | 0x80000000u;  // a large transaction starts
    if (transaction_ops(n).size() > 100 && write(report, &marker, sizeof marker) != sizeof marker)
      _exit(25);
    test_table t;
    if (load_test_table(d, "T", t) != 0) _exit(22);
    for (const op& o : transaction_ops(n)) {
      std::vector<uint8_t> rec = make_record(o.key, n);
      int rc = o.insert ? insert_test_record(d, t, rec) : delete_test_record(d, t, rec);
      if (rc < 0) _exit(23);
    }
    if (commit_user(d) != 0) _exit(24);
    if (write(report, &n, sizeof n) != sizeof n) _exit(25);
  }
}

TEST(CrashSafety, RandomKillsLoseNothingCommitted) {
  long kills = env_count("KEROVA_CRASH_KILLS", 30);
  install_block_scrambler();
  scratch_db db("crash");
  ASSERT_EQ(
      intern_db_create_table(db.handle, "T", table_from_text("uint4 k uint2 tag byte600 data")), 0);
  ASSERT_EQ(intern_db_create_index(db.handle, "T", "K", fields_from_text("k")), 0);
  ASSERT_EQ(intern_db_create_index(db.handle, "T", "TAG", fields_from_text("tag, k")), 0);
  intern_db_close_database(db.handle);
  db.handle = -1;

  model state;
  uint32_t next = 1;
  std::mt19937 rng(uint32_t(env_count("KEROVA_CRASH_SEED", 99)));
  int journal_kills = 0;
  for (long kill_number = 0; kill_number < kills; kill_number++) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      run_child(db.name, next, fds[1]);
    }
    close(fds[1]);
    uint32_t done = next - 1, n;
    auto note = [&](uint32_t v) {
      if (!(v & 0x80000000u)) done = v;
      return (v & 0x80000000u) != 0;
    };
    if (kill_number % 3 == 0) {
      // Aim at a large transaction: it spills through the journal.
      while (read(fds[0], &n, sizeof n) == sizeof n && !note(n)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1500));
    } else {
      int delay = int(rng() % (kill_number % 3 == 1 ? 2500 : 150));
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    kill(pid, SIGKILL);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with " << WEXITSTATUS(status);
    while (read(fds[0], &n, sizeof n) == sizeof n) note(n);
    close(fds[0]);
    for (uint32_t k = next; k <= done; k++) apply(state, k);

    {
      os_file f;
      uint8_t header[512];
      ASSERT_EQ(file_open(db.name, FILE_READ, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS,
                          file_disposition::open_existing, f),
                0);
      ASSERT_EQ(db_read_block(f, 0, header), 0);
      if (header[header_journal_flag]) journal_kills++;
    }
    ASSERT_GE(db.reopen(), 0) << kill_number;
    db_descriptor& d = db.d();
    // The open replayed any journal; a begin releases leftover journal areas.
    ASSERT_EQ(begin_user(d), 0);
    ASSERT_EQ(commit_user(d), 0);
    db_check_result r = check_database(d);
    ASSERT_EQ(r.error, "") << kill_number;
    if (holds(r, state)) {
      next = done + 1;
    } else {
      model after = state;
      apply(after, done + 1);  // committed, but killed before it could report
      ASSERT_TRUE(holds(r, after)) << "kill " << kill_number << " after transaction " << done;
      state = after;
      next = done + 2;
    }
    intern_db_close_database(db.handle);
    db.handle = -1;
  }
  std::printf("%ld kills, %u transactions, %d kills with a live journal\n", kills, next - 1,
              journal_kills);
  EXPECT_GT(next, 10u);
  if (kills >= 12) {
    EXPECT_GT(journal_kills, 0);
  }
  set_db_block_hook(nullptr);
}

}  // namespace
