// The People window without a display: list records and People-queue
// records in, list rows out (the own avatar left out, nearest first, names
// filled when they come), the codes 100 to 400, the stored size, the avatar
// menu on a right click, the 2048-avatar limit and outside names clamped.
#include "client/ui/people_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/app/client_settings.h"
#include "client/cache/worn_data.h"
#include "client/ui/ui_texts.h"
#include "client/ui/webcam_grid.h"
#include "client/world/avatar_list.h"
#include "client/world/world_frame.h"
#include "core/os_services.h"
#include "gui/controls.h"
#include "net/job_types.h"
#include "tests/client/ui/window_test_util.h"
#include "tests/gui/gui_test_support.h"

namespace {

constexpr int32_t RING = 1 << 24;
uint16_t own_id = 1;
std::array<uint8_t, 14> own_position{};
float radar = 999999.0f;
std::vector<uint16_t> menus;

// Whole millimetres over the grid into {x, z, y words of 1/256 mm, heading}.
std::array<uint8_t, 14> at_mm(int32_t x, int32_t y, int32_t z) {
  std::array<uint8_t, 14> p{};
  uint32_t w[3] = {uint32_t(x) << 8, uint32_t(z) << 8, uint32_t(y) << 8};
  std::memcpy(p.data(), w, 12);
  return p;
}

// A 104-byte names block: the current name and its number.
std::array<uint8_t, 104> names_block(std::u16string_view name, uint32_t number = 0,
                                     std::u16string_view previous = u"") {
  std::array<uint8_t, 104> b{};
  for (size_t i = 0; i < name.size() && i < 24; ++i) std::memcpy(b.data() + 2 * i, &name[i], 2);
  std::memcpy(b.data() + 48, &number, 4);
  for (size_t i = 0; i < previous.size() && i < 24; ++i) std::memcpy(b.data() + 52 + 2 * i, &previous[i], 2);
  return b;
}

class people_window_test : public window_scratch_test {
 protected:
  void SetUp() override {
    window_scratch_test::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    set_ui_scale(1);
    gui_start({100, 50, 900, 650}, {8, 8, 23});
    apply_default_settings();
    set_setting_u32(window_setting::people_window_width, 180);
    set_setting_u32(window_setting::people_window_height, 300);
    interface_language = 1;
    own_id = 1;
    own_position = at_mm(1000000, 0, 1000000);
    radar = 999999.0f;
    menus.clear();
    people_hooks.own_place = [](uint16_t& id, uint8_t p[14]) {
      id = own_id;
      std::memcpy(p, own_position.data(), 14);
      return true;
    };
    people_hooks.radar_distance = [] { return radar; };
    people_hooks.show_menu = [](uint16_t id) { menus.push_back(id); };
    (void)take_avatar_list_records();
    clear_people_list();
  }
  void TearDown() override {
    close_dialog(PEOPLE_DIALOG);
    gui_pump();
    gui_reset();
    clear_people_list();
    (void)take_avatar_list_records();
    use_default_people_hooks();
    interface_language = 1;
    window_scratch_test::TearDown();
  }

  static void open_window() {
    open_dialog(PEOPLE_DIALOG, people_window_procedure);
    gui_pump();
  }
  static void post(int32_t code) {
    ASSERT_EQ(post_to_dialog(PEOPLE_DIALOG, code), 1);
    gui_pump();
  }
  static dialog_record& window() {
    dialog_record* d = dialog_of_window(find_dialog_window(PEOPLE_DIALOG));
    EXPECT_NE(d, nullptr);
    return *d;
  }
  static std::vector<std::u16string> items() {
    std::vector<std::u16string> out;
    for (auto& c : window().controls)
      if (c->id == PEOPLE_LIST_CONTROL)
        for (const list_item& i : c->list.items) out.push_back(i.text);
    return out;
  }
  static void place(uint16_t id, const std::array<uint8_t, 14>& p) {
    post_avatar_list_position(p.data(), id);
  }
};

TEST_F(people_window_test, lists_the_others_nearest_first_with_their_distances_across_the_wrap) {
  open_window();
  EXPECT_TRUE(people_window_open);
  EXPECT_TRUE(items().empty());
  store_avatar_basic_info(7, 0, std::array<uint8_t, 16>{7}.data(), names_block(u"Far").data());
  store_avatar_basic_info(8, 0, std::array<uint8_t, 16>{8}.data(), names_block(u"Near", 2).data());
  store_avatar_basic_info(9, 0, std::array<uint8_t, 16>{9}.data(), names_block(u"Wrap").data());
  own_position = at_mm(1000, 0, RING - 2000);  // near the grid's corner
  place(1, own_position);                       // the own avatar: not listed
  place(7, at_mm(1000, 0, 1000 + 250000));      // 253 m in z, across the wrap
  place(8, at_mm(4000, 4000, RING - 2000));     // 5 m (3 x, 4 y)
  place(9, at_mm(RING - 11000, 0, RING - 2000));  // 12 m in x, across the wrap
  post(PEOPLE_CODE_DRAIN);
  EXPECT_EQ(items(), (std::vector<std::u16string>{u"Near2  5 m", u"Wrap  12 m", u"Far  253 m"}));
  std::vector<people_row> rows = people_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].distance_cm, 500);
  EXPECT_EQ(rows[1].distance_cm, 1200);
  EXPECT_EQ(rows[2].distance_cm, 25300);

  // One leaves, one moves nearer: the list follows on the next drain.
  post_avatar_list_gone(9);
  place(7, at_mm(1000, 0, RING - 2000 + 100));
  post(PEOPLE_CODE_DRAIN);
  EXPECT_EQ(items(), (std::vector<std::u16string>{u"Far  0 m", u"Near2  5 m"}));
}

