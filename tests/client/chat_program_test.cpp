// The built program as the chat client in an empty folder with no display:
// the first run reads the name from standard input and makes the key pair,
// a second run needs neither. No server answers on the port: the Connect
// window reports the server dead and the client ends.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct run_result {
  int status;
  std::string err;
};

run_result run_chat(const std::string& folder, const std::string& input) {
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
  std::string link = "kerova://127.0.0.1:14000";
  char* argv[] = {program.data(), link.data(), nullptr};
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

  run_result first = run_chat(folder, "Anna\n");
  EXPECT_NE(first.err.find("The installation is in progress"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("user name: "), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("This server seems to be dead."), std::string::npos)
      << first.err;
  struct stat st;
  ASSERT_EQ(stat((folder + "/INVENTORY.DB").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(stat((folder + "/client-cache.db").c_str(), &st), 0);

  run_result second = run_chat(folder, "");
  EXPECT_EQ(second.err.find("user name: "), std::string::npos) << second.err;
  EXPECT_EQ(second.err.find("installation"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("This server seems to be dead."), std::string::npos)
      << second.err;

  // No name at all: the run says so and ends.
  std::filesystem::remove(folder + "/INVENTORY.DB");
  run_result nameless = run_chat(folder, "Anna2\n");
  EXPECT_NE(nameless.err.find("no valid user name given"), std::string::npos) << nameless.err;
  std::filesystem::remove_all(folder);
}
