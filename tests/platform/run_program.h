// Starting the built program from a test, and holding the port a server
// started that way would want.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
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

// A dual-stack UDP socket on the first port from `from` up to 15999 that
// binds, so that a server given that port stops at its transport. Returns
// the descriptor (the port in port), -1 when none was free.
inline int hold_server_port(uint16_t& port, uint16_t from) {
  for (uint16_t p = from; p < 16000; p++) {
    int fd = bind_dual_stack(SOCK_DGRAM, p);
    if (fd >= 0) {
      port = p;
      return fd;
    }
  }
  return -1;
}
