// Script items on a real server: a client builds an object, uploads a
// script's source and adds it as an item; the server compiles and starts
// it, its timers and a touch from the client arrive as events (counted in
// the lag information and in the globals saved with the item), a faulty
// update answers the compile error, and a malformed item job ends only the
// session that sent it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "server/script_item.h"
#include "script_fixture.h"
#include "tables/schema_server.h"
#include "test_client.h"
#include "world/stored_containers.h"
#include "tests/net/job_builder.h"

namespace {

using namespace std::chrono_literals;

login_answer answer(uint8_t seed) {
  login_answer a;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(seed * 13 + i + 3);
  for (int i = 0; i < 16; i++) a.machine_identifier[i] = uint8_t(0xA0 + seed + i);
  return a;
}

std::vector<uint8_t> utf16(const std::string& s) {
  std::vector<uint8_t> out;
  for (char c : s) {
    out.push_back(uint8_t(c));
    out.push_back(0);
  }
  return out;
}

std::vector<uint8_t> item_fields(uint8_t type, const char* name, const uint8_t sign[16]) {
  std::vector<uint8_t> f(69, 0);
  f[0] = type;
  std::memcpy(f.data() + 1, name, std::strlen(name));
  std::memcpy(f.data() + 33, sign, 16);
  return f;
}

// Asks until the object's activity reaches least; the last value.
float activity_when(test_client& c, float least) {
  auto until = std::chrono::steady_clock::now() + 60s;
  float value = -2;
  while (std::chrono::steady_clock::now() < until) {
    std::vector<uint8_t> ask{5, 6, 0};
    c.send(7, job_with_body(REQUEST_TYPE_GET_LAG_INFO, ask));
    std::vector<uint8_t> r = c.receive_type(7, EVENT_TYPE_GET_LAG_INFO, 5000);
    if (r.size() == 82) value = load_f32(r.data() + 78);
    if (value >= least) return value;
    std::this_thread::sleep_for(100ms);  // a pause between polls
  }
  return value;
}

const char* const counting_script =
    "int n; int started;\n"
    "event start() { started = 1; start_timer(1, 0.2); }\n"
    "event timer(int nr) { if (n < 3) { n++; if (n < 3) start_timer(1, 0.2); } }\n"
    "event touch() { n = n + 10; start_timer(1, 0.2); }\n";

TEST(ObjectItemsProcess, AScriptAddedByAClientRunsAndItsEventsArrive) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();
  const test_user_key& owner = test_key(0);
  ASSERT_TRUE(w.add_building_area(5, 6, 42, owner.signature));
  ASSERT_TRUE(w.start()) << w.trace();

  test_client a, b;
  ASSERT_TRUE(a.connect(w.port));
  ASSERT_TRUE(a.log_in(owner, answer(1)));
  ASSERT_TRUE(b.connect(w.port));
  ASSERT_TRUE(b.log_in(test_key(2), answer(2)));
  std::vector<uint8_t> enter(14, 0);
  store_u32(enter.data(), 1);
  enter[4] = 5;
  enter[5] = 6;
  a.send(6, job_with_body(REQUEST_TYPE_ENTER_MULTIPLE_AREAS, enter));
  ASSERT_EQ(a.receive_type(6, EVENT_TYPE_AREAS_ENTERED).size(), 18u);
  b.send(6, job_with_body(REQUEST_TYPE_ENTER_MULTIPLE_AREAS, enter));
  ASSERT_EQ(b.receive_type(6, EVENT_TYPE_AREAS_ENTERED).size(), 18u);

  std::vector<uint8_t> create(17, 0);
  create[0] = 5;
  create[1] = 6;
  store_u16(create.data() + 2, 1000);
  a.send(6, job_with_body(REQUEST_TYPE_CREATE_OBJECT, create));
  std::vector<uint8_t> fixed = b.receive_type(6, EVENT_TYPE_LOAD_OBJECTS_FIXED_PART);
  ASSERT_GE(fixed.size(), 12u);
  uint32_t id = load_u32(fixed.data() + 8);

