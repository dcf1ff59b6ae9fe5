// The avatar table: every message kind, the ranking with its load window
// and hysteresis, leaving and expiry, the full table, animations on the
// slot tables, the queries and the motion table feeding it.
#include "client/world/avatar_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

uint32_t clock_now = 5000;
uint16_t own_id_value = 1;
bool invisible = false;
bool hidden = false;
std::vector<std::string> calls;
std::map<uint8_t, animation_record> records;  // by the first signature byte

// The reference point: area (10, 10), level 0, at the area's origin, so
// 655,360 mm over the grid in x and z.
constexpr int64_t REF_X = 655360, REF_Z = 655360;

void note(const std::string& what, const client_avatar_entry& e, int64_t extra = -1) {
  calls.push_back(what + " " + std::to_string(e.avatar_id) +
                  (extra >= 0 ? " " + std::to_string(extra) : ""));
}

animation_record& record_of(uint8_t key, uint8_t priority) {
  animation_record& a = records[key];
  std::memset(&a.data.header, 0, sizeof a.data.header);
  uint32_t duration = 1000, frames = 10;
  std::memcpy(a.data.header, &duration, 4);
  std::memcpy(a.data.header + 4, &frames, 4);
  a.data.header[8] = priority;
  a.signature.fill(0);
  a.signature[0] = key;
  a.loaded = 1;
  for (uint16_t& j : a.joint_map) j = ANIMATION_JOINT_UNUSED;
  return a;
}

bool fake_start(animation_slot_table& t, const uint8_t sign[16], uint32_t cls, int64_t) {
  auto found = records.find(sign[0]);
  if (found == records.end()) return false;
  return add_animation_slot(t, &found->second, cls, 0, clock_now, 0);
}

void fake_stop(animation_slot_table& t, const uint8_t sign[16], uint32_t cls, bool finish) {
  auto found = records.find(sign[0]);
  if (found != records.end()) stop_animation_slot(t, found->second, cls, finish);
}

avatar_world_hooks recording_hooks() {
  avatar_world_hooks h;
  h.now = [] { return clock_now; };
  h.own_avatar_id = [](uint16_t& out) {
    out = own_id_value;
    return true;
  };
  h.own_invisible = [] { return invisible; };
  h.avatars_hidden = [] { return hidden; };
  h.reference_point = [](world_position& out) {
    std::memset(&out, 0, sizeof out);
    out.orientation.w = 1;
    out.area_x = 10, out.area_z = 10;
    return true;
  };
  // As the appearance code does while the texture is not cached.
  h.set_skin_part = [](client_avatar_entry& e, uint32_t part, const uint8_t* sign) {
    std::memcpy(e.skin[part].sign, sign, 16);
    e.skin[part].state = SKIN_PART_WAITING;
    note("skin", e, part);
  };
  h.apply_skin_part_image = [](client_avatar_entry& e, uint32_t part, const uint8_t*, pixel_image&,
                               uint32_t level) { note("skin image", e, part * 10 + level); };
  h.replace_skin_atlas = [](client_avatar_entry& e, pixel_image&) { note("atlas", e); };
  h.set_avatar_shape = [](client_avatar_entry& e, const uint8_t*) { note("shape", e); };
  h.set_attachment = [](client_avatar_entry& e, uint32_t slot, const uint8_t*) { note("attachment", e, slot); };
  h.change_attachment_part = [](client_avatar_entry& e, uint32_t slot, uint32_t part,
                                std::span<const uint8_t, AVATAR_ATTACHMENT_ATTRIBUTES> a) {
    note("attachment part", e, slot * 100 + part + a[0] * 10000);
  };
  h.set_animation_override = [](client_avatar_entry& e, uint32_t slot, const uint8_t*) {
    note("override", e, slot);
  };
  h.set_attachment_animations = [](client_avatar_entry& e, uint32_t slot,
                                   std::span<const uint8_t, AVATAR_ATTACHMENT_ANIMATION_KEYS> k) {
    note("attachment animations", e, slot * 1000 + k[127]);
  };
  h.load_body = [](client_avatar_entry& e) {
    e.skin_atlas = 99;
    note("load", e);
  };
  h.release_body = [](client_avatar_entry& e) { note("release", e); };
  h.release_avatar = [](client_avatar_entry& e) { note("remove", e); };
  h.request_avatar_info = [](uint32_t purpose, uint16_t id) {
    calls.push_back("info " + std::to_string(id) + " " + std::to_string(purpose));
  };
  h.webcam_left = [](uint16_t id) { calls.push_back("webcam left " + std::to_string(id)); };
  h.release_webcam_texture = [](client_avatar_entry& e) { note("webcam release", e); };
  h.upload_webcam_frame = [](client_avatar_entry& e, pixel_image& i) { note("webcam frame", e, i.width); };
  h.voice_level = [](client_avatar_entry& e, uint32_t level) { note("voice", e, level); };
  h.format_user_name = [](std::span<const uint8_t> data, std::u16string& out) {
    out.assign(80, char16_t(data[0]));  // longer than a name may be
  };
  h.start_animation = fake_start;
  h.stop_animation = fake_stop;
  h.stop_animation_preview = [] { calls.push_back("preview stop"); };
  return h;
}

