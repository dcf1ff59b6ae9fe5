// Network addresses as the transport holds them: 16 IPv6 bytes (IPv4 as
// ::ffff:a.b.c.d) and a host-order port, their classes, their text form and
// host-name resolution.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct net_address {
  uint8_t ip[16];  // network byte order
  uint16_t port;   // host byte order
};
static_assert(sizeof(net_address) == 18);

using ip_bytes = std::array<uint8_t, 16>;

// ::ffff:a.b.c.d with the port.
net_address make_ipv4_address(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port);
// ::1 with the port.
net_address make_ipv6_loopback(uint16_t port);

bool is_ipv4_address(const uint8_t ip[16]);
bool is_ipv6_address(const uint8_t ip[16]);
// 127.x.x.x or ::1.
bool is_loopback_address(const uint8_t ip[16]);
// fc00::/7, fe80::/10, 10/8, 169.254/16, 172.16/12, 192.168/16 (loopback is not private).
bool is_private_address(const uint8_t ip[16]);

// Neither loopback nor private.
bool is_public_address(const uint8_t ip[16]);

// Longest text of format_address, with its zero.
constexpr int address_text_capacity = 48;
// "a.b.c.d" for IPv4, "[...]" in the compressed form of RFC 5952 for IPv6.
// Returns the length written (without the zero).
int format_address(const uint8_t ip[16], char out[address_text_capacity]);
std::string address_text(const uint8_t ip[16]);

// The literal addresses of a settings list (IPv4 or IPv6, separated by
// commas or blanks), IPv4 as ::ffff:a.b.c.d; a word that is no address is
// traced under the setting's name and left out.
std::vector<ip_bytes> parse_address_list(std::string_view text, const char* setting_name);

// Every IPv4 (mapped) and IPv6 address of the name, in resolver order; the
// list is empty on any failure.
void resolve_host_name(const char* host_name, std::vector<ip_bytes>& out);

// Byte-string order: the 16 address bytes, then the port.
int compare_net_addresses(const net_address& a, const net_address& b);
