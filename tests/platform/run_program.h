// Starting the built program from a test, and holding the port a server
// started that way would want.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Starts path with argv0 as its only argument, its standard output on
// /dev/null and its standard error on error_fd (-1: /dev/null too; the
// descriptor is left open here). Returns the process id, -1 on failure.
inline pid_t spawn_program(const std::string& path, const std::string& argv0, int error_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (error_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {const_cast<char*>(argv0.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A dual-stack socket of type (SOCK_DGRAM, SOCK_STREAM) bound to port on
// every address; -1 when the port is taken.
inline int bind_dual_stack(int type, uint16_t port) {
  int fd = socket(AF_INET6, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int off = 0;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = in6addr_any;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  close(fd);
  return -1;
}

// Test processes run side by side and a server binds its port only after
// its database is made: a port is claimed by a lock file before it is used,
// so that no other test process takes it meanwhile. The claim lasts while
// the returned descriptor is open; -1 when another test process holds it.
inline int claim_test_port(uint16_t port) {
  const char* folder = "/tmp/kerova-test-ports";
  (void)mkdir(folder, 0777);
  const std::string name = std::string(folder) + "/" + std::to_string(port);
  int lock = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock < 0) return -1;
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    close(lock);
    return -1;
  }
  return lock;
}

// claim_test_port, waiting up to seconds while another test process holds
// the port (a port that cannot be chosen, such as the server's default).
inline int claim_test_port_waiting(uint16_t port, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const int lock = claim_test_port(port);
    if (lock >= 0 || std::chrono::steady_clock::now() >= end) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A dual-stack UDP socket on a port the server accepts, the first from
// `from` up to 15999 (then on from 13001) that no test process has claimed
// and that binds, so that a server given that port stops at its transport.
// The claim lasts as long as this process. Returns the descriptor (the port
// in port), -1 when none was free.
inline int hold_server_port(uint16_t& port, uint16_t from) {
  const int count = 16000 - 13001, start = ((int(from) - 13001) % count + count) % count;
  for (int i = 0; i < count; i++) {
    const uint16_t p = uint16_t(13001 + (start + i) % count);
    const int lock = claim_test_port(p);
    if (lock < 0) continue;
    int fd = bind_dual_stack(SOCK_DGRAM, p);
    if (fd >= 0) {
      port = p;
      return fd;  // the lock stays held until this process ends
    }
    close(lock);
  }
  return -1;
}
