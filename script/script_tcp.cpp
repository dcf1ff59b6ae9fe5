// Slots, records, the script-to-slot map and the received-event queue are
// guarded by one lock; socket work happens outside it. A record is freed by
// its own thread only, three seconds after the connection ended.
#include "script/script_tcp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/settings.h"
#include "core/trace.h"
#include "net/address.h"
#include "net/tcp.h"

namespace {

using script_key = std::array<uint8_t, 8>;

struct script_tcp_connection {
  uint32_t state = 0;  // 0 connecting, 1 connected, 2 disconnected
  bool broken = false;
  bool closed_by_script = false;
  tcp_connection socket{};
  std::string host;
  uint16_t port = 0;
  script_key script{};
  uint32_t domain = 0;
  std::deque<std::vector<uint8_t>> send_queue;
  uint32_t waiting = 0;  // its messages in the received-event queue
};

std::mutex tcp_lock;
std::condition_variable tcp_changed;
script_tcp_connection* slots[script_tcp_slot_count] = {};
int slots_in_use = 0;
std::map<script_key, int> slot_of_script;
std::deque<script_tcp_event> received;

script_key key_of(const uint8_t id[8]) {
  script_key k;
  std::memcpy(k.data(), id, 8);
  return k;
}

// A prefix of the special-purpose registries: the first bits of the
// 16-byte form (IPv4 addresses as ::ffff:a.b.c.d, so their prefix lengths
// count from bit 96).
struct address_range {
  uint8_t first[16];
  int bits;
};

constexpr address_range v4(uint8_t a, uint8_t b, uint8_t c, int bits) {
  return {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, 0}, 96 + bits};
}

// IPv4 ranges that are no public host: this network, private, shared
// address space, loopback, link-local, protocol assignments, documentation,
// 6to4 relays, benchmarking, multicast, reserved and broadcast.
constexpr address_range special_v4[] = {
    v4(0, 0, 0, 8),       v4(10, 0, 0, 8),     v4(100, 64, 0, 10),  v4(127, 0, 0, 8),
    v4(169, 254, 0, 16),  v4(172, 16, 0, 12),  v4(192, 0, 0, 24),   v4(192, 0, 2, 24),
    v4(192, 88, 99, 24),  v4(192, 168, 0, 16), v4(198, 18, 0, 15),  v4(198, 51, 100, 24),
    v4(203, 0, 113, 24),  v4(224, 0, 0, 4),    v4(240, 0, 0, 4),
};

// IPv6 ranges inside the global unicast space 2000::/3 that are no public
// host: protocol assignments (Teredo among them), documentation (both).
// Everything outside 2000::/3 is refused as a whole (unspecified, loopback,
// IPv4-compatible, discard, unique local, link-local, site-local, multicast,
// reserved), but for the forms that carry an IPv4 address.
constexpr address_range special_v6[] = {
    {{0x20, 0x01, 0x00, 0x00}, 23},
    {{0x20, 0x01, 0x0d, 0xb8}, 32},
    {{0x3f, 0xff}, 20},
};

bool in_range(const ip_bytes& ip, const address_range& r) {
  for (int bit = 0; bit < r.bits; ++bit) {
    uint8_t mask = uint8_t(0x80 >> (bit % 8));
    if ((ip[bit / 8] & mask) != (r.first[bit / 8] & mask)) return false;
  }
  return true;
}

ip_bytes mapped_v4(const uint8_t* four) {
  ip_bytes out{};
  out[10] = out[11] = 0xFF;
  std::memcpy(out.data() + 12, four, 4);
  return out;
}

// The IPv4 address an IPv6 form leads to: IPv4-mapped, the well-known
// NAT64 prefix 64:ff9b::/96 and 6to4 2002::/16 (a translator or relay
// would carry the connection on to it).
bool carried_v4(const ip_bytes& ip, ip_bytes& out) {
  static const uint8_t nat64[12] = {0x00, 0x64, 0xff, 0x9b};
  if (is_ipv4_address(ip.data())) {
    out = ip;
    return true;
  }
  if (std::memcmp(ip.data(), nat64, 12) == 0) {
    out = mapped_v4(ip.data() + 12);
    return true;
  }
  if (ip[0] == 0x20 && ip[1] == 0x02) {
    out = mapped_v4(ip.data() + 2);
    return true;
  }
  return false;
}

