#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/files.h"

extern char** environ;

namespace {

// The child starts with no blocked signals and every handler at its default.
int spawn_with(std::string_view program, std::span<const std::string> args, bool search_path,
               const posix_spawn_file_actions_t* actions, int& pid) {
  pid = -1;
  std::string path(program);
  if (path.empty() || path.find('\0') != std::string::npos) return FILE_INVALID_NAME;
  std::vector<char*> argv;
  for (const std::string& a : args) {
    if (a.find('\0') != std::string::npos) return FILE_INVALID_NAME;
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  if (argv.empty()) argv.push_back(path.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return FILE_ERROR;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  int rc = search_path ? posix_spawnp(&child, path.c_str(), actions, &attr, argv.data(), environ)
                       : posix_spawn(&child, path.c_str(), actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return file_code_from_errno(rc);
  pid = child;
  return 0;
}

}  // namespace

int process_exit_code(int status) { return status & 0xFF; }

int process_spawn(std::string_view program, std::span<const std::string> args, bool search_path,
                  int& pid) {
  return spawn_with(program, args, search_path, nullptr, pid);
}

int process_wait(int pid) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return FILE_ERROR;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return FILE_ERROR;
}

int process_run_capture(std::string_view program, std::span<const std::string> args,
                        bool search_path, std::string& output) {
  output.clear();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return file_code_from_errno(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  int pid = -1;
  int rc = spawn_with(program, args, search_path, &actions, pid);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return rc;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0)
      output.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  close(fds[0]);
  return process_wait(pid);
}
