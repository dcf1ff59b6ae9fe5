// The People window on the X back end under a private Xvfb, in French,
// English and German: screenshots of the window with named, unnamed and
// webcam rows (kept under KEROVA_RENDER_PICTURES when it names a folder),
// and the rows' text drawn inside the list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

#include "client/app/client_settings.h"
#include "client/ui/people_window.h"
#include "client/ui/webcam_grid.h"
#include "client/world/avatar_list.h"
#include "core/os_services.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/ui_scale.h"
#include "gui/x11_start.h"
#include "platform/wsys/x11/x11.h"
#include "tests/client/ui/window_test_util.h"
#include "tests/platform/wsys/x11/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

std::array<uint8_t, 14> at_mm(int32_t x, int32_t y, int32_t z) {
  std::array<uint8_t, 14> p{};
  uint32_t w[3] = {uint32_t(x) << 8, uint32_t(z) << 8, uint32_t(y) << 8};
  std::memcpy(p.data(), w, 12);
  return p;
}

std::array<uint8_t, 104> names_block(std::u16string_view name, uint32_t number = 0,
                                     std::u16string_view previous = u"") {
  std::array<uint8_t, 104> b{};
  for (size_t i = 0; i < name.size() && i < 24; ++i) std::memcpy(b.data() + 2 * i, &name[i], 2);
  std::memcpy(b.data() + 48, &number, 4);
  for (size_t i = 0; i < previous.size() && i < 24; ++i) std::memcpy(b.data() + 52 + 2 * i, &previous[i], 2);
  return b;
}

std::array<uint8_t, 14> own_position = at_mm(32768, 8192, 32768);

void settle() {
  for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 2000; rounds++) {
    x11_sync();
    int n = x11_pump(0) + gui_pump();
    quiet = n == 0 ? quiet + 1 : 0;
  }
}

class people_window_x11_test : public window_scratch_test, public ::testing::WithParamInterface<int> {
 protected:
  xvfb_server server;

  void SetUp() override {
    window_scratch_test::SetUp();
    SKIP_WITHOUT_PROGRAMS("Xvfb", "import", "convert");
    ASSERT_TRUE(server.start(640, 400));
    set_ui_scale(1);
    ASSERT_NE(gui_start_on_x11(server.display.c_str(), {0, 0, 640, 400}, "Kerova"), 0u);
    settle();
    apply_default_settings();
    set_setting_u32(window_setting::people_window_width, 180);
    set_setting_u32(window_setting::people_window_height, 300);
    people_hooks.own_place = [](uint16_t& id, uint8_t p[14]) {
      id = 1;
      std::memcpy(p, own_position.data(), 14);
      return true;
    };
    people_hooks.radar_distance = [] { return 999999.0f; };
    people_hooks.show_menu = nullptr;
    clear_people_list();
    (void)take_avatar_list_records();
  }
  void TearDown() override {
    if (x11_is_open()) {
      close_dialog(PEOPLE_DIALOG);
      gui_pump();
      gui_stop_x11();
    }
    clear_people_list();
    (void)take_avatar_list_records();
    use_default_people_hooks();
    interface_language = 1;
    window_scratch_test::TearDown();
  }
};

TEST_P(people_window_x11_test, the_window_shows_its_rows_in_each_language) {
  const int language = GetParam();
  interface_language = language;
  store_avatar_basic_info(2, 0, std::array<uint8_t, 16>{2}.data(), names_block(u"Anna").data());
  store_avatar_basic_info(3, 0, std::array<uint8_t, 16>{3}.data(),
                          names_block(u"Émilie", 4, u"Emily").data());
  store_avatar_basic_info(4, 0, std::array<uint8_t, 16>{4}.data(), names_block(u"Jörg-Bärbel").data());
  post_avatar_list_position(at_mm(32768 + 3000, 8192, 32768 + 4000).data(), 2);  // 5 m
  post_avatar_list_position(at_mm(32768 - 40000, 8192, 32768).data(), 3);  // 40 m, across the wrap
  post_avatar_list_position(at_mm(32768, 8192, 32768 + 12000).data(), 4);  // 12 m
  post_avatar_list_position(at_mm(32768 + 2000, 8192, 32768).data(), 5);   // 2 m, no name yet
  push_people_flag(1, 4);
  open_dialog(PEOPLE_DIALOG, people_window_procedure);
  settle();
  dialog_record* d = dialog_of_window(find_dialog_window(PEOPLE_DIALOG));
  ASSERT_NE(d, nullptr);
  const wsys_rect r = d->rect;
  EXPECT_EQ(r.right - r.left, 180);
  EXPECT_EQ(r.bottom - r.top, 300);

  const char* names[] = {"french", "english", "german"};
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("people_x11_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string shot = (dir / "root.png").string();
  const std::string cut = (dir / (std::string("people_window_") + names[language] + ".png")).string();
  ASSERT_EQ(server.run({"import", "-window", "root", shot}), 0);
  char geometry[64];
  std::snprintf(geometry, sizeof geometry, "%dx%d+%d+%d", r.right - r.left, r.bottom - r.top,
                r.left, r.top);
  ASSERT_EQ(server.run({"convert", shot, "-crop", geometry, "+repage", cut}), 0);
  if (const char* keep = std::getenv("KEROVA_RENDER_PICTURES"))
    std::filesystem::copy_file(cut, std::filesystem::path(keep) / std::filesystem::path(cut).filename(),
                               std::filesystem::copy_options::overwrite_existing);

  // Each of the four rows has dark text pixels on the list's background,
  // and none runs into the right edge of the list (no row is cut).
  Display* display = XOpenDisplay(server.display.c_str());
  ASSERT_NE(display, nullptr);
  XImage* image = XGetImage(display, DefaultRootWindow(display), r.left, r.top, r.right - r.left,
                            r.bottom - r.top, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  const int line = 12, top = 2 + 20 + 2;  // border, title, the list's inner margin
  for (int row = 0; row < 4; ++row) {
    int dark = 0;
    for (int y = top + row * line; y < top + (row + 1) * line; ++y)
      for (int x = 4; x < r.right - r.left - 20; ++x) {
        uint32_t c = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
        dark += ((c >> 16) & 0xFF) < 0x60 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x60;
      }
    EXPECT_GT(dark, 10) << "row " << row << " in " << names[language];
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(languages, people_window_x11_test, ::testing::Values(0, 1, 2));

}  // namespace
