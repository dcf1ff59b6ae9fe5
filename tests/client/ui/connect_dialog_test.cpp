// The Connect window on the headless toolkit: the known-server list from a
// scratch inventory (order, half-life, adult filter, duplicates), the link
// field following the list, the failure texts and Delete.
#include "client/ui/connect_dialog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "client/app/client_settings.h"
#include "client/app/client_states.h"
#include "client/session/server_connection.h"
#include "client/session/server_link.h"
#include "client/session/server_list.h"
#include "client/ui/connect_picture.h"
#include "client/ui/ui_texts.h"
#include "core/os_services.h"
#include "db/transaction_guard.h"
#include "platform/clock.h"
#include "tables/inventory_client_url2_table.h"
#include "tables/inventory_server_url2_table.h"
#include "tests/client/ui/dialog_test_port.h"

namespace {

namespace cc = connect_control;
namespace se = server_list_entry;
using key16 = std::array<uint8_t, 16>;
const uint32_t now_units = five_minute_units(clock_read_stamp());

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void add_link(const std::string& link, int64_t dtf, bool adult = false, uint8_t picture = 0) {
  using namespace inventory_client_url2_table;
  std::vector<uint8_t> row(row_size, 0);
  client_link_checksum(link, row.data());
  set_dtf(row.data(), dtf);
  std::memcpy(row.data() + 24, link.data(), link.size());
  row[644] = picture;
  row[660] = adult ? 1 : 0;
  ASSERT_EQ(db_insert(inventory_tables[row_number], row), 0);
}

void add_server(uint8_t key, const std::string& host, uint16_t port, std::u16string_view name,
                float traffic, uint32_t stamp, bool adult = false, uint8_t picture = 0) {
  using namespace inventory_server_url2_table;
  std::vector<uint8_t> row(row_size, 0);
  row[se::checksum] = key;
  row[se::id] = key;
  std::memcpy(row.data() + se::host, host.data(), host.size());
  store_u16(row.data() + se::port, port);
  for (size_t i = 0; i < name.size(); ++i) store_u16(row.data() + se::name + 2 * i, name[i]);
  store_u32(row.data() + se::traffic, std::bit_cast<uint32_t>(traffic));
  store_u32(row.data() + se::stamp, stamp);
  row[se::picture] = picture;
  row[626] = adult ? 1 : 0;
  ASSERT_EQ(db_insert(inventory_tables[row_number], row), 0);
}

std::vector<std::u16string> texts(const std::vector<known_server_item>& items) {
  std::vector<std::u16string> out;
  for (const auto& i : items) out.push_back(i.text);
  return out;
}

class connect_dialog_test : public client_window_test {
 protected:
  void SetUp() override {
    client_window_test::SetUp();
    interface_language = 1;
    client_state = STATE_CHOOSE_SERVER;
    connect_link_field.clear();
  }
  void TearDown() override {
    tell_connect_failure = nullptr;
    client_state = STATE_START;
    connect_link_field.clear();
    client_window_test::TearDown();
  }