TEST_F(people_window_test, a_name_not_known_is_asked_once_and_filled_when_it_comes) {
  open_window();
  place(20, at_mm(1000000 + 3000, 0, 1000000));
  place(20, at_mm(1000000 + 3500, 0, 1000000));
  post(PEOPLE_CODE_DRAIN);
  EXPECT_EQ(items(), (std::vector<std::u16string>{u"(name unknown)  3 m"}));
  int asked = 0;
  for (const sent_job& j : sent) {
    uint32_t type;
    std::memcpy(&type, j.bytes.data(), 4);
    if (type == REQUEST_TYPE_GET_AVATAR_BASIC_INFO && j.bytes.size() == 6 && j.bytes[4] == 20) ++asked;
  }
  EXPECT_EQ(asked, 1);
  // The reply reaches the People queue ({3, avatar, info, user id}).
  store_avatar_basic_info(20, 1, std::array<uint8_t, 16>{20}.data(),
                          names_block(u"Ann", 0, u"Annie").data());
  post(PEOPLE_CODE_DRAIN);
  EXPECT_EQ(items(), (std::vector<std::u16string>{u"Ann (Annie)  3 m"}));
  // A webcam switched on (kind 4) marks the row.
  push_people_flag(1, 20);
  post(PEOPLE_CODE_DRAIN);
  EXPECT_EQ(items(), (std::vector<std::u16string>{u"Ann (Annie)  3 m [webcam]"}));
}

// A name that comes while no list record wakes the window is shown on the
// once-a-second refresh (200), which the window asks for while open.
TEST_F(people_window_test, the_refresh_shows_names_that_came_between_wake_ups_and_is_asked_again) {
  people_refresh_asked = false;
  open_window();
  EXPECT_TRUE(people_refresh_asked.exchange(false));
  place(20, at_mm(1000000 + 3000, 0, 1000000));
  post(PEOPLE_CODE_DRAIN);
  EXPECT_FALSE(people_refresh_asked);
  store_avatar_basic_info(20, 1, std::array<uint8_t, 16>{20}.data(), names_block(u"Ann").data());
  EXPECT_EQ(items(), (std::vector<std::u16string>{u"(name unknown)  3 m"}));
  post(PEOPLE_CODE_REFRESH);
  EXPECT_EQ(items(), (std::vector<std::u16string>{u"Ann  3 m"}));
  EXPECT_TRUE(people_refresh_asked);
  // The own avatar walked: the distances follow on the refresh.
  own_position = at_mm(1000000 + 1000, 0, 1000000);
  post(PEOPLE_CODE_REFRESH);
  EXPECT_EQ(items(), (std::vector<std::u16string>{u"Ann  2 m"}));
  close_dialog(PEOPLE_DIALOG);
  gui_pump();
  EXPECT_FALSE(people_refresh_asked);
}

TEST_F(people_window_test, code_300_empties_the_list_and_records_after_the_reset_stay) {
  open_window();
  place(5, at_mm(1000000 + 1000, 0, 1000000));
  place(6, at_mm(1000000 + 2000, 0, 1000000));
  post(PEOPLE_CODE_DRAIN);
  ASSERT_EQ(items().size(), 2u);
  reset_avatar_list();                            // the world start
  place(6, at_mm(1000000 + 2000, 0, 1000000));    // the new world's first report
  post(PEOPLE_CODE_RESET);
  EXPECT_TRUE(items().empty());
  EXPECT_EQ(people_person_count(), 0u);
  post(PEOPLE_CODE_DRAIN);
  EXPECT_EQ(items(), (std::vector<std::u16string>{u"(name unknown)  2 m"}));
}

