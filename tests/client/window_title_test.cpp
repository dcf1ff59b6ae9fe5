// The title and the placement on the nearest monitor.
#include "client/window_title.h"

#include <gtest/gtest.h>

#include "core/os_services.h"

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
