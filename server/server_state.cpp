#include "server/server_state.h"

#include <cctype>

std::atomic<uint16_t> server_udp_port{DEFAULT_SERVER_PORT};
std::atomic<uint8_t> server_upgrade_only{0};
std::atomic<uint8_t> server_keeps_crash_reports{0};
uint8_t server_identifier[8];
char own_ipv4_address_text[256] = "127.0.0.1";
char own_ipv6_address_text[256] = "[::1]";
std::atomic<uint8_t> daily_backup_running{0};
std::atomic<uint8_t> backup_stream_active{0};

uint16_t parse_server_port(const char* text) {
  // "%u": leading blanks, an optional sign, then digits; anything after the
  // digits is ignored. A value that does not fit is out of range anyway.
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*p))) return DEFAULT_SERVER_PORT;
  uint64_t v = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    v = v * 10 + uint64_t(*p++ - '0');
    if (v > 0xFFFFFFFFull) return DEFAULT_SERVER_PORT;
  }
  if (negative) return DEFAULT_SERVER_PORT;
  if (v >= 13000 && v < 16000) return uint16_t(v);
  return DEFAULT_SERVER_PORT;
}
