// What the web tests share: a scratch server database made the server's,
// an in-process web service on a free loopback port, and plain socket
// clients that send raw bytes and read until the server closes.
#pragma once

#include <cstdint>
#include <string>

struct scratch_web_database {
  std::string name;
  scratch_web_database();
  ~scratch_web_database();
};

// Starts (once per process) the web service on a free port; its number.
uint16_t web_service_port();

// A blocking client socket to the port on 127.0.0.1 (-1 on failure).
int connect_loopback(uint16_t port);
// The same from the loopback address 127.x.y.z whose low 24 bits are host
// (1 is 127.0.0.1).
int connect_loopback_from(uint16_t port, uint32_t host);
bool send_all(int fd, const std::string& bytes);
// Everything until the server closes or the deadline passes; timed_out
// tells which.
std::string read_until_closed(int fd, int seconds, bool* timed_out = nullptr);
// One request on a fresh connection: the whole reply.
std::string exchange(uint16_t port, const std::string& request, int seconds = 20);
std::string exchange_from(uint16_t port, uint32_t host, const std::string& request, int seconds = 20);

// Inserts a DOMAIN5 row (name as given, hidden flag and group level).
void insert_test_domain(uint32_t domain, const std::u16string& name, uint8_t hidden = 0,
                        uint8_t group_level = 6, uint8_t adult = 0);
