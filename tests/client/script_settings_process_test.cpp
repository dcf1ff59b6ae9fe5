// The sounds a script plays, against a real server: an object with two
// sound items stands where the avatars arrive, and its script plays both
// when it is touched. The server sends EVENT_TYPE_PLAY_SOUND for each to
// the avatar in range; the client's channel-6 rows queue them, and the
// mixer's take finds them in the order the script played them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/channels/channel6.h"
#include "client/channels/script_settings.h"
#include "client/session/server_connection.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "gui/client_input.h"
#include "net/job_types.h"
#include "script_fixture.h"
#include "tables/object_item2_table.h"
#include "tables/schema_server.h"
#include "test_client.h"
#include "tests/net/job_builder.h"

namespace {

constexpr int32_t our_session = 5;
test_client* our_link = nullptr;

login_answer listener_answer(int k) {
  login_answer a;
  a.wanted_name = u"Listener";
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(0x41 + k * 5 + i);
  a.machine_identifier[0] = uint8_t(k);
  a.machine_identifier[3] = 0xC5;
  return a;
}

// A sound item beside the script: the script's row with the sound's kind,
// name and content signature.
bool add_sound_item(uint32_t item_nr, const char* name, uint8_t sign_byte) {
  std::vector<uint8_t> row = read_item_row(100, 1);
  if (row.empty()) return false;
  std::fill(row.begin() + 8, row.end(), uint8_t(0));
  object_item2_table::set_item_nr(row.data(), item_nr);
  row[object_item2_table::type.offset] = 12;  // a sound
  std::memcpy(row.data() + object_item2_table::name.offset, name, std::strlen(name));
  for (int i = 0; i < 16; ++i) row[48 + i] = uint8_t(sign_byte + i);
  return db_insert(server_tables[server_row::OBJECT_ITEM2], row) == 0;
}

}  // namespace

TEST(ScriptSettingsProcess, TheSoundsOfATouchedObjectArePlayedInTheirOrder) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  uint8_t arrival[16];
  {
    test_client first;
    ASSERT_TRUE(first.connect(w.port));
    std::vector<uint8_t> proceed;
    ASSERT_TRUE(first.log_in(test_key(53), listener_answer(1), nullptr, &proceed)) << w.trace();
    ASSERT_GE(proceed.size(), 124u);
    std::memcpy(arrival, proceed.data() + 108, 16);
  }
  w.kill_now();
  const uint32_t x = load_u32(arrival), z = load_u32(arrival + 4);
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec spec;
  spec.source = "event touch() { play_sound(\"bell\"); play_sound(\"horn\", 0.5, 10.0); }\n";
  spec.area_x = uint8_t(x >> 24);
  spec.area_y = uint8_t(z >> 24);
  std::string error;
  ASSERT_FALSE(compile_for_test(spec.source, &error).empty()) << error;
  ASSERT_TRUE(install_script_item_at(spec, arrival));
  ASSERT_TRUE(add_sound_item(2, "bell", 0x10));
  ASSERT_TRUE(add_sound_item(3, "horn", 0x80));
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();

  test_client listener;
  ASSERT_TRUE(listener.connect(w.port));
  ASSERT_TRUE(listener.log_in(test_key(53), listener_answer(2))) << w.trace();
  our_link = &listener;
  server_connection.connection_id = our_session;
  std::vector<uint8_t> body(4 + 10, 0);
  store_u32(body.data(), 1);
  body[4] = spec.area_x;
  body[5] = spec.area_y;
  listener.send(6, job_with_body(REQUEST_TYPE_ENTER_MULTIPLE_AREAS, body));
  ASSERT_FALSE(listener.receive_type(6, EVENT_TYPE_AREAS_ENTERED).empty()) << w.trace();

  // A click on the object: the client's touch job.
  reset_client_input_for_tests();
  client_input_hooks h;
  h.may_act_on_world = [] { return true; };
  h.send_job = [](uint8_t ch, std::span<const uint8_t> job) { our_link->send(ch, job); };
  h.find_camera_target = [](const picking_ray&, camera_target& t) {
    t.kind = TARGET_OBJECT;
    t.part = 1;
    return 0;
  };
  h.target_point = [](const camera_target&, const picking_ray&, target_point& p) {
    p.object_id = 100;
    p.known = false;
    return true;
  };
  set_client_input_hooks(h);
  clear_sound_requests();
  const uint8_t down[5] = {1, 0, 0, 0, 0}, up[5] = {};
  treat_mouse_frame(400, 300, down);
  treat_mouse_frame(400, 300, up);

  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> sound = listener.receive_type(6, EVENT_TYPE_PLAY_SOUND);
    ASSERT_EQ(sound.size(), 28u) << w.trace();
    cnet6_treat_job(our_session, std::move(sound));
  }
  ASSERT_EQ(sound_request_count(), 2u);
  std::optional<sound_request> bell = pop_sound_request(), horn = pop_sound_request();
  ASSERT_TRUE(bell && horn);
  EXPECT_EQ(bell->object_id, 100u);
  EXPECT_EQ(bell->sound[0], 0x10);
  EXPECT_EQ(load_u16(bell->sound.data() + 16), 20);  // metres
  EXPECT_EQ(bell->sound[18], 255);
  EXPECT_EQ(horn->object_id, 100u);
  EXPECT_EQ(horn->sound[0], 0x80);
  EXPECT_EQ(horn->sound[15], 0x8F);
  EXPECT_EQ(load_u16(horn->sound.data() + 16), 10);
  EXPECT_EQ(horn->sound[18], 127);
  EXPECT_FALSE(pop_sound_request());

  reset_client_input_for_tests();
  server_connection.connection_id = -1;
  our_link = nullptr;
  (void)listener.leave(w);
}
