// The scoped user transaction: what it keeps, what it undoes, and that the
// global lock is free again on every way out of the scope.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "db/transaction_guard.h"
#include "record_test_util.h"

namespace {

constexpr const char* layout = "uint4 id uint4 other byte8 data";

std::vector<uint8_t> row(uint32_t id, uint32_t other) {
  std::vector<uint8_t> r(16, 0);
  store_u32(r.data(), id);
  store_u32(r.data() + 4, other);
  return r;
}

bool has_row(int table, uint32_t id) {
  std::vector<uint8_t> r = row(id, 0);
  return db_retrieve(table, r, db_equal, "PRIMARY") == 0;
}

// True when another thread begins and ends a transaction on the database
// within the deadline, that is when no level of the global lock is left held.
bool another_thread_can_begin(int database) {
  auto done = std::make_shared<std::promise<int>>();
  std::future<int> result = done->get_future();
  std::thread other([database, done] {
    int rc = db_begin_transaction(database);
    if (rc == 0) rc = db_end_transaction(database);
    done->set_value(rc);
  });
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    other.detach();  // it waits for a lock this thread still holds
    return false;
  }
  other.join();
  return result.get() == 0;
}

void expect_lock_free(int database) {
  EXPECT_EQ(get_db_waiter_count(), 0);
  EXPECT_TRUE(another_thread_can_begin(database));
}

struct guard_database {
  scratch_database s;
  int table = -1;
  explicit guard_database(const char* what) : s(what) {
    table = create_and_open(s.handle, "T", layout, {{"PRIMARY", "id"}});
  }
};

TEST(TransactionGuard, CommitKeepsTheChangesAndFreesTheLock) {
  guard_database g("guard_commit");
  ASSERT_GT(g.table, 0);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(g.s.handle), 0);
    EXPECT_TRUE(t.is_open());
    EXPECT_EQ(get_db_waiter_count(), 1);
    ASSERT_EQ(db_insert(g.table, row(1, 1)), 0);
    EXPECT_EQ(t.commit(), 0);
    EXPECT_FALSE(t.is_open());
    EXPECT_EQ(t.commit(), db_err_no_transaction);  // once only
  }
  EXPECT_TRUE(has_row(g.table, 1));
  expect_lock_free(g.s.handle);
}

TEST(TransactionGuard, LeavingTheScopeRollsBack) {
  guard_database g("guard_scope");
  ASSERT_GT(g.table, 0);
  ASSERT_EQ(db_insert(g.table, row(1, 1)), 0);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(g.s.handle), 0);
    ASSERT_EQ(db_insert(g.table, row(2, 2)), 0);
    ASSERT_EQ(db_delete(g.table, row(1, 0), "PRIMARY"), 0);
  }
  EXPECT_TRUE(has_row(g.table, 1));
  EXPECT_FALSE(has_row(g.table, 2));
  expect_lock_free(g.s.handle);
}

// A step of the shape the handlers have: early returns between begin and commit.
int insert_unless(int database, int table, uint32_t id, int stop_at) {
  db_transaction t;
  if (int rc = t.begin(database); rc != 0) return rc;
  if (db_insert(table, row(id, 0)) != 0) return -1;
  if (stop_at == 1) return -1;
  if (db_insert(table, row(id + 100, 0)) != 0) return -1;
  if (stop_at == 2) throw std::runtime_error("stop");
  return t.commit();
}

TEST(TransactionGuard, EveryWayOutOfAStepReleasesTheLock) {
  guard_database g("guard_paths");
  ASSERT_GT(g.table, 0);
  struct way {
    uint32_t id;
    int stop_at;  // 0 commit, 1 early return, 2 exception, 3 a failing call
    bool kept;
  };
  for (way w : {way{1, 0, true}, way{2, 1, false}, way{3, 2, false}, way{1, 3, false}}) {
    SCOPED_TRACE(w.stop_at);
    if (w.stop_at == 2) {
      EXPECT_THROW(insert_unless(g.s.handle, g.table, w.id, w.stop_at), std::runtime_error);
    } else {
      // The duplicate of way 3 gives up as the early return does.
      EXPECT_EQ(insert_unless(g.s.handle, g.table, w.id, w.stop_at), w.kept ? 0 : -1);
    }
    // Way 3 leaves the rows of way 1 as they were.
    EXPECT_EQ(has_row(g.table, w.id + 100), w.kept || w.stop_at == 3);
    EXPECT_EQ(has_row(g.table, w.id), w.kept || w.stop_at == 3);
    expect_lock_free(g.s.handle);
  }
}

