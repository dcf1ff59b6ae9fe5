// The appearance step after the world tick, over the fake transport and a
// manual clock: a newcomer near an avatar gets its whole appearance in the
// order that leaves no stale animation, within the viewer's choices; due
// personal animations end with their partner's; the containers in use are
// touched once a day.
#include <gtest/gtest.h>

#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/db_util.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/personal_animations.h"
#include "server/session_appearance.h"
#include "server/sessions.h"
#include "server/worn_attachments.h"
#include "tables/container2_table.h"
#include "server_test_util.h"
#include "world/world.h"

namespace {

namespace pa = personal_animation;

constexpr uint32_t t0 = 0xFFFFFF00u;  // the tick wraps during the tests

struct sign16 {
  uint8_t b[16];
};
sign16 sign(uint8_t v) {
  sign16 s{};
  std::memset(s.b, v, 16);
  return s;
}

class SessionAppearance : public ::testing::Test {
 protected:
  void SetUp() override {
    use_fake_transport();
    use_manual_clock(134168295000000000LL, t0, 0);
    reset_movement_state();
    reset_session_appearance();
    for (auto& r : session_records) zero_session_record(r);
    std::memset(avatar_appearance_records, 0, sizeof avatar_appearance_records);
    for (int32_t s : {1, 2, 3}) log_in(s);
  }
  void TearDown() override {
    std::memset(avatar_appearance_records, 0, sizeof avatar_appearance_records);
    for (auto& r : session_records) zero_session_record(r);
    reset_movement_state();
    reset_session_appearance();
    set_clock_source(nullptr);
    restore_transport();
  }
  void log_in(int32_t s) {
    fake().in_use[s] = true;
    session_records[s].state = SESSION_LOGGED_IN;
    session_login_counters[s] = 2048;
  }
  uint8_t* record(int32_t s) { return avatar_appearance_records[s].bytes; }
  // (type, first bytes of the body) of what session s was sent.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sent_to(int32_t s) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
    for (auto& p : fake().put)
      if (p.session == uint32_t(s))
        out.push_back({load_u32(p.job.data()), {p.job.begin() + 4, p.job.end()}});
    return out;
  }
  void near_join(int32_t target, int32_t viewer) {
    checked_lock g(position_table_lock);
    near_join_list.push_back({target, viewer});
    near_join_flag = true;
  }
};

