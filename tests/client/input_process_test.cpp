// The client's input against a real server. A seat stands where the avatars
// arrive; its script sits whoever touches it and says which control keys it
// gets. The client's frame step clicks the seat (the picking fakes that
// there is an object under the pointer): its touch job reaches the script,
// which sits the avatar and asks for the control keys; the client's own
// channel-6 row stores the object they go to, and the walk keys' Up then
// reaches the script as a control-keys job, once per change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/channels/channel6.h"
#include "client/session/server_connection.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "gui/client_input.h"
#include "net/job_types.h"
#include "script_fixture.h"
#include "test_client.h"
#include "tests/net/job_builder.h"

namespace {

constexpr int32_t our_session = 5;
test_client* our_connection = nullptr;
bool seated = false;
uint32_t clock_ms = 100000;

login_answer walker_answer(int k) {
  login_answer a;
  a.wanted_name = u"Walker";
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(0x31 + k * 7 + i);
  a.machine_identifier[0] = uint8_t(k);
  a.machine_identifier[3] = 0xC4;
  return a;
}

std::u16string chat_text(const std::vector<uint8_t>& line) {
  std::u16string text;
  for (size_t i = 56; i + 1 < line.size(); i += 2) text.push_back(char16_t(load_u16(line.data() + i)));
  return text;
}

client_input_hooks seat_world_hooks() {
  client_input_hooks h;
  h.frame_clock = [] { return clock_ms; };
  h.tick_count = [] { return clock_ms; };
  h.may_act_on_world = [] { return true; };
  h.avatar_sits = [] { return seated; };
  h.control_keys_target = control_keys_target;  // the client's own store
  h.send_job = [](uint8_t ch, std::span<const uint8_t> job) { our_connection->send(ch, job); };
  h.find_camera_target = [](const picking_ray&, camera_target& t) {
    t.kind = TARGET_OBJECT;
    t.part = 1;
    return 0;
  };
  h.target_point = [](const camera_target&, const picking_ray&, target_point& p) {
    p.object_id = 100;
    p.known = false;  // the seat's hit point is not needed
    return true;
  };
  return h;
}

}  // namespace

TEST(InputProcess, ATouchSitsTheAvatarAndItsControlKeysReachTheSeatsScript) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  uint8_t arrival[16];
  {
    test_client first;
    ASSERT_TRUE(first.connect(w.port));
    std::vector<uint8_t> proceed;
    ASSERT_TRUE(first.log_in(test_key(51), walker_answer(1), nullptr, &proceed)) << w.trace();
    ASSERT_GE(proceed.size(), 124u);
    std::memcpy(arrival, proceed.data() + 108, 16);
  }
  w.kill_now();
  const uint32_t x = load_u32(arrival), z = load_u32(arrival + 4);
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec spec;
  spec.source =
      "key a; vector v; bool s;\n"
      "event touch() { a = avatar_key(\"Walker\"); s = sit(1, v, v, a); say(\"seated \" + btos(s)); }\n"
      "event control_keys(key k, int turn, int forward, int vertical, string c) {\n"
      "  say(\"keys \" + itos(turn) + \" \" + itos(forward) + \" \" + itos(vertical)); }\n";
  spec.area_x = uint8_t(x >> 24);
  spec.area_y = uint8_t(z >> 24);
  std::string error;
  ASSERT_FALSE(compile_for_test(spec.source, &error).empty()) << error;
  ASSERT_TRUE(install_script_item_at(spec, arrival));
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();

  test_client walker;
  ASSERT_TRUE(walker.connect(w.port));
  ASSERT_TRUE(walker.log_in(test_key(51), walker_answer(2))) << w.trace();
  our_connection = &walker;
  server_connection.connection_id = our_session;
  std::vector<uint8_t> body(4 + 10, 0);
  store_u32(body.data(), 1);
  body[4] = spec.area_x;
  body[5] = spec.area_y;
  walker.send(6, job_with_body(REQUEST_TYPE_ENTER_MULTIPLE_AREAS, body));
  ASSERT_FALSE(walker.receive_type(6, EVENT_TYPE_AREAS_ENTERED).empty()) << w.trace();

  reset_client_input_for_tests();
  clear_control_keys();
  seated = false;
  set_client_input_hooks(seat_world_hooks());

  // A click on the seat: a touch job.
  const uint8_t down[5] = {1, 0, 0, 0, 0}, up[5] = {};
  treat_mouse_frame(400, 300, down);
  treat_mouse_frame(400, 300, up);
  std::vector<uint8_t> sit = walker.receive_type(2, EVENT_TYPE_SIT);
  ASSERT_EQ(sit.size(), 34u) << w.trace();
  EXPECT_EQ(load_u32(sit.data() + 4), 100u);
  seated = true;  // what the client world makes of it
  std::vector<uint8_t> said = walker.receive_type(3, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT);
  EXPECT_EQ(chat_text(said), u"seated true") << w.trace();
  // The script handles control keys: the server names the seat's script.
  std::vector<uint8_t> enable = walker.receive_type(6, EVENT_TYPE_ENABLE_CONTROL_KEYS);
  ASSERT_EQ(enable.size(), 12u) << w.trace();
  cnet6_treat_job(our_session, std::move(enable));
  uint8_t target[8];
  ASSERT_TRUE(control_keys_target(target));
  EXPECT_EQ(load_u32(target), 100u);

  // Up, its repeat (the same state: not sent again), then its release.
  treat_move_key(KEY_IS_KEY | 0x26);
  clock_ms += 30;
  treat_move_key(KEY_IS_KEY | 0x26);
  said = walker.receive_type(3, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT);
  EXPECT_EQ(chat_text(said), u"keys 0 1 0") << w.trace();
  clock_ms += 400;
  treat_move_key(KEY_IS_KEY | KEY_RELEASED | 0x26);
  said = walker.receive_type(3, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT);
  EXPECT_EQ(chat_text(said), u"keys 0 0 0") << w.trace();
  EXPECT_TRUE(walker.receive_type(3, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 1000).empty());

  // Standing up ends the keys: nothing more reaches the seat.
  clear_control_keys();
  clock_ms += 400;
  treat_move_key(KEY_IS_KEY | 0x28);
  EXPECT_TRUE(walker.receive_type(3, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 1000).empty());

  reset_client_input_for_tests();
  server_connection.connection_id = -1;
  our_connection = nullptr;
  (void)walker.leave(w);
}
