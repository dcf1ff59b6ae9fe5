// Handles, limits, user transactions with their sticky error, and the global
// lock's waiter count, through the public calls.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "record_test_util.h"

namespace {

constexpr const char* layout = "uint4 id uint4 other byte8 data";

std::vector<uint8_t> row(uint32_t id, uint32_t other) {
  std::vector<uint8_t> r(16, 0);
  store_u32(r.data(), id);
  store_u32(r.data() + 4, other);
  r[8] = uint8_t(id * 7);
  return r;
}

TEST(DbInterface, SixteenDatabasesAtMost) {
  std::vector<std::unique_ptr<scratch_database>> open;
  for (int i = 0; i < 16; i++) {
    open.push_back(std::make_unique<scratch_database>("many" + std::to_string(i)));
    ASSERT_EQ(open.back()->handle, i * 256);
  }
  scratch_database extra("many16");
  EXPECT_EQ(extra.handle, db_err_too_many_databases);
}

TEST(DbInterface, MissingFileGivesMinusTwo) {
  std::string name = scratch_file("missing");
  file_delete(name);
  EXPECT_EQ(db_open_database(name), db_err_not_found_file);
}

TEST(DbInterface, MalformedHandles) {
  scratch_database s("handles");
  ASSERT_EQ(s.handle, 0);
  int t = create_and_open(s.handle, "T", layout, {{"PRIMARY", "id"}});
  ASSERT_EQ(t, 1);
  std::vector<uint8_t> r = row(1, 1);
  for (int bad : {0, 256, 65, 66, 255, 16 * 256 + 1, -1, 2, 0x7FFFFF01})
    EXPECT_EQ(db_insert(bad, r), db_err_bad_handle) << bad;
  for (int bad : {1, 16 * 256, -256, 512})
    EXPECT_EQ(db_begin_transaction(bad), db_err_bad_handle) << bad;
  EXPECT_EQ(db_close_database(16 * 256), db_err_bad_handle);
  EXPECT_EQ(db_query_record_length(t), 16);
}

TEST(DbInterface, OpenTableChecksTheLayout) {
  scratch_database s("layout");
  int t = create_and_open(s.handle, "T", layout, {{"PRIMARY", "id"}});
  ASSERT_GT(t, 0);
  for (const char* other : {"uint4 id uint4 other byte9 data", "uint4 id uint4 other byte8 datb",
                            "uint4 id int4 other byte8 data", "uint4 id byte8 data uint4 other"}) {
    table_definition def = make_table(other);
    EXPECT_EQ(db_open_table(s.handle, "T", &def), db_err_definition_differs) << other;
  }
  // No slot was taken by the refusals: the next open gets slot 2.
  table_definition def = make_table(layout);
  EXPECT_EQ(db_open_table(s.handle, "T", &def), 2);
  EXPECT_EQ(db_open_table(s.handle, "T", nullptr), 3);
  EXPECT_EQ(db_open_table(s.handle, "U", nullptr), db_err_no_table);
  EXPECT_EQ(db_open_table(s.handle, "9bad", nullptr), db_err_bad_name);
}

TEST(DbInterface, SixtyFourOpenTablesAtMost) {
  scratch_database s("tables");
  ASSERT_GT(create_and_open(s.handle, "T", layout, {{"PRIMARY", "id"}}), 0);
  for (int i = 2; i <= 64; i++) ASSERT_EQ(db_open_table(s.handle, "T", nullptr), i);
  EXPECT_EQ(db_open_table(s.handle, "T", nullptr), db_err_too_many_tables);
  EXPECT_EQ(db_close_table(5), 0);
  EXPECT_EQ(db_close_table(5), db_err_bad_handle);
  EXPECT_EQ(db_open_table(s.handle, "T", nullptr), 5);
}

TEST(DbInterface, NestedBeginAndEndWithoutBegin) {
  scratch_database s("nested");
  int t = create_and_open(s.handle, "T", layout, {{"PRIMARY", "id"}});
  EXPECT_EQ(db_end_transaction(s.handle), db_err_no_transaction);
  EXPECT_EQ(db_abort_transaction(s.handle), db_err_no_transaction);
  ASSERT_EQ(db_begin_transaction(s.handle), 0);
  EXPECT_EQ(db_begin_transaction(s.handle), db_err_transaction_open);
  // The first stays open and usable.
  EXPECT_EQ(db_insert(t, row(1, 1)), 0);
  EXPECT_EQ(db_end_transaction(s.handle), 0);
  std::vector<uint8_t> r = row(1, 0);
  EXPECT_EQ(db_retrieve(t, r, db_equal, "PRIMARY"), 0);
  EXPECT_EQ(r, row(1, 1));
}

TEST(DbInterface, OrdinaryFailuresDoNotPoisonTheTransaction) {
  scratch_database s("ordinary");
  int t = create_and_open(s.handle, "T", layout, {{"PRIMARY", "id"}, {"BY_OTHER", "other, id"}});
  ASSERT_EQ(db_insert(t, row(1, 1)), 0);
  ASSERT_EQ(db_begin_transaction(s.handle), 0);
  std::vector<uint8_t> r = row(99, 0);
  EXPECT_EQ(db_retrieve(t, r, db_equal, "PRIMARY"), db_err_no_record);
  EXPECT_EQ(db_insert(t, row(1, 5)), db_err_duplicate);
  EXPECT_EQ(db_delete(t, row(42, 0), "PRIMARY"), db_err_no_record);
  EXPECT_EQ(db_update(t, row(42, 0), "PRIMARY"), db_err_no_record);
  EXPECT_EQ(db_retrieve(t, r, 7, "PRIMARY"), db_err_search_mode);
  EXPECT_EQ(db_retrieve(t, r, db_equal, "primary"), db_err_no_index);
  std::vector<uint8_t> short_row(15);
  EXPECT_EQ(db_insert(t, short_row), db_err_record_size);
  EXPECT_EQ(db_insert(t, row(2, 2)), 0);
  EXPECT_EQ(db_end_transaction(s.handle), 0);
  r = row(2, 0);
  EXPECT_EQ(db_retrieve(t, r, db_equal, "PRIMARY"), 0);
}

TEST(DbInterface, RememberedFailurePoisonsAndRollsBack) {
  crash_report_redirect dumps;
  scratch_database s("sticky");
  int t = create_and_open(s.handle, "T", layout, {{"PRIMARY", "id"}});
  ASSERT_EQ(db_insert(t, row(1, 1)), 0);
  ASSERT_TRUE(damage_block_starting_with(s.name, row(1, 1)));
  // A fresh open, so that no cached copy of the block hides the damage.
  ASSERT_EQ(s.reopen(), 0);
  t = db_open_table(s.handle, "T", nullptr);
  ASSERT_GT(t, 0);
  ASSERT_EQ(db_begin_transaction(s.handle), 0);
  ASSERT_EQ(db_insert(t, row(2, 2)), 0);
  std::vector<uint8_t> r = row(1, 0);
  EXPECT_EQ(db_retrieve(t, r, db_equal, "PRIMARY"), db_err_block_check);
  EXPECT_EQ(r, row(1, 0));  // a failed read leaves the buffer alone
  // Every later call of the transaction returns the same code at once.
  EXPECT_EQ(db_insert(t, row(3, 3)), db_err_block_check);
  r = row(2, 0);
  EXPECT_EQ(db_retrieve(t, r, db_equal, "PRIMARY"), db_err_block_check);
  EXPECT_EQ(db_end_transaction(s.handle), db_err_block_check);
  r = row(2, 0);
  EXPECT_EQ(db_retrieve(t, r, db_equal, "PRIMARY"), db_err_no_record);
  r = row(3, 0);
  EXPECT_EQ(db_retrieve(t, r, db_equal, "PRIMARY"), db_err_no_record);
}

TEST(DbInterface, CloseDiscardsAnOpenTransaction) {
  scratch_database s("closeopen");
  int t = create_and_open(s.handle, "T", layout, {{"PRIMARY", "id"}});
  ASSERT_EQ(db_insert(t, row(1, 1)), 0);
  ASSERT_EQ(db_begin_transaction(s.handle), 0);
  ASSERT_EQ(db_insert(t, row(2, 2)), 0);
  ASSERT_EQ(db_delete(t, row(1, 0), "PRIMARY"), 0);
  ASSERT_EQ(s.reopen(), 0);
  t = db_open_table(s.handle, "T", nullptr);
  ASSERT_GT(t, 0);
  std::vector<uint8_t> r = row(1, 0);
  EXPECT_EQ(db_retrieve(t, r, db_equal, "PRIMARY"), 0);
  r = row(2, 0);
  EXPECT_EQ(db_retrieve(t, r, db_equal, "PRIMARY"), db_err_no_record);
}

TEST(DbInterface, TransactionCount) {
  scratch_database s("count");
  uint64_t n = 99;
  EXPECT_EQ(db_query_transaction_count(s.handle, n), 0);
  EXPECT_EQ(n, 0u);
  int t = create_and_open(s.handle, "T", layout, {{"PRIMARY", "id"}});
  ASSERT_GT(t, 0);
  EXPECT_EQ(db_query_transaction_count(s.handle, n), 0);
  EXPECT_EQ(n, 2u);  // the table and its index
  ASSERT_EQ(db_insert(t, row(1, 1)), 0);
  EXPECT_EQ(db_query_transaction_count(s.handle, n), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(db_query_transaction_count(16 * 256, n), db_err_bad_handle);
  EXPECT_EQ(n, 0u);
}

TEST(DbInterface, CatalogueQueries) {
  scratch_database s("catalogue");
  ASSERT_GT(create_and_open(s.handle, "First", layout, {{"PRIMARY", "id"}}), 0);
  ASSERT_GT(create_and_open(s.handle, "Second", layout, {{"A", "other, id"}, {"B", "data, id"}}),
            0);
  ASSERT_EQ(db_create_table(s.handle, "Third", make_table(layout)), 0);
  char name[32];
  ASSERT_EQ(db_query_table_name(s.handle, 0, name), 0);
  EXPECT_STREQ(name, "Third");
  ASSERT_EQ(db_query_table_name(s.handle, 2, name), 0);
  EXPECT_STREQ(name, "First");
  EXPECT_EQ(db_query_table_name(s.handle, 3, name), db_err_no_such_number);
  EXPECT_EQ(name[0], 0);
  ASSERT_EQ(db_query_index_name(s.handle, "Second", 1, name), 0);
  EXPECT_STREQ(name, "B");
  EXPECT_EQ(db_query_index_name(s.handle, "Second", 2, name), db_err_no_such_number);
  EXPECT_EQ(db_query_index_name(s.handle, "Third", 0, name), db_err_no_such_number);
  EXPECT_EQ(db_query_index_name(s.handle, "Fourth", 0, name), db_err_no_table);
  EXPECT_EQ(db_query_index_name(s.handle, "4th", 0, name), db_err_bad_name);
  index_definition_record fields;
  ASSERT_EQ(db_query_index_definition(s.handle, "Second", "B", fields), 0);
  ASSERT_EQ(fields.field_count, 2);
  EXPECT_STREQ(fields.names[0], "data");
  EXPECT_STREQ(fields.names[1], "id");
  EXPECT_EQ(db_query_index_definition(s.handle, "Second", "C", fields), db_err_no_index);
  EXPECT_EQ(db_query_index_definition(s.handle, "Fifth", "C", fields), db_err_no_table);
  table_definition def;
  ASSERT_EQ(db_query_table_definition(s.handle, "Third", def), 0);
  table_definition want = make_table(layout);
  EXPECT_EQ(std::memcmp(&def, &want, sizeof def), 0);
}

TEST(DbInterface, WaiterCountCountsHeldAndAwaitedLevels) {
  scratch_database s("waiters");
  int t = create_and_open(s.handle, "T", layout, {{"PRIMARY", "id"}});
  ASSERT_GT(t, 0);
  EXPECT_EQ(get_db_waiter_count(), 0);
  ASSERT_EQ(db_begin_transaction(s.handle), 0);
  EXPECT_EQ(get_db_waiter_count(), 1);  // the open transaction's level

  std::atomic<int> other_result{1};
  std::thread other([&] { other_result = db_insert(t, row(7, 7)); });
  // The other thread's call counts once while it waits for our transaction.
  while (get_db_waiter_count() < 2) std::this_thread::yield();
  EXPECT_EQ(other_result.load(), 1);
  ASSERT_EQ(db_insert(t, row(8, 8)), 0);
  ASSERT_EQ(db_end_transaction(s.handle), 0);
  other.join();
  EXPECT_EQ(other_result.load(), 0);
  EXPECT_EQ(get_db_waiter_count(), 0);
}

TEST(DbInterface, BeginFromAnotherThreadWaitsInsteadOfRefusing) {
  scratch_database s("otherbegin");
  ASSERT_EQ(db_begin_transaction(s.handle), 0);
  std::atomic<int> result{1};
  std::thread other([&] {
    result = db_begin_transaction(s.handle);
    if (result == 0) {
      EXPECT_EQ(db_end_transaction(s.handle), 0);
    }
  });
  while (get_db_waiter_count() < 2) std::this_thread::yield();
  ASSERT_EQ(db_end_transaction(s.handle), 0);
  other.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(DbInterface, DamageCodes) {
  for (int code = -1; code >= -300; code--) {
    bool want = (code <= -232 && code >= -237) || code == -239 || (code <= -241 && code >= -244) ||
                (code <= -248 && code >= -263);
    EXPECT_EQ(is_db_damage_code(code), want) << code;
  }
}

}  // namespace
