// The dialog table: lookups by number and the table's check on planted faults.
#include "client/ui/dialog_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(dialog_table, a_number_finds_its_window_and_no_other) {
  const dialog_row* connect = find_client_dialog(DIALOG_CONNECT);
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->number, 4);
  EXPECT_EQ(std::string(connect->name), "Connect");
  for (int32_t number : {-1, 0, 2, 6, 129, 140, 999, INT32_MAX})
    EXPECT_EQ(find_client_dialog(number), nullptr) << number;
  for (const dialog_row& r : client_dialog_table()) EXPECT_EQ(find_client_dialog(r.number), &r);
}

void on_event(dialog_event*) {}

TEST(dialog_table, the_check_refuses_disorder_and_a_number_given_twice) {
  EXPECT_TRUE(dialog_rows_ascending(client_dialog_table()));
  const dialog_row ascending[] = {{2, "a", on_event}, {4, "b", nullptr}, {130, "c", on_event}};
  EXPECT_TRUE(dialog_rows_ascending(ascending));
  const dialog_row out_of_order[] = {{4, "b", nullptr}, {2, "a", on_event}};
  EXPECT_FALSE(dialog_rows_ascending(out_of_order));
  const dialog_row twice[] = {{2, "a", on_event}, {4, "b", nullptr}, {4, "c", on_event}};
  EXPECT_FALSE(dialog_rows_ascending(twice));
}

}  // namespace