TEST_F(SessionAppearance, ANewcomerGetsTheWholeAppearanceStopAllFirst) {
  uint8_t* r = record(1);
  const uint32_t now = t0 + 1000;
  // Running: an ended one-shot, a looping one, a one-shot still playing.
  struct {
    uint8_t sign, looping;
    uint32_t end;
  } running[] = {{0xA1, 0, now - 10}, {0xA2, 1, now - 10}, {0xA3, 0, now + 500}};
  store_u32(r + APPEARANCE_RUNNING_ANIMATIONS, 3);
  for (int i = 0; i < 3; i++) {
    uint8_t* e = r + APPEARANCE_RUNNING_ANIMATIONS + 4 + RUNNING_ANIMATION_ENTRY * i;
    std::memcpy(e, sign(running[i].sign).b, 16);
    e[16] = running[i].looping;
    store_u32(e + 20, running[i].end);
  }
  std::memcpy(r + APPEARANCE_SKIN, sign(0xB0).b, 16);
  std::memcpy(r + APPEARANCE_SKIN + 16 * 3, sign(0xB3).b, 16);
  std::memcpy(r + APPEARANCE_SHAPE, sign(0xC0).b, 16);
  uint8_t* o2 = r + APPEARANCE_OVERRIDES + ANIMATION_OVERRIDE_ENTRY * 2;
  o2[0] = 1;
  std::memcpy(o2 + 1, sign(0xD1).b, 16);
  std::memcpy(o2 + 24, sign(0xD2).b, 16);  // a script's choice wins
  uint8_t* o5 = r + APPEARANCE_OVERRIDES + ANIMATION_OVERRIDE_ENTRY * 5;
  o5[0] = 1;
  std::memcpy(o5 + 1, sign(0xD5).b, 16);
  uint8_t* o7 = r + APPEARANCE_OVERRIDES + ANIMATION_OVERRIDE_ENTRY * 7;
  std::memcpy(o7 + 1, sign(0xD7).b, 16);  // not set: not sent
  uint8_t* p = r + APPEARANCE_PERSONAL_ANIMATION;
  store_u32(p + pa::state, 1);
  std::memcpy(p + pa::first, sign(0xE1).b, 16);
  uint8_t* slot4 = r + APPEARANCE_WORN_ATTACHMENTS + worn_slot::size * 4;
  slot4[0] = 1;
  std::memcpy(slot4 + 1, sign(0xF4).b, 16);
  r[APPEARANCE_WEBCAM] = 3;

  const uint16_t avatar = avatar_login_number(1);
  auto body = [&](std::initializer_list<uint32_t> words, uint8_t s, int tail = -1) {
    std::vector<uint8_t> b(2);
    store_u16(b.data(), avatar);
    for (uint32_t w : words) {
      size_t at = b.size();
      b.resize(at + 4);
      store_u32(b.data() + at, w);
    }
    if (s) b.insert(b.end(), 16, s);
    if (tail >= 0) b.push_back(uint8_t(tail));
    return b;
  };
  using ev = std::pair<uint32_t, std::vector<uint8_t>>;
  const std::vector<ev> everything = {
      {EVENT_TYPE_STOP_ALL_ANIMATIONS, body({}, 0)},
      {EVENT_TYPE_START_STOP_ANIMATION, body({}, 0xA2, 1)},
      {EVENT_TYPE_START_STOP_ANIMATION, body({}, 0xA3, 1)},
      {EVENT_TYPE_NEW_SKIN, body({0}, 0xB0)},
      {EVENT_TYPE_NEW_SKIN, body({3}, 0xB3)},
      {EVENT_TYPE_NEW_SHAPE, body({}, 0xC0)},
      {EVENT_TYPE_NEW_ANIMATION_OVERRIDE, body({2}, 0xD2)},
      {EVENT_TYPE_NEW_ANIMATION_OVERRIDE, body({5}, 0xD5)},
      {EVENT_TYPE_START_STOP_ANIMATION, body({}, 0xE1, 1)},
      {EVENT_TYPE_NEW_ATTACHMENT, body({4}, 0xF4)},
      {EVENT_TYPE_WEBCAM_AVAILABLE, body({}, 0, 3)},
  };
  near_join(1, 2);
  treat_session_appearance(now);
  EXPECT_EQ(sent_to(2), everything);
  for (auto& x : fake().put) EXPECT_EQ(x.channel, 2);
  EXPECT_TRUE(sent_to(1).empty()) << "the target itself is told nothing";

  // Taken whole: a second step sends nothing more.
  fake().put.clear();
  treat_session_appearance(now);
  EXPECT_TRUE(fake().put.empty());

  // The viewer's choices: no skins, attachments or webcams.
  session_records[3].activity_bits = 0x4 | 0x8 | 0x10;
  near_join(1, 3);
  treat_session_appearance(now);
  std::vector<ev> chosen;
  for (const ev& e : everything)
    if (e.first != EVENT_TYPE_NEW_SKIN && e.first != EVENT_TYPE_NEW_ATTACHMENT &&
        e.first != EVENT_TYPE_WEBCAM_AVAILABLE)
      chosen.push_back(e);
  EXPECT_EQ(sent_to(3), chosen);
}

