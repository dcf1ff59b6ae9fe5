// The built program as the chat client in an empty folder with no display:
// the first run reads the name from standard input and makes the key pair,
// a second run needs neither. No server answers on the port (one checked
// free and held against the other test processes): the Connect window
// reports the server dead and the client ends. Each change of the window
// title is a line of standard error.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_client.h"

extern char** environ;

namespace {

struct run_result {
  int status;
  std::string err;
};

// A port in the servers' range on which nothing listens.
uint16_t dead_server_port() {
  static std::atomic<uint32_t> next{0};
  return reserve_test_port(14000, 2000, 0, next);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

std::string read_file_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

run_result run_chat(const std::string& folder, const std::string& input,
                    const std::string& link) {
  std::string program = folder + "/kerova_chat";
  int in_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> env_text = {"XDG_DATA_HOME=" + folder + "/data",
                                       "XDG_CONFIG_HOME=" + folder + "/config", "HOME=" + folder,
                                       "PATH=/usr/bin:/bin", "LANG=C"};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string l = link;
  char* argv[] = {program.data(), l.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(err_pipe[1]);
  EXPECT_EQ(write(in_pipe[1], input.data(), input.size()), ssize_t(input.size()));
  close(in_pipe[1]);
  std::string err;
  char buf[4096];
  ssize_t n;
  while ((n = read(err_pipe[0], buf, sizeof buf)) > 0) err.append(buf, size_t(n));
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status), err};
}

}  // namespace

TEST(chat_program_test, first_run_asks_the_name_and_makes_the_key_then_a_second_run_does_not) {
  char pattern[] = "/tmp/kerova-chat-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string folder = pattern;
  std::filesystem::copy_file(std::string(KEROVA_BINARY_DIR) + "/kerova", folder + "/kerova_chat");
  chmod((folder + "/kerova_chat").c_str(), 0755);
  std::ofstream(folder + "/kerova.ini") << "[settings]\ntrace=y\n";
  uint16_t port = dead_server_port();
  ASSERT_NE(port, 0);
  const std::string link = "kerova://127.0.0.1:" + std::to_string(port);
  const std::string dead = "Connect:  This server seems to be dead.\n";
  const std::string connect_title = "Anna - Connect - Ziz Aze Ruzazavir v305.76\n";

  run_result first = run_chat(folder, "Anna\n", link);
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_NE(first.err.find("The installation is in progress"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("user name: "), std::string::npos) << first.err;
  EXPECT_EQ(count_of(first.err, dead), 1u) << first.err;
  EXPECT_EQ(count_of(first.err, connect_title), 1u) << first.err;
  // The dead server is the last word: nothing about a missing link after it.
  EXPECT_EQ(first.err.find("link"), std::string::npos) << first.err;
  EXPECT_EQ(first.err.substr(first.err.size() - std::min(first.err.size(), dead.size())), dead)
      << first.err;
  struct stat st;
  ASSERT_EQ(stat((folder + "/INVENTORY.DB").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(stat((folder + "/client-cache.db").c_str(), &st), 0);

  run_result second = run_chat(folder, "", link);
  EXPECT_EQ(second.err.find("user name: "), std::string::npos) << second.err;
  EXPECT_EQ(second.err.find("installation"), std::string::npos) << second.err;
  // The title first, then the dead server, and nothing else.
  EXPECT_EQ(second.err, connect_title + dead);
  // The trace names the link once per run, as it was given.
  std::string trace = read_file_text(folder + "/kerova.tra");
  EXPECT_EQ(trace.find("kerova://kerova://"), std::string::npos) << trace;
  EXPECT_EQ(count_of(trace, " : " + link + "\r\n"), 2u) << trace;

  // No name at all: the run says so and ends.
  std::filesystem::remove(folder + "/INVENTORY.DB");
  run_result nameless = run_chat(folder, "Anna2\n", link);
  EXPECT_NE(nameless.err.find("no valid user name given"), std::string::npos) << nameless.err;
  std::filesystem::remove_all(folder);
}

TEST(chat_program_test, no_link_says_so_once) {
  char pattern[] = "/tmp/kerova-chat-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string folder = pattern;
  std::filesystem::copy_file(std::string(KEROVA_BINARY_DIR) + "/kerova", folder + "/kerova_chat");
  chmod((folder + "/kerova_chat").c_str(), 0755);
  run_result r = run_chat(folder, "Anna\n", "not-a-link");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(count_of(r.err, "Connect: no kerova:// link to connect to\n"), 1u) << r.err;
  EXPECT_EQ(r.err.find("dead"), std::string::npos) << r.err;
  std::filesystem::remove_all(folder);
}
