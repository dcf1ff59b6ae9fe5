// Runs Python peers: tests/net/send_datagrams.py, the independent sender of
// raw datagrams, and other tests' scripts.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

// python3 run with args; its standard output, or "" when it could not
// start or did not exit with 0.
inline std::string run_python(const std::vector<std::string>& args) {
  std::vector<char*> argv = {const_cast<char*>("python3")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid;
  int r = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while (r == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  if (r != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "";
  return text;
}

// The script's standard output, or "" when it failed.
inline std::string run_datagram_script(const std::string& host, uint16_t port,
                                       const std::string& spec) {
  return run_python({std::string(KEROVA_SOURCE_DIR) + "/tests/net/send_datagrams.py", host,
                     std::to_string(port), spec});
}

// The JSON list of source ports printed by the script.
inline std::vector<unsigned> parse_ports(const std::string& text) {
  std::vector<unsigned> ports;
  unsigned v = 0;
  bool in = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      v = v * 10 + unsigned(c - '0');
      in = true;
    } else if (in) {
      ports.push_back(v);
      v = 0;
      in = false;
    }
  }
  return ports;
}

inline std::string hex_of(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// One frame's JSON for the script.
inline std::string frame_spec(uint32_t id, uint32_t send, uint32_t ack, unsigned ch,
                              const std::string& payload_hex, const uint8_t* key, int sock = 0) {
  return "{\"id\":" + std::to_string(id) + ",\"send\":" + std::to_string(send) +
         ",\"ack\":" + std::to_string(ack) + ",\"ch\":" + std::to_string(ch) + ",\"payload\":\"" +
         payload_hex + "\",\"key\":\"" + hex_of(key, 16) + "\",\"sock\":" + std::to_string(sock) +
         "}";
}