avatar_state state_at(int64_t gx, int64_t gy, int64_t gz) {
  avatar_state s{};
  set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION, uint32_t(gx) << 8);
  set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION + 4, uint32_t(gz) << 8);
  set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION + 8, uint32_t(int32_t(gy)) << 8);
  return s;
}
// An avatar d cm east of the reference point.
avatar_state state_east(int64_t cm) { return state_at(REF_X + cm * 10, 0, REF_Z); }

avatar_message message(uint32_t kind, uint16_t id) {
  avatar_message m;
  m.kind = kind;
  m.avatar_id = id;
  return m;
}

void post(uint32_t kind, uint16_t id, const std::function<void(avatar_message&)>& fill = {}) {
  avatar_message m = message(kind, id);
  if (fill) fill(m);
  post_avatar_message(std::move(m));
}

void post_state(uint16_t id, const avatar_state& s) { post_avatar_state(s, id); }

// An avatar whose basic info is known, at d cm.
void add_known(uint16_t id, int64_t cm) {
  post(AVATAR_MESSAGE_BASIC_INFO, id, [](avatar_message& m) { m.extra.assign(104, 'a'); });
  post_state(id, state_east(cm));
}

void frame(uint32_t step = 16) {
  clock_now += step;
  update_avatars();
}

int index_of(uint16_t id) {
  for (int i = 0; i < avatar_count(); ++i)
    if (avatar_entry_at(i).avatar_id == id) return i;
  return -1;
}

bool called(const std::string& c) {
  for (const std::string& s : calls)
    if (s == c) return true;
  return false;
}

class AvatarTable : public ::testing::Test {
 protected:
  void SetUp() override {
    avatar_hooks_of_world = recording_hooks();
    own_id_value = 1;
    invisible = hidden = false;
    records.clear();
    clear_avatar_table();
    calls.clear();
  }
  void TearDown() override {
    clear_avatar_table();
    avatar_hooks_of_world = avatar_world_hooks{};
  }
};

struct kind_case {
  uint32_t kind;
  std::function<void(avatar_message&)> fill;
  std::function<void(const client_avatar_entry&)> check;
  const char* call;  // a hook the message reaches, or null
};

