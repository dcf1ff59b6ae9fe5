// The Conversation window on the X back end under a private Xvfb, in each
// interface language: lines of every kind drawn (said, whispered, shouted,
// blocked, a flooding complaint, a picture not here yet, a long wrapped
// line), a line typed with xdotool and said with Return, and the avatar
// menu opened with a right click on a line. Screenshots of the window and
// of the menu are kept in the test's folder (KEROVA_RENDER_PICTURES=folder
// keeps a copy).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "client/app/client_settings.h"
#include "client/app/client_utilities.h"
#include "client/cache/chat_pictures.h"
#include "client/session/server_connection.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/chat_lines.h"
#include "client/ui/conversation_pictures.h"
#include "client/ui/conversation_window.h"
#include "client/ui/webcam_grid.h"
#include "client/ui/window_results.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/popup_menu.h"
#include "gui/ui_scale.h"
#include "gui/window_procedures.h"
#include "gui/x11_start.h"
#include "net/job_types.h"
#include "platform/wsys/x11/x11.h"
#include "tests/platform/wsys/x11/xvfb.h"

namespace {

std::vector<std::vector<uint8_t>> said_jobs;

void settle() {
  for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 2000; rounds++) {
    x11_sync();
    int n = x11_pump(0) + gui_pump();
    quiet = n == 0 ? quiet + 1 : 0;
  }
}

template <class F>
bool pump_until(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    gui_x11_step(5);
  }
  return true;
}

void named(uint16_t avatar, const char* name) {
  uint8_t info[basic_info_size] = {};
  for (size_t i = 0; name[i]; ++i) store_u16(info + 2 * i, uint16_t(name[i]));
  uint8_t user[16] = {uint8_t(avatar)};
  store_avatar_basic_info(avatar, 0, user, info);
  store_avatar_basic_info(avatar, 0, user, info);
}

chat_line_record said(uint16_t avatar, std::u16string text, uint8_t kind, uint32_t style) {
  chat_line_record r;
  r.avatar_id = avatar;
  r.chat_kind = kind;
  r.style = style;
  r.text = std::make_shared<const std::u16string>(std::move(text));
  return r;
}

struct conversation_x11 : ::testing::TestWithParam<int> {
  xvfb_server server;
  int saved_language = interface_language;

  void SetUp() override {
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool", "import");
    ASSERT_TRUE(server.start(800, 600));
    interface_language = GetParam();
    set_ui_scale(1);
    client_settings = initial_client_settings();
    // The stored height: tall enough for every line of the picture.
    set_setting_u32(window_setting::conversation_window_height, 360);
    reset_conversation_window();
    clear_chat_line_queues();
    clear_basic_info_caches();
    clear_chat_pictures();
    replace_blocked_avatars({});
    said_jobs.clear();
    window_put_job = [](uint8_t ch, int32_t, std::span<const uint8_t> j) {
      if (ch == 3) said_jobs.emplace_back(j.begin(), j.end());
    };
    fetch_chat_picture = [](const uint8_t*) {};
    server_connection.connection_id = 7;
    ASSERT_NE(gui_start_on_x11(server.display.c_str(), {0, 0, 800, 600}, "Kerova"), 0u);
    settle();
  }
  void TearDown() override {
    server_connection.connection_id = -1;
    fetch_chat_picture = fetch_chat_picture_from_cache_or_server;
    replace_blocked_avatars({});
    clear_chat_line_queues();
    clear_basic_info_caches();
    reset_conversation_window();
    interface_language = saved_language;
    if (x11_is_open()) gui_stop_x11();
  }

  dialog_record& window() {
    return *dialog_of_window(find_dialog_window(CONVERSATION_DIALOG));
  }
  control_record& control(int32_t id) {
    for (auto& c : window().controls)
      if (c->id == id) return *c;
    ADD_FAILURE() << "no control " << id;
    return *window().controls.front();
  }
  std::string sx(int32_t id, int32_t lx) {
    return std::to_string(window().rect.left + window().border + control(id).x + scale_length(lx));
  }
  std::string sy(int32_t id, int32_t ly) {
    const dialog_record& d = window();
    return std::to_string(d.rect.top + d.border + d.title_height + control(id).y + scale_length(ly));
  }
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(server.run(args), 0);
  }
  std::string shot(const std::string& name) {
    settle();
    const std::string folder = std::filesystem::temp_directory_path() /
                               ("kerova_conversation_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string png = folder + "/" + name;
    EXPECT_EQ(server.run({"import", "-window", "root", png}), 0);
    if (const char* keep = std::getenv("KEROVA_RENDER_PICTURES"))
      std::filesystem::copy_file(png, std::string(keep) + "/" + name,
                                 std::filesystem::copy_options::overwrite_existing);
    return png;
  }
};

