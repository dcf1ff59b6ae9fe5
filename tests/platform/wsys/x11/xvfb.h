// A private X server for a test: Xvfb on a display number it picks itself
// (-displayfd), tools run against it, and waits with deadlines. Tests skip
// with a message when Xvfb is not installed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

// True when the program is found on PATH.
inline bool program_on_path(const std::string& name) {
  const char* path = getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string file = p.substr(start, end - start) + "/" + name;
    if (access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

struct xvfb_server {
  pid_t pid = -1;
  std::string display;  // ":N"

  // Starts Xvfb with one screen of width x height x 24; false on failure.
  bool start(int width = 1024, int height = 768) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string fd = std::to_string(fds[1]);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb",   "-displayfd", fd,    "-screen", "0", screen,
                                     "-nolisten", "tcp",     "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid = -1;
      return false;
    }
    // The server writes its display number once it takes connections.
    std::string number;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      ssize_t n = read(fds[0], &c, 1);
      if (n <= 0 || c == '\n') break;
      number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
      stop();
      return false;
    }
    display = ":" + number;
    return true;
  }

  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
    pid = -1;
  }

  ~xvfb_server() { stop(); }

  // A tool running against this display, its standard output in a pipe.
  struct running {
    pid_t pid = -1;
    int out = -1;
  };
  running start_tool(std::vector<std::string> args, bool with_errors = false) const {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e)
      if (strncmp(*e, "DISPLAY=", 8) != 0) env_strings.emplace_back(*e);
    env_strings.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (with_errors) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    running r;
    int rc = posix_spawnp(&r.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      return {};
    }
    r.out = fds[0];
    return r;
  }
  // True once the tool has ended: its exit code and output.
  static bool tool_ended(running& r, int& code, std::string& output) {
    int status = 0;
    if (r.pid <= 0 || waitpid(r.pid, &status, WNOHANG) != r.pid) return false;
    char buf[4096];
    ssize_t n;
    while ((n = read(r.out, buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
    close(r.out);
    r = {};
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

  // Runs a tool against this display and waits for it; its exit code
  // (-1 when it could not start) and its output (standard error too when asked).
  int run(std::vector<std::string> args, std::string* output = nullptr,
          bool with_errors = false) const {
    running r = start_tool(std::move(args), with_errors);
    if (r.pid <= 0) return -1;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(r.out, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(r.out);
    int status = 0;
    waitpid(r.pid, &status, 0);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Skips the test when Xvfb or a tool it needs is missing.
#define SKIP_WITHOUT_PROGRAMS(...)                                                      \
  do {                                                                                  \
    for (const char* program : {__VA_ARGS__})                                           \
      if (!program_on_path(program))                                                    \
        GTEST_SKIP() << program << " is not installed (scripts/deps installs it)";      \
  } while (0)
