// The full client as another user sees it: a test client logged in beside
// it takes the avatar and vehicle states the server relays on channel 0
// (EVENT_TYPE_AVATAR_MOVED, EVENT_TYPE_VEHICLE_MOVED), acknowledges them as
// a client does, and keeps those of the watched avatar with the time they
// came, their positions in whole-grid millimetres. The full client is
// driven by key lines on its standard input (client/app/key_lines.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "core/little_endian.h"
#include "gui/client_input.h"
#include "net/job_types.h"
#include "test_client.h"
#include "tests/client/client_process.h"

// Waits are long enough for a loaded machine and the sanitizers.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int watch_seconds = 60;
inline constexpr int quiet_ms_default = 3000;  // no new state for this long: at rest
#else
inline constexpr int watch_seconds = 30;
inline constexpr int quiet_ms_default = 1500;
#endif

// A packed position's three words (x, z, y) in millimetres over the grid:
// the area bytes (the level for y, signed) times 65536 plus the coordinate.
struct grid_point {
  double x = 0, y = 0, z = 0;
};
inline grid_point grid_point_of(const uint8_t packed[12]) {
  auto coordinate = [](uint32_t w, bool is_signed) {
    double high = is_signed ? double(int8_t(w >> 24)) : double(w >> 24);
    return high * 65536.0 + double(w & 0xFFFFFF) / 256.0;
  };
  return {coordinate(load_u32(packed), false), coordinate(load_u32(packed + 8), true),
          coordinate(load_u32(packed + 4), false)};
}
inline double horizontal_distance(const grid_point& a, const grid_point& b) {
  return std::hypot(a.x - b.x, a.z - b.z);
}

struct seen_state {
  std::chrono::steady_clock::time_point at;
  grid_point p;
  uint16_t heading = 0;
  uint16_t animation = 0;
  std::vector<uint8_t> bytes;  // the 36-byte avatar state, or the vehicle record's first bytes
};

// The watching client: its login, what it saw of the watched avatar.
struct move_watcher {
  test_client c;
  uint16_t own_avatar = 0;
  uint16_t watched = 0;  // 0: the first other avatar seen
  std::vector<seen_state> moves, vehicle_moves;
  uint32_t vehicle_object = 0;

  bool log_in(const server_world& w, int key, const std::u16string& name) {
    if (!c.connect(w.port)) return false;
    login_answer a;
    a.wanted_name = name;
    for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(0x70 + key + i);
    a.machine_identifier[0] = uint8_t(key);
    a.machine_identifier[5] = 0xE2;
    std::vector<uint8_t> challenge;
    if (!c.log_in(test_key(key), a, &challenge)) return false;
    if (challenge.size() < 262) return false;
    own_avatar = load_u16(challenge.data() + 260);
    return true;
  }

  // Takes what channel 0 holds for up to ms, acknowledging every state.
  void take(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      std::vector<uint8_t> j = c.receive(0, 50);
      if (j.size() < 4) continue;
      const uint32_t type = load_u32(j.data());
      if (type == EVENT_TYPE_AVATAR_MOVED) take_avatar_moves(j);
      if (type == EVENT_TYPE_VEHICLE_MOVED) take_vehicle_move(j);
    } while (std::chrono::steady_clock::now() < until);
  }

  // Takes states until done() holds or the deadline passes; done()'s last answer.
  bool take_until(const std::function<bool()>& done, int seconds = watch_seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      take(100);
    }
    return true;
  }

  // Takes states until none of the watched avatar came for quiet_ms.
  bool take_until_still(int quiet_ms = quiet_ms_default, int seconds = watch_seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    size_t count = moves.size();
    auto last_change = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
      take(100);
      if (moves.size() != count) {
        count = moves.size();
        last_change = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - last_change >
                 std::chrono::milliseconds(quiet_ms)) {
        return true;
      }
    }
    return false;
  }

  const seen_state& last() const { return moves.back(); }

  // The last states seen, one a line, for a failure's message.
  std::string describe(size_t count = 12) const {
    std::string out;
    auto lines = [&](const std::vector<seen_state>& states, const char* what) {
      const size_t from = states.size() > count ? states.size() - count : 0;
      for (size_t i = from; i < states.size(); ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "%s %zu: %.1f %.1f %.1f heading %u animation %u\n", what,
                      i, states[i].p.x, states[i].p.y, states[i].p.z, unsigned(states[i].heading),
                      unsigned(states[i].animation));
        out += line;
      }
    };
    lines(moves, "state");
    lines(vehicle_moves, "vehicle");
    return out;
  }

 private:
  void take_avatar_moves(const std::vector<uint8_t>& j) {
    std::vector<uint8_t> ack(4);
    store_u32(ack.data(), REQUEST_TYPE_AVATAR_MOVE_ACK);
    for (size_t at = 4; at + 38 <= j.size(); at += 38) {
      const uint16_t who = load_u16(j.data() + at);
      uint32_t checksum = 1;
      adler32_update(checksum, std::span<const uint8_t>(j.data() + at, 38));
      const size_t e = ack.size();
      ack.resize(e + 6);
      store_u16(ack.data() + e, who);
      store_u32(ack.data() + e + 2, checksum);
      if (who == own_avatar) continue;
      if (watched == 0) watched = who;
      if (who != watched) continue;
      const uint8_t* s = j.data() + at + 2;
      // A resend repeats the state: keep each change once.
      if (!moves.empty() && std::memcmp(moves.back().bytes.data(), s, 36) == 0) continue;
      seen_state m;
      m.at = std::chrono::steady_clock::now();
      m.p = grid_point_of(s);
      m.heading = load_u16(s + 12);
      m.animation = load_u16(s + 14);
      m.bytes.assign(s, s + 36);
      moves.push_back(std::move(m));
    }
    if (ack.size() > 4) c.send(0, ack);
  }

  void take_vehicle_move(const std::vector<uint8_t>& j) {
    if (j.size() < 26) return;
    const uint16_t driver = load_u16(j.data() + 4);
    uint8_t state[270] = {};
    std::memcpy(state, j.data() + 12, std::min<size_t>(j.size() - 12, 270));
    uint32_t checksum = 1;
    adler32_update(checksum, std::span<const uint8_t>(state, 270));
    std::vector<uint8_t> ack(10);
    store_u32(ack.data(), REQUEST_TYPE_VEHICLE_MOVED_ACK);
    store_u16(ack.data() + 4, driver);
    store_u32(ack.data() + 6, checksum);
    c.send(0, ack);
    if (watched != 0 && driver != watched) return;
    const std::vector<uint8_t> record(j.begin() + 12, j.end());
    if (!vehicle_moves.empty() && vehicle_moves.back().bytes == record) return;
    vehicle_object = load_u32(j.data() + 8);
    seen_state m;
    m.at = std::chrono::steady_clock::now();
    m.p = grid_point_of(record.data());
    m.bytes = record;
    vehicle_moves.push_back(std::move(m));
  }
};

// The full client in a folder of its own, its key lines switched on and its
// standard input kept open for them.
inline void start_keyed_client(chat_process& full, const std::string& link,
                               const std::string& name_line) {
  std::ofstream(full.folder + "/kerova.ini") << "[settings]\ntrace=y\nkey_lines=y\n";
  full.keep_input_open = true;
  full.start(link, name_line);
}
inline bool press_key(chat_process& full, uint32_t key) {
  return full.send_input("key " + std::to_string(KEY_IS_KEY | key) + "\n");
}
inline bool release_key(chat_process& full, uint32_t key) {
  return full.send_input("key " + std::to_string(KEY_IS_KEY | KEY_RELEASED | key) + "\n");
}