const char* const LANGUAGE_NAMES[] = {"fr", "en", "de"};

TEST_P(conversation_x11, the_window_shows_its_lines_says_a_typed_line_and_offers_the_avatar_menu) {
  named(1, "Anna");
  named(2, "Bruno");
  named(3, "Chloe");
  named(4, "Dieter");
  open_dialog(CONVERSATION_DIALOG, conversation_window_procedure);
  ASSERT_TRUE(pump_until([&] { return find_dialog_window(CONVERSATION_DIALOG) != 0; }));
  settle();

  queue_chat_line(said(1, u"Bonjour tout le monde !", 2, 0xFFFFFF));
  queue_chat_line(said(2, u"quiet words between us", 0, 0xC0FFC0));
  queue_chat_line(said(3, u"EVERYBODY TO THE BEACH", 3, 0x80FFFF));
  std::u16string coloured = u"plain then ";
  coloured += u"\x0004\x8040";
  coloured.push_back(u'\x00FF');
  coloured += u"orange words";
  queue_chat_line(said(4, coloured, 2, 0xFFFFFF));
  std::u16string picture = u"a picture ";
  picture.push_back(u'\x0008');
  for (int k = 0; k < 8; ++k) picture.push_back(char16_t(0x1111 * (k + 1)));
  picture += u" still on its way";
  queue_chat_line(said(1, picture, 2, 0xFFFFFF));
  queue_chat_line(said(2, u"a long line that says a lot of things about the island, the "
                          u"houses near the water, the boats, the evening light and who "
                          u"comes to the party tomorrow at the harbour",
                       2, 0xFFC080));
  queue_chat_line(said(9, u"a line of somebody whose name is not known yet", 2, 0xFFFFFF));
  chat_line_record flood;
  flood.kind = CHAT_LINE_FLOODING;
  flood.avatar_id = 3;
  queue_chat_line(flood);
  queue_chat_line(said(4, u"this one gets blocked", 2, 0xFFFFFF));
  post_to_dialog(CONVERSATION_DIALOG, CONVERSATION_TAKE_LINES);
  settle();
  add_blocked_avatar(4);
  notify_chat_block_change(4);
  for (chat_line_record& r : take_pending_chat_lines()) queue_chat_line(std::move(r));
  post_to_dialog(CONVERSATION_DIALOG, CONVERSATION_TAKE_LINES);
  settle();
  ASSERT_EQ(conversation_lines().size(), 9u);
  EXPECT_TRUE(conversation_lines()[3].blocked);

  // A line typed into the field and said with Return.
  xdotool({"mousemove", sx(CONVERSATION_FIELD, 10), sy(CONVERSATION_FIELD, 8), "click", "1"});
  settle();
  xdotool({"type", "--delay", "20", "salut"});
  settle();
  const std::string language = LANGUAGE_NAMES[GetParam()];
  shot("conversation_" + language + ".png");
  xdotool({"key", "Return"});
  ASSERT_TRUE(pump_until([&] { return !said_jobs.empty(); }));
  const std::vector<uint8_t>& j = said_jobs.front();
  ASSERT_EQ(j.size(), 24u + 10);
  EXPECT_EQ(load_u32(j.data()), REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE);
  EXPECT_EQ(load_u16(j.data() + 24), u's');
  EXPECT_EQ(load_u16(j.data() + 32), u't');

  // The avatar menu on Anna's first line.
  int32_t y = 0;
  while (y < 300 && conversation_speaker_at(30, y) != 1) y++;
  ASSERT_LT(y, 300);
  xdotool({"mousemove", sx(CONVERSATION_LINES, 30), sy(CONVERSATION_LINES, y), "click", "3"});
  ASSERT_TRUE(pump_until([&] { return menu_level_open(0); }));
  shot("conversation_menu_" + language + ".png");
  close_menu_levels(POPUP_MENU_DIALOG, 0);
  settle();
  close_dialog(CONVERSATION_DIALOG);
  settle();
}

INSTANTIATE_TEST_SUITE_P(languages, conversation_x11, ::testing::Values(0, 1, 2));

}  // namespace