TEST_F(SessionAppearance, DuePersonalAnimationsEndWithTheirPartners) {
  const uint16_t a1 = avatar_login_number(1), a2 = avatar_login_number(2);
  uint8_t* p1 = record(1) + APPEARANCE_PERSONAL_ANIMATION;
  uint8_t* p2 = record(2) + APPEARANCE_PERSONAL_ANIMATION;
  uint8_t* p3 = record(3) + APPEARANCE_PERSONAL_ANIMATION;
  // 1 plays with 2 until t0 + 500 (past the wrap); 3 waits for 1's consent.
  store_u32(p1 + pa::state, 3);
  store_u16(p1 + pa::partner, a2);
  std::memcpy(p1 + pa::first, sign(0x11).b, 16);
  std::memcpy(p1 + pa::second, sign(0x12).b, 16);
  p1[pa::timer_flag] = 1;
  store_u32(p1 + pa::deadline, t0 + 500);
  store_u32(p2 + pa::state, 4);
  store_u16(p2 + pa::partner, a1);
  store_u32(p3 + pa::state, 2);
  store_u16(p3 + pa::partner, a1);
  rearm_personal_animation_timer();

  manual_clock_set_tick(t0 + 499);
  treat_session_appearance(t0 + 499);
  EXPECT_TRUE(fake().put.empty()) << "not yet";
  manual_clock_set_tick(t0 + 500);
  treat_session_appearance(t0 + 500);
  using ev = std::pair<uint32_t, std::vector<uint8_t>>;
  auto animation = [](uint16_t avatar, uint8_t s, uint8_t action) {
    std::vector<uint8_t> b(2);
    store_u16(b.data(), avatar);
    b.insert(b.end(), 16, s);
    b.push_back(action);
    return ev{EVENT_TYPE_START_STOP_ANIMATION, b};
  };
  const ev hide{EVENT_TYPE_SHOW_STOP_MENU, {0}};
  EXPECT_EQ(sent_to(3), std::vector<ev>{hide});
  EXPECT_EQ(sent_to(1), (std::vector<ev>{animation(a1, 0x11, 2), hide}));
  EXPECT_EQ(sent_to(2), (std::vector<ev>{animation(a2, 0x12, 2), hide}));
  EXPECT_EQ(load_u32(p1 + pa::state), 0u);
  EXPECT_EQ(load_u32(p2 + pa::state), 0u) << "the partner's record goes too";
  EXPECT_EQ(load_u32(p3 + pa::state), 2u);

  // Nothing armed any more.
  fake().put.clear();
  manual_clock_set_tick(t0 + 600);
  treat_session_appearance(t0 + 600);
  EXPECT_TRUE(fake().put.empty());
}

TEST_F(SessionAppearance, ContainersInUseAreTouchedOnceADay) {
  scratch_server_database db("appearance_touch");
  const sign16 skin = sign(0x5A);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  ASSERT_EQ(db_begin_transaction(server_database), 0);
  ASSERT_TRUE(store_container(CONTAINER_TEXTURE, skin.b, 0, bytes));
  ASSERT_EQ(db_end_transaction(server_database), 0);
  std::memcpy(record(2) + APPEARANCE_SKIN + 16, skin.b, 16);
  auto last_use = [&] {
    uint8_t page[8000];
    EXPECT_EQ(db_begin_transaction(server_database), 0);
    EXPECT_TRUE(read_container_page0(CONTAINER_TEXTURE, skin.b, 0, page));
    EXPECT_EQ(db_end_transaction(server_database), 0);
    return container2_table::last_use_of(page);
  };
  int64_t stored = last_use();
  treat_session_appearance(t0);  // the day starts here
  treat_session_appearance(t0 + CONTAINER_USE_TOUCH_PERIOD_MS - 1);
  EXPECT_EQ(last_use(), stored);
  manual_clock_advance_ms(CONTAINER_USE_TOUCH_PERIOD_MS);
  treat_session_appearance(t0 + CONTAINER_USE_TOUCH_PERIOD_MS);
  EXPECT_GT(last_use(), stored);
}

}  // namespace
