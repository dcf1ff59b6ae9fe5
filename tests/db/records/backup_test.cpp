// Online backup: a copy taken while writer threads run equals the committed
// state at its start; progress rises to 100; refusals leave no file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "db/block_hook.h"
#include "db/db_file.h"
#include "record_test_util.h"

namespace {

// Data: uint4 id | uint4 version | byte500 payload. Meta: uint4 key | uint4 sequence.
constexpr const char* data_layout = "uint4 id uint4 version byte500 payload";
constexpr const char* meta_layout = "uint4 key uint4 sequence";
constexpr uint32_t base_records = 1500;

std::vector<uint8_t> data_row(uint32_t id, uint32_t version) {
  std::vector<uint8_t> r(508);
  store_u32(r.data(), id);
  store_u32(r.data() + 4, version);
  for (size_t i = 8; i < r.size(); i++) r[i] = uint8_t(id * 7 + version * 13 + i);
  return r;
}

// The content after transaction number n (each transaction is a pure
// function of its number, so a state is known by its sequence alone).
std::map<uint32_t, uint32_t> model_after(uint32_t n) {
  std::map<uint32_t, uint32_t> m;
  for (uint32_t id = 0; id < base_records; id++) m[id] = 0;
  for (uint32_t s = 1; s <= n; s++) {
    m[(s * 37) % base_records] = s;
    m[base_records + s] = s;
    if (s > 20) m.erase(base_records + s - 20);
  }
  return m;
}

// One writer transaction: takes the next sequence number and applies it.
int write_step(int db, int data, int meta) {
  int rc = db_begin_transaction(db);
  if (rc < 0) return rc;
  std::vector<uint8_t> m(8, 0);
  if ((rc = db_retrieve(meta, m, db_equal, "PRIMARY")) < 0) return rc;
  uint32_t s = load_u32(m.data() + 4) + 1;
  store_u32(m.data() + 4, s);
  if ((rc = db_update(meta, m, "PRIMARY")) < 0) return rc;
  if ((rc = db_update(data, data_row((s * 37) % base_records, s), "PRIMARY")) < 0) return rc;
  if ((rc = db_insert(data, data_row(base_records + s, s))) < 0) return rc;
  if (s > 20 && (rc = db_delete(data, data_row(base_records + s - 20, 0), "PRIMARY")) < 0)
    return rc;
  return db_end_transaction(db);
}

struct backup_fixture {
  scratch_database s;
  int data = -1, meta = -1;
  explicit backup_fixture(const char* what) : s(what) {
    data = create_and_open(s.handle, "Data", data_layout,
                           {{"PRIMARY", "id"}, {"BY_VERSION", "version, id"}});
    meta = create_and_open(s.handle, "Meta", meta_layout, {{"PRIMARY", "key"}});
    EXPECT_GE(db_begin_transaction(s.handle), 0);
    for (uint32_t id = 0; id < base_records; id++) EXPECT_GE(db_insert(data, data_row(id, 0)), 0);
    EXPECT_GE(db_insert(meta, std::vector<uint8_t>(8, 0)), 0);
    EXPECT_GE(db_end_transaction(s.handle), 0);
  }
};

// Checks that a database file holds exactly the state after its own sequence
// number; returns that number.
uint32_t check_state(const std::string& file) {
  int db = db_open_database(file);
  EXPECT_GE(db, 0);
  if (db < 0) return 0;
  int data = db_open_table(db, "Data", nullptr), meta = db_open_table(db, "Meta", nullptr);
  std::vector<uint8_t> m(8, 0);
  EXPECT_EQ(db_retrieve(meta, m, db_equal, "PRIMARY"), 0);
  uint32_t n = load_u32(m.data() + 4);
  std::map<uint32_t, uint32_t> want = model_after(n), got;
  std::vector<uint8_t> r(508, 0);
  for (uint16_t mode = db_first; db_retrieve(data, r, mode, "PRIMARY") == 0; mode = db_greater) {
    got[load_u32(r.data())] = load_u32(r.data() + 4);
    EXPECT_EQ(r, data_row(load_u32(r.data()), load_u32(r.data() + 4)));
  }
  EXPECT_EQ(got, want) << "sequence " << n;
  size_t by_version = 0;
  for (uint16_t mode = db_first; db_retrieve(data, r, mode, "BY_VERSION") == 0; mode = db_greater)
    by_version++;
  EXPECT_EQ(by_version, want.size());
  (void)db_close_database(db);
  return n;
}

// Writers go flat out until the backup's first pass ends, so that one of them
// breaks into that pass; then they slow down and let the backup finish.
std::atomic<bool> writers_eager{false};

struct progress_log {
  std::mutex lock;
  std::vector<float> values;
  std::atomic<int>* writes = nullptr;
  int wait_for_writes = 0;
};
progress_log* current_log = nullptr;

void record_progress(int, float percent) {
  std::lock_guard<std::mutex> g(current_log->lock);
  current_log->values.push_back(percent);
  writers_eager = false;
  // Before the first pass ends, let the writers commit a few transactions.
  if (percent < 100 && current_log->writes && current_log->wait_for_writes > 0) {
    int target = current_log->writes->load() + current_log->wait_for_writes;
    current_log->wait_for_writes = 0;
    while (current_log->writes->load() < target) std::this_thread::yield();
  }
}

TEST(DbBackup, CopyWhileWritersRunIsTheStateAtItsStart) {
  backup_fixture f("backup");
  ASSERT_GT(f.data, 0);
  std::string copy = scratch_file("backup_copy");
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  // Steps begun: a step's commit can be in the copy before its writer has
  // counted it in writes, never before it began.
  std::atomic<int> begun{0};
  std::atomic<int> writer_error{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; w++)
    writers.emplace_back([&] {
      while (!stop) {
        begun++;
        int rc = write_step(f.s.handle, f.data, f.meta);
        if (rc < 0) {
          writer_error = rc;
          return;
        }
        writes++;
        // Writers that never pause would hold the backup to a block per pause.
        if (!writers_eager) std::this_thread::sleep_for(std::chrono::milliseconds(15));
      }
    });
  while (writes < 10) std::this_thread::yield();

  int passes_with_writes = 0;
  // Whether a writer breaks into a round's first pass is up to the scheduler:
  // rounds go on until one did, within a deadline rather than a count, so a
  // loaded machine only makes the test take longer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (passes_with_writes == 0 && std::chrono::steady_clock::now() < deadline) {
    progress_log log;
    log.writes = &writes;
    log.wait_for_writes = 5;
    current_log = &log;
    int before = writes;
    file_delete(copy);
    writers_eager = true;
    ASSERT_EQ(db_backup_database(f.s.handle, copy, record_progress), 0);
    writers_eager = false;
    int after = begun, written = writes;
    current_log = nullptr;
    ASSERT_FALSE(log.values.empty());
    EXPECT_EQ(log.values.back(), 100.0f);
    for (size_t i = 1; i < log.values.size(); i++) EXPECT_LE(log.values[i - 1], log.values[i]);
    uint32_t n = check_state(copy);
    // The copy is one whole committed state from the backup's run.
    EXPECT_GE(n, uint32_t(before));
    EXPECT_LE(n, uint32_t(after));
    if (log.values.size() > 1 && written > before) passes_with_writes++;
  }
  stop = true;
  for (auto& w : writers) w.join();
  EXPECT_EQ(writer_error.load(), 0);
  EXPECT_GT(passes_with_writes, 0);
  check_state(f.s.name);
  file_delete(copy);
}

