// Process-wide values the server's start leaves for every other part.
#pragma once

#include <atomic>
#include <cstdint>

// Version of this program: printed as "305.76"; clients must be of 305.
constexpr uint16_t SERVER_VERSION_MAJOR = 305;
constexpr uint16_t SERVER_VERSION_MINOR = 76;

constexpr uint16_t DEFAULT_SERVER_PORT = 13000;

extern std::atomic<uint16_t> server_udp_port;
extern std::atomic<uint8_t> server_upgrade_only;
extern std::atomic<uint8_t> server_keeps_crash_reports;
// Random, made at the first start and kept in PARAMETER kind 4.
extern uint8_t server_identifier[8];
// "127.0.0.1" and "[::1]" unless SERVER_URL2 holds this server's own records.
extern char own_ipv4_address_text[256];
extern char own_ipv6_address_text[256];
// 1 while the daily backup runs (read by the backup streaming).
extern std::atomic<uint8_t> daily_backup_running;
// Set by the backup streaming while a stream is active; the daily backup waits.
extern std::atomic<uint8_t> backup_stream_active;

// The port of the "port" text of section "listen": kept when it parses as
// a decimal number in 13000..15999, else 13000.
uint16_t parse_server_port(const char* text);