TEST_F(people_window_test, the_radar_distance_of_the_worn_objects_limits_who_is_listed) {
  open_window();
  place(5, at_mm(1000000 + 9000, 0, 1000000));
  place(6, at_mm(1000000 + 31000, 0, 1000000));
  post(PEOPLE_CODE_DRAIN);
  ASSERT_EQ(items().size(), 2u);
  radar = 10.0f;
  post(PEOPLE_CODE_WORN_CHANGED);
  EXPECT_EQ(items(), (std::vector<std::u16string>{u"(name unknown)  9 m"}));
  radar = 999999.0f;
  post(PEOPLE_CODE_RANK_CHANGED);
  EXPECT_EQ(items().size(), 2u);
  // Without the window's own hook: the real worn values, unrestricted.
  reset_combined_blocking();
  people_hooks.radar_distance = [] { return combined_blocking().radar_distance; };
  post(PEOPLE_CODE_REFRESH);
  EXPECT_EQ(items().size(), 2u);
}

TEST_F(people_window_test, a_right_click_on_a_row_shows_that_avatars_menu) {
  open_window();
  place(300, at_mm(1000000 + 1000, 0, 1000000));
  place(301, at_mm(1000000 + 2000, 0, 1000000));
  post(PEOPLE_CODE_DRAIN);
  dialog_event e{};
  e.dialog_id = PEOPLE_DIALOG;
  e.kind = DIALOG_EVENT_RIGHT_RELEASE;
  e.control_id = PEOPLE_LIST_CONTROL;
  e.payload[2] = 2;  // the second row: avatar 301
  call_dialog_handler(window(), e);
  e.payload[2] = 3;  // no such row
  call_dialog_handler(window(), e);
  EXPECT_EQ(menus, (std::vector<uint16_t>{301}));
}

TEST_F(people_window_test, the_window_takes_its_stored_size_and_a_bad_one_is_held_to_the_minimum) {
  open_window();
  {
    const wsys_rect r = window().rect;
    EXPECT_EQ(r.right - r.left, 180);
    EXPECT_EQ(r.bottom - r.top, 300);
  }
  close_dialog(PEOPLE_DIALOG);
  gui_pump();
  EXPECT_FALSE(people_window_open);
  set_setting_u32(window_setting::people_window_width, 0xFFFFFFF0u);
  set_setting_u32(window_setting::people_window_height, 3);
  open_window();
  const wsys_rect r = window().rect;
  EXPECT_EQ(r.right - r.left, PEOPLE_MIN_WIDTH);
  EXPECT_EQ(r.bottom - r.top, PEOPLE_MIN_HEIGHT);
}

TEST_F(people_window_test, at_most_2048_avatars_are_kept) {
  open_window();
  for (int i = 0; i < 3000; ++i) place(uint16_t(100 + i), at_mm(1000000 + i, 0, 1000000));
  post(PEOPLE_CODE_DRAIN);
  EXPECT_EQ(people_person_count(), PEOPLE_MAX_AVATARS);
  EXPECT_EQ(items().size(), PEOPLE_MAX_AVATARS);
  // One gone makes room for the next.
  post_avatar_list_gone(100);
  place(60000, at_mm(1000000, 0, 1000000));
  post(PEOPLE_CODE_DRAIN);
  EXPECT_NE(find_people_person(60000), nullptr);
  EXPECT_EQ(people_person_count(), PEOPLE_MAX_AVATARS);
}

// A name from the server with control characters and the longest number:
// the row stays within the list's field and the window goes on.
TEST_F(people_window_test, outside_names_are_clamped_to_the_lists_field) {
  open_window();
  std::u16string wild(24, u'\x1b');
  store_avatar_basic_info(40, 0, std::array<uint8_t, 16>{40}.data(),
                          names_block(wild, 0xFFFFFFFFu, std::u16string(24, u'W')).data());
  place(40, at_mm(1000000, 0, 1000000 + 1000));
  push_people_flag(1, 40);
  post(PEOPLE_CODE_DRAIN);
  std::vector<std::u16string> shown = items();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_LE(shown[0].size(), size_t(PEOPLE_ITEM_LENGTH));
  EXPECT_NE(shown[0].find(u"[webcam]"), std::u16string::npos);
}

struct language_case {
  uint8_t language;
  const char* title;
  std::u16string unnamed;
};

TEST_F(people_window_test, title_and_rows_in_the_three_languages) {
  const language_case cases[] = {
      {0, "Personnes", u"(nom inconnu)  1 m [caméra]"},
      {1, "People", u"(name unknown)  1 m [webcam]"},
      {2, "Personen", u"(Name unbekannt)  1 m [Webcam]"},
  };
  for (const language_case& c : cases) {
    interface_language = c.language;
    clear_people_list();
    open_window();
    EXPECT_EQ(window().title, utf16_of_utf8(c.title));
    place(41, at_mm(1000000 + 1000, 0, 1000000));
    push_people_flag(1, 41);
    post(PEOPLE_CODE_DRAIN);
    EXPECT_EQ(items(), (std::vector<std::u16string>{c.unnamed}));
    close_dialog(PEOPLE_DIALOG);
    gui_pump();
  }
}

}  // namespace