  // The table of the list's tests.
  static void fill_scratch_inventory() {
    add_link("kerova://older.example", 5000);
    add_link("kerova://newest.example", 9000, false, 0x21);
    add_link("kerova://adult-link.example", 7000, true);
    add_link("kerova://built-in-a", -9);
    add_link("kerova://built-in-b", -10);
    add_link("kerova://small.example", 500);
    // The same text as a server entry below: listed once, with the servers.
    add_link("kerova://b.example", -11);
    // Half-life: 100 a day ago is 50 now, below 60 of today.
    add_server(1, "a.example", 13000, u"", 100.0f, now_units - 288);
    add_server(2, "b.example", 13000, u"", 60.0f, now_units);
    add_server(3, "c.example", 13001, u"Plaza", 60.0f, now_units, false, 0x33);
    add_server(4, "adult.example", 13000, u"", 1000.0f, now_units, true);
    add_server(5, "nan.example", 13000, u"", std::numeric_limits<float>::quiet_NaN(), now_units);
    // A recent link's text again: not listed twice.
    add_server(6, "newest.example", 13000, u"", 30.0f, now_units);
    // Control bytes from the server do not reach the list.
    add_server(7, "ctl\x1b" "d.example", 13000, u"N\x07" u"ame", 20.0f, now_units);
  }
};

TEST_F(connect_dialog_test, known_servers_in_their_order_without_adult_entries) {
  fill_scratch_inventory();
  EXPECT_EQ(texts(known_server_items(false, now_units)),
            (std::vector<std::u16string>{
                u"kerova://newest.example", u"kerova://older.example",
                u"kerova://b.example", u"kerova://c.example:13001/#Plaza", u"kerova://a.example",
                u"kerova://ctld.example/#Name", u"kerova://nan.example",
                u"kerova://small.example", u"kerova://built-in-a", u"kerova://built-in-b"}));
}

TEST_F(connect_dialog_test, adult_choice_shows_the_adult_entries) {
  fill_scratch_inventory();
  EXPECT_EQ(texts(known_server_items(true, now_units)),
            (std::vector<std::u16string>{
                u"kerova://newest.example", u"kerova://adult-link.example",
                u"kerova://older.example", u"kerova://adult.example", u"kerova://b.example",
                u"kerova://c.example:13001/#Plaza", u"kerova://a.example",
                u"kerova://ctld.example/#Name", u"kerova://nan.example",
                u"kerova://small.example", u"kerova://built-in-a", u"kerova://built-in-b"}));
}

TEST_F(connect_dialog_test, traffic_decays_by_half_each_day) {
  // 100 two days old (25) against 30 of now, and 100 of one day in the
  // future (200); the same decay for all keeps the order at any time.
  add_server(1, "old.example", 13000, u"", 100.0f, now_units - 576);
  add_server(2, "now.example", 13000, u"", 30.0f, now_units);
  add_server(3, "ahead.example", 13000, u"", 100.0f, now_units + 288);
  EXPECT_EQ(texts(known_server_items(false, now_units)),
            (std::vector<std::u16string>{u"kerova://ahead.example", u"kerova://now.example",
                                         u"kerova://old.example"}));
  // Far from the stamps every decayed value is out of a double's range
  // (infinite or zero); the order stays the one of the values.
  for (int64_t shift : {-400000, 400000})
    EXPECT_EQ(texts(known_server_items(false, uint32_t(int64_t(now_units) + shift))),
              (std::vector<std::u16string>{u"kerova://ahead.example", u"kerova://now.example",
                                           u"kerova://old.example"}))
        << shift;
}

TEST_F(connect_dialog_test, pictures_follow_their_entries) {
  fill_scratch_inventory();
  std::vector<known_server_item> items = known_server_items(false, now_units);
  ASSERT_GE(items.size(), 4u);
  EXPECT_EQ(items[0].picture[0], 0x21);
  EXPECT_EQ(items[3].picture[0], 0x33);
  EXPECT_EQ(items[1].picture, key16{});
}

TEST_F(connect_dialog_test, window_lists_and_the_link_field_follows_the_choice) {
  fill_scratch_inventory();
  connect_link_field = "kerova://typed.example";
  current_user_port().open_dialog(CONNECT_DIALOG);
  inside(CONNECT_DIALOG, [] {
    EXPECT_EQ(edit_text(cc::link), u"kerova://typed.example");
    EXPECT_GE(get_item_count(cc::servers), 7);

    EXPECT_EQ(find_control(cc::link).line.capacity, 300);
    // The toolkit's event of a combo that took its fourth item.
    dialog_event e{};
    e.payload[2] = 4;
    notify_dialog(14, e, find_control(cc::servers));
    EXPECT_EQ(edit_text(cc::link), u"kerova://c.example:13001/#Plaza");
    key16 picture{};
    picture[0] = 0x33;
    // Not in the cache: the control is cleared, the key forgotten.
    EXPECT_EQ(shown_server_picture_key, key16{});
    EXPECT_EQ(known_server_picture(4), picture);
  });
}

TEST_F(connect_dialog_test, longest_server_entry_is_cut_to_the_link_field) {
  // 255 bytes of host, a port and 32 units of name: 304 characters.
  add_server(1, std::string(255, 'h'), 13001, std::u16string(32, u'n'), 5.0f, now_units);
  current_user_port().open_dialog(CONNECT_DIALOG);
  inside(CONNECT_DIALOG, [] {
    ASSERT_EQ(get_item_count(cc::servers), 1);
    EXPECT_EQ(find_control(cc::servers).list.items[0].text.size(), 304u);
    dialog_event e{};
    e.payload[2] = 1;
    notify_dialog(14, e, find_control(cc::servers));
    EXPECT_EQ(edit_text(cc::link),
              u"kerova://" + std::u16string(255, u'h') + u":13001/#" + std::u16string(28, u'n'));
  });
}

TEST_F(connect_dialog_test, bad_link_shows_text_103_and_stays_in_state_9) {
  current_user_port().open_dialog(CONNECT_DIALOG);
  inside(CONNECT_DIALOG, [] {
    set_edit_text(u":::", cc::link);
    dialog_event e{};
    notify_dialog(DIALOG_EVENT_BUTTON, e, find_control(cc::connect));
    EXPECT_EQ(label(cc::message_first), text16_in_language(TEXT_BAD_LINK));
    EXPECT_EQ(label(cc::message_first + 1), u"");
  });
  EXPECT_EQ(client_state, uint32_t(STATE_CHOOSE_SERVER));
  EXPECT_TRUE(port.messages.empty());
  EXPECT_NE(find_dialog_window(CONNECT_DIALOG), 0u);
}

TEST_F(connect_dialog_test, host_without_address_shows_no_such_server) {
  current_user_port().open_dialog(CONNECT_DIALOG);
  inside(CONNECT_DIALOG, [] {
    set_edit_text(u"kerova://no-such-host.invalid", cc::link);
    dialog_event e{};
    notify_dialog(DIALOG_EVENT_BUTTON, e, find_control(cc::connect));
    EXPECT_EQ(label(cc::message_first), text16_in_language(TEXT_NO_SUCH_SERVER));
  });
  EXPECT_EQ(client_state, uint32_t(STATE_CHOOSE_SERVER));
}

TEST_F(connect_dialog_test, failure_told_outside_the_window_waits_for_it) {
  current_user_port().open_dialog(CONNECT_DIALOG);
  pump();
  ASSERT_NE(tell_connect_failure, nullptr);
  // As an attempt started elsewhere than the Connect button tells it.
  tell_connect_failure(TEXT_NO_SUCH_SERVER);
  inside(CONNECT_DIALOG, [] {
    EXPECT_EQ(label(cc::message_first), text16_in_language(TEXT_NO_SUCH_SERVER));
  });
  EXPECT_TRUE(port.messages.empty());
  current_user_port().close_dialog(CONNECT_DIALOG);
  pump();
  // The window gone, a message box tells it.
  EXPECT_EQ(tell_connect_failure, nullptr);
}

TEST_F(connect_dialog_test, failed_attempt_shows_three_lines_and_state_9) {
  for (int language : {0, 1, 2}) {
    interface_language = language;
    current_user_port().open_dialog(CONNECT_DIALOG);
    client_state = STATE_CONNECTING;
    ASSERT_EQ(::post_to_dialog(CONNECT_DIALOG, CONNECT_CODE_FAILED), 1);
    inside(CONNECT_DIALOG, [] {
      EXPECT_EQ(label(cc::message_first), text16_in_language(TEXT_SERVER_DEAD));
      EXPECT_EQ(label(cc::message_first + 1), text16_in_language(TEXT_CONNECT_CHOOSE_ANOTHER));
      EXPECT_EQ(label(cc::message_first + 2), text16_in_language(TEXT_CONNECT_DELETE_HINT));
    });
    EXPECT_EQ(client_state, uint32_t(STATE_CHOOSE_SERVER));
    current_user_port().close_dialog(CONNECT_DIALOG);
    pump();
  }
  EXPECT_EQ(tell_connect_failure, nullptr);
}

TEST_F(connect_dialog_test, connect_outside_state_9_does_nothing) {
  client_state = STATE_CONNECTING;
  current_user_port().open_dialog(CONNECT_DIALOG);
  inside(CONNECT_DIALOG, [] {
    set_edit_text(u":::", cc::link);
    dialog_event e{};
    notify_dialog(DIALOG_EVENT_BUTTON, e, find_control(cc::connect));
    EXPECT_EQ(label(cc::message_first), u"");
  });
  EXPECT_EQ(client_state, uint32_t(STATE_CONNECTING));
}

TEST_F(connect_dialog_test, delete_removes_the_chosen_link_only) {
  fill_scratch_inventory();
  current_user_port().open_dialog(CONNECT_DIALOG);
  inside(CONNECT_DIALOG, [] {
    ASSERT_EQ(get_item_count(cc::servers), 10);
    // The second item, "kerova://older.example".
    find_control(cc::servers).list.current = 2;
    select_item(2, true, cc::servers);
    ASSERT_EQ(get_selected_index(cc::servers), 2);
    dialog_event e{};
    notify_dialog(DIALOG_EVENT_BUTTON, e, find_control(cc::remove));
    EXPECT_EQ(get_item_count(cc::servers), 9);
  });
  std::vector<std::u16string> left = texts(known_server_items(false, now_units));
  EXPECT_EQ(std::count(left.begin(), left.end(), u"kerova://older.example"), 0);
  EXPECT_EQ(left.size(), 9u);
  // A server entry is no link of the user's: nothing to delete.
  EXPECT_FALSE(forget_server_link("kerova://a.example"));
  EXPECT_TRUE(forget_server_link("kerova://small.example"));
  EXPECT_FALSE(forget_server_link("kerova://small.example"));
}

TEST_F(connect_dialog_test, every_text_fits_its_control_in_each_language) {
  for (int language : {0, 1, 2}) {
    interface_language = language;
    current_user_port().open_dialog(CONNECT_DIALOG);
    client_state = STATE_CONNECTING;
    ASSERT_EQ(::post_to_dialog(CONNECT_DIALOG, CONNECT_CODE_FAILED), 1);
    inside(CONNECT_DIALOG, [&] { EXPECT_EQ(labels_cut(), "") << "language " << language; });
    // The other failure texts in the first line.
    for (ui_text t : {TEXT_BAD_LINK, TEXT_NO_SUCH_SERVER})
      inside(CONNECT_DIALOG, [&] {
        set_text_string(text16_in_language(t), cc::message_first);
        EXPECT_EQ(labels_cut(), "") << "language " << language;
      });
    current_user_port().close_dialog(CONNECT_DIALOG);
    pump();
  }
}

}  // namespace