TEST_F(AvatarTable, EveryKindReachesItsField) {
  pixel_image image;
  image.width = image.height = 2;
  image.pixels.reset(new uint8_t[16]());
  auto with_sign = [](avatar_message& m) { m.sign[0] = 7; };
  const std::vector<kind_case> cases = {
      {0, [](avatar_message& m) { m.state = state_east(500); },
       [](const client_avatar_entry& e) {
         EXPECT_EQ(e.distance, 500);
         EXPECT_EQ(e.state_changed, 1);
       },
       nullptr},
      {1, {}, [](const client_avatar_entry& e) {
         EXPECT_EQ(e.leaving, 1);
         EXPECT_EQ(e.countdown, 60);
         EXPECT_EQ(e.distance, AVATAR_FAR_DISTANCE);
       },
       nullptr},
      {2, [](avatar_message& m) {
         m.flag = 1;
         m.sign[3] = 9;
         m.extra.assign(104, 'N');
       },
       [](const client_avatar_entry& e) {
         EXPECT_EQ(e.info_known, 1);
         EXPECT_EQ(e.avatar_kind, 1);
         EXPECT_EQ(e.user_signature[3], 9);
         EXPECT_EQ(e.display_name, std::u16string(71, u'N'));
       },
       nullptr},
      {3, [](avatar_message& m) { m.sign[0] = 3, m.flag = 1; },
       [](const client_avatar_entry& e) {
         ASSERT_EQ(e.animations.count, 1);
         EXPECT_EQ(e.animations.slots[0].animation_class, ANIMATION_CLASS_LOCAL);
       },
       "preview stop"},
      {4, [](avatar_message& m) { m.sign[0] = 2, m.flag = 1; },
       [](const client_avatar_entry& e) {
         ASSERT_EQ(e.animations.count, 1);
         EXPECT_EQ(e.animations.slots[0].animation_class, ANIMATION_CLASS_SERVER);
       },
       nullptr},
      {5, {}, [](const client_avatar_entry& e) { EXPECT_EQ(e.animations.count, 0); }, nullptr},
      {6, with_sign, {}, "skin 42 5"},
      {7, [](avatar_message& m) { m.slot = 5; }, {}, "skin 42 5"},
      {8, [&](avatar_message& m) { m.slot = 2, m.value = 1, m.image = image; }, {}, "skin image 42 21"},
      {9, [&](avatar_message& m) { m.image = image, m.value = 1; },
       [](const client_avatar_entry& e) { EXPECT_EQ(e.loaded_skin_level, 1); }, "atlas 42"},
      {10, with_sign, {}, "shape 42"},
      {11, [](avatar_message& m) {
         m.extra.assign(SHAPE_RECORD_SIZE, 0);
         float half = 0.5f;
         std::memcpy(m.extra.data() + shape_record_at::SCALE, &half, 4);
       },
       [](const client_avatar_entry& e) { EXPECT_EQ(shape_record_scale(e.shape), 0.5f); }, nullptr},
      {12, [](avatar_message& m) { m.slot = 31; }, {}, "attachment 42 31"},
      {13, [](avatar_message& m) { m.slot = 3, m.value = 4, m.extra.assign(79, 1); }, {},
       "attachment part 42 10304"},
      {14, [](avatar_message& m) { m.flag = 1; },
       [](const client_avatar_entry& e) { EXPECT_EQ(e.webcam_available, 1); }, nullptr},
      {15, [](avatar_message& m) { m.flag = 0; },
       [](const client_avatar_entry& e) {
         EXPECT_EQ(e.webcam_viewing, 0);
         EXPECT_EQ(e.webcam_request_pending, 0);
       },
       "webcam release 42"},
      {16, [&](avatar_message& m) { m.image = image, m.value = 77; },
       [](const client_avatar_entry& e) { EXPECT_EQ(e.webcam_frame, 77); }, "webcam frame 42 2"},
      {17, {}, [](const client_avatar_entry& e) { EXPECT_EQ(e.webcam_show, 1); }, nullptr},
      {18, {}, [](const client_avatar_entry& e) { EXPECT_EQ(e.webcam_show, 0); }, nullptr},
      {19, [](avatar_message& m) { m.slot = 8; }, {}, "override 42 8"},
      {20, [](avatar_message& m) { m.value = 33; }, {}, "voice 42 33"},
      {21, [](avatar_message& m) {
         m.slot = 31;
         m.extra.assign(128, 0);
         m.extra[127] = 5;
       },
       {}, "attachment animations 42 31005"},
  };
  ASSERT_EQ(cases.size(), size_t(AVATAR_MESSAGE_KINDS));
  record_of(2, 4);
  record_of(3, 5);
  for (const kind_case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    clear_avatar_table();
    calls.clear();
    if (c.kind == 5 || c.kind == 18) {  // something to stop, a webcam to hide
      post(4, 42, [](avatar_message& m) { m.sign[0] = 2, m.flag = 1; });
      post(17, 42);
      frame();
    }
    if (c.kind == 6) {  // a part waiting for the texture
      post(7, 42, [](avatar_message& m) { m.slot = 5, m.sign[0] = 7; });
      frame();
      calls.clear();
    }
    if (c.kind == 9) {  // an atlas to replace
      add_known(42, 100);
      frame();
    }
    post(c.kind, 42, c.fill);
    frame();
    const client_avatar_entry* e = find_avatar(42);
    ASSERT_NE(e, nullptr);  // any kind makes the entry
    if (c.check) c.check(*e);
    if (c.call) {
      EXPECT_TRUE(called(c.call)) << calls.size();
    }
  }
  EXPECT_EQ(image.pixels.use_count(), 1);  // every payload went with its message
}