TEST(DbBackup, RefusedDuringAUserTransaction) {
  backup_fixture f("backup208");
  std::string copy = scratch_file("backup208_copy");
  file_delete(copy);
  ASSERT_EQ(db_begin_transaction(f.s.handle), 0);
  EXPECT_EQ(db_backup_database(f.s.handle, copy, nullptr), db_err_transaction_open);
  EXPECT_FALSE(file_present(copy));
  ASSERT_EQ(db_end_transaction(f.s.handle), 0);
  EXPECT_EQ(db_backup_database(16 * 256, copy, nullptr), db_err_bad_handle);
  EXPECT_EQ(db_backup_database(f.s.handle + 256, copy, nullptr), db_err_bad_handle);
  EXPECT_FALSE(file_present(copy));
  // Without writers the copy is the database itself.
  ASSERT_EQ(db_backup_database(f.s.handle, copy, nullptr), 0);
  EXPECT_EQ(check_state(copy), 0u);
  file_delete(copy);
}

TEST(DbBackup, DamagedBlockEndsTheBackupAndDeletesTheFile) {
  crash_report_redirect dumps;
  backup_fixture f("backup237");
  ASSERT_EQ(db_close_database(f.s.handle), 0);
  // Spoil one data block on disk.
  {
    os_file file;
    ASSERT_EQ(
        file_open_read_write(f.s.name, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS, file), 0);
    std::vector<uint8_t> want = data_row(1234, 0);
    bool done = false;
    for (int64_t at = 512; !done && at < file_size(file); at += 512) {
      uint8_t block[512];
      ASSERT_EQ(file_read_at(file, uint64_t(at), block), 512);
      if (std::memcmp(block, want.data(), 16) != 0) continue;
      block[300] ^= 1;
      ASSERT_EQ(file_write_at(file, uint64_t(at), block), 512);
      done = true;
    }
    ASSERT_TRUE(done);
  }
  f.s.handle = db_open_database(f.s.name);
  ASSERT_GE(f.s.handle, 0);
  std::string copy = scratch_file("backup237_copy");
  EXPECT_EQ(db_backup_database(f.s.handle, copy, nullptr), db_err_block_check);
  EXPECT_FALSE(file_present(copy));
}