TEST(TransactionGuard, AFailedCommitReturnsItsCodeAndKeepsNothing) {
  crash_report_redirect dumps;
  guard_database g("guard_failed");
  ASSERT_GT(g.table, 0);
  ASSERT_EQ(db_insert(g.table, row(1, 1)), 0);
  ASSERT_TRUE(damage_block_starting_with(g.s.name, row(1, 1)));
  ASSERT_EQ(g.s.reopen(), 0);
  g.table = db_open_table(g.s.handle, "T", nullptr);
  ASSERT_GT(g.table, 0);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(g.s.handle), 0);
    ASSERT_EQ(db_insert(g.table, row(2, 2)), 0);
    std::vector<uint8_t> r = row(1, 0);
    EXPECT_EQ(db_retrieve(g.table, r, db_equal, "PRIMARY"), db_err_block_check);
    EXPECT_EQ(t.commit(), db_err_block_check);
    EXPECT_FALSE(t.is_open());
  }
  EXPECT_FALSE(has_row(g.table, 2));
  expect_lock_free(g.s.handle);
}

TEST(TransactionGuard, NestedBeginIsRefusedAndLeavesTheOpenOneAlone) {
  guard_database g("guard_nested");
  ASSERT_GT(g.table, 0);
  db_transaction outer;
  ASSERT_EQ(outer.begin(g.s.handle), 0);
  EXPECT_EQ(outer.begin(g.s.handle), db_err_transaction_open);  // the same guard again
  EXPECT_TRUE(outer.is_open());
  ASSERT_EQ(db_insert(g.table, row(1, 1)), 0);
  {
    // A callee's guard on the caller's database: refused, and its end
    // must not end the caller's transaction.
    db_transaction inner;
    EXPECT_EQ(inner.begin(g.s.handle), db_err_transaction_open);
    EXPECT_FALSE(inner.is_open());
    EXPECT_EQ(inner.commit(), db_err_no_transaction);
  }
  EXPECT_EQ(get_db_waiter_count(), 1);  // still the outer's level
  ASSERT_EQ(db_insert(g.table, row(2, 2)), 0);
  outer.roll_back();
  EXPECT_FALSE(outer.is_open());
  EXPECT_FALSE(has_row(g.table, 1));
  EXPECT_FALSE(has_row(g.table, 2));
  expect_lock_free(g.s.handle);
}

TEST(TransactionGuard, BeginOnABadHandleHoldsNothing) {
  db_transaction t;
  EXPECT_EQ(t.begin(16 * 256), db_err_bad_handle);
  EXPECT_FALSE(t.is_open());
  EXPECT_EQ(get_db_waiter_count(), 0);
}

TEST(TransactionGuard, ALongTransactionGivesWayAndBeginsAgain) {
  guard_database g("guard_giveway");
  ASSERT_GT(g.table, 0);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(g.s.handle), 0);
    ASSERT_EQ(db_insert(g.table, row(1, 1)), 0);
    ASSERT_EQ(t.commit(), 0);
    // Between the batches another thread gets its turn.
    EXPECT_TRUE(another_thread_can_begin(g.s.handle));
    ASSERT_EQ(t.begin(g.s.handle), 0);
    ASSERT_EQ(db_insert(g.table, row(2, 2)), 0);
    ASSERT_EQ(t.commit(), 0);
    ASSERT_EQ(t.begin(g.s.handle), 0);
    ASSERT_EQ(db_insert(g.table, row(3, 3)), 0);
  }
  EXPECT_TRUE(has_row(g.table, 1));
  EXPECT_TRUE(has_row(g.table, 2));
  EXPECT_FALSE(has_row(g.table, 3));
  expect_lock_free(g.s.handle);
}

// A thread that begins, inserts row id and commits, once it gets the lock.
struct waiting_writer {
  std::promise<int> done;
  std::future<int> result = done.get_future();
  std::thread thread;

  waiting_writer(int database, int table, uint32_t id) {
    thread = std::thread([this, database, table, id] {
      int rc = db_begin_transaction(database);
      if (rc == 0) rc = db_insert(table, row(id, id));
      if (rc == 0) rc = db_end_transaction(database);
      done.set_value(rc);
    });
    // Waiting on the lock counts as a level of it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (get_db_waiter_count() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
  int finish() {
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      thread.detach();
      return -1;
    }
    thread.join();
    return result.get();
  }
};

TEST(TransactionGuard, GivingWayLetsTheWaitingThreadIn) {
  guard_database g("guard_give_way");
  ASSERT_GT(g.table, 0);
  db_transaction t;
  t.begin_or_stop(g.s.handle, "give way");
  ASSERT_EQ(db_insert(g.table, row(1, 1)), 0);
  waiting_writer other(g.s.handle, g.table, 7);
  ASSERT_EQ(get_db_waiter_count(), 2);
  t.give_way_or_stop("give way");
  // The waiter had its whole transaction before this one began again.
  EXPECT_TRUE(t.is_open());
  EXPECT_TRUE(has_row(g.table, 7));
  ASSERT_EQ(db_insert(g.table, row(2, 2)), 0);
  t.roll_back();
  EXPECT_EQ(other.finish(), 0);
  EXPECT_TRUE(has_row(g.table, 1)) << "committed by the give-way";
  EXPECT_FALSE(has_row(g.table, 2));
  expect_lock_free(g.s.handle);
}