TEST_F(AvatarTable, NullHooksReleaseThePayload) {
  avatar_hooks_of_world = avatar_world_hooks{};
  avatar_hooks_of_world.now = [] { return clock_now; };
  pixel_image image;
  image.width = image.height = 1;
  image.pixels.reset(new uint8_t[4]());
  for (uint32_t kind : {8u, 9u, 16u}) post(kind, 3, [&](avatar_message& m) { m.image = image; });
  for (uint32_t kind = 0; kind < AVATAR_MESSAGE_KINDS; ++kind) post(kind, 3);
  post(40, 3);  // an unknown kind does nothing
  frame();
  EXPECT_EQ(image.pixels.use_count(), 1);
  EXPECT_EQ(avatar_count(), 1);
  EXPECT_EQ(avatar_message_count(), 0u);
}

TEST_F(AvatarTable, OutOfRangeSlotsAreDroppedNotFatal) {
  post(7, 5, [](avatar_message& m) { m.slot = 6; });
  post(8, 5, [](avatar_message& m) { m.slot = 6; });
  post(12, 5, [](avatar_message& m) { m.slot = 32; });
  post(13, 5, [](avatar_message& m) { m.slot = 32, m.extra.assign(79, 0); });
  post(13, 5, [](avatar_message& m) { m.slot = 1, m.extra.assign(78, 0); });  // short attributes
  post(19, 5, [](avatar_message& m) { m.slot = 9; });
  post(21, 5, [](avatar_message& m) { m.slot = 32, m.extra.assign(128, 0); });
  post(11, 5, [](avatar_message& m) { m.extra.assign(100, 0); });  // not a shape record
  frame();
  EXPECT_TRUE(calls.empty()) << calls.front();
  EXPECT_EQ(shape_record_scale(find_avatar(5)->shape), 1.0f);
}

TEST_F(AvatarTable, FirstWebcamMessageMakesTheEntryFarBelow) {
  frame();
  post(14, 77, [](avatar_message& m) { m.flag = 1; });
  frame();
  const client_avatar_entry* e = find_avatar(77);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(avatar_state_field<uint32_t>(e->state, 8), 0x85EE0000u);
  EXPECT_EQ(avatar_state_field<uint32_t>(e->state, 0), 0u);
  EXPECT_EQ(e->distance, AVATAR_FAR_DISTANCE);
  EXPECT_EQ(e->loaded_skin_level, 1);
  EXPECT_EQ(e->wanted_skin_level, 1);
  EXPECT_EQ(e->body_loaded, 0);
  EXPECT_EQ(visible_avatar_count(), 0);
}

TEST_F(AvatarTable, OwnAvatarCappedAndFirst) {
  add_known(2, 50);
  add_known(1, 90000);  // the own avatar, far from the reference point
  frame();
  EXPECT_EQ(find_avatar(1)->distance, 380);
  EXPECT_EQ(index_of(1), 1);  // 50 cm is nearer still
  invisible = true;
  post_state(1, state_east(10));
  frame();
  EXPECT_EQ(find_avatar(1)->distance, 380);  // exactly, while invisible
  invisible = false;
  post_state(1, state_east(10));
  frame();
  EXPECT_EQ(find_avatar(1)->distance, 10);
  EXPECT_EQ(index_of(1), 0);
  hidden = true;
  post_state(2, state_east(20));
  frame();
  EXPECT_EQ(find_avatar(2)->distance, AVATAR_FAR_DISTANCE);
}

// Nine near avatars, then one more at d cm: index 9.
void nine_and_one(int64_t cm) {
  for (uint16_t id = 10; id < 19; ++id) add_known(id, 100 + id);
  add_known(99, cm);
  frame();
}

TEST_F(AvatarTable, LoadedAtIndexNineAnd25600) {
  nine_and_one(25600);
  EXPECT_EQ(index_of(99), 9);
  EXPECT_EQ(find_avatar(99)->distance, 25600);
  EXPECT_TRUE(called("load 99"));
  EXPECT_EQ(find_avatar(99)->body_loaded, 1);
  EXPECT_EQ(visible_avatar_count(), 10);
}

