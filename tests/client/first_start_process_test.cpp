// The full client's first start as a desktop link starts it: no terminal
// (standard input from /dev/null), no user yet, on a display of the test's
// own (Xvfb). The installation window shows the key's progress, My Profile
// asks the name (xdotool types it; a refused one shows why), and the client
// enters the world of our server on loopback. In each language the windows
// 1, 3 and 19 are photographed (import; KEROVA_RENDER_PICTURES=folder keeps
// copies).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "test_client.h"
#include "tests/client/client_process.h"
#include "tests/platform/wsys/x11/xvfb.h"

namespace {

constexpr int SCREEN_WIDTH = 1024, SCREEN_HEIGHT = 768;

std::vector<std::string> display_environment(const xvfb_server& x, const std::string& locale) {
  return {"DISPLAY=" + x.display, "LIBGL_ALWAYS_SOFTWARE=1", "GALLIUM_DRIVER=llvmpipe",
          "LP_NUM_THREADS=2", "LC_ALL=" + locale};
}

// A picture of the screen once what the trace announced has been drawn.
void screenshot(const xvfb_server& x, const std::string& folder, const std::string& name) {
  // The window's paint follows the line in the trace by a few frames.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  std::string png = folder + "/" + name;
  ASSERT_EQ(x.run({"import", "-window", "root", png}), 0);
  ASSERT_GT(std::filesystem::file_size(png), 0u);
  if (const char* keep = std::getenv("KEROVA_RENDER_PICTURES"))
    std::filesystem::copy_file(png, std::string(keep) + "/" + name,
                               std::filesystem::copy_options::overwrite_existing);
}

// Keys as a user types them, to the window that has the focus.
int type_keys(const xvfb_server& x, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return x.run(args);
}

TEST(first_start_process_test, a_client_without_terminal_asks_the_name_in_a_window_and_enters) {
  SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool", "import");
  xvfb_server x;
  ASSERT_TRUE(x.start(SCREEN_WIDTH, SCREEN_HEIGHT));
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  std::string folder = make_chat_folder("kerova");
  chat_process full(folder, "kerova");
  full.no_terminal = true;
  full.extra_environment = display_environment(x, "en_US.UTF-8");
  full.start("kerova://127.0.0.1:" + std::to_string(w.port), "");

  ASSERT_TRUE(full.wait_for_trace("info: installation window open", 1, 60)) << full.trace();
  // The progress shows: the key is searched, then waits for the name.
  ASSERT_TRUE(full.wait_for_trace("info: installation window : Making your key: attempt", 1, 60))
      << full.trace();
  ASSERT_TRUE(full.wait_for_trace("info: My Profile open - asking the name", 1, 60))
      << full.trace();
  ASSERT_TRUE(
      full.wait_for_trace("info: installation window : Your key is ready; waiting for your name", 1, 120))
      << full.trace();
  EXPECT_EQ(full.trace().find("info: key pair stored"), std::string::npos)
      << "no key is stored before the name";
  ASSERT_EQ(type_keys(x, {"type", "--delay", "30", "Anna"}), 0);
  ASSERT_EQ(type_keys(x, {"key", "Return"}), 0);
  ASSERT_TRUE(full.wait_for_trace("info: My Profile : profile stored", 1, 30)) << full.trace();
  ASSERT_TRUE(full.wait_for_trace("info: key pair stored", 1, 30)) << full.trace();
  ASSERT_TRUE(full.wait_for_trace("info: state IN_WORLD", 1, 90)) << full.trace() << w.trace();
  std::string stderr_text = read_all(folder + "/stderr.txt");
  EXPECT_EQ(stderr_text.find("user name:"), std::string::npos) << "the terminal was not asked";
  screenshot(x, folder, "first_start_in_world.png");

  kill(full.pid, SIGTERM);
  ASSERT_TRUE(full.wait_end(60));
  EXPECT_NE(full.trace().find("info: client ends (0)"), std::string::npos) << full.trace();
  std::filesystem::remove_all(folder);
}

struct language_case {
  const char* locale;
  const char* tag;  // names the pictures
};

class first_start_languages : public ::testing::TestWithParam<language_case> {};

// No server listens on the link: after the name the Connect step fails and
// says so in the message window, which Enter closes.
TEST_P(first_start_languages, the_windows_of_the_first_start_in_each_language) {
  SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool", "import");
  const language_case& c = GetParam();
  xvfb_server x;
  ASSERT_TRUE(x.start(SCREEN_WIDTH, SCREEN_HEIGHT));
  std::string folder = make_chat_folder("kerova");
  chat_process full(folder, "kerova");
  full.no_terminal = true;
  full.extra_environment = display_environment(x, c.locale);
  full.start("kerova://127.0.0.1:1", "");
  std::string tag = c.tag;

  ASSERT_TRUE(full.wait_for_trace("info: installation window open", 1, 60)) << full.trace();
  screenshot(x, folder, "install_window_" + tag + ".png");
  ASSERT_TRUE(full.wait_for_trace("info: My Profile open - asking the name", 1, 60))
      << full.trace();
  // A name with a digit is refused, and the window says why.
  ASSERT_EQ(type_keys(x, {"type", "--delay", "30", "Anna2"}), 0);
  ASSERT_EQ(type_keys(x, {"key", "Return"}), 0);
  ASSERT_TRUE(full.wait_for_trace("info: My Profile : user name refused", 1, 30)) << full.trace();
  screenshot(x, folder, "my_profile_window_" + tag + ".png");
  ASSERT_EQ(type_keys(x, {"key", "BackSpace"}), 0);
  ASSERT_EQ(type_keys(x, {"key", "Return"}), 0);
  ASSERT_TRUE(full.wait_for_trace("info: My Profile : profile stored", 1, 30)) << full.trace();
  ASSERT_TRUE(full.wait_for_trace("info: message window open", 1, 90)) << full.trace();
  screenshot(x, folder, "message_window_" + tag + ".png");
  ASSERT_EQ(type_keys(x, {"key", "Return"}), 0);
  ASSERT_TRUE(full.wait_for_trace("info: message window closed", 1, 30)) << full.trace();

  if (full.pid > 0) kill(full.pid, SIGTERM);
  ASSERT_TRUE(full.wait_end(60));
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(languages, first_start_languages,
                         ::testing::Values(language_case{"fr_FR.UTF-8", "fr"},
                                           language_case{"en_US.UTF-8", "en"},
                                           language_case{"de_DE.UTF-8", "de"}),
                         [](const ::testing::TestParamInfo<language_case>& i) {
                           return std::string(i.param.tag);
                         });

}  // namespace
