// Slots, records, the script-to-slot map and the received-event queue are
// guarded by one lock; socket work happens outside it. A record is freed by
// its own thread only, three seconds after the connection ended.
#include "script/script_tcp.h"

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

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

// Public unicast addresses, and those the server's settings name.
bool address_allowed(const ip_bytes& ip, const std::vector<ip_bytes>& allowed) {
  for (const ip_bytes& a : allowed)
    if (a == ip) return true;
  if (!is_public_address(ip.data())) return false;
  if (is_ipv4_address(ip.data())) {
    uint8_t first = ip[12];
    if (first == 0 || first >= 224) return false;  // unspecified, multicast, reserved, broadcast
    return true;
  }
  static const uint8_t unspecified[16] = {};
  return ip[0] != 0xFF && std::memcmp(ip.data(), unspecified, 16) != 0;
}

std::vector<ip_bytes> allowed_addresses() {
  std::string text;
  read_setting(settings_keys::server_script_tcp_allow, text);
  std::vector<ip_bytes> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(", \t", at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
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
      trace_printf("warning: script_tcp_allow : \"%s\" is not an address\n", word.c_str());
    }
  }
  return out;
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
      if (c->state == 1) TCP_wake(c->socket);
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
  int connected = TCP_NOT_CONNECTED;
  for (const ip_bytes& a : addresses) {
    if (!address_allowed(a, allowed)) {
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
  if (c->state == 1) TCP_wake(c->socket);
}

void close_script_tcp(const uint8_t script_id[8]) {
  std::lock_guard<std::mutex> lock(tcp_lock);
  close_locked(key_of(script_id));
}

void take_script_tcp_events(std::vector<script_tcp_event>& out) {
  std::lock_guard<std::mutex> lock(tcp_lock);
  for (script_tcp_event& e : received) {
    script_tcp_connection* c = slots[e.slot];
    if (!e.disconnected && c != nullptr && c->waiting > 0 &&
        std::memcmp(c->script.data(), e.script_id, 8) == 0)
      --c->waiting;
    out.push_back(std::move(e));
  }
  received.clear();
}

void close_all_script_tcp() {
  std::lock_guard<std::mutex> lock(tcp_lock);
  for (script_tcp_connection* c : slots) {
    if (c == nullptr) continue;
    c->broken = true;
    c->closed_by_script = true;
    if (c->state == 1) TCP_wake(c->socket);
  }
  slot_of_script.clear();
  received.clear();
  tcp_changed.notify_all();
}

int script_tcp_slots_busy() {
  std::lock_guard<std::mutex> lock(tcp_lock);
  int n = 0;
  for (script_tcp_connection* c : slots) n += c != nullptr;
  return n;
}
