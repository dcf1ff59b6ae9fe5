// The Connect window, a profile window and the message window on the X back end under a
// private Xvfb, in French, English and German: screenshots of the screen
// (import) kept in the scratch folder, a copy in KEROVA_RENDER_PICTURES
// when it is set; the labels fit their controls and the photo is drawn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "client/app/client_states.h"
#include "client/channels/window_handlers.h"
#include "client/session/server_connection.h"
#include "client/ui/connect_dialog.h"
#include "client/ui/connect_picture.h"
#include "client/ui/profile_windows.h"
#include "client/ui/start_windows.h"
#include "client/ui/ui_texts.h"
#include "core/os_services.h"
#include "gui/x11_start.h"
#include "net/job_types.h"
#include "platform/wsys/x11/x11.h"
#include "tables/inventory_client_url2_table.h"
#include "tests/client/ui/dialog_test_port.h"
#include "tests/platform/wsys/x11/xvfb.h"

namespace {

namespace at = display_profile_at;

void settle() {
  for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 2000; rounds++) {
    x11_sync();
    int n = x11_pump(0) + gui_pump();
    quiet = n == 0 ? quiet + 1 : 0;
  }
}

void put_wide(uint8_t* p, std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) store_u16(p + 2 * i, s[i]);
}

std::vector<uint8_t> two_pixel_blob() {
  std::vector<uint8_t> blob(13 + 8, 0);
  blob[0] = 1;
  blob[2] = 2;
  blob[4] = 1;
  const uint8_t pixels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
  std::memcpy(blob.data() + 13, pixels, 8);
  return blob;
}

void add_link(const std::string& link, int64_t dtf) {
  using namespace inventory_client_url2_table;
  std::vector<uint8_t> row(row_size, 0);
  client_link_checksum(link, row.data());
  set_dtf(row.data(), dtf);
  std::memcpy(row.data() + 24, link.data(), link.size());
  ASSERT_EQ(db_insert(inventory_tables[row_number], row), 0);
}

class profile_connect_x11 : public window_scratch_test {
 protected:
  xvfb_server x;
  toolkit_user_port toolkit{port};
  void SetUp() override {
    window_scratch_test::SetUp();
    if (!program_on_path("Xvfb") || !program_on_path("import")) GTEST_SKIP() << "no Xvfb or import";
    ASSERT_TRUE(x.start(1024, 768));
    set_ui_scale(1);
    set_user_port(&toolkit);
  }
  void TearDown() override {
    dialog_check() = nullptr;
    tell_connect_failure = nullptr;
    client_state = STATE_START;
    interface_language = 1;
    window_scratch_test::TearDown();
  }
  void inside(int32_t dialog, const std::function<void()>& check) {
    settle();
    bool ran = false;
    dialog_check() = [&] {
      check();
      ran = true;
    };
    ASSERT_EQ(::post_to_dialog(dialog, TEST_CHECK_CODE), 1);
    for (int i = 0; i < 200 && !ran; ++i) gui_x11_step(10);
    dialog_check() = nullptr;
    EXPECT_TRUE(ran);
  }

 public:
  void screenshot(const std::string& name) {
    settle();
    std::string png = (folder / name).string();
    ASSERT_EQ(x.run({"import", "-window", "root", png}), 0);
    ASSERT_GT(std::filesystem::file_size(png), 0u);
    if (const char* keep = std::getenv("KEROVA_RENDER_PICTURES"))
      std::filesystem::copy_file(png, std::string(keep) + "/" + name,
                                 std::filesystem::copy_options::overwrite_existing);
  }
};

// The message window's loop: once the window shows, its picture is taken
// and Enter closes it, as the user would.
profile_connect_x11* message_fixture = nullptr;
std::string message_picture;
bool message_taken = false;
int message_step(int timeout_ms) {
  int n = gui_x11_step(timeout_ms < 10 ? timeout_ms : 10);
  if (!message_taken && find_dialog_window(MESSAGE_DIALOG)) {
    message_taken = true;
    message_fixture->screenshot(message_picture);
    (void)::post_to_dialog(MESSAGE_DIALOG, START_WINDOW_ACCEPT);
  }
  return n;
}

