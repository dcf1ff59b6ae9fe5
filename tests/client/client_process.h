// A client program run in a scratch folder of its own: a copy of the kerova
// binary under the program name (kerova: the full client with the null
// renderer; kerova_chat: the chat client), its trace switched on, its
// standard input fed (and kept open until close_input), its standard output
// and error in files of the folder, its trace and end awaited with deadlines.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

inline std::string read_all(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct chat_process {
  std::string folder;
  pid_t pid = -1;
  int status = -1;
  // The write end of its standard input. The chat client's terminal ends
  // the client at the end of its input, so a chat client's stays open until
  // close_input; the full client's is closed once the input is written.
  int input_fd = -1;
  bool keep_input_open = true;

  std::string program_name = "kerova_chat";
  // Added to the program's environment (a display, the GL driver).
  std::vector<std::string> extra_environment;
  // Standard input from /dev/null, as a program started from a desktop link.
  bool no_terminal = false;
  explicit chat_process(const std::string& f, const char* name = "kerova_chat")
      : folder(f),
        keep_input_open(std::string(name).find("chat") != std::string::npos),
        program_name(name) {}
  ~chat_process() {
    close_input();
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string trace() const { return read_all(folder + "/kerova.tra"); }
  bool wait_for_trace(const std::string& text, size_t count = 1, int seconds = 90) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      std::string t = trace();
      size_t n = 0;
      for (size_t at = t.find(text); at != std::string::npos; at = t.find(text, at + 1)) n++;
      if (n >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void start(const std::string& link, const std::string& input) {
    int in_pipe[2];
    ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (no_terminal) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, (folder + "/stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (folder + "/stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> env_text = {"XDG_DATA_HOME=" + folder + "/data",
                                         "XDG_CONFIG_HOME=" + folder + "/config",
                                         "HOME=" + folder, "PATH=/usr/bin:/bin", "LANG=C"};
    env_text.insert(env_text.end(), extra_environment.begin(), extra_environment.end());
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = folder + "/" + program_name;
    std::string l = link;
    // An empty link: the program starts without one.
    char* argv[] = {program.data(), l.empty() ? nullptr : l.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    input_fd = in_pipe[1];
    ASSERT_TRUE(send_input(input));
    if (!keep_input_open) close_input();
  }
  bool send_input(const std::string& input) {
    return input_fd >= 0 && write(input_fd, input.data(), input.size()) == ssize_t(input.size());
  }
  void close_input() {
    if (input_fd >= 0) close(input_fd);
    input_fd = -1;
  }
  std::string standard_error() const { return read_all(folder + "/stderr.txt"); }
  std::string standard_output() const { return read_all(folder + "/stdout.txt"); }
  // Waits for the end of the process; true when it ended in time.
  bool wait_end(int seconds = 30) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

// How often what stands in text.
inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Waits until read() holds what (count times); the time it took.
template <typename Read>
bool wait_for(Read read, const std::string& what, std::chrono::milliseconds limit,
              std::chrono::milliseconds* took = nullptr, size_t count = 1) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < limit) {
    if (count_of(read(), what) >= count) {
      if (took)
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The folders made here hold a copy of the program each: they go when the
// test program ends (KEROVA_KEEP_TEST_FOLDERS keeps them to look into).
inline std::vector<std::string>& made_chat_folders() {
  static std::vector<std::string> folders;
  return folders;
}
inline void remove_made_chat_folders() {
  if (std::getenv("KEROVA_KEEP_TEST_FOLDERS")) return;
  std::error_code ignored;
  for (const std::string& f : made_chat_folders()) std::filesystem::remove_all(f, ignored);
}

inline std::string make_chat_folder(const char* program = "kerova_chat") {
  char pattern[] = "/tmp/kerova-chat-login-XXXXXX";
  EXPECT_NE(mkdtemp(pattern), nullptr);
  std::string folder = pattern;
  if (made_chat_folders().empty()) std::atexit(remove_made_chat_folders);
  made_chat_folders().push_back(folder);
  std::filesystem::copy_file(std::string(KEROVA_BINARY_DIR) + "/kerova",
                             folder + "/" + program);
  chmod((folder + "/" + program).c_str(), 0755);
  std::ofstream(folder + "/kerova.ini") << "[settings]\ntrace=y\n";
  return folder;
}

// Gives a client's folder a user: the program runs once there without a
// display, the name on its standard input, until its key pair is stored,
// and is ended. Its trace and standard error are kept aside (prepare.tra,
// prepare-stderr.txt), so the next start's begin afresh. The next start on
// a display asks nothing and goes straight to the Connect step.
inline bool prepare_named_client(const std::string& folder, const std::string& name,
                                 const char* program = "kerova", int seconds = 180) {
  chat_process once(folder, program);
  // A port nothing listens on: the run ends at the Connect step anyway.
  once.start("kerova://127.0.0.1:1", name + "\n");
  bool stored = once.wait_for_trace("info: key pair stored", 1, seconds);
  if (once.pid > 0) kill(once.pid, SIGTERM);
  bool ended = once.wait_end(60);
  std::error_code ec;
  std::filesystem::rename(folder + "/kerova.tra", folder + "/prepare.tra", ec);
  std::filesystem::rename(folder + "/stderr.txt", folder + "/prepare-stderr.txt", ec);
  return stored && ended;
}
