// Two processes on one file: the block 0 region lock keeps their transactions
// apart, each begin rereads the header, and the table open marks tell one
// process that another has a table open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/little_endian.h"
#include "tests/db/db_check.h"
#include "tests/db/db_records.h"

namespace {

struct channel {
  int to_child[2], to_parent[2];
  channel() {
    EXPECT_EQ(pipe(to_child), 0);
    EXPECT_EQ(pipe(to_parent), 0);
  }
  void say(int fd, char c) { EXPECT_EQ(write(fd, &c, 1), 1); }
  char hear(int fd) {
    char c = 0;
    return read(fd, &c, 1) == 1 ? c : 0;
  }
};

int64_t table_lock_block(db_descriptor& d) {
  test_table t;
  EXPECT_EQ(begin_user(d), 0);
  EXPECT_EQ(load_test_table(d, "T", t), 0);
  cached_block b;
  EXPECT_EQ(b.get(d, t.block, false), 0);
  int64_t lock = load_i64(b.data() + table_lock_block_offset);
  b.release();
  abort_user(d);
  return lock;
}

TEST(TwoProcesses, TransactionsWaitAndSeeEachOthersCommits) {
  scratch_db db("twoproc");
  ASSERT_EQ(intern_db_create_table(db.handle, "T", table_from_text("uint4 k byte100 data")), 0);
  ASSERT_EQ(intern_db_create_index(db.handle, "T", "K", fields_from_text("k")), 0);
  int64_t lock_block = table_lock_block(db.d());
  channel ch;
  pid_t pid = fork();
  if (pid == 0) {
    int h = intern_db_open_database(db.name, false, true);
    db_descriptor& d = *get_db_descriptor(h);
    db_lock_record mark;
    if (lock_table_open(lock_block, d.file, mark) != 0 || mark.file == nullptr) _exit(2);
    if (begin_user(d) != 0) _exit(3);
    ch.say(ch.to_parent[1], 'b');  // inside a transaction
    ch.hear(ch.to_child[0]);
    test_table t;
    if (load_test_table(d, "T", t) != 0) _exit(4);
    std::vector<uint8_t> rec(104, 7);
    store_u32(rec.data(), 42);
    if (insert_test_record(d, t, rec) != 0) _exit(5);
    if (commit_user(d) != 0) _exit(6);
    ch.say(ch.to_parent[1], 'c');  // committed, table still open
    ch.hear(ch.to_child[0]);
    db_file_unlock_region(mark);
    ch.say(ch.to_parent[1], 'u');
    ch.hear(ch.to_child[0]);
    _exit(0);
  }
  db_descriptor& d = db.d();
  uint32_t saved_wait = db_lock_wait_ms();
  set_db_lock_wait_ms(400);
  ASSERT_EQ(ch.hear(ch.to_parent[0]), 'b');
  EXPECT_EQ(begin_user(d), db_err_locked);  // the other process holds block 0
  EXPECT_FALSE(d.transaction_active);
  EXPECT_EQ(intern_db_open_database(db.name, false, true), db_err_locked);
  ch.say(ch.to_child[1], 'g');
  ASSERT_EQ(ch.hear(ch.to_parent[0]), 'c');
  // The begin rereads the header: the other process's commit is there.
  ASSERT_EQ(begin_user(d), 0);
  EXPECT_EQ(load_u32(d.header + header_commit_count), 3u);  // table, index, the insert
  test_table t;
  ASSERT_EQ(load_test_table(d, "T", t), 0);
  std::vector<uint8_t> rec(104, 0);
  store_u32(rec.data(), 42);
  uint8_t key[max_key_length];
  build_index_key(t.indexes[0], rec, key);
  int64_t root, record;
  ASSERT_EQ(read_index_root(d, t.block, 0, &root), 0);
  EXPECT_EQ(find_index_key(d, root, t.indexes[0], key, &record), 1);
  abort_user(d);
  // The table is open over there: adding an index has to wait.
  EXPECT_EQ(wait_table_closed_elsewhere(lock_block, d.file), db_err_locked);
  db_lock_record mine;
  ASSERT_EQ(lock_table_open(lock_block, d.file, mine), 0);
  EXPECT_EQ(mine.offset, uint64_t(lock_block) * 512 + 2);  // mark 1 is the other process's
  db_file_unlock_region(mine);
  ch.say(ch.to_child[1], 'g');
  ASSERT_EQ(ch.hear(ch.to_parent[0]), 'u');
  EXPECT_EQ(wait_table_closed_elsewhere(lock_block, d.file), 0);
  ch.say(ch.to_child[1], 'g');
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  set_db_lock_wait_ms(saved_wait);
  EXPECT_EQ(check_database(d).error, "");
}

TEST(TwoProcesses, ExclusiveOpenKeepsOthersOut) {
  scratch_db db("twoexcl");
  intern_db_close_database(db.handle);
  db.handle = -1;
  channel ch;
  pid_t pid = fork();
  if (pid == 0) {
    int h = intern_db_open_database(db.name, true, false);
    ch.say(ch.to_parent[1], h >= 0 ? 'o' : 'x');
    ch.hear(ch.to_child[0]);
    _exit(0);
  }
  ASSERT_EQ(ch.hear(ch.to_parent[0]), 'o');
  EXPECT_EQ(intern_db_open_database(db.name, false, true), db_err_sharing);
  ch.say(ch.to_child[1], 'g');
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_GE(db.reopen(), 0);
}

}  // namespace