// Every address of the host's own interfaces, read now, so that an
// interface that came up since start counts.
std::vector<ip_bytes> own_addresses() {
  std::vector<ip_bytes> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      out.push_back(mapped_v4(reinterpret_cast<const uint8_t*>(&a->sin_addr)));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      ip_bytes ip;
      std::memcpy(ip.data(), &a->sin6_addr, 16);
      out.push_back(ip);
    }
  }
  freeifaddrs(list);
  return out;
}

bool public_host(const ip_bytes& ip, const std::vector<ip_bytes>& own) {
  for (const ip_bytes& o : own)
    if (o == ip) return false;
  ip_bytes four;
  if (carried_v4(ip, four)) {
    if (four != ip) return public_host(four, own);
    for (const address_range& r : special_v4)
      if (in_range(ip, r)) return false;
    return true;
  }
  if ((ip[0] & 0xE0) != 0x20) return false;  // outside 2000::/3
  for (const address_range& r : special_v6)
    if (in_range(ip, r)) return false;
  return true;
}

// Public hosts other than this one, and the addresses the server's
// settings name.
bool address_allowed(const ip_bytes& ip, const std::vector<ip_bytes>& allowed,
                     const std::vector<ip_bytes>& own) {
  for (const ip_bytes& a : allowed)
    if (a == ip) return true;
  return public_host(ip, own);
}

// This server's web port: the phone booths in the world speak the cabin
// lines to it, so a script may reach this host there, and nowhere else on it.
std::atomic<uint16_t> site_port{0};

// Loopback or an address of one of this host's interfaces.
bool this_host(const ip_bytes& ip, const std::vector<ip_bytes>& own) {
  for (const ip_bytes& o : own)
    if (o == ip) return true;
  ip_bytes four;
  if (carried_v4(ip, four)) return four != ip ? this_host(four, own) : ip[12] == 127;
  static constexpr ip_bytes loopback_v6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip == loopback_v6;
}

bool connection_allowed(const ip_bytes& ip, uint16_t port, const std::vector<ip_bytes>& allowed,
                        const std::vector<ip_bytes>& own) {
  if (address_allowed(ip, allowed, own)) return true;
  uint16_t site = site_port.load();
  return site != 0 && port == site && this_host(ip, own);
}

std::vector<ip_bytes> allowed_addresses() {
  std::string text;
  read_setting(settings_keys::server_script_tcp_allow, text);
  return parse_address_list(text, "script_tcp_allow");
}

// Wakes the slot's worker, which waits on its connection's event; only
// while the slot's state is 1, under the lock. A made connection always
// has its event, so one without is our own fault.
void signal_script_event(const tcp_connection& connection) {
  if (connection.wake == 0) fatal_check_failed("signal_script_event: connection without an event");
  TCP_wake(connection);
}

// Under the lock.
void close_locked(const script_key& script) {
  auto it = slot_of_script.find(script);
  if (it != slot_of_script.end()) {
    script_tcp_connection* c = slots[it->second];
    slot_of_script.erase(it);
    if (c != nullptr) {
      c->broken = true;
      c->closed_by_script = true;
      if (c->state == 1) signal_script_event(c->socket);
    }
    tcp_changed.notify_all();
  }
  for (auto e = received.begin(); e != received.end();) {
    if (std::memcmp(e->script_id, script.data(), 8) == 0) {
      script_tcp_connection* c = slots[e->slot];
      if (c != nullptr && c->script == script && c->waiting > 0) --c->waiting;
      e = received.erase(e);
    } else {
      ++e;
    }
  }
}

