// A row buffer typed by its table: the typed record calls take only a row of
// the table's own size (and, without a handle, of the table itself), and a
// typed row is stored and read as the untyped calls store and read it.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "tables/object4_table.h"
#include "tables/object_item2_table.h"
#include "tables/schema_server.h"
#include "tables/sea_object_table.h"
#include "tables/table_layout.h"
#include "tests/db/schema_test_util.h"

namespace {

// Whether a buffer of type Row goes to the sized call of Table's handle.
template <class Table, class Row>
concept retrievable_by_handle = requires(Row& row) {
  db_retrieve(Table::table(), row, uint16_t(db_equal), std::string_view("id"));
};
template <class Table, class Row>
concept insertable_by_handle = requires(const Row& row) {
  db_insert(Table::table(), row);
};
// Whether a row goes to the calls that take the table from its type.
template <class Row>
concept retrievable = requires(Row& row) {
  db_retrieve(row, uint16_t(db_equal), std::string_view("id"));
};

using object_row = row_of<object4_table::layout>;
using item_row = row_of<object_item2_table::layout>;
using sea_row = row_of<sea_object_table::layout>;

static_assert(sizeof(object_row) == object4_table::row_size);
static_assert(sizeof(item_row) == object_item2_table::row_size);
static_assert(retrievable_by_handle<object4_table::layout, object_row>);
static_assert(retrievable_by_handle<object4_table::layout, uint8_t[500]>);
static_assert(insertable_by_handle<object4_table::layout, object_row>);
// A buffer of another size does not compile: a row of another table, a bare
// array one byte short, a vector of unknown size.
static_assert(!retrievable_by_handle<object4_table::layout, item_row>);
static_assert(!retrievable_by_handle<object4_table::layout, uint8_t[499]>);
static_assert(!retrievable_by_handle<object4_table::layout, std::vector<uint8_t>>);
static_assert(!insertable_by_handle<object_item2_table::layout, object_row>);
static_assert(!insertable_by_handle<sea_object_table::layout, uint8_t[127]>);
static_assert(retrievable<object_row> && retrievable<sea_row>);
static_assert(!retrievable<uint8_t[500]>);

class typed_rows_test : public scratch_folder_test {
 protected:
  void SetUp() override {
    scratch_folder_test::SetUp();
    ASSERT_EQ(open_server_database(server_database_file_name), 0);
  }
  void TearDown() override {
    if (server_database >= 0) (void)close_server_database();
    scratch_folder_test::TearDown();
  }
};

TEST_F(typed_rows_test, a_typed_row_is_stored_and_read_as_the_untyped_calls_do) {
  sea_row row{};
  sea_object_table::set_id(row, 77);
  store_i32(row + sea_object_table::countdown, 60);
  row[sea_object_table::row_size - 1] = 0xA5;
  ASSERT_EQ(db_insert(row), 0);
  EXPECT_EQ(db_insert(row), db_err_duplicate);

  std::vector<uint8_t> plain(sea_object_table::row_size, 0);
  store_u32(plain.data(), 77);
  ASSERT_EQ(db_retrieve(server_tables[server_row::SEA_OBJECT], plain, db_equal, "id"), 0);
  EXPECT_EQ(0, std::memcmp(plain.data(), row.data(), row.size()));

  sea_row back{};
  sea_object_table::set_id(back, 77);
  ASSERT_EQ(db_retrieve(back, db_equal, "id"), 0);
  EXPECT_EQ(load_i32(back + sea_object_table::countdown), 60);
  store_i32(back + sea_object_table::countdown, 50);
  ASSERT_EQ(db_update(back, "id"), 0);
  ASSERT_EQ(db_retrieve(sea_object_table::layout::table(), row, db_equal, "id"), 0);
  EXPECT_EQ(load_i32(row + sea_object_table::countdown), 50);
  ASSERT_EQ(db_delete(row, "id"), 0);
  EXPECT_EQ(db_retrieve(back, db_equal, "id"), db_err_no_record);
}

TEST(typed_rows, the_handle_is_the_tables_own) {
  EXPECT_EQ(object4_table::layout::table().handle, server_tables[server_row::OBJECT4]);
  EXPECT_EQ(sea_object_table::layout::row_number, server_row::SEA_OBJECT);
}

}  // namespace
