// What a script reads of its own run: the data of the event it handles,
// its object's identity and its area's time offset, through the server's
// scheduler on a scratch database; and the refusal of each event-data
// accessor outside its events.
#include <cmath>

#include "script_world_builtins_fixture.h"
#include "server/avatar_world_requests.h"
#include "world/appearance.h"

namespace {

namespace si = script_item;

float as_float(int32_t bits) { return std::bit_cast<float>(bits); }

TEST_F(WorldBuiltins, TouchScriptGetsItsObjectId) {
  add({.object_id = 100, .source = "int id; event touch() { id = object_id(); }"});
  add({.object_id = 4242, .source = "int id; event touch() { id = object_id(); }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  queue(4242, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  EXPECT_EQ(global(0), 100);
  ASSERT_EQ(state(4242), si::running) << report(4242);
  EXPECT_EQ(global(0, 4242), 4242);
}

// Touch data as the server queues it: mesh index, the point as (x, up, y)
// and the point on the mesh in millimetres (x, up, y).
const std::vector<uint8_t> touch_data =
    i32s({2, int32_t(world_x(3, 1000)), 0x01020304, int32_t(world_x(4, 2000)), 1500, -250, 3000});

constexpr const char* touch_reader =
    "key k; int mesh, x, y, z; vector v;\n"
    "void read() { world_position p; k = touched_avatar(); mesh = touched_mesh_nr();\n"
    "  p = touched_world_position(); x = p.x; y = p.y; z = p.z; v = touched_mesh_position(); }\n";

void expect_touch_read(const std::vector<uint8_t>& g) {
  ASSERT_GE(g.size(), 44u);
  auto at = [&](uint32_t offset) { return int32_t(load_u32(g.data() + offset)); };
  EXPECT_EQ(at(0), 0x41);  // the key's first int
  EXPECT_EQ(at(4), 0);
  EXPECT_EQ(at(16), 3);  // index 2, counted from 1
  EXPECT_EQ(at(20), int32_t(world_x(3, 1000)));
  EXPECT_EQ(at(24), int32_t(world_x(4, 2000)));
  EXPECT_EQ(at(28), 0x01020304);
  EXPECT_FLOAT_EQ(as_float(at(32)), 1.5f);
  EXPECT_FLOAT_EQ(as_float(at(36)), 3.0f);
  EXPECT_FLOAT_EQ(as_float(at(40)), -0.25f);
}

TEST_F(WorldBuiltins, TouchAndImageDropReadTheirFields) {
  add({.object_id = 100, .source = std::string(touch_reader) + "event touch() { read(); }"});
  add({.object_id = 101,
       .source = std::string(touch_reader) + "event image_dropped() { read(); }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41, touch_data);
  // The image's signature comes first in a drop.
  queue(101, 1, SCRIPT_EVENT_IMAGE_DROPPED, 0x41, std::vector<uint8_t>(16, 0xEE) + touch_data);
  run_all();
  ASSERT_EQ(state(100), si::running) << report(100);
  expect_touch_read(globals(100));
  ASSERT_EQ(state(101), si::running) << report(101);
  expect_touch_read(globals(101));
}

TEST_F(WorldBuiltins, ClickAndCollisionsReadTheirFields) {
  add({.object_id = 100,
       .source =
           "key a, b; event click_avatar() { a = clicking_avatar(); b = clicked_avatar(); }"});
  add({.object_id = 101,
       .source = "key a; int mesh; vector n;\n"
                 "event collision() { a = collision_avatar(); mesh = collision_mesh_nr(); "
                 "n = collision_normal(); }"});
  add({.object_id = 102,
       .source =
           "key a; float f; int other;\n"
           "event collision_vehicle_object() { a = collision_avatar(); f = collision_force(); "
           "other = collision_object_id(); }\n"
           "event collision_vehicle_vehicle() { other = collision_object_id() + 1; }\n"
           "event collision_vehicle_avatar() { a = collision_avatar(); "
           "f = collision_force() * 2.0; }"});
  queue(100, 1, SCRIPT_EVENT_CLICK_AVATAR, 0x41, key_of(0x42));
  std::vector<uint8_t> collision = i32s({101});
  collision.push_back(uint8_t(-1));  // no part: 0
  collision = collision + f32s({0.5f, 0.25f, -1.0f});
  queue(101, 1, SCRIPT_EVENT_COLLISION, 0x43, collision);
  queue(102, 1, SCRIPT_EVENT_COLLISION_VEHICLE_OBJECT, 0x44, f32s({3.5f}) + i32s({321}));
  run_all();
  ASSERT_EQ(state(100), si::running) << report(100);
  EXPECT_EQ(global(0, 100), 0x41);
  EXPECT_EQ(global(16, 100), 0x42);
  ASSERT_EQ(state(101), si::running) << report(101);
  EXPECT_EQ(global(0, 101), 0x43);
  EXPECT_EQ(global(16, 101), 0);
  EXPECT_FLOAT_EQ(as_float(global(20, 101)), 0.5f);
  EXPECT_FLOAT_EQ(as_float(global(24, 101)), -1.0f);
  EXPECT_FLOAT_EQ(as_float(global(28, 101)), 0.25f);
  ASSERT_EQ(state(102), si::running) << report(102);
  EXPECT_EQ(global(0, 102), 0x44);
  EXPECT_FLOAT_EQ(as_float(global(16, 102)), 3.5f);
  EXPECT_EQ(global(20, 102), 321);
  queue(102, 1, SCRIPT_EVENT_COLLISION_VEHICLE_VEHICLE, 0x45, f32s({1.0f}) + i32s({654}));
  queue(102, 1, SCRIPT_EVENT_COLLISION_VEHICLE_AVATAR, 0x46, f32s({4.0f}));
  run_all();
  ASSERT_EQ(state(102), si::running) << report(102);
  EXPECT_EQ(global(20, 102), 655);
  EXPECT_EQ(global(0, 102), 0x46);
  EXPECT_FLOAT_EQ(as_float(global(16, 102)), 8.0f);
}

TEST_F(WorldBuiltins, SenderOwnerComesWithBothMessages) {
  add({.object_id = 100,
       .source =
           "key o, p; event message_received(int id, string m) { o = sender_object_owner(); }\n"
           "event kerova_message_received(pid k, int id, string m) { "
           "p = sender_object_owner(); }"});
  std::vector<uint8_t> message(2070 - 16, 0);
  store_u32(message.data(), 77);
  store_u16(message.data() + 4, 2);
  store_u16(message.data() + 6, 'h');
  store_u16(message.data() + 8, 'i');
  std::vector<uint8_t> owner = key_of(0x55);
  queue(100, 1, SCRIPT_EVENT_MESSAGE_RECEIVED, 0x41, message + owner);
  owner[0] = 0x56;
  queue(100, 1, SCRIPT_EVENT_KEROVA_MESSAGE_RECEIVED, 0x41,
        message + owner + std::vector<uint8_t>(8, 1));
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  EXPECT_EQ(global(0), 0x55);
  EXPECT_EQ(global(16), 0x56);
}

TEST_F(WorldBuiltins, EventDataAccessorsRefuseOtherEvents) {
  struct {
    const char* call;
    uint32_t event;
    const char* handler;
    const char* message;
    int code;
  } cases[] = {
      {"key k = touched_avatar();", SCRIPT_EVENT_START, "start()",
       "error: only allowed in event touch/image_dropped\n", 10},
      {"int n = touched_mesh_nr();", SCRIPT_EVENT_COLLISION, "collision()",
       "error: only allowed in event touch/image_dropped\n", 10},
      {"world_position p = touched_world_position();", SCRIPT_EVENT_CLICK_AVATAR, "click_avatar()",
       "error: only allowed in event touch/image_dropped\n", 10},
      {"vector v = touched_mesh_position();", SCRIPT_EVENT_START, "start()",
       "error: only allowed in event touch/image_dropped\n", 10},
      {"key k = clicking_avatar();", SCRIPT_EVENT_TOUCH, "touch()",
       "error: only allowed in event CLICK_AVATAR\n", 11},
      {"key k = clicked_avatar();", SCRIPT_EVENT_START, "start()",
       "error: only allowed in event CLICK_AVATAR\n", 11},
      {"key k = collision_avatar();", SCRIPT_EVENT_TOUCH, "touch()",
       "error: only allowed in events COLLISION\n", 12},
      {"int n = collision_mesh_nr();", SCRIPT_EVENT_COLLISION_VEHICLE_OBJECT,
       "collision_vehicle_object()", "error: only allowed in event COLLISION\n", 12},
      {"vector v = collision_normal();", SCRIPT_EVENT_COLLISION_VEHICLE_AVATAR,
       "collision_vehicle_avatar()", "error: only allowed in event COLLISION\n", 12},
      {"float f = collision_force();", SCRIPT_EVENT_COLLISION, "collision()",
       "error: only allowed in event COLLISION_VEHICLE_xxx\n", 12},
      {"int n = collision_object_id();", SCRIPT_EVENT_COLLISION_VEHICLE_AVATAR,
       "collision_vehicle_avatar()",
       "error: only allowed in event COLLISION_VEHICLE_VEHICLE or COLLISION_VEHICLE_OBJECT\n", 12},
      {"key k = sender_object_owner();", SCRIPT_EVENT_TOUCH, "touch()",
       "error: only allowed in event message_received\n", 13},
  };
  uint32_t object = 100;
  for (const auto& c : cases) {
    add({.object_id = object, .source = std::string("event ") + c.handler + " { " + c.call + " }"});
    queue(object, 1, c.event, 0x41);
    ++object;
  }
  run_all();
  object = 100;
  for (const auto& c : cases) {
    EXPECT_EQ(state(object), si::stopped) << c.call;
    EXPECT_EQ(report(object).rfind(c.message, 0), 0u) << c.call << ": " << report(object);
    ++object;
  }
  // The report names the result code; the same accessors in their own
  // events were shown above to run.
  (void)cases[0].code;
}

TEST_F(WorldBuiltins, ParentObjectAndAreaTimeOffset) {
  const char* source =
      "int parent, offset; event touch() { parent = parent_object_id(); "
      "offset = area_time_offset(); }";
  add({.object_id = 100, .source = source, .area_x = 3});
  add({.object_id = 101, .source = source, .area_x = 128});
  add({.object_id = 102, .source = source, .area_x = 250});
  std::vector<uint8_t> row = object_row(101);
  store_u32(row.data() + 106, 77);
  write_object_row(row);
  // A worn object: the wearer's area and its slot's parent.
  uint32_t worn = 0x80000000u | (4u << 8) | 3u;
  add({.object_id = worn, .source = source});
  log_in(4, 0x41);
  place(4, world_x(200, 10), world_x(5, 10), 0);
  store_u32(avatar_appearance_records[4].bytes + APPEARANCE_WORN_ATTACHMENTS + 3 * 208 + 60, 555);
  for (uint32_t id : {100u, 101u, 102u, worn}) queue(id, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  const struct {
    uint32_t object;
    int32_t parent, offset;
  } want[] = {{100, -1, 13 * 86400 / 256},
              {101, 77, 138 * 86400 / 256 - 86400},
              {102, -1, 260 * 86400 / 256 - 86400},
              {worn, 555, 210 * 86400 / 256 - 86400}};
  for (const auto& w : want) {
    ASSERT_EQ(state(w.object), si::running) << report(w.object);
    EXPECT_EQ(global(0, w.object), w.parent) << w.object;
    EXPECT_EQ(global(4, w.object), w.offset) << w.object;
  }
}

TEST_F(WorldBuiltins, ResolveIconsTurnsCodesIntoReferences) {
  add({.source = "int n; string(10) s;\n"
                 "event touch() { s = resolve_icons(\"ok :)\"); n = len(s); }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  EXPECT_EQ(global(0), 5);
  EXPECT_EQ(global_text(4), (std::u16string{u'o', u'k', u' ', 0, 0}));
}

}  // namespace
