// The accounting of web slots: how far each caller in its request lags
// behind the rate it is held to, closing the one that lags most for a new
// call, and the addresses trusted with more than one address's share.
#include "web/slot_watch.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "net/address.h"
#include "platform/clock.h"
#include "web/http.h"

namespace {

enum : uint8_t { WATCH_FREE, WATCH_ACCEPTED, WATCH_RECEIVING, WATCH_GAVE_WAY };

struct slot_watch {
  uint8_t state = WATCH_FREE;
  int64_t socket = 0;  // open while the state is WATCH_RECEIVING
  uint8_t address[16] = {};
  uint32_t paid_until = 0;  // tick up to which the caller's bytes pay
  uint32_t since = 0;       // tick of the accept
  uint64_t bytes = 0;
};

// Taken after the slot lock by the accept, alone by the serving threads.
checked_mutex watch_lock;
slot_watch watches[WEB_SLOTS] KEROVA_GUARDED_BY(watch_lock);
std::atomic<uint32_t> least_lag_for_tests{0};

checked_mutex trusted_lock;
bool trusted_read KEROVA_GUARDED_BY(trusted_lock) = false;
std::vector<std::array<uint8_t, 16>> trusted KEROVA_GUARDED_BY(trusted_lock);

void parse_trusted(const std::string& text) KEROVA_REQUIRES(trusted_lock) {
  trusted = parse_address_list(text, "web_trusted_addresses");
  trusted_read = true;
}

// How long the caller has sent less than the rate, in milliseconds.
uint32_t lag_of(const slot_watch& w, uint32_t now) {
  int32_t lag = int32_t(now - w.paid_until);
  return lag > 0 ? uint32_t(lag) : 0;
}

}  // namespace

void watch_slot_accepted(uint32_t handler, const uint8_t address[16], int64_t socket) {
  if (handler >= WEB_SLOTS) return;
  checked_lock lock(watch_lock);
  slot_watch& w = watches[handler];
  w = slot_watch{};
  w.state = WATCH_ACCEPTED;
  w.socket = socket;
  std::memcpy(w.address, address, 16);
  w.since = w.paid_until = clock_read_tick();
}

bool watch_slot_begin(uint32_t handler, int64_t socket) {
  if (handler >= WEB_SLOTS) return true;
  checked_lock lock(watch_lock);
  slot_watch& w = watches[handler];
  if (w.state == WATCH_GAVE_WAY) return false;
  if (w.state != WATCH_ACCEPTED) return true;
  w.state = WATCH_RECEIVING;
  w.socket = socket;
  return true;
}

void watch_slot_progress(uint32_t handler, uint32_t bytes) {
  if (handler >= WEB_SLOTS || bytes == 0) return;
  uint32_t now = clock_read_tick();
  checked_lock lock(watch_lock);
  slot_watch& w = watches[handler];
  w.bytes += bytes;
  uint64_t pay = uint64_t(bytes) * 1000 / WEB_MIN_RECEIVE_RATE;
  // No credit is banked ahead of now: a burst does not buy silence later.
  w.paid_until = lag_of(w, now) <= pay ? now : uint32_t(w.paid_until + pay);
}

void watch_slot_end(uint32_t handler) {
  if (handler >= WEB_SLOTS) return;
  checked_lock lock(watch_lock);
  slot_watch& w = watches[handler];
  // A caller closed to make room stays out of its address's count until
  // its slot is free.
  if (w.state == WATCH_RECEIVING || w.state == WATCH_ACCEPTED) w.state = WATCH_FREE;
  w.socket = 0;
}

bool watch_slot_gave_way(uint32_t handler) {
  if (handler >= WEB_SLOTS) return false;
  checked_lock lock(watch_lock);
  return watches[handler].state == WATCH_GAVE_WAY;
}

int give_way_for_new_call(const uint8_t* address, uint32_t slot_count, uint32_t least_lag_ms,
                          bool traced) {
  uint32_t now = clock_read_tick();
  checked_lock lock(watch_lock);
  const uint32_t least = std::max(least_lag_ms, least_lag_for_tests.load());
  std::vector<bool> sending;
  int best = -1;
  for (;;) {
    best = -1;
    uint32_t best_lag = 0;
    for (uint32_t i = 0; i < slot_count && i < WEB_SLOTS; i++) {
      const slot_watch& w = watches[i];
      if ((w.state != WATCH_RECEIVING && w.state != WATCH_ACCEPTED) || w.socket <= 0) continue;
      if (address && std::memcmp(w.address, address, 16) != 0) continue;
      if (i < sending.size() && sending[i]) continue;
      uint32_t lag = lag_of(w, now);
      if (lag < least) continue;
      if (best < 0 || lag > best_lag || (lag == best_lag && w.bytes < watches[best].bytes)) {
        best = int(i);
        best_lag = lag;
      }
    }
    if (best < 0) return -1;
    // Bytes the caller has sent that its thread has not read yet (a visitor
    // whose thread is slow to get to its request) pay for it too. A call
    // whose thread has not begun may have been closed by now: the look
    // only reads, whatever the descriptor has become.
    int pending = 0;
    if (ioctl(int(watches[best].socket), FIONREAD, &pending) != 0 || pending <= 0 ||
        uint64_t(pending) * 1000 / WEB_MIN_RECEIVE_RATE < best_lag)
      break;
    if (sending.empty()) sending.assign(WEB_SLOTS, false);
    sending[size_t(best)] = true;
  }
  slot_watch& w = watches[best];
  // A receiving caller's thread keeps the socket open until it has ended
  // the watch (under this lock), so the descriptor is still the caller's:
  // its waits and receives return at once and it lets the slot go. A call
  // whose thread has not begun is closed by that thread when it begins.
  if (w.state == WATCH_RECEIVING) (void)shutdown(int(w.socket), SHUT_RDWR);
  w.state = WATCH_GAVE_WAY;
  if (traced)
    trace_printf("handler %d : closed for a waiting call (%s sent %llu bytes in %u ms)\n", best,
                 address_text(w.address).c_str(), static_cast<unsigned long long>(w.bytes),
                 unsigned(now - w.since));
  return best;
}

bool is_trusted_web_address(const uint8_t address[16]) {
  checked_lock lock(trusted_lock);
  if (!trusted_read) {
    std::string text;
    read_setting(settings_keys::server_web_trusted_addresses, text);
    parse_trusted(text);
  }
  for (const auto& ip : trusted)
    if (std::memcmp(ip.data(), address, 16) == 0) return true;
  return false;
}

void set_web_trusted_addresses_for_tests(const char* text) {
  checked_lock lock(trusted_lock);
  parse_trusted(text ? text : "");
}

void set_web_give_way_lag_for_tests(uint32_t ms) { least_lag_for_tests = ms; }
