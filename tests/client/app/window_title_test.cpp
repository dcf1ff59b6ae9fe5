// The title and the placement on the nearest monitor.
#include "client/app/window_title.h"

#include <gtest/gtest.h>

#include <cstring>

#include "client/app/client_states.h"
#include "client/session/server_connection.h"
#include "client/app/user_port.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "core/process_role.h"
#include "core/url.h"
#include "tests/client/started_client_test.h"

TEST(window_title_test, title_before_and_in_the_world) {
  int saved = interface_language;
  interface_language = 1;
  reset_connection_title();
  EXPECT_EQ(build_window_title(u"Anna", false, u""), u"Anna - Connect - Kerova v305.76");
  title_place_text = u"Garden";
  EXPECT_EQ(build_window_title(u"Anna2 (Anna)", false, u"http://127.0.0.1:14001"),
            u"Anna2 (Anna) - Garden - Kerova v305.76 - http://127.0.0.1:14001");
  EXPECT_EQ(build_window_title(u"Anna", true, u""), u"Anna - Garden - Ziz Aze Ruzazavir v305.76");
  interface_language = 0;
  reset_connection_title();
  EXPECT_EQ(build_window_title(u"Anna", true, u""),
            u"Anna - Connexion - Riv Edevazuze Ridede vo Zida v305.76");
  interface_language = 2;
  reset_connection_title();
  EXPECT_EQ(build_window_title(u"Anna", true, u""),
            u"Anna - Verbindung - Riz idodi Duzirazed v305.76");
  interface_language = saved;
}

TEST(window_title_test, placement_on_the_nearest_monitor) {
  const screen_rect monitors[] = {{0, 0, 1920, 1040}, {1920, 0, 1280, 984}};
  const window_frame_sizes frame{8, 8};
  struct place_case {
    screen_rect in, out;
  } cases[] = {
      {{100, 100, 650, 450}, {100, 100, 650, 450}},  // inside: kept
      {{5000, 3000, 650, 450},
       {2558, 542, 650, 450}},  // a monitor gone: the nearest, inside its work area
      {{-400, -300, 650, 450}, {-8, -8, 650, 450}},  // above and left of the first
      {{10, 10, 4000, 3000},
       {-8, -8, 1936, 1056}},  // larger than the monitor: cut to the work area plus frame
      {{1900, 100, 800, 400}, {1912, 100, 800, 400}},  // mostly on the second
  };
  for (const auto& c : cases) {
    screen_rect r = c.in;
    fit_rect_to_monitor(monitors, frame, r);
    EXPECT_EQ(r.x, c.out.x) << c.in.x << "," << c.in.y;
    EXPECT_EQ(r.y, c.out.y) << c.in.x << "," << c.in.y;
    EXPECT_EQ(r.width, c.out.width);
    EXPECT_EQ(r.height, c.out.height);
  }
  screen_rect r{1, 2, 3, 4};
  fit_rect_to_monitor({}, frame, r);
  EXPECT_EQ(r.x, 1);
}

// A title line must not carry the server's control characters to a terminal.
TEST(window_title_test, terminal_title_line_replaces_controls) {
  struct line_case {
    std::u16string title;
    std::string line;
  } cases[] = {
      {u"Anna - Connect - Kerova v305.76", "Anna - Connect - Kerova v305.76"},
      {u"Ren\u00e9e - Verbindung", "Ren\xc3\xa9" "e - Verbindung"},
      {u"A\x1b]0;x\x07" u"B", "A?]0;x?B"},
      {u"one\ntwo\r", "one?two?"},
      {u"\x7f\x9b" u"31m", "??31m"},
      {u"\u20ac", "\xe2\x82\xac"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_title_line(c.title), c.line);
}

namespace {

class window_title_update_test : public started_client_test {
 protected:
  uint8_t saved_role = process_role;
  client_state_hooks saved_hooks = state_hooks;
  void TearDown() override {
    process_role = saved_role;
    state_hooks = saved_hooks;
    reset_client_states_for_tests();
    reset_server_connection();
    main_window_title.clear();
    started_client_test::TearDown();
  }
};

}  // namespace

TEST_F(window_title_update_test, each_change_is_told_once_with_the_name_and_server_in_the_world) {
  int saved = interface_language;
  interface_language = 1;
  process_role = PROCESS_ROLE_CHAT_CLIENT;
  state_hooks.open_connect_window = [] {};
  ASSERT_EQ(store_profile_name(u"Anna"), 0);
  main_window_title.clear();
  reset_connection_title();
  update_window_title();
  update_window_title();  // the same title: no second line
  ASSERT_EQ(port.titles.size(), 1u);
  EXPECT_EQ(port.titles[0], u"Anna - Connect - Ziz Aze Ruzazavir v305.76");

  // In the world: the display name from the login and the server's address.
  ASSERT_EQ(parse_url("kerova://127.0.0.1:14001", server_connection.parts), 0);
  std::memset(server_connection.basic_user_info, 0, sizeof server_connection.basic_user_info);
  const char16_t* shown = u"Anna";
  for (int i = 0; shown[i]; i++) store_u16(server_connection.basic_user_info + 2 * i, shown[i]);
  store_u32(server_connection.basic_user_info + 48, 3);
  client_state = IN_WORLD;
  step_client_state();
  ASSERT_EQ(port.titles.size(), 2u);
  EXPECT_EQ(port.titles[1], u"Anna3 - Connect - Ziz Aze Ruzazavir v305.76 - http://127.0.0.1:14001");

  // The login named the place.
  const char16_t* place = u"Garden";
  for (int i = 0; place[i]; i++) store_u16(server_connection.server_name + 2 * i, place[i]);
  set_place_text_from_server_name();
  update_window_title();
  ASSERT_EQ(port.titles.size(), 3u);
  EXPECT_EQ(port.titles[2], u"Anna3 - Garden - Ziz Aze Ruzazavir v305.76 - http://127.0.0.1:14001");

  // Back at Connect after the loss: the profile's name, no server.
  client_state = STATE_WORLD_STARTED;
  step_client_state();
  ASSERT_EQ(port.titles.size(), 4u);
  EXPECT_EQ(port.titles[3], u"Anna - Connect - Ziz Aze Ruzazavir v305.76");
  EXPECT_TRUE(url_field_text(server_connection.parts.host).empty());
  interface_language = saved;
}