TEST(TransactionGuard, TheStepOfAGiveWayRunsWithTheLockFree) {
  guard_database g("guard_give_way_step");
  ASSERT_GT(g.table, 0);
  db_transaction t;
  t.begin_or_stop(g.s.handle, "step");
  ASSERT_EQ(db_insert(g.table, row(1, 1)), 0);
  int steps = 0;
  t.give_way_or_stop("step", 0, [&] {
    ++steps;
    EXPECT_FALSE(t.is_open());
    EXPECT_TRUE(another_thread_can_begin(g.s.handle));
  });
  EXPECT_EQ(steps, 1);
  EXPECT_TRUE(t.is_open());
  t.commit_or_stop("step");
  EXPECT_TRUE(has_row(g.table, 1));
  expect_lock_free(g.s.handle);
}

TEST(TransactionGuard, AJoinedGuardLeavesTheCallersTransactionAlone) {
  guard_database g("guard_joined");
  ASSERT_GT(g.table, 0);
  db_transaction outer;
  outer.begin_or_stop(g.s.handle, "outer");
  ASSERT_EQ(db_insert(g.table, row(1, 1)), 0);
  {
    db_transaction inner;
    inner.begin_or_join(g.s.handle, "inner");
    EXPECT_TRUE(inner.is_joined());
    EXPECT_FALSE(inner.is_open());
    ASSERT_EQ(db_insert(g.table, row(2, 2)), 0);
    inner.commit_or_stop("inner");  // nothing: the caller commits
    EXPECT_FALSE(inner.is_joined());
  }
  {
    db_transaction inner;
    inner.join(g.s.handle);
    ASSERT_EQ(db_insert(g.table, row(3, 3)), 0);
    EXPECT_EQ(inner.commit(), db_err_no_transaction);
  }  // and its end rolls nothing back
  EXPECT_TRUE(outer.is_open());
  EXPECT_EQ(get_db_waiter_count(), 1);  // the outer's level alone
  for (uint32_t id : {1u, 2u, 3u}) EXPECT_TRUE(has_row(g.table, id)) << id;
  outer.roll_back();
  for (uint32_t id : {1u, 2u, 3u}) EXPECT_FALSE(has_row(g.table, id)) << id;
  expect_lock_free(g.s.handle);
}

TEST(TransactionGuard, BeginOrJoinBeginsItsOwnWhenNoneIsOpen) {
  guard_database g("guard_join_own");
  ASSERT_GT(g.table, 0);
  {
    db_transaction t;
    t.begin_or_join(g.s.handle, "own");
    EXPECT_TRUE(t.is_open());
    EXPECT_FALSE(t.is_joined());
    ASSERT_EQ(db_insert(g.table, row(1, 1)), 0);
    t.commit_or_stop("own");
    ASSERT_EQ(t.begin(g.s.handle), 0);
    ASSERT_EQ(db_insert(g.table, row(2, 2)), 0);
  }
  EXPECT_TRUE(has_row(g.table, 1));
  EXPECT_FALSE(has_row(g.table, 2));
  expect_lock_free(g.s.handle);
}

TEST(TransactionGuard, AJoinedGuardGivesWayForTheCallersTransaction) {
  guard_database g("guard_joined_give_way");
  ASSERT_GT(g.table, 0);
  db_transaction outer;
  outer.begin_or_stop(g.s.handle, "outer");
  ASSERT_EQ(db_insert(g.table, row(1, 1)), 0);
  {
    db_transaction inner;
    inner.join(g.s.handle);
    waiting_writer other(g.s.handle, g.table, 7);
    ASSERT_EQ(get_db_waiter_count(), 2);
    inner.give_way_or_stop("inner");
    EXPECT_TRUE(inner.is_joined());
    EXPECT_TRUE(has_row(g.table, 7));
    EXPECT_EQ(other.finish(), 0);
    ASSERT_EQ(db_insert(g.table, row(2, 2)), 0);
  }
  EXPECT_TRUE(outer.is_open());
  EXPECT_EQ(get_db_waiter_count(), 1);
  outer.roll_back();
  EXPECT_TRUE(has_row(g.table, 1)) << "committed by the give-way";
  EXPECT_FALSE(has_row(g.table, 2));
  expect_lock_free(g.s.handle);
}

TEST(TransactionGuard, AnotherThreadWaitsForTheGuardsEnd) {
  guard_database g("guard_wait");
  ASSERT_GT(g.table, 0);
  std::promise<int> done;
  std::future<int> result = done.get_future();
  std::thread other;
  {
    db_transaction t;
    ASSERT_EQ(t.begin(g.s.handle), 0);
    other = std::thread([&] { done.set_value(db_insert(g.table, row(7, 7))); });
    // Waiting on the lock counts as a level of it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (get_db_waiter_count() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(get_db_waiter_count(), 2);
    EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }  // rolled back: the other thread goes on
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  other.join();
  EXPECT_EQ(result.get(), 0);
  EXPECT_TRUE(has_row(g.table, 7));
  expect_lock_free(g.s.handle);
}

}  // namespace
