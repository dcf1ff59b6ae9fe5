// The world-access built-ins on a scratch database: scripts compiled by our
// compiler run through the server's scheduler and its world port, sessions
// are logged in on the fake transport, and the jobs they put are read back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "server/script_item.h"
#include "server/script_scheduler.h"
#include "server/script_slots.h"
#include "server/sessions.h"
#include "server_test_util.h"
#include "script_fixture.h"

class WorldBuiltins : public ::testing::Test {
 protected:
  scratch_trace trace{"world_builtins"};
  std::unique_ptr<scratch_server_database> db;
  bool open = false;

  void SetUp() override;
  void TearDown() override;
  void begin();
  void end();

  // A script item of object 100 (or the spec's) made running.
  void add(script_item_spec s);
  // Queues an event with the avatar key (first byte k0) in front of its data.
  void queue(uint32_t object, uint32_t item, uint32_t event, uint8_t k0,
             std::vector<uint8_t> data = std::vector<uint8_t>(28, 0));
  int run_all();
  void log_in(int32_t s, uint8_t k0, bool hidden = false);
  // x, y (area << 24 | mm << 8) and z as the world keeps them; heading.
  void place(int32_t s, uint32_t x, uint32_t y, uint32_t z, int16_t heading = 0);
  void put_user(uint8_t k0, const std::u16string& name, uint32_t number = 0,
                const std::u16string& previous = u"", uint32_t last_login = 0);
  uint8_t* user_row(uint8_t k0);  // last put_user row, to change before write_user
  void write_user(uint8_t k0);
  // An item of object 100 of a kind with a content stored as a container.
  void add_item(uint32_t object, uint32_t nr, uint8_t type, const std::string& name,
                const std::vector<uint8_t>& content);
  std::vector<uint8_t> object_row(uint32_t id);
  void write_object_row(const std::vector<uint8_t>& row);

  int32_t global(uint32_t offset, uint32_t object = 100, uint32_t item = 1);
  std::vector<uint8_t> globals(uint32_t object = 100, uint32_t item = 1);
  // A string global at offset: its 16-bit length, then its characters.
  std::u16string global_text(uint32_t offset, uint32_t object = 100, uint32_t item = 1);
  uint8_t state(uint32_t object = 100, uint32_t item = 1);
  // The stored runtime-error report, in ASCII.
  std::string report(uint32_t object = 100, uint32_t item = 1);
  // The jobs put so far of one type.
  std::vector<fake_transport::sent> jobs_of(uint32_t type);
  // The trace file reaches its lines a little later: waits up to 10 s.
  bool trace_has(const std::string& text);

  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> users;
};

std::vector<uint8_t> utf16_bytes(const std::u16string& s);
void sha256_for_test(const std::vector<uint8_t>& bytes, uint8_t out[16]);
uint32_t world_x(uint8_t area, uint32_t mm);
// The 16-byte test key whose first byte is k0.
std::vector<uint8_t> key_of(uint8_t k0);

// Event data as the server lays it out: little-endian 32-bit values, joined.
inline std::vector<uint8_t> i32s(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> b;
  for (int32_t v : values) {
    b.resize(b.size() + 4);
    store_u32(b.data() + b.size() - 4, uint32_t(v));
  }
  return b;
}

inline std::vector<uint8_t> f32s(std::initializer_list<float> values) {
  std::vector<uint8_t> b;
  for (float v : values) {
    b.resize(b.size() + 4);
    store_f32(b.data() + b.size() - 4, v);
  }
  return b;
}

inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
