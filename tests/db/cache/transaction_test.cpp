#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "core/little_endian.h"
#include "db/allocate.h"
#include "db/cache/transaction.h"
#include "db/db_lock.h"
#include "tests/db/db_check.h"
#include "tests/db/db_records.h"

namespace {

// n committed blocks, block i filled with value i.
std::vector<int64_t> fill_blocks(db_descriptor& d, int n, uint8_t salt) {
  std::vector<int64_t> blocks;
  EXPECT_EQ(begin_user(d), 0);
  for (int i = 0; i < n; i++) {
    int64_t b = allocate_block(d, 0, 1);
    cached_block c;
    EXPECT_EQ(c.get(d, b, true), 0);
    std::memset(c.data(), uint8_t(i + salt), 508);
    blocks.push_back(b);
  }
  // The allocated blocks are accounted for as free again, so that the full
  // check sees every block used or free; their content stays on disk.
  EXPECT_EQ(commit_user(d), 0);
  return blocks;
}

void rewrite_blocks(db_descriptor& d, const std::vector<int64_t>& blocks, uint8_t salt) {
  for (size_t i = 0; i < blocks.size(); i++) {
    cached_block c;
    ASSERT_EQ(c.get(d, blocks[i], false), 0);
    std::memset(c.data(), uint8_t(i + salt), 508);
    c.mark_dirty();
  }
}

bool blocks_hold(const std::string& name, const std::vector<int64_t>& blocks, uint8_t salt) {
  os_file f;
  if (file_open(name, FILE_READ, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS,
                file_disposition::open_existing, f) < 0)
    return false;
  for (size_t i = 0; i < blocks.size(); i++) {
    uint8_t b[512];
    if (db_read_block(f, blocks[i], b) < 0) return false;
    for (int k = 0; k < 508; k++)
      if (b[k] != uint8_t(i + salt)) return false;
  }
  return true;
}

uint8_t disk_header_flag(const std::string& name) {
  os_file f;
  uint8_t b[512] = {};
  if (file_open(name, FILE_READ, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS,
                file_disposition::open_existing, f) == 0)
    db_read_block(f, 0, b);
  return b[header_journal_flag];
}

// Another process opens the file with a one-chunk cache, rewrites the blocks
// (room-making flushes spill the changes home) and dies without a commit.
// Returns its exit status: 0 when the journal flag stood on disk at its end.
int rewrite_in_a_dying_process(const std::string& name, const std::vector<int64_t>& blocks,
                               uint8_t salt) {
  pid_t pid = fork();
  if (pid == 0) {
    int h = intern_db_open_database(name, false, true);
    db_descriptor& d = *get_db_descriptor(h);
    set_cache_chunks(d, 1);
    begin_user(d);
    rewrite_blocks(d, blocks, salt);
    _exit(disk_header_flag(name) == 1 ? 0 : 3);  // no commit, no cleanup
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StorageTransactions, ReadOnlyTransactionWritesNothing) {
  scratch_db db("readonly");
  db_descriptor& d = db.d();
  auto blocks = fill_blocks(d, 20, 1);
  auto before = read_file_bytes(db.name);
  ASSERT_EQ(begin_user(d), 0);
  uint32_t commits = load_u32(d.header + header_commit_count);
  for (int64_t b : blocks) {
    cached_block c;
    ASSERT_EQ(c.get(d, b, false), 0);
  }
  ASSERT_EQ(commit_user(d), 0);
  EXPECT_EQ(read_file_bytes(db.name), before);
  ASSERT_EQ(begin_user(d), 0);
  EXPECT_EQ(load_u32(d.header + header_commit_count), commits);
  abort_user(d);
}

TEST(StorageTransactions, CommitCountsAndStamps) {
  scratch_db db("commit");
  db_descriptor& d = db.d();
  ASSERT_EQ(begin_user(d), 0);
  uint32_t id = load_u32(d.header + header_stamp);
  EXPECT_EQ(load_u32(d.header + header_commit_count), 0u);
  abort_user(d);
  auto blocks = fill_blocks(d, 3, 9);
  ASSERT_EQ(begin_user(d), 0);
  rewrite_blocks(d, blocks, 20);
  ASSERT_EQ(commit_user(d), 0);
  ASSERT_GE(db.reopen(), 0);
  db_descriptor& d2 = db.d();
  ASSERT_EQ(begin_user(d2), 0);
  EXPECT_EQ(load_u32(d2.header + header_commit_count), 2u);
  EXPECT_EQ(load_u32(d2.header + header_stamp), id + 1 + 2);
  EXPECT_EQ(load_i64(d2.header + header_journal_head), 0);
  abort_user(d2);
  EXPECT_TRUE(blocks_hold(db.name, blocks, 20));
  EXPECT_EQ(check_database(d2).error, "block neither used nor free: 1");
}

TEST(StorageTransactions, AbortWithoutRoomFlushOnlyDropsTheCache) {
  scratch_db db("abort");
  db_descriptor& d = db.d();
  auto blocks = fill_blocks(d, 50, 3);
  auto before = read_file_bytes(db.name);
  ASSERT_EQ(begin_user(d), 0);
  rewrite_blocks(d, blocks, 40);
  allocate_block(d, 0, 1);
  abort_user(d);
  EXPECT_EQ(read_file_bytes(db.name), before);
}

TEST(StorageTransactions, LargeTransactionSpillsThroughTheJournal) {
  scratch_db db("large");
  db_descriptor& d = db.d();
  auto blocks = fill_blocks(d, 3000, 5);
  ASSERT_EQ(begin_user(d), 0);
  int64_t count = load_i64(d.header + header_block_count);
  abort_user(d);

  set_cache_chunks(d, 1);  // 1,956 entries: room-making flushes follow
  ASSERT_EQ(begin_user(d), 0);
  rewrite_blocks(d, blocks, 77);
  EXPECT_EQ(disk_header_flag(db.name), 1);  // home blocks were written early
  abort_user(d);
  EXPECT_EQ(disk_header_flag(db.name), 0);
  EXPECT_TRUE(blocks_hold(db.name, blocks, 5));

  ASSERT_EQ(begin_user(d), 0);
  rewrite_blocks(d, blocks, 77);
  ASSERT_EQ(commit_user(d), 0);
  EXPECT_TRUE(blocks_hold(db.name, blocks, 77));
  ASSERT_EQ(begin_user(d), 0);
  // The journal areas went back: cut off at the end or into the free ranges.
  int64_t after = load_i64(d.header + header_block_count);
  int64_t free_blocks = 0;
  for (int i = 0; i < count_free_ranges(d.header); i++)
    free_blocks += load_i64(d.header + free_range_offset + 16 * i + 8);
  EXPECT_EQ(load_i64(d.header + header_journal_head), 0);
  EXPECT_EQ(after - free_blocks - (load_i64(d.header + spill_head_offset) ? 1 : 0) <= count, true);
  EXPECT_EQ(load_u32(d.header + header_commit_count), 2u);
  abort_user(d);
}

TEST(StorageTransactions, OldCleanBlocksMakeRoomBeforeChangedOnesGoHomeEarly) {
  scratch_db db("cleanfirst");
  db_descriptor& d = db.d();
  auto blocks = fill_blocks(d, 12000, 5);
  std::vector<int64_t> changed(blocks.begin(), blocks.begin() + 3000);
  set_cache_chunks(d, 4);  // 7,824 entries
  ASSERT_EQ(begin_user(d), 0);
  rewrite_blocks(d, changed, 77);
  // Reading 9,000 more blocks fills the cache many times over; the old clean
  // ones leave a step at a time while the 3,000 changed ones wait in memory
  // (fewer than a quarter of the entries could leave at once, which used to
  // send them home early).
  for (size_t i = changed.size(); i < blocks.size(); i++) {
    cached_block c;
    ASSERT_EQ(c.get(d, blocks[i], false), 0);
    ASSERT_EQ(c.data()[0], uint8_t(i + 5));
    ASSERT_LE(d.cache.chunk_count, 4u);
  }
  EXPECT_EQ(disk_header_flag(db.name), 0);
  EXPECT_TRUE(blocks_hold(db.name, changed, 5));
  for (size_t i = 0; i < changed.size(); i++) {
    cached_block c;
    ASSERT_EQ(c.get(d, changed[i], false), 0);
    ASSERT_EQ(c.data()[0], uint8_t(i + 77));
  }
  ASSERT_EQ(commit_user(d), 0);
  EXPECT_TRUE(blocks_hold(db.name, changed, 77));
}

TEST(StorageTransactions, KillAfterRoomMakingFlushRollsBackOnOpen) {
  scratch_db db("killflush");
  auto blocks = fill_blocks(db.d(), 2500, 5);
  intern_db_close_database(db.handle);
  db.handle = -1;
  ASSERT_EQ(rewrite_in_a_dying_process(db.name, blocks, 99), 0);
  EXPECT_EQ(disk_header_flag(db.name), 1);
  ASSERT_GE(db.reopen(), 0);
  EXPECT_EQ(disk_header_flag(db.name), 0);
  EXPECT_TRUE(blocks_hold(db.name, blocks, 5));
}

TEST(StorageTransactions, FlaggedHeaderImageInTheJournal) {
  scratch_db db("flagged");
  auto blocks = fill_blocks(db.d(), 3000, 5);
  intern_db_close_database(db.handle);
  db.handle = -1;
  ASSERT_GE(rewrite_in_a_dying_process(db.name, blocks, 99), 0);
  // Find the oldest journal page and flag the header image after it.
  os_file f;
  ASSERT_EQ(file_open_read_write(db.name, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS, f), 0);
  uint8_t header[512], page[512];
  ASSERT_EQ(db_read_block(f, 0, header), 0);
  int64_t p = load_i64(header + header_journal_head);
  for (;;) {
    ASSERT_EQ(db_read_block(f, p, page), 0);
    if (load_i64(page) == 0) break;
    p = load_i64(page);
  }
  int64_t image = p + 1 + load_u16(page + journal_count);
  uint8_t saved[512];
  ASSERT_EQ(db_read_block(f, image, saved), 0);
  saved[header_journal_flag] = 1;
  ASSERT_EQ(db_write_block(f, image, saved), 0);
  EXPECT_EQ(db.reopen(), db_err_journal_flagged);
  EXPECT_EQ(disk_header_flag(db.name), 1);  // the file still depends on its journal
}

// The journal pages an interrupted transaction left, newest first.
std::vector<int64_t> journal_pages(os_file& f) {
  std::vector<int64_t> pages;
  uint8_t header[512], page[512];
  if (db_read_block(f, 0, header) < 0) return pages;
  for (int64_t p = load_i64(header + header_journal_head); p != 0 && pages.size() < 1000;
       p = load_i64(page)) {
    if (db_read_block(f, p, page) < 0) break;
    pages.push_back(p);
  }
  return pages;
}

// A journal page whose home block lies beyond the file's block count, or on
// the journal itself (where writing it home would overwrite a page or image
// still to be read), is damage, found at open and at begin alike, and the
// file stays byte for byte as it was: nothing is replayed, nothing grows.
// Once the page is mended the replay restores every committed block.
TEST(StorageTransactions, JournalHomeBlockBeyondTheFileIsDamage) {
  constexpr int64_t block_count = 0, oldest = -1, newest_image = -2;
  struct damage_case {
    const char* what;
    bool oldest_page;  // else the newest
    int64_t home;      // the home block written into the page's first entry, or one of the above
    bool at_begin;     // else at open
  };
  const damage_case cases[] = {
      {"newest page, 2^31, open", false, int64_t(1) << 31, false},
      {"oldest page, 2^31, open", true, int64_t(1) << 31, false},
      {"newest page, block count, begin", false, block_count, true},
      {"oldest page, 2^40, begin", true, int64_t(1) << 40, true},
      {"newest page, the oldest page, open", false, oldest, false},
      {"newest page, its own first image, begin", false, newest_image, true},
      {"oldest page, itself, open", true, oldest, false},
  };
  for (const damage_case& k : cases) {
    SCOPED_TRACE(k.what);
    scratch_db db("journalhome");
    auto blocks = fill_blocks(db.d(), 3000, 5);
    if (!k.at_begin) {
      intern_db_close_database(db.handle);
      db.handle = -1;
    }
    ASSERT_EQ(rewrite_in_a_dying_process(db.name, blocks, 99), 0);
    os_file f;
    ASSERT_EQ(file_open_read_write(db.name, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS, f),
              0);
    std::vector<int64_t> pages = journal_pages(f);
    ASSERT_GE(pages.size(), 2u);  // a chain, so that a later page is also reached
    int64_t page = k.oldest_page ? pages.back() : pages.front();
    uint8_t header[512], p[512], sound[512];
    ASSERT_EQ(db_read_block(f, 0, header), 0);
    ASSERT_EQ(db_read_block(f, page, p), 0);
    ASSERT_GT(load_u16(p + journal_count), 0);
    std::memcpy(sound, p, 512);
    int64_t home = k.home == block_count    ? load_i64(header + header_block_count)
                   : k.home == oldest       ? pages.back()
                   : k.home == newest_image ? pages.front() + 1
                                            : k.home;
    store_i64(p + journal_blocks, home);
    ASSERT_EQ(db_write_block(f, page, p), 0);
    ASSERT_EQ(file_flush(f), 0);

    std::vector<uint8_t> before = read_file_bytes(db.name);
    if (k.at_begin) {
      EXPECT_EQ(begin_user(db.d()), db_err_block_range);
    } else {
      EXPECT_EQ(db.reopen(), db_err_block_range);
      db.handle = -1;
    }
    EXPECT_EQ(read_file_bytes(db.name), before);  // same size, same bytes
    EXPECT_EQ(disk_header_flag(db.name), 1);

    ASSERT_EQ(db_write_block(f, page, sound), 0);
    ASSERT_EQ(file_flush(f), 0);
    if (k.at_begin) {
      ASSERT_EQ(begin_user(db.d()), 0);
      abort_user(db.d());
    } else {
      ASSERT_GE(db.reopen(), 0);
    }
    EXPECT_EQ(disk_header_flag(db.name), 0);
    EXPECT_TRUE(blocks_hold(db.name, blocks, 5));
  }
}

TEST(StorageTransactionsDeathTest, TooManyLocksOnOneBlockStopTheProcess) {
  scratch_db db("locks");
  db_descriptor& d = db.d();
  auto blocks = fill_blocks(d, 1, 0);
  ASSERT_EQ(begin_user(d), 0);
  cache_entry* e;
  for (int i = 0; i < 255; i++) ASSERT_EQ(cache_get_block(d, blocks[0], false, &e), 0);
  EXPECT_DEATH(cache_get_block(d, blocks[0], false, &e), "");
  for (int i = 0; i < 255; i++) cache_release_block(e, d);
  EXPECT_DEATH(cache_release_block(e, d), "");
  abort_user(d);
}

TEST(StorageTransactions, RoomMakingFlushThatFreesNothingGivesAnError) {
  scratch_db db("noroom");
  db_descriptor& d = db.d();
  auto blocks = fill_blocks(d, 3000, 0);  // more than one chunk holds
  set_cache_chunks(d, 1);
  ASSERT_EQ(begin_user(d), 0);
  std::vector<cache_entry*> held;
  int rc = 0;
  for (int64_t b : blocks) {
    cache_entry* e;
    rc = cache_get_block(d, b, false, &e);
    if (rc < 0) break;
    held.push_back(e);
  }
  EXPECT_EQ(rc, db_err_failed);
  EXPECT_LT(held.size(), blocks.size());
  for (cache_entry* e : held) cache_release_block(e, d);
  cache_entry* e;
  EXPECT_EQ(cache_get_block(d, blocks[0], false, &e),
            db_err_failed);  // remembered for the transaction
  abort_user(d);
  ASSERT_EQ(begin_user(d), 0);
  EXPECT_EQ(cache_get_block(d, blocks[0], false, &e), 0);
  cache_release_block(e, d);
  abort_user(d);
}

TEST(StorageTransactions, BlockOutsideTheFile) {
  scratch_db db("outside");
  db_descriptor& d = db.d();
  ASSERT_EQ(begin_user(d), 0);
  cache_entry* e;
  EXPECT_EQ(cache_get_block(d, 0, false, &e), db_err_block_range);
  EXPECT_EQ(cache_get_block(d, -5, false, &e), db_err_block_range);
  EXPECT_EQ(cache_get_block(d, 1, false, &e), db_err_block_range);  // the block count is 1
  abort_user(d);
}

TEST(StorageTransactions, StickyErrorAndImplicitTransactions) {
  scratch_db db("sticky");
  db_descriptor& d = db.d();
  ASSERT_EQ(begin_user(d), 0);
  EXPECT_EQ(finish_storage_operation(d, db_err_no_record, false), db_err_no_record);
  EXPECT_EQ(ensure_storage_transaction(d), 0);
  EXPECT_EQ(finish_storage_operation(d, -237, true), -237);
  EXPECT_EQ(finish_storage_operation(d, -250, true), -250);
  EXPECT_EQ(ensure_storage_transaction(d), -237);
  EXPECT_EQ(commit_user(d), -237);
  EXPECT_EQ(get_db_waiter_count(), 0);
  ASSERT_EQ(ensure_storage_transaction(d), 0);
  EXPECT_EQ(get_db_waiter_count(), 1);  // the transaction's own level
  EXPECT_EQ(finish_storage_operation(d, 0, true), 0);
  EXPECT_FALSE(d.transaction_active);
  EXPECT_EQ(get_db_waiter_count(), 0);
}

// Failures injected into every write, read and flush of a commit that spills:
// the code comes back and the file keeps either the old or the new state.
TEST(StorageTransactions, InjectedFaultsNeverDamageTheFile) {
  scratch_db db("faults");
  auto blocks = fill_blocks(db.d(), 1200, 5);
  const file_fault kinds[] = {file_fault::short_write, file_fault::read_error,
                              file_fault::flush_error};
  uint8_t salt = 5;
  for (file_fault kind : kinds) {
    int failed = 0, succeeded = 0;
    for (int nth = 1; nth < 4000; nth += nth < 30 ? 1 : nth < 400 ? 37 : 400) {
      db_descriptor& d = db.d();
      set_cache_chunks(d, 1);
      uint8_t old_salt = salt;
      salt = uint8_t(salt + 1);
      int rc = begin_user(d);
      file_inject_fault(kind, nth);
      if (rc == 0) {
        for (size_t i = 0; i < blocks.size() && rc == 0; i++) {
          cached_block c;
          rc = c.get(d, blocks[i], false);
          if (rc < 0) break;
          std::memset(c.data(), uint8_t(i + salt), 508);
          c.mark_dirty();
        }
        if (rc < 0) {
          abort_user(d);
        } else {
          rc = commit_user(d);
        }
      }
      file_clear_faults();
      bool is_old = blocks_hold(db.name, blocks, old_salt),
           is_new = blocks_hold(db.name, blocks, salt);
      ASSERT_GE(db.reopen(), 0) << int(kind) << " " << nth;
      if (rc == 0) {
        succeeded++;
        EXPECT_TRUE(is_new) << int(kind) << " " << nth;
      } else {
        failed++;
        EXPECT_TRUE(rc == db_err_short_write || rc == -1 || rc == db_err_failed) << rc;
        EXPECT_TRUE(blocks_hold(db.name, blocks, old_salt))
            << int(kind) << " " << nth << " " << is_old;
        salt = old_salt;
      }
      db_descriptor& d2 = db.d();
      ASSERT_EQ(begin_user(d2), 0);
      EXPECT_EQ(load_i64(d2.header + header_journal_head), 0);
      abort_user(d2);
    }
    EXPECT_GT(failed, 3) << int(kind);
    EXPECT_GT(succeeded, 0) << int(kind);
  }
}

}  // namespace

namespace {

int64_t cached_entries(const db_descriptor& d) {
  return d.cache.nb_buffers - d.cache.nb_free_buffers;
}

// Reads every block in a transaction of its own; true when all hold salt.
bool cache_reads(db_descriptor& d, const std::vector<int64_t>& blocks, uint8_t salt) {
  if (begin_user(d) != 0) return false;
  bool same = true;
  for (size_t i = 0; i < blocks.size() && same; i++) {
    cached_block c;
    if (c.get(d, blocks[i], false) < 0) same = false;
    for (int k = 0; k < 508 && same; k++) same = c.data()[k] == uint8_t(i + salt);
  }
  return commit_user(d) == 0 && same;
}

// The clean blocks of a committed transaction serve the next one only while
// nobody wrote to the file and its header is unchanged: another opener's
// commit, a raw write, a replay of another opener's interrupted transaction
// and a rollback of our own all make the next transaction read again.
TEST(StorageTransactions, CachedBlocksOutliveTheirTransactionOnlyWhileTheFileIsUnchanged) {
  scratch_db db("kept");
  db_descriptor& a = db.d();
  auto blocks = fill_blocks(a, 2500, 1);
  ASSERT_TRUE(cache_reads(a, blocks, 1));
  ASSERT_EQ(begin_user(a), 0);
  EXPECT_GE(cached_entries(a), 2500);  // kept: nothing is read again
  abort_user(a);
  EXPECT_EQ(cached_entries(a), 0);  // an abort drops them
  ASSERT_TRUE(cache_reads(a, blocks, 1));

  // A commit through a second opening of the file.
  int other = intern_db_open_database(db.name, false, true);
  ASSERT_GE(other, 0);
  db_descriptor& b = *get_db_descriptor(other);
  ASSERT_EQ(begin_user(b), 0);
  rewrite_blocks(b, blocks, 2);
  ASSERT_EQ(commit_user(b), 0);
  ASSERT_EQ(begin_user(a), 0);
  EXPECT_EQ(cached_entries(a), 0);
  abort_user(a);
  ASSERT_TRUE(cache_reads(a, blocks, 2));

  // A raw write into a block between transactions.
  {
    os_file raw;
    ASSERT_EQ(
        file_open(db.name, FILE_READ | FILE_WRITE, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS,
                  file_disposition::open_existing, raw),
        0);
    uint8_t b[512];
    ASSERT_EQ(db_read_block(raw, blocks[7], b), 0);
    b[100] ^= 0x5A;  // the check value no longer fits
    ASSERT_EQ(file_write_at(raw, uint64_t(blocks[7]) * 512, std::span<const uint8_t>(b, 512)), 512);
    ASSERT_EQ(begin_user(a), 0);
    EXPECT_EQ(cached_entries(a), 0);
    cached_block c;
    EXPECT_EQ(c.get(a, blocks[7], false), db_err_block_check);
    abort_user(a);
    b[100] ^= 0x5A;
    ASSERT_EQ(db_write_block(raw, blocks[7], b), 0);
  }
  ASSERT_TRUE(cache_reads(a, blocks, 2));

  // Another process spills a change home and dies; our open replays it.
  ASSERT_EQ(rewrite_in_a_dying_process(db.name, blocks, 3), 0);
  ASSERT_EQ(begin_user(a), 0);
  EXPECT_EQ(cached_entries(a), 0);
  abort_user(a);
  EXPECT_TRUE(blocks_hold(db.name, blocks, 2));
  ASSERT_TRUE(cache_reads(a, blocks, 2));

  // Our own rollback after a room-making flush: home blocks were restored
  // behind the cache's back, so the next transaction reads them again.
  set_cache_chunks(a, 1);
  ASSERT_EQ(begin_user(a), 0);
  rewrite_blocks(a, blocks, 4);
  EXPECT_EQ(disk_header_flag(db.name), 1);
  abort_user(a);
  set_cache_chunks(a, default_cache_chunks);
  EXPECT_TRUE(cache_reads(a, blocks, 2));

  // A commit that takes blocks off the end (as the release of journal areas
  // does) leaves no entry for them.
  ASSERT_EQ(begin_user(a), 0);
  int64_t tail = allocate_block(a, 0, 1);
  {
    cached_block c;
    ASSERT_EQ(c.get(a, tail, true), 0);
    c.data()[0] = 0x5A;
  }
  ASSERT_EQ(commit_user(a), 0);
  ASSERT_EQ(begin_user(a), 0);
  EXPECT_GT(a.cache.highest, tail - 1);
  store_i64(a.header + header_block_count, tail);
  mark_header_changed(a);
  ASSERT_EQ(commit_user(a), 0);
  ASSERT_EQ(begin_user(a), 0);
  EXPECT_GE(cached_entries(a), 2500);
  EXPECT_LT(a.cache.highest, tail);
  {
    cached_block c;
    EXPECT_EQ(c.get(a, tail, false), db_err_block_range);
  }
  abort_user(a);
  intern_db_close_database(other);
}

}  // namespace

namespace {

struct recorded_write {
  int64_t block;
  uint8_t flag;  // journal flag of a header write
};
std::vector<recorded_write> recorded;

void record_write(uint64_t block, uint8_t* data) {
  recorded.push_back({int64_t(block), block == 0 ? data[7] : uint8_t(0)});
}

// The blocks a commit writes, in order: new blocks, the journal (pages, their
// images, the header image after the oldest page), the header with its flag,
// the home blocks in ascending order, the header without the flag.
TEST(StorageTransactions, CommitWritesInItsOrder) {
  scratch_db db("order");
  db_descriptor& d = db.d();
  auto blocks = fill_blocks(d, 100, 1);
  ASSERT_EQ(begin_user(d), 0);
  std::vector<int64_t> changed;
  for (int i = 99; i >= 30; i--) {  // 70 blocks, changed from the top down
    cached_block c;
    ASSERT_EQ(c.get(d, blocks[size_t(i)], false), 0);
    c.data()[0] ^= 0xFF;
    c.mark_dirty();
    changed.push_back(blocks[size_t(i)]);
  }
  std::sort(changed.begin(), changed.end());
  int64_t added = allocate_block(d, 0, 1);
  {
    cached_block c;
    ASSERT_EQ(c.get(d, added, true), 0);
    c.data()[0] = 1;
  }
  int64_t journal = load_i64(d.header + header_block_count);
  uint8_t start_header[512];
  std::memcpy(start_header, d.header_at_start, 512);
  recorded.clear();
  set_db_block_hook(record_write);  // every block the commit needs is cached
  int rc = commit_user(d);
  set_db_block_hook(nullptr);
  ASSERT_EQ(rc, 0);

  std::vector<recorded_write> expect;
  expect.push_back({added, 0});
  // 70 entries: a page of 61 with the header image after it, then one of 9;
  // each page's before-images are read from their home blocks (the hook
  // sees reads too) just before the page goes out.
  for (size_t i = 0; i < 61; i++) expect.push_back({changed[i], 0});
  for (int64_t b = journal; b < journal + 1 + 61 + 1; b++) expect.push_back({b, 0});
  for (size_t i = 61; i < 70; i++) expect.push_back({changed[i], 0});
  for (int64_t b = journal + 63; b < journal + 63 + 1 + 9; b++) expect.push_back({b, 0});
  expect.push_back({0, 1});
  for (int64_t b : changed) expect.push_back({b, 0});
  expect.push_back({0, 0});
  ASSERT_EQ(recorded.size(), expect.size());
  for (size_t i = 0; i < expect.size(); i++) {
    EXPECT_EQ(recorded[i].block, expect[i].block) << i;
    EXPECT_EQ(recorded[i].flag, expect[i].flag) << i;
  }
  // The commit gave its journal back: the file ends where it ended before.
  ASSERT_EQ(begin_user(d), 0);
  EXPECT_EQ(load_i64(d.header + header_block_count), journal);
  EXPECT_EQ(load_i64(d.header + header_journal_head), 0);
  abort_user(d);

  // The journal blocks stay in the file past its end, byte for byte: each
  // page with its older page, its count and its home blocks, then the images.
  os_file f;
  ASSERT_EQ(file_open(db.name, FILE_READ, FILE_SHARE_READ_ACCESS | FILE_SHARE_WRITE_ACCESS,
                      file_disposition::open_existing, f),
            0);
  uint8_t page[512], image[512];
  struct expected_page {
    int64_t at, next;
    size_t first, count;
  } pages[] = {{journal, 0, 0, 61}, {journal + 63, journal, 61, 9}};
  for (const expected_page& p : pages) {
    ASSERT_EQ(db_read_block(f, p.at, page), 0);
    EXPECT_EQ(load_i64(page + journal_next), p.next);
    for (int i = 8; i < 14; i++) EXPECT_EQ(page[i], 0);
    EXPECT_EQ(load_u16(page + journal_count), p.count);
    for (size_t i = 0; i < 61; i++) {
      int64_t home = load_i64(page + journal_blocks + 8 * i);
      EXPECT_EQ(home, i < p.count ? changed[p.first + i] : 0) << i;
    }
    for (int i = 504; i < 508; i++) EXPECT_EQ(page[i], 0);
    for (size_t i = 0; i < p.count; i++) {
      ASSERT_EQ(db_read_block(f, p.at + 1 + int64_t(i), image), 0);
      size_t k =
          size_t(std::find(blocks.begin(), blocks.end(), changed[p.first + i]) - blocks.begin());
      for (int b = 0; b < 508; b++) ASSERT_EQ(image[b], uint8_t(k + 1)) << i;  // the content before
    }
  }
  // After the oldest page's images: the header as the transaction began.
  ASSERT_EQ(db_read_block(f, journal + 62, image), 0);
  EXPECT_EQ(std::memcmp(image, start_header, 508), 0);
  EXPECT_EQ(image[header_journal_flag], 0);
}

// Thousands of blocks changed in a random order and new ones added: the new
// blocks go out first, then the journal, the flagged header and the home
// writes, each in ascending block order, and the file holds the new content.
TEST(StorageTransactions, ManyChangedBlocksGoOutInAscendingOrder) {
  scratch_db db("many_order");
  db_descriptor& d = db.d();
  auto blocks = fill_blocks(d, 3000, 1);
  ASSERT_EQ(begin_user(d), 0);
  std::vector<size_t> order(blocks.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  for (size_t i : order) {
    cached_block c;
    ASSERT_EQ(c.get(d, blocks[i], false), 0);
    std::memset(c.data(), uint8_t(i + 9), 508);
    c.mark_dirty();
  }
  std::vector<int64_t> added;
  for (int i = 0; i < 300; i++) added.push_back(allocate_block(d, 0, 1));
  for (size_t k = added.size(); k-- > 0;) {
    cached_block c;
    ASSERT_EQ(c.get(d, added[k], true), 0);
    c.data()[0] = uint8_t(k);
  }
  recorded.clear();
  set_db_block_hook(record_write);
  int rc = commit_user(d);
  set_db_block_hook(nullptr);
  ASSERT_EQ(rc, 0);

  std::vector<int64_t> homes = blocks;
  std::sort(homes.begin(), homes.end());
  ASSERT_GT(recorded.size(), added.size() + 2 * homes.size());
  for (size_t i = 0; i < added.size(); i++) EXPECT_EQ(recorded[i].block, added[i]) << i;
  size_t flag = 0;
  while (flag < recorded.size() && !(recorded[flag].block == 0 && recorded[flag].flag == 1)) flag++;
  ASSERT_EQ(recorded.size(), flag + 1 + homes.size() + 1);
  for (size_t i = 0; i < homes.size(); i++) EXPECT_EQ(recorded[flag + 1 + i].block, homes[i]) << i;
  EXPECT_EQ(recorded.back().block, 0);
  EXPECT_EQ(recorded.back().flag, 0);
  // Between the new blocks and the flag: each journal page's before-images
  // (reads of the home blocks) in ascending order, then the page and its images.
  std::vector<int64_t> journaled;
  for (size_t i = added.size(); i < flag; i++)
    if (recorded[i].block < added.front()) journaled.push_back(recorded[i].block);
  EXPECT_EQ(journaled, homes);
  EXPECT_TRUE(blocks_hold(db.name, blocks, 9));
}

// The file at each of the four flushes of a commit (each made to fail): the
// journal is on disk before the flagged header, the flagged header before
// the home writes, the home writes before the final header. Every failure
// rolls back to the old blocks.
TEST(StorageTransactions, FlushPointsOfACommit) {
  scratch_db db("flushes");
  db_descriptor& d = db.d();
  auto blocks = fill_blocks(d, 40, 1);
  for (int nth = 1; nth <= 5; nth++) {
    ASSERT_EQ(begin_user(d), 0);
    rewrite_blocks(d, blocks, 9);
    file_inject_fault(file_fault::flush_error, nth);
    int rc = commit_storage_transaction(d);
    file_clear_faults();
    uint8_t flag = disk_header_flag(db.name);
    bool home_new = blocks_hold(db.name, blocks, 9), home_old = blocks_hold(db.name, blocks, 1);
    roll_back_storage_transaction(d);
    end_storage_transaction(d);
    if (nth == 5) {
      EXPECT_EQ(rc, 0);  // four flushes in all
      break;
    }
    EXPECT_EQ(rc, -1) << nth;
    switch (nth) {
      case 1:
        EXPECT_TRUE(flag == 0 && home_old) << nth;
        break;
      case 2:
        EXPECT_TRUE(flag == 1 && home_old) << nth;
        break;
      case 3:
        EXPECT_TRUE(flag == 1 && home_new) << nth;
        break;
      case 4:
        EXPECT_TRUE(flag == 0 && home_new) << nth;
        break;
    }
    EXPECT_EQ(disk_header_flag(db.name), 0) << nth;
    EXPECT_TRUE(blocks_hold(db.name, blocks, 1)) << nth;
  }
  EXPECT_TRUE(blocks_hold(db.name, blocks, 9));
}

// A commit whose changes are all new blocks (and the header) sends nothing
// home: after the flagged header's flush there is nothing to flush before
// the final header, so it flushes three times. Each failure still leaves the
// committed file.
TEST(StorageTransactions, ACommitThatSendsNothingHomeFlushesThreeTimes) {
  scratch_db db("new_only");
  db_descriptor& d = db.d();
  fill_blocks(d, 5, 1);
  for (int nth = 1; nth <= 4; nth++) {
    ASSERT_EQ(begin_user(d), 0);
    const int64_t count_before = load_i64(d.header + header_block_count);
    std::vector<int64_t> fresh;
    for (int i = 0; i < 30; i++) {
      int64_t b = allocate_block(d, 0, 1);
      ASSERT_GE(b, count_before);
      cached_block c;
      ASSERT_EQ(c.get(d, b, true), 0);
      std::memset(c.data(), uint8_t(i + 40), 508);
      fresh.push_back(b);
    }
    file_inject_fault(file_fault::flush_error, nth);
    int rc = commit_storage_transaction(d);
    file_clear_faults();
    uint8_t flag = disk_header_flag(db.name);
    roll_back_storage_transaction(d);
    end_storage_transaction(d);
    if (nth == 4) {
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(blocks_hold(db.name, fresh, 40));
      break;
    }
    EXPECT_EQ(rc, -1) << nth;
    // 1: the new blocks' flush, 2: the flagged header's, 3: the final header's.
    EXPECT_EQ(flag, nth == 2 ? 1 : 0) << nth;
    EXPECT_EQ(disk_header_flag(db.name), 0) << nth;
    ASSERT_EQ(begin_user(d), 0);
    EXPECT_EQ(load_i64(d.header + header_block_count), count_before) << nth;
    abort_user(d);
  }
}

// Each injected fault gives its own code and leaves nothing behind: the
// transaction can begin again and the file keeps its committed state.
TEST(StorageTransactions, InjectedFaultsGiveTheirCodes) {
  scratch_db db("codes");
  db_descriptor& d = db.d();
  auto blocks = fill_blocks(d, 20, 1);
  ASSERT_EQ(begin_user(d), 0);
  int64_t spare =
      load_i64(d.header + header_block_count) + 3;  // inside the file, outside the database
  abort_user(d);
  int64_t beyond = file_size(d.file) / 512 + 3;

  uint8_t b[512] = {};
  file_inject_fault(file_fault::short_write, 1);
  EXPECT_EQ(db_write_block(d.file, spare, b), db_err_short_write);
  file_inject_fault(file_fault::read_error, 1);
  EXPECT_EQ(db_read_block(d.file, blocks[0], b), -1);
  file_inject_fault(file_fault::flush_error, 1);
  EXPECT_EQ(db_file_flush(d.file), -1);
  EXPECT_EQ(db_read_block(d.file, beyond, b), db_err_short_read);
  file_clear_faults();

  // A transaction whose header read fails holds no lock afterwards.
  file_inject_fault(file_fault::read_error, 1);
  EXPECT_EQ(begin_storage_transaction(d), -1);
  EXPECT_EQ(d.header_lock_depth, 0);
  EXPECT_FALSE(d.transaction_active);

  // A failed block read caches nothing.
  ASSERT_EQ(begin_user(d), 0);
  cache_entry* e;
  file_inject_fault(file_fault::read_error, 1);
  EXPECT_EQ(cache_get_block(d, blocks[3], false, &e), -1);
  ASSERT_EQ(cache_get_block(d, blocks[3], false, &e), 0);
  EXPECT_EQ(e->data[0], 4);
  cache_release_block(e, d);
  abort_user(d);

  // A commit whose first write comes back short.
  ASSERT_EQ(begin_user(d), 0);
  rewrite_blocks(d, blocks, 7);
  file_inject_fault(file_fault::short_write, 1);
  EXPECT_EQ(commit_user(d), db_err_short_write);
  file_clear_faults();
  EXPECT_TRUE(blocks_hold(db.name, blocks, 1));

  // A commit that must read a before-image first (the block was taken
  // fresh, so nothing was read) and cannot.
  ASSERT_EQ(begin_user(d), 0);
  {
    cached_block c;
    ASSERT_EQ(c.get(d, blocks[5], true), 0);
    c.data()[0] = 0x77;
  }
  file_inject_fault(file_fault::read_error, 1);
  EXPECT_EQ(commit_user(d), -1);
  file_clear_faults();
  EXPECT_TRUE(blocks_hold(db.name, blocks, 1));
  ASSERT_EQ(begin_user(d), 0);
  EXPECT_EQ(load_i64(d.header + header_journal_head), 0);
  abort_user(d);
}

}  // namespace
