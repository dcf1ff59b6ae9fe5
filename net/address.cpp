// Address classes, texts and name resolution.
#include "net/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "core/trace.h"

net_address make_ipv4_address(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  net_address out{};
  out.ip[10] = 0xff;
  out.ip[11] = 0xff;
  out.ip[12] = a;
  out.ip[13] = b;
  out.ip[14] = c;
  out.ip[15] = d;
  out.port = port;
  return out;
}

net_address make_ipv6_loopback(uint16_t port) {
  net_address out{};
  out.ip[15] = 1;
  out.port = port;
  return out;
}

bool is_ipv4_address(const uint8_t ip[16]) {
  for (int i = 0; i < 10; ++i)
    if (ip[i] != 0) return false;
  return ip[10] == 0xff && ip[11] == 0xff;
}

bool is_ipv6_address(const uint8_t ip[16]) { return !is_ipv4_address(ip); }

bool is_loopback_address(const uint8_t ip[16]) {
  if (is_ipv4_address(ip)) return ip[12] == 127;
  for (int i = 0; i < 15; ++i)
    if (ip[i] != 0) return false;
  return ip[15] == 1;
}

bool is_private_address(const uint8_t ip[16]) {
  if (is_ipv6_address(ip)) {
    if (ip[0] == 0xfc || ip[0] == 0xfd) return true;
    return ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80;
  }
  const uint8_t a = ip[12], b = ip[13];
  return a == 10 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
         (a == 192 && b == 168);
}

bool is_public_address(const uint8_t ip[16]) {
  return !is_loopback_address(ip) && !is_private_address(ip);
}

int format_address(const uint8_t ip[16], char out[address_text_capacity]) {
  if (is_ipv4_address(ip))
    return std::snprintf(out, address_text_capacity, "%u.%u.%u.%u", ip[12], ip[13], ip[14], ip[15]);
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = (unsigned(ip[2 * i]) << 8) | ip[2 * i + 1];
  // The longest run of two or more zero groups, the first of equal runs.
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  int n = 0;
  out[n++] = '[';
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out[n++] = ':';
      out[n++] = ':';
      i += best_length - 1;
      continue;
    }
    if (i > 0 && i != best_start + best_length) out[n++] = ':';
    n += std::snprintf(out + n, address_text_capacity - n, "%x", groups[i]);
  }
  out[n++] = ']';
  out[n] = 0;
  return n;
}

std::vector<ip_bytes> parse_address_list(std::string_view text, const char* setting_name) {
  std::vector<ip_bytes> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(", \t", at);
    if (end == std::string_view::npos) end = text.size();
    std::string word(text.substr(at, end - at));
    at = end + 1;
    if (word.empty()) continue;
    ip_bytes ip{};
    in_addr v4;
    if (inet_pton(AF_INET, word.c_str(), &v4) == 1) {
      ip[10] = ip[11] = 0xFF;
      std::memcpy(ip.data() + 12, &v4, 4);
      out.push_back(ip);
    } else if (inet_pton(AF_INET6, word.c_str(), ip.data()) == 1) {
      out.push_back(ip);
    } else {
      trace_printf("warning: %s : \"%s\" is not an address\n", setting_name, word.c_str());
    }
  }
  return out;
}

std::string address_text(const uint8_t ip[16]) {
  char text[address_text_capacity];
  int n = format_address(ip, text);
  return std::string(text, n);
}

void resolve_host_name(const char* host_name, std::vector<ip_bytes>& out) {
  out.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  addrinfo* results = nullptr;
  if (getaddrinfo(host_name, nullptr, &hints, &results) != 0) return;
  for (addrinfo* r = results; r; r = r->ai_next) {
    ip_bytes ip{};
    if (r->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(r->ai_addr);
      ip[10] = ip[11] = 0xff;
      std::memcpy(&ip[12], &sin->sin_addr, 4);
    } else if (r->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(r->ai_addr);
      std::memcpy(ip.data(), &sin6->sin6_addr, 16);
    } else {
      continue;
    }
    // Without hints each address comes once per socket type; keep it once.
    bool seen = false;
    for (const ip_bytes& have : out) seen = seen || have == ip;
    if (!seen) out.push_back(ip);
  }
  freeaddrinfo(results);
}

int compare_net_addresses(const net_address& a, const net_address& b) {
  int c = std::memcmp(a.ip, b.ip, 16);
  if (c != 0) return c;
  return std::memcmp(&a.port, &b.port, 2);
}