TEST_F(profile_connect_x11, connect_and_profile_windows_in_three_languages) {
  add_link("kerova://plaza.example:13001/", 9000);
  add_link("kerova://islands.example", 8000);
  add_link("kerova://127.0.0.1", -9);
  std::array<uint8_t, 16> photo{};
  photo[0] = 0x71;
  with_transaction([&] { ASSERT_TRUE(store_container_pages(11, photo.data(), 0, two_pixel_blob())); });
  const char* names[] = {"fr", "en", "de"};
  for (int language : {0, 1, 2}) {
    interface_language = language;
    ASSERT_NE(gui_start_on_x11(x.display.c_str(), {}, "Kerova"), 0u);
    // Connect after a failed attempt: its three longest lines.
    client_state = STATE_CONNECTING;
    connect_link_field = "kerova://plaza.example:13001/";
    current_user_port().open_dialog(CONNECT_DIALOG);
    ASSERT_EQ(::post_to_dialog(CONNECT_DIALOG, CONNECT_CODE_FAILED), 1);
    inside(CONNECT_DIALOG, [] {
      EXPECT_EQ(labels_cut(), "");
      EXPECT_EQ(find_control(connect_control::message_first + 2).text,
                text16_in_language(TEXT_CONNECT_DELETE_HINT));
    });
    screenshot(std::string("connect_") + names[language] + ".png");
    current_user_port().close_dialog(CONNECT_DIALOG);
    settle();

    std::array<uint8_t, 16> id{};
    id.fill(0x5A);
    ASSERT_EQ(open_profile_window(id.data()), PROFILE_DIALOG_FIRST);
    std::vector<uint8_t> j = job_of(EVENT_TYPE_GET_DISPLAY_PROFILE, 707);
    uint8_t* p = j.data() + 4;
    std::memcpy(p, id.data(), 16);
    put_wide(p + at::names, u"Ann\u00e9e");
    store_u32(p + at::names + 48, 12);
    put_wide(p + at::names + 52, u"Annie");
    put_wide(p + at::title, u"Builder of towers");
    put_wide(p + at::about, u"I build towers by the sea, with light houses and bridges.");
    put_wide(p + at::about + 120, u"Ask me for a tour of the islands.");
    store_u32(p + at::experience, 1234);
    store_u32(p + at::language, 2);
    store_u16(p + at::country, 49);
    p[at::over_21] = 1;
    store_u32(p + at::areas, 3);
    store_u32(p + at::ban_days, 2);
    std::memcpy(p + at::photo, photo.data(), 16);
    ASSERT_EQ(treat_event_get_display_profile(4, server_session, j), 0);
    inside(PROFILE_DIALOG_FIRST, [] {
      EXPECT_EQ(labels_cut(), "");
      const std::vector<uint32_t>& b = find_control(profile_control::photo).back_buffer;
      EXPECT_EQ(b[size_t(60) * profile_control::photo_width + 20], 0xFFFF0000u);
    });
    screenshot(std::string("profile_") + names[language] + ".png");
    current_user_port().close_dialog(PROFILE_DIALOG_FIRST);
    settle();

    message_fixture = this;
    message_picture = std::string("message_") + names[language] + ".png";
    message_taken = false;
    set_message_dialog_loop_step(message_step);
    show_message_dialog(u"Connect", text16_in_language(TEXT_SERVER_DEAD) + u" " +
                                        text16_in_language(TEXT_NO_SUCH_SERVER));
    set_message_dialog_loop_step(nullptr);
    EXPECT_TRUE(message_taken);
    EXPECT_EQ(find_dialog_window(MESSAGE_DIALOG), 0u);
    gui_stop_x11();
  }
}

}  // namespace
