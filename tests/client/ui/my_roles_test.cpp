// The roles records: rank 120 minus the role, the replaced and expired
// rows, the land reminder, the selection by the name filters.
#include "client/ui/my_roles.h"

#include <gtest/gtest.h>

#include <cstring>

#include "client/app/client_settings.h"
#include "core/time.h"
#include "net/job_types.h"
#include "tables/inventory_my_rls_table.h"
#include "tests/client/ui/window_test_util.h"

namespace {

const uint8_t pid_a[8] = {'A'};
const uint8_t pid_b[8] = {'B'};

std::vector<uint8_t> role(uint32_t domain, int8_t rank, const std::u16string& name, uint32_t expiry,
                          uint8_t picture = 0) {
  std::vector<uint8_t> e(role_entry_size, 0);
  store_u32(e.data() + 8, domain);
  e[12] = uint8_t(rank);
  for (size_t i = 0; i < name.size(); ++i) store_u16(e.data() + 16 + 2 * i, name[i]);
  e[336] = picture;
  store_u32(e.data() + 366, expiry);
  return e;
}

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& entries) {
  std::vector<uint8_t> out;
  for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

class my_roles : public window_scratch_test {
 protected:
  uint32_t now = 0;
  void SetUp() override {
    window_scratch_test::SetUp();
    now = utc_five_minute_units();
    checked_lock g(roles_window_lock);
    roles_window = {};
  }
  static std::vector<std::vector<uint8_t>> by_rank() {
    return all_rows(inventory_tables[inventory_row::MY_RLS], inventory_my_rls_table::row_size, "RANK");
  }
  void today_is_reminder_day() {
    date_time_record t{};
    get_local_date_time(t);
    set_setting_u32(land_reminder_day_setting,
                    uint32_t(date_to_day_number(t.day, t.month, t.year)));
  }
  size_t wakes(int32_t code) {
    size_t n = 0;
    for (const auto& c : port.window_calls())
      if (c.kind == recording_user_port::WOKEN && c.code == code) ++n;
    return n;
  }
};

TEST_F(my_roles, rows_are_ranked_120_minus_the_role_and_expire_only_on_mode_0) {
  today_is_reminder_day();
  std::vector<uint8_t> entries =
      joined({role(10, 2, u"Two", now + 9000, 0x31), role(11, 6, u"Six", now + 9000),
              role(12, 4, u"Gone", now - 1)});
  store_my_roles(2, entries, 3, pid_a);  // mode 2: added, nothing expires
  auto r = by_rank();
  ASSERT_EQ(r.size(), 3u);
  using namespace inventory_my_rls_table;
  EXPECT_EQ(rank_of(r[0].data()), 114);  // role 6 first
  EXPECT_EQ(did_of(r[0].data()), 11u);
  EXPECT_EQ(rank_of(r[1].data()), 116);
  EXPECT_EQ(rank_of(r[2].data()), 118);
  EXPECT_EQ(std::memcmp(r[0].data(), pid_a, 8), 0);
  // The picture of domain 10 is not cached: asked for with tag 3.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, 4);
  EXPECT_EQ(load_u32(sent[0].bytes.data()), REQUEST_TYPE_GET_PHOTO);
  EXPECT_EQ(load_u32(sent[0].bytes.data() + 4), 3u);
  EXPECT_EQ(sent[0].bytes[8], 0x31);

  // Another server's roles stay when this one's are replaced.
  store_my_roles(2, role(50, 1, u"Other", now + 9000), 1, pid_b);
  store_my_roles(0, joined({role(11, 6, u"Six", now + 9000), role(12, 4, u"Gone", now - 1)}), 2,
                 pid_a);
  r = by_rank();
  ASSERT_EQ(r.size(), 2u) << "10 replaced away, 12 expired";
  EXPECT_EQ(did_of(r[0].data()), 11u);
  EXPECT_EQ(did_of(r[1].data()), 50u);
  EXPECT_EQ(wakes(210), 0u) << "the reminder day is today";
}

TEST_F(my_roles, the_reminder_comes_for_a_role_ending_within_31_days) {
  set_setting_u32(land_reminder_day_setting, 0);
  store_my_roles(0, role(1, 6, u"Far", now + 8929), 1, pid_a);
  EXPECT_EQ(wakes(210), 0u);
  store_my_roles(0, role(1, 6, u"Near", now + 8928), 1, pid_a);
  EXPECT_EQ(wakes(210), 1u);
  store_my_roles(2, role(1, 6, u"Near", now + 10), 1, pid_a);
  EXPECT_EQ(wakes(210), 1u) << "only mode 0 checks";
  today_is_reminder_day();
  store_my_roles(0, role(1, 6, u"Near", now + 10), 1, pid_a);
  EXPECT_EQ(wakes(210), 1u);
}

TEST_F(my_roles, the_first_role_matching_the_filters_is_selected_and_the_open_window_told) {
  {
    checked_lock g(roles_window_lock);
    roles_window.window_open = true;
    const char16_t f[] = u"ete";
    std::copy(std::begin(f), std::end(f) - 1, roles_window.filters[0].begin());
  }
  today_is_reminder_day();
  store_my_roles(
      0,
      joined({role(1, 6, u"Castle", now + 9000), role(2, 5, u"\u00c9t\u00e9 Land", now + 9000),
              role(3, 4, u"Fete", now + 9000)}),
      3, pid_a);
  EXPECT_EQ(port.posted_to(14), (std::vector<int32_t>{100}));
  {
    checked_lock g(roles_window_lock);
    ASSERT_TRUE(roles_window.selected);
    EXPECT_EQ(inventory_my_rls_table::did_of(roles_window.current.data()), 2u)
        << "accents folded, case ignored";
  }
  db_transaction t;
  ASSERT_EQ(t.begin(inventory_database), 0);
  my_role_row r;
  {
    checked_lock g(roles_window_lock);
    r = roles_window.selected_role;
  }
  EXPECT_TRUE(step_role_selection(1, r));
  EXPECT_EQ(inventory_my_rls_table::did_of(r.data()), 3u);
  my_role_row kept = r;
  EXPECT_FALSE(step_role_selection(1, r)) << "Castle does not match";
  EXPECT_EQ(r, kept) << "restored";
  EXPECT_TRUE(step_role_selection(-1, r));
  EXPECT_EQ(inventory_my_rls_table::did_of(r.data()), 2u);
}

TEST(find_wide_substring, first_index_or_minus_one) {
  EXPECT_EQ(find_wide_substring(u"CASTLE", u"STL"), 2);
  EXPECT_EQ(find_wide_substring(u"CASTLE", u""), 0);
  EXPECT_EQ(find_wide_substring(u"CAS", u"CASTLE"), -1);
  EXPECT_EQ(find_wide_substring(std::u16string_view(u"AB\0CD", 5), u"CD"), -1);
}

}  // namespace