TEST_F(AvatarTable, NotLoadedAt25601) {
  nine_and_one(25601);
  EXPECT_EQ(index_of(99), 9);
  EXPECT_FALSE(called("load 99"));
  EXPECT_EQ(visible_avatar_count(), 9);
}

TEST_F(AvatarTable, InfoRequestedOnceBeforeLoading) {
  post_state(8, state_east(100));
  frame();
  post_state(8, state_east(120));
  frame();
  int requests = 0;
  for (const std::string& c : calls) requests += c == "info 8 4";
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(called("load 8"));
  EXPECT_EQ(visible_avatar_count(), 0);
  post(2, 8, [](avatar_message& m) { m.extra.assign(104, 'x'); });
  frame();
  EXPECT_TRUE(called("load 8"));
}

TEST_F(AvatarTable, KeptAtTenToTwelveReleasedAtThirteen) {
  nine_and_one(25000);
  ASSERT_TRUE(called("load 99"));
  for (uint16_t id = 20; id < 23; ++id) add_known(id, 200 + id);
  frame();
  EXPECT_EQ(index_of(99), 12);
  EXPECT_FALSE(called("release 99"));
  EXPECT_EQ(find_avatar(99)->body_loaded, 1);
  add_known(23, 300);
  frame();
  EXPECT_EQ(index_of(99), 13);
  EXPECT_TRUE(called("release 99"));
  EXPECT_EQ(find_avatar(99)->body_loaded, 0);
}

TEST_F(AvatarTable, ReleasedBeyond51200) {
  add_known(5, 1000);
  frame();
  ASSERT_TRUE(called("load 5"));
  post_state(5, state_east(51200));
  frame();
  EXPECT_FALSE(called("release 5"));  // outside the load window, inside the keep radius
  post_state(5, state_east(51201));
  frame();
  EXPECT_TRUE(called("release 5"));
  calls.clear();
  post_state(5, state_east(25600));
  frame();
  EXPECT_TRUE(called("load 5"));  // loaded again when it comes near
}

TEST_F(AvatarTable, LeavingAvatarIgnoresStatesThenExpiresInOrder) {
  add_known(3, 100);
  add_known(4, 200);
  add_known(5, 300);
  add_known(6, 400);
  frame();
  // All equally far: the order stays the order of arrival.
  hidden = true;
  for (uint16_t id = 3; id <= 6; ++id) post_state(id, state_east(100 * (id - 2)));
  frame();
  post(1, 4);
  frame();
  ASSERT_EQ(avatar_count(), 4);
  EXPECT_EQ(index_of(4), 1);
  for (int sweep = 1; sweep < 60; ++sweep) {
    post_state(4, state_east(10));
    frame(1000);
    ASSERT_NE(find_avatar(4), nullptr) << sweep;
    EXPECT_EQ(find_avatar(4)->countdown, 60 - sweep);
    // The state of before it left.
    EXPECT_EQ(avatar_state_field<uint32_t>(find_avatar(4)->state, 0), uint32_t(REF_X + 2000) << 8);
  }
  frame(1000);  // the 60th sweep
  EXPECT_EQ(find_avatar(4), nullptr);
  EXPECT_TRUE(called("remove 4"));
  ASSERT_EQ(avatar_count(), 3);
  EXPECT_EQ(avatar_entry_at(0).avatar_id, 3);
  EXPECT_EQ(avatar_entry_at(1).avatar_id, 5);  // the later ones moved down, in order
  EXPECT_EQ(avatar_entry_at(2).avatar_id, 6);
  // Back after expiry: a new entry, its states apply.
  hidden = false;
  post_state(4, state_east(10));
  frame();
  ASSERT_NE(find_avatar(4), nullptr);
  EXPECT_EQ(find_avatar(4)->distance, 10);
  EXPECT_EQ(find_avatar(4)->leaving, 0);
}

TEST_F(AvatarTable, FullTableDropsNewOnesKnownOnesApply) {
  for (int id = 0; id < AVATAR_TABLE_CAPACITY; ++id) post_state(uint16_t(id + 100), state_east(1000 + id));
  frame();
  ASSERT_EQ(avatar_count(), AVATAR_TABLE_CAPACITY);
  post_state(9000, state_east(5));
  post(14, 9001, [](avatar_message& m) { m.flag = 1; });
  post_state(150, state_east(7));
  frame();
  EXPECT_EQ(avatar_count(), AVATAR_TABLE_CAPACITY);
  EXPECT_EQ(find_avatar(9000), nullptr);
  EXPECT_EQ(find_avatar(9001), nullptr);
  EXPECT_EQ(find_avatar(150)->distance, 7);
  EXPECT_EQ(index_of(150), 0);
}

