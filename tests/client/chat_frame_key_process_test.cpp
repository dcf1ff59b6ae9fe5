// The chat client against a real kerova_server whose kerova_server.ini sets
// a frame_key: a client whose kerova.ini holds the same key logs in, one with
// no key or another key is answered by nobody, and a malformed key stops the
// client before it makes its databases. The headless client writes each change
// of its window title as a line of standard error: at Connect, in the world
// with the server's web address, and at Connect again once the server is
// gone.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_client.h"
#include "tests/client/client_process.h"

namespace {

const char* const server_key = "00112233445566778899aabbccddeeff";

void write_client_ini(const std::string& folder, const std::string& frame_key_line) {
  std::ofstream(folder + "/kerova.ini") << "[settings]\ntrace=y\n" << frame_key_line;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string stderr_of(const std::string& folder) { return read_all(folder + "/stderr.txt"); }

}  // namespace

TEST(chat_frame_key_process_test, same_key_logs_in_no_or_other_key_finds_the_server_dead) {
  server_world w;
  w.write_settings(std::string("frame_key=") + server_key + "\n");
  ASSERT_TRUE(w.start());
  std::string folder = make_chat_folder();
  std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);
  const std::string connect_title = "Anna - Connect - Ziz Aze Ruzazavir v305.76";
  const std::string world_title = connect_title + " - http://127.0.0.1:" + std::to_string(w.port);

  // A malformed key: told, status 255, and no database made.
  for (const char* bad : {"00112233", "00112233445566778899aabbccddeefg",
                          "00112233445566778899aabbccddeeff00"}) {
    write_client_ini(folder, std::string("frame_key=") + bad + "\n");
    std::filesystem::remove(folder + "/stderr.txt");
    chat_process c(folder);
    c.start(link, "Anna\n");
    ASSERT_TRUE(c.wait_end(60)) << bad;
    EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 255) << bad << " " << c.status;
    EXPECT_EQ(stderr_of(folder), "Settings Error: frame_key in kerova.ini is malformed\n") << bad;
    EXPECT_FALSE(std::filesystem::exists(folder + "/INVENTORY.DB")) << bad;
  }

  // The server's key: in the world, the title says as whom and where.
  write_client_ini(folder, std::string("frame_key=") + server_key + "\n");
  std::filesystem::remove(folder + "/stderr.txt");
  {
    chat_process anna(folder);
    anna.start(link, "Anna\n");
    ASSERT_TRUE(anna.wait_for_trace("info: state IN_WORLD")) << anna.trace();
    ASSERT_TRUE(anna.wait_for_trace("title: " + world_title)) << anna.trace();
    kill(anna.pid, SIGTERM);
    ASSERT_TRUE(anna.wait_end());
    EXPECT_TRUE(WIFEXITED(anna.status) && WEXITSTATUS(anna.status) == 0) << anna.status;
  }
  // The first title has no name yet; the name is asked; Connect; the world.
  std::vector<std::string> expected = {" - Connect - Ziz Aze Ruzazavir v305.76",
                                       "Kerova: The installation is in progress",
                                       "user name: " + connect_title, world_title};
  EXPECT_EQ(lines_of(stderr_of(folder)), expected) << stderr_of(folder);

  // No key, and another key: the frames are not the server's, nobody answers.
  const size_t logins = w.count_in_trace("REQUEST_TYPE_CLIENT_LOGIN");
  const size_t refused = w.count_in_trace("net warning: ignore frame with bad checksum");
  for (const std::string& line : {std::string(), std::string("frame_key=") +
                                                     "ffeeddccbbaa99887766554433221100\n"}) {
    write_client_ini(folder, line);
    std::filesystem::remove(folder + "/stderr.txt");
    chat_process c(folder);
    c.start(link, "");
    ASSERT_TRUE(c.wait_end(120)) << line;
    EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 1) << line << " " << c.status;
    EXPECT_EQ(stderr_of(folder), connect_title + "\nConnect:  This server seems to be dead.\n")
        << line;
  }
  EXPECT_EQ(w.count_in_trace("REQUEST_TYPE_CLIENT_LOGIN"), logins) << w.trace();
  EXPECT_GT(w.count_in_trace("net warning: ignore frame with bad checksum"), refused);
  std::filesystem::remove_all(folder);
}

// The server forces the client out when the same user logs in again from
// elsewhere: a lost connection, without the transport's long wait.
TEST(chat_frame_key_process_test, a_lost_server_brings_the_title_back_to_connect) {
  server_world w;
  ASSERT_TRUE(w.start());
  std::string first = make_chat_folder(), second = make_chat_folder();
  std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);
  const std::string connect_title = "Anna - Connect - Ziz Aze Ruzazavir v305.76";
  const std::string world_title = connect_title + " - http://127.0.0.1:" + std::to_string(w.port);
  {
    chat_process anna(first);
    anna.start(link, "Anna\n");
    ASSERT_TRUE(anna.wait_for_trace("title: " + world_title)) << anna.trace();
    kill(anna.pid, SIGTERM);
    ASSERT_TRUE(anna.wait_end());
  }
  std::filesystem::copy_file(first + "/INVENTORY.DB", second + "/INVENTORY.DB",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(first + "/stderr.txt");
  chat_process anna(first);
  anna.start(link, "");
  ASSERT_TRUE(anna.wait_for_trace("title: " + world_title, 2)) << anna.trace();
  chat_process again(second);
  again.start(link, "");
  ASSERT_TRUE(anna.wait_for_trace("info: state SERVER_DISCONNECTED", 1, 60)) << anna.trace();
  ASSERT_TRUE(anna.wait_end(60));
  EXPECT_TRUE(WIFEXITED(anna.status) && WEXITSTATUS(anna.status) == 1) << anna.status;
  // Connect, the world (the terminal says it is in), the loss, Connect
  // again and why; nothing else.
  std::vector<std::string> expected = {connect_title, world_title, "in the world", "connection lost",
                                       connect_title, "Connect: the connection to the server was lost"};
  EXPECT_EQ(lines_of(stderr_of(first)), expected) << stderr_of(first);
  EXPECT_TRUE(again.wait_for_trace("title: " + world_title)) << again.trace();
  std::filesystem::remove_all(first);
  std::filesystem::remove_all(second);
}