  // The source, uploaded as a script container, then added as an item.
  std::vector<uint8_t> source = utf16(counting_script);
  uint8_t sign[16];
  sha256_of_buffer(source, sign);
  std::vector<uint8_t> put{CONTAINER_SCRIPT};
  put.insert(put.end(), source.begin(), source.end());
  a.send(6, job_with_body(REQUEST_TYPE_PUT_CONTAINER, put));
  std::vector<uint8_t> add(4, 0);
  store_u32(add.data(), id);
  std::vector<uint8_t> fields = item_fields(4, "counter", sign);
  add.insert(add.end(), fields.begin(), fields.end());
  a.send(6, job_with_body(REQUEST_TYPE_ADD_OBJECT_ITEM, add));
  std::vector<uint8_t> added = b.receive_type(6, EVENT_TYPE_OBJECT_ITEM_ADDED);
  ASSERT_EQ(added.size(), 88u) << w.trace();
  EXPECT_EQ(load_u32(added.data() + 4), id);
  EXPECT_EQ(added[13], script_item::running) << w.trace();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(added.data() + 14)), "counter");
  EXPECT_GE(load_u16(added.data() + 46), 2);

  // Three timers ran (each counts in the activity, START does not); then
  // the touch arrives, and its timer.
  EXPECT_GE(activity_when(a, 2.9f), 2.9f) << w.trace();
  std::vector<uint8_t> touch(29, 0);
  store_u32(touch.data(), id);
  a.send(2, job_with_body(REQUEST_TYPE_EVENT_TOUCH, touch));
  EXPECT_GE(activity_when(a, 3.9f), 3.9f) << w.trace();
  // The touch's run set a timer: once it fired, that run was committed.
  EXPECT_GE(activity_when(a, 4.9f), 4.9f) << w.trace();

  // The list, as a third party sees it.
  std::vector<uint8_t> ask(8, 0);
  store_u32(ask.data(), 5);
  store_u32(ask.data() + 4, id);
  b.send(6, job_with_body(REQUEST_TYPE_LOAD_OBJECT_ITEMS, ask));
  std::vector<uint8_t> list = b.receive_type(6, EVENT_TYPE_LOAD_OBJECT_ITEMS);
  ASSERT_EQ(list.size(), 96u);
  EXPECT_EQ(load_u32(list.data() + 12), 1u);
  EXPECT_EQ(list[16 + 5], script_item::running);

  // The globals the runs saved: three timers and the touch's ten.
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  std::vector<uint8_t> row = read_item_row(id, 0);
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(script_item::state_of(row.data()), script_item::running);
  ASSERT_FALSE(signature_is_zero(script_item::field(row.data(), script_item::globals)));
  std::vector<uint8_t> globals =
      retrieve_container(CONTAINER_DATA, script_item::field(row.data(), script_item::globals), 0);
  ASSERT_GE(globals.size(), 8u);
  EXPECT_EQ(load_u32(globals.data()), 13u);
  EXPECT_EQ(load_u32(globals.data() + 4), 1u);
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();
  test_client a2, b2;
  ASSERT_TRUE(a2.connect(w.port));
  ASSERT_TRUE(a2.log_in(owner, answer(3)));
  ASSERT_TRUE(b2.connect(w.port));
  ASSERT_TRUE(b2.log_in(test_key(2), answer(4)));
  b2.send(6, job_with_body(REQUEST_TYPE_ENTER_MULTIPLE_AREAS, enter));
  ASSERT_EQ(b2.receive_type(6, EVENT_TYPE_AREAS_ENTERED).size(), 18u);

  // A faulty second script: stored, not running, its error to the author.
  std::vector<uint8_t> faulty = utf16("event start() { x = 1; }");
  uint8_t faulty_sign[16];
  sha256_of_buffer(faulty, faulty_sign);
  put = {CONTAINER_SCRIPT};
  put.insert(put.end(), faulty.begin(), faulty.end());
  a2.send(6, job_with_body(REQUEST_TYPE_PUT_CONTAINER, put));
  std::vector<uint8_t> update(8, 0);
  store_u32(update.data(), id);
  store_u32(update.data() + 4, 0);
  fields = item_fields(4, "counter", faulty_sign);
  update.insert(update.end(), fields.begin(), fields.end());
  a2.send(6, job_with_body(REQUEST_TYPE_UPDATE_OBJECT_ITEM, update));
  std::vector<uint8_t> error = a2.receive_type(6, EVENT_TYPE_COMPILE_ERROR);
  ASSERT_EQ(error.size(), 124u) << w.trace();
  EXPECT_NE(std::string(reinterpret_cast<const char*>(error.data() + 4)).find("line 1"),
            std::string::npos);
  std::vector<uint8_t> updated = b2.receive_type(6, EVENT_TYPE_OBJECT_ITEM_UPDATED);
  ASSERT_EQ(updated.size(), 88u);
  EXPECT_EQ(updated[13], script_item::not_running);

  // One byte short: that session ends, the other goes on.
  std::vector<uint8_t> shorter = job_with_body(REQUEST_TYPE_ADD_OBJECT_ITEM, add);
  shorter.pop_back();
  b2.send(6, shorter);
  EXPECT_TRUE(b2.wait_ended(15000) || b2.confirm_ended(w)) << w.trace();
  a2.send(6, job_with_body(REQUEST_TYPE_LOAD_OBJECT_ITEMS, ask));
  EXPECT_EQ(a2.receive_type(6, EVENT_TYPE_LOAD_OBJECT_ITEMS).size(), 96u);
  EXPECT_FALSE(a2.ended());

  w.kill_now();
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  row = read_item_row(id, 0);
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(script_item::state_of(row.data()), script_item::not_running);
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
}

}  // namespace