TEST_F(AvatarTable, StopAllRemovesOnlyServerAnimations) {
  avatar_hooks_of_world.stop_server_animations = ::stop_server_animations;
  record_of(1, 4);  // server
  record_of(2, 6);  // server
  record_of(3, 5);  // local
  post(4, 1, [](avatar_message& m) { m.sign[0] = 1, m.flag = 1; });
  post(3, 1, [](avatar_message& m) { m.sign[0] = 3, m.flag = 1; });
  post(4, 1, [](avatar_message& m) { m.sign[0] = 2, m.flag = 1; });
  frame();
  ASSERT_EQ(find_avatar(1)->animations.count, 3);
  post(5, 1);
  frame();
  const animation_slot_table& t = find_avatar(1)->animations;
  ASSERT_EQ(t.count, 1);
  EXPECT_EQ(t.slots[0].animation_class, ANIMATION_CLASS_LOCAL);
  EXPECT_EQ(t.slots[0].animation, &records[3]);
}

TEST_F(AvatarTable, ServerStopFinishesTheLoop) {
  animation_record& a = record_of(1, 4);
  a.data.header[9] = 1;  // loops 0..5 of 10 frames: frames after the loop
  uint32_t end = 5;
  std::memcpy(a.data.header + 14, &end, 4);
  post(4, 1, [](avatar_message& m) { m.sign[0] = 1, m.flag = 1; });
  frame();
  post(4, 1, [](avatar_message& m) { m.sign[0] = 1, m.flag = 0; });
  frame();
  ASSERT_EQ(find_avatar(1)->animations.count, 1);
  EXPECT_EQ(find_avatar(1)->animations.slots[0].loops, 0);  // plays on to its end
}

TEST_F(AvatarTable, TwoPersonAnimationTakesFirstOtherBelow3200) {
  record_of(3, 5);
  record_of(4, 5);
  add_known(1, 0);     // own
  add_known(7, 3200);  // not below
  add_known(8, 3100);
  add_known(9, 3000);
  frame();
  // Table order: 1, 9, 8, 7: the first other below 3,200 cm is 9.
  post(3, 1, [](avatar_message& m) {
    m.sign[0] = 3, m.partner[0] = 4, m.flag = 1;
  });
  frame();
  EXPECT_EQ(avatar_partner_id(), 9);
  EXPECT_EQ(find_avatar(9)->animations.count, 1);
  EXPECT_EQ(find_avatar(9)->animations.slots[0].animation, &records[4]);
  EXPECT_EQ(find_avatar(8)->animations.count, 0);
  EXPECT_EQ(find_avatar(1)->animations.slots[0].animation, &records[3]);
  EXPECT_TRUE(called("preview stop"));
  post(3, 1, [](avatar_message& m) { m.sign[0] = 3, m.partner[0] = 4, m.flag = 0, m.flag2 = 0; });
  frame();
  EXPECT_EQ(find_avatar(9)->animations.count, 0);
  EXPECT_EQ(find_avatar(1)->animations.count, 0);
  // Nobody near enough: no partner.
  post_state(9, state_east(5000));
  post_state(8, state_east(5000));
  frame();
  post(3, 1, [](avatar_message& m) { m.sign[0] = 3, m.partner[0] = 4, m.flag = 1; });
  frame();
  EXPECT_EQ(avatar_partner_id(), -1);
}

TEST_F(AvatarTable, LoadedAvatarsAnimateUntilThePosesTakeOver) {
  animation_record& a = record_of(1, 4);
  a.joint_map[0] = 0;
  a.data.joints = {0};
  a.data.positions.assign(12 * 10, 0);
  a.data.rotations.assign(10, 0);
  add_known(1, 0);
  post(4, 1, [](avatar_message& m) { m.sign[0] = 1, m.flag = 1; });
  frame();
  ASSERT_EQ(visible_avatar_count(), 1);
  uint32_t before = find_avatar(1)->animations.slots[0].accumulator;
  frame(50);
  EXPECT_NE(find_avatar(1)->animations.slots[0].accumulator, before);
  int poses = 0;
  avatar_hooks_of_world.update_avatar_poses = [](uint32_t dt) {
    EXPECT_EQ(dt, 60u);  // clamped
    calls.push_back("poses");
  };
  before = find_avatar(1)->animations.slots[0].accumulator;
  frame(500);
  for (const std::string& c : calls) poses += c == "poses";
  EXPECT_EQ(poses, 1);
  EXPECT_EQ(find_avatar(1)->animations.slots[0].accumulator, before);
}