void run_connection(int slot, std::vector<ip_bytes> allowed) {
  script_tcp_connection* c;
  std::string host;
  uint16_t port;
  {
    std::lock_guard<std::mutex> lock(tcp_lock);
    c = slots[slot];
    host = c->host;
    port = c->port;
  }
  trace_printf("slot %d : connecting to %s port %d\n", slot, host.c_str(), int(port));
  // The name is resolved here and only an address that passed the check is
  // connected, so a name cannot lead the connection somewhere else later.
  std::vector<ip_bytes> addresses;
  resolve_host_name(host.c_str(), addresses);
  const std::vector<ip_bytes> own = own_addresses();
  int connected = TCP_NOT_CONNECTED;
  for (const ip_bytes& a : addresses) {
    if (!connection_allowed(a, port, allowed, own)) {
      trace_printf("slot %d : address %s not allowed for scripts\n", slot,
                   address_text(a.data()).c_str());
      continue;
    }
    connected = CS_connect_address(c->socket, a.data(), port, 3);
    if (connected == 0) break;
  }
  if (connected != 0) {
    trace_printf("slot %d : connect failure\n", slot);
  } else {
    uint32_t object;
    {
      std::lock_guard<std::mutex> lock(tcp_lock);
      c->state = 1;
      object = load_u32(c->script.data());
    }
    trace_printf("slot %d : object %u : connect success\n", slot, object);
    std::vector<uint8_t> buffer(2 + 2 * script_tcp_message_limit);
    uint32_t count = 0;
    auto first_bytes = std::chrono::steady_clock::now();
    for (;;) {
      std::vector<uint8_t> message;
      {
        std::lock_guard<std::mutex> lock(tcp_lock);
        if (c->broken) break;
        if (!c->send_queue.empty()) message = c->send_queue.front();
      }
      if (!message.empty()) {
        if (CS_write(c->socket, message, 3) != 0) {
          std::lock_guard<std::mutex> lock(tcp_lock);
          c->broken = true;
        } else {
          std::unique_lock<std::mutex> lock(tcp_lock);
          c->send_queue.pop_front();
          // One message a second; a close does not wait for it.
          tcp_changed.wait_for(lock, std::chrono::milliseconds(1000), [&] { return c->broken; });
        }
      }
      uint32_t before = count;
      int r = TCP_receive(c->socket, buffer, count);
      if (r != 0) {
        std::lock_guard<std::mutex> lock(tcp_lock);
        c->broken = true;
      }
      if (before == 0 && count > 0) first_bytes = std::chrono::steady_clock::now();
      // Several messages may come in one read: each is taken, and what
      // follows the last whole one stays for the next read.
      while (count >= 2) {
        uint32_t n = load_u16(buffer.data());
        if (n > script_tcp_message_limit) {
          trace_printf("slot %d : message of %u characters refused\n", slot, n);
          std::lock_guard<std::mutex> lock(tcp_lock);
          c->broken = true;
          break;
        }
        uint32_t size = 2 * n + 2;
        if (count < size) break;
        script_tcp_event e;
        std::memcpy(e.script_id, c->script.data(), 8);
        e.slot = uint32_t(slot);
        e.disconnected = false;
        e.message.resize(n);
        for (uint32_t i = 0; i < n; ++i) e.message[i] = char16_t(load_u16(buffer.data() + 2 + 2 * i));
        {
          std::lock_guard<std::mutex> lock(tcp_lock);
          if (!c->broken) {
            if (c->waiting >= script_tcp_waiting_limit) {
              trace_printf("slot %d : %u messages waiting for the script, disconnecting\n", slot,
                           c->waiting);
              c->broken = true;
            } else {
              ++c->waiting;
              received.push_back(std::move(e));
            }
          }
        }
        std::memmove(buffer.data(), buffer.data() + size, count - size);
        count -= size;
        first_bytes = std::chrono::steady_clock::now();
      }
      if (count > 0 && std::chrono::steady_clock::now() - first_bytes > std::chrono::seconds(3)) {
        trace_printf("slot %d : message not complete within 3 seconds\n", slot);
        std::lock_guard<std::mutex> lock(tcp_lock);
        c->broken = true;
      }
      {
        std::lock_guard<std::mutex> lock(tcp_lock);
        if (c->broken) continue;
      }
      TCP_wait_event_ms(c->socket, 120);
    }
    trace_printf("slot %d : disconnecting\n", slot);
    {
      std::lock_guard<std::mutex> lock(tcp_lock);
      c->state = 2;
    }
    CS_close(c->socket);
  }
  {
    std::lock_guard<std::mutex> lock(tcp_lock);
    if (!c->closed_by_script) {
      script_tcp_event e;
      std::memcpy(e.script_id, c->script.data(), 8);
      e.slot = uint32_t(slot);
      e.disconnected = true;
      received.push_back(std::move(e));
      auto it = slot_of_script.find(c->script);
      if (it != slot_of_script.end() && it->second == slot) slot_of_script.erase(it);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  trace_printf("slot %d : releasing\n", slot);
  std::lock_guard<std::mutex> lock(tcp_lock);
  delete c;
  slots[slot] = nullptr;
  tcp_changed.notify_all();
}

}  // namespace

void start_script_tcp_thread(const uint8_t script_id[8], uint32_t domain, const std::string& host,
                             uint16_t port) {
  std::vector<ip_bytes> allowed = allowed_addresses();
  script_key script = key_of(script_id);
  std::lock_guard<std::mutex> lock(tcp_lock);
  close_locked(script);
  int in_domain = 0, free_slot = -1;
  for (int i = 0; i < script_tcp_slot_count; ++i) {
    if (slots[i] == nullptr) {
      if (free_slot < 0) free_slot = i;
    } else if (slots[i]->domain == domain) {
      ++in_domain;
    }
  }
  if (in_domain >= script_tcp_per_domain || free_slot < 0) return;
  auto* c = new script_tcp_connection;
  c->host = host;
  c->port = port;
  c->script = script;
  c->domain = domain;
  slots[free_slot] = c;
  if (free_slot + 1 > slots_in_use) slots_in_use = free_slot + 1;
  try {
    std::thread(run_connection, free_slot, std::move(allowed)).detach();
  } catch (const std::system_error& e) {
    trace_printf("error: script connection thread not started : %s\n", e.what());
    delete c;
    slots[free_slot] = nullptr;
    return;
  }
  slot_of_script[script] = free_slot;
}

void queue_script_tcp_message(const uint8_t script_id[8], std::u16string_view message) {
  std::lock_guard<std::mutex> lock(tcp_lock);
  auto it = slot_of_script.find(key_of(script_id));
  if (it == slot_of_script.end()) return;
  script_tcp_connection* c = slots[it->second];
  if (c == nullptr) return;
  std::vector<uint8_t> wire(2 + 2 * message.size());
  store_u16(wire.data(), uint16_t(message.size()));
  for (size_t i = 0; i < message.size(); ++i) store_u16(wire.data() + 2 + 2 * i, message[i]);
  c->send_queue.push_back(std::move(wire));
  if (c->state == 1) signal_script_event(c->socket);
}

void close_script_tcp(const uint8_t script_id[8]) {
  std::lock_guard<std::mutex> lock(tcp_lock);
  close_locked(key_of(script_id));
}

namespace {

// Under the lock: the message leaves its connection's waiting count.
void release_waiting(const script_tcp_event& e) {
  script_tcp_connection* c = slots[e.slot];
  if (!e.disconnected && c != nullptr && c->waiting > 0 &&
      std::memcmp(c->script.data(), e.script_id, 8) == 0)
    --c->waiting;
}

}  // namespace

void take_script_tcp_events(std::vector<script_tcp_event>& out) {
  std::lock_guard<std::mutex> lock(tcp_lock);
  for (script_tcp_event& e : received) {
    release_waiting(e);
    out.push_back(std::move(e));
  }
  received.clear();
}

bool take_script_tcp_event(script_tcp_event& out) {
  std::lock_guard<std::mutex> lock(tcp_lock);
  if (received.empty()) return false;
  release_waiting(received.front());
  out = std::move(received.front());
  received.pop_front();
  return true;
}

void close_all_script_tcp() {
  std::lock_guard<std::mutex> lock(tcp_lock);
  for (script_tcp_connection* c : slots) {
    if (c == nullptr) continue;
    c->broken = true;
    c->closed_by_script = true;
    if (c->state == 1) signal_script_event(c->socket);
  }
  slot_of_script.clear();
  received.clear();
  tcp_changed.notify_all();
}

bool script_tcp_address_allowed(const uint8_t ip[16]) {
  ip_bytes a;
  std::memcpy(a.data(), ip, 16);
  return address_allowed(a, allowed_addresses(), own_addresses());
}

void set_script_tcp_site_port(uint16_t port) { site_port.store(port); }

size_t script_tcp_events_waiting() {
  std::lock_guard<std::mutex> lock(tcp_lock);
  return received.size();
}

int script_tcp_slots_busy() {
  std::lock_guard<std::mutex> lock(tcp_lock);
  int n = 0;
  for (script_tcp_connection* c : slots) n += c != nullptr;
  return n;
}