std::atomic<bool> slow_started{false};
void slow_progress(int, float) {
  slow_started = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(DbBackup, CloseWaitsForTheBackup) {
  backup_fixture f("backupclose");
  std::string copy = scratch_file("backupclose_copy");
  std::atomic<int> result{1};
  slow_started = false;
  std::thread backup([&] { result = db_backup_database(f.s.handle, copy, slow_progress); });
  while (!slow_started) std::this_thread::yield();
  EXPECT_EQ(db_close_database(f.s.handle), 0);
  f.s.handle = -1;
  // The backup had finished before the close went on.
  EXPECT_EQ(result.load(), 0);
  backup.join();
  EXPECT_EQ(check_state(copy), 0u);
  file_delete(copy);
}

}  // namespace

namespace {

TEST(DbBackup, ScrambledFileCopiesBlockForBlock) {
  install_block_scrambler();
  {
    backup_fixture f("backupscrambled");
    std::string copy = scratch_file("backupscrambled_copy");
    ASSERT_EQ(db_backup_database(f.s.handle, copy, nullptr), 0);
    EXPECT_EQ(check_state(copy), 0u);
    // Blocks 1 to the block count less one are the database's bytes as they are.
    int64_t count = 0;
    {
      os_file file;
      ASSERT_EQ(
          file_open(copy, FILE_READ, FILE_SHARE_READ_ACCESS, file_disposition::open_existing, file),
          0);
      uint8_t header[512];
      ASSERT_EQ(db_read_block(file, 0, header), 0);
      std::memcpy(&count, header + header_block_count, 8);
    }
    std::vector<uint8_t> a = read_whole_file(f.s.name), b = read_whole_file(copy);
    ASSERT_GT(count, 1000);
    ASSERT_GE(a.size(), size_t(count) * 512);
    ASSERT_GE(b.size(), size_t(count) * 512);
    EXPECT_TRUE(std::equal(a.begin() + 512, a.begin() + count * 512, b.begin() + 512));
    file_delete(copy);
  }
  set_db_block_hook(nullptr);
}

}  // namespace

namespace {

TEST(DbBackup, CopyKeepsThePermissionsOfThePrivateFile) {
  scratch_database s("backupmode");
  ASSERT_GT(create_and_open(s.handle, "T", "uint4 id", {{"PRIMARY", "id"}}), 0);
  std::filesystem::permissions(
      s.name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string copy = scratch_file("backupmode_copy");
  ASSERT_EQ(db_backup_database(s.handle, copy, nullptr), 0);
  EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  file_delete(copy);
}

}  // namespace