TEST_F(AvatarTable, RestampAfter23HoursAndRetries) {
  int stamped = 0;
  static std::vector<avatar_container_use> seen;
  seen.clear();
  avatar_hooks_of_world.stamp_containers = [](std::span<const avatar_container_use> u) {
    seen.assign(u.begin(), u.end());
  };
  post(2, 3, [](avatar_message& m) { m.extra.assign(104, 'x'); });
  frame();
  EXPECT_TRUE(seen.empty());
  clock_now += AVATAR_RESTAMP_PERIOD_MS + 1;
  frame(0);
  stamped = int(seen.size());
  EXPECT_EQ(stamped, 0);  // nothing in use yet, but the call came
  static bool shape_flag = true;
  avatar_hooks_of_world.take_shape_retry = [] { return std::exchange(shape_flag, false); };
  avatar_hooks_of_world.set_avatar_shape = [](client_avatar_entry& e, const uint8_t*) {
    e.shape_waiting = 1;  // what the appearance code does while the container is missing
    e.shape_sign[0] = 4;
    note("shape", e);
  };
  post(10, 3, [](avatar_message& m) { m.sign[0] = 4; });
  frame();
  calls.clear();
  shape_flag = true;
  frame();
  EXPECT_TRUE(called("shape 3"));
  clock_now += AVATAR_RESTAMP_PERIOD_MS + 1;
  frame(0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, 9);
  EXPECT_EQ(seen[0].sign[0], 4);
}

TEST_F(AvatarTable, Queries) {
  avatar_state s = state_at(REF_X + 1000, 2000, REF_Z + 3000);
  set_avatar_state_field<uint16_t>(s, avatar_state_at::HEADING, 16384);  // a quarter turn
  post_state(4, s);
  frame();
  avatar_state out;
  ASSERT_TRUE(get_avatar_position(4, out));
  EXPECT_EQ(std::memcmp(out.bytes, s.bytes, 36), 0);
  EXPECT_FALSE(get_avatar_position(5, out));
  world_position w;
  ASSERT_TRUE(get_avatar_world_position(w, 4));
  EXPECT_EQ(w.area_x, 10);
  EXPECT_EQ(w.area_z, 10);
  EXPECT_FLOAT_EQ(w.x, 1000);
  EXPECT_FLOAT_EQ(w.y, 2000);
  EXPECT_FLOAT_EQ(w.z, 3000);
  EXPECT_NEAR(w.orientation.y, std::sqrt(0.5f), 1e-6);
  EXPECT_EQ(get_avatar_shape_scale(4), 1.0f);
  EXPECT_EQ(get_avatar_shape_scale(5), 1.0f);

  // On a carrier: the part's transform applied to the offset (x, z, y).
  set_avatar_state_field<uint32_t>(s, avatar_state_at::CARRIER_OBJECT, 555);
  int16_t offset[3] = {100, 300, 200};
  std::memcpy(s.bytes + avatar_state_at::CARRIER_OFFSET, offset, 6);
  post_state(4, s);
  frame();
  avatar_hooks_of_world.find_part_transform = [](uint32_t id, uint32_t, matrix4& m, quaternion& q,
                                                 uint8_t& ax, uint8_t& az, int8_t& level) {
    if (id != 555) return false;
    std::memset(&m, 0, sizeof m);
    m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1;
    m.m[3][0] = 65500, m.m[3][1] = 10, m.m[3][2] = 20;  // near the area's east edge
    q = {0, 0, 0, 1};
    ax = 3, az = 4, level = 1;
    return true;
  };
  ASSERT_TRUE(get_avatar_world_position(w, 4));
  EXPECT_EQ(w.area_x, 4);  // brought into the next area
  EXPECT_EQ(w.area_z, 4);
  EXPECT_EQ(w.level, 1);
  EXPECT_FLOAT_EQ(w.x, 65600 - 65536);
  EXPECT_FLOAT_EQ(w.y, 210);
  EXPECT_FLOAT_EQ(w.z, 320);
  set_avatar_state_field<uint32_t>(s, avatar_state_at::CARRIER_OBJECT, 556);  // not loaded
  post_state(4, s);
  frame();
  ASSERT_TRUE(get_avatar_world_position(w, 4));
  EXPECT_EQ(w.area_x, 10);
  EXPECT_FLOAT_EQ(w.x, 1000);

  post(11, 4, [](avatar_message& m) {
    m.extra.assign(SHAPE_RECORD_SIZE, 0);
    float two = 2.0f;
    std::memcpy(m.extra.data() + shape_record_at::SCALE, &two, 4);
  });
  frame();
  EXPECT_EQ(get_avatar_shape_scale(4), 2.0f);
  post(1, 4);
  frame();
  EXPECT_FALSE(get_avatar_world_position(w, 4));
  EXPECT_EQ(w.x, 0);
  EXPECT_EQ(get_avatar_shape_scale(4), 1.0f);  // leaving

  float f[3] = {1, 2, 3}, g[3];
  set_camera_focus_offset(f);
  get_camera_focus_offset(g);
  EXPECT_EQ(g[2], 3);
}

TEST_F(AvatarTable, OwnEyeMatrixDividesTheScale) {
  post_state(1, state_east(0));
  post(11, 1, [](avatar_message& m) {
    shape_record r;
    init_shape_record(r);
    float two = 2.0f;
    std::memcpy(r.data() + shape_record_at::SCALE, &two, 4);
    m.extra.assign(r.begin(), r.end());
  });
  frame();
  matrix4 eye;
  uint16_t area = 9;
  int8_t level = 9;
  own_eye_matrix(eye, area, level);
  EXPECT_EQ(eye.m[0][0], 0.5f);  // identity frames, identity placement
  EXPECT_EQ(eye.m[3][3], 1.0f);
  EXPECT_EQ(area, 0);
  EXPECT_EQ(level, 0);
}

// Producers on other threads touch only the queue; the frame applies
// their messages in arrival order.
TEST_F(AvatarTable, MessagesFromAnotherThreadApplyInOrder) {
  std::thread producer([] {
    for (int i = 1; i <= 2000; ++i) post_state(uint16_t(200 + i % 50), state_east(i));
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto arrived = [] {
    const client_avatar_entry* last = find_avatar(200);
    return last && last->distance == 2000;
  };
  while (!arrived() && std::chrono::steady_clock::now() < deadline) frame();
  producer.join();
  frame();
  EXPECT_EQ(avatar_count(), 50);
  EXPECT_EQ(find_avatar(249)->distance, 1999);  // its last state, not an earlier one
  EXPECT_EQ(avatar_entry_at(0).avatar_id, 201);
}

// The motion table end to end: a received move through the command queue
// becomes the entry's state.
TEST_F(AvatarTable, MotionTableFeedsTheTable) {
  static const ::avatar_hooks motion{
      .pop = pop_motion_command,
      .update_state = store_motion_state,
      .refresh = refresh_motion_entry,
      .release_resources = nullptr,
      .close = {close_motion_entry, nullptr, nullptr},
      .per_frame = nullptr,
  };
  avatar_motion_hooks = &motion;
  avatar_state s = state_east(700);
  push_avatar_move(31, s);
  push_avatar_removal(32);  // unknown: dropped
  update_avatar_table();
  update_avatars();
  const client_avatar_entry* e = find_avatar(31);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::memcmp(e->state.bytes, s.bytes, 36), 0);
  EXPECT_EQ(e->distance, 700);
  EXPECT_EQ(find_avatar(32), nullptr);
  EXPECT_EQ(avatar_motion_table().count, 1u);

  push_avatar_removal(31);
  update_avatar_table();
  frame();
  EXPECT_EQ(find_avatar(31)->leaving, 1);
  push_avatar_move(31, state_east(100));  // gone in the motion table: only its countdown
  update_avatar_table();
  frame();
  EXPECT_EQ(find_avatar(31)->distance, AVATAR_FAR_DISTANCE);
  avatar_motion_hooks = nullptr;
}

}  // namespace
