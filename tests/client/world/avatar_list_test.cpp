// The avatar window's list records: the queue, its post counter and wake-ups,
// the motion table's reports of moves and departures, and the distance in
// centimetres across the world's wrap.
#include "client/world/avatar_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "client/world/avatar_messages.h"
#include "client/world/avatar_table.h"
#include "client/world/avatar_table_reset.h"
#include "render/render_consumers.h"
#include "scene/positions.h"

namespace {

std::vector<int32_t> wakes;

class AvatarList : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)take_avatar_list_records();
    wakes.clear();
    avatar_list_wake = [](int32_t code) { wakes.push_back(code); };
  }
  void TearDown() override {
    avatar_list_wake = nullptr;
    (void)take_avatar_list_records();
  }
};

std::array<uint8_t, 14> position_of(uint32_t x_mm256, uint32_t z_mm256, uint32_t y_mm256,
                                    uint16_t heading = 0) {
  std::array<uint8_t, 14> p{};
  std::memcpy(p.data(), &x_mm256, 4);
  std::memcpy(p.data() + 4, &z_mm256, 4);
  std::memcpy(p.data() + 8, &y_mm256, 4);
  std::memcpy(p.data() + 12, &heading, 2);
  return p;
}

TEST_F(AvatarList, TheFirstPostAfterADrainAndEvery1024thWake) {
  auto p = position_of(1 << 16, 1 << 16, 0);
  std::vector<int> woken_at;
  for (int n = 1; n <= 3000; ++n) {
    size_t before = wakes.size();
    if (n % 3 == 1) {
      post_avatar_list_position(p.data(), uint16_t(n));
    } else if (n % 3 == 2) {
      post_avatar_list_gone(uint16_t(n));
    } else {
      post_avatar_list_own_position(p.data(), uint16_t(n));
    }
    if (wakes.size() != before) woken_at.push_back(n);
  }
  EXPECT_EQ(woken_at, (std::vector<int>{1, 1025, 2049}));
  for (int32_t code : wakes) EXPECT_EQ(code, AVATAR_LIST_DRAIN_CODE);
  EXPECT_EQ(avatar_list_post_count(), 3000u);

  std::vector<avatar_list_record> taken = take_avatar_list_records();
  ASSERT_EQ(taken.size(), 3000u);
  EXPECT_EQ(taken[0].kind, AVATAR_LIST_POSITION);
  EXPECT_EQ(taken[0].avatar_id, 1);
  EXPECT_EQ(taken[0].position, p);
  EXPECT_EQ(taken[1].kind, AVATAR_LIST_GONE);
  EXPECT_EQ(taken[2].kind, AVATAR_LIST_OWN_POSITION);
  EXPECT_EQ(taken[2].position, p);
  EXPECT_EQ(taken[2999].avatar_id, 3000);
  EXPECT_EQ(avatar_list_post_count(), 0u);
  EXPECT_TRUE(take_avatar_list_records().empty());

  // Drained: the next post wakes again, the one after it does not.
  wakes.clear();
  post_avatar_list_gone(5);
  post_avatar_list_gone(6);
  EXPECT_EQ(wakes, (std::vector<int32_t>{AVATAR_LIST_DRAIN_CODE}));
}

TEST_F(AvatarList, TheResetEmptiesTheQueueAndTellsTheWindow) {
  post_avatar_list_gone(1);
  post_avatar_list_gone(2);
  reset_avatar_list();
  EXPECT_EQ(wakes, (std::vector<int32_t>{AVATAR_LIST_DRAIN_CODE, AVATAR_LIST_RESET_CODE}));
  EXPECT_EQ(avatar_list_queue_length(), 0u);
  EXPECT_EQ(avatar_list_post_count(), 0u);
  wakes.clear();
  post_avatar_list_gone(3);
  EXPECT_EQ(wakes, (std::vector<int32_t>{AVATAR_LIST_DRAIN_CODE}));
}

// Nobody drains (the chat client has no People window): the queue stays
// bounded, and what is left still says where each avatar is.
TEST_F(AvatarList, AQueueNobodyDrainsKeepsEachAvatarsLatestRecord) {
  for (int n = 0; n < 100000; ++n) {
    auto p = position_of(uint32_t(n) << 8, 0, 0);
    post_avatar_list_position(p.data(), uint16_t(n % 10));
  }
  post_avatar_list_gone(3);
  EXPECT_LT(avatar_list_queue_length(), AVATAR_LIST_COMPACT_AT);
  std::vector<avatar_list_record> taken = take_avatar_list_records();
  std::map<uint16_t, avatar_list_record> last;
  for (const avatar_list_record& r : taken) last[r.avatar_id] = r;
  ASSERT_EQ(last.size(), 10u);
  EXPECT_EQ(last[3].kind, AVATAR_LIST_GONE);
  EXPECT_EQ(last[9].position, position_of(99999u << 8, 0, 0));
}

TEST_F(AvatarList, PostsFromTheRenderThreadReachTheWindowThread) {
  std::thread producer([] {
    auto p = position_of(0, 0, 0);
    for (int n = 0; n < 20000; ++n) post_avatar_list_position(p.data(), uint16_t(n));
  });
  size_t seen = 0;
  while (seen < 20000) {
    for (const avatar_list_record& r : take_avatar_list_records()) {
      EXPECT_EQ(r.avatar_id, uint16_t(seen));
      ++seen;
      if (seen > 20000) break;
    }
  }
  producer.join();
  EXPECT_EQ(seen, 20000u);
}

// ---- The motion table's reports ---------------------------------------------

const ::avatar_hooks motion_hooks{
    .pop = pop_motion_command,
    .update_state = store_motion_state,
    .refresh = refresh_motion_entry,
    .release_resources = nullptr,
    .close = {close_motion_entry, nullptr, nullptr},
    .per_frame = nullptr,
};

class AvatarReports : public AvatarList {
 protected:
  void SetUp() override {
    AvatarList::SetUp();
    avatar_motion_hooks = &motion_hooks;
    clear_avatar_table();
  }
  void TearDown() override {
    clear_avatar_table();
    avatar_motion_hooks = nullptr;
    AvatarList::TearDown();
  }
  // Millimetres over the grid.
  static avatar_state state_mm(double x, double y, double z, uint16_t heading = 0) {
    avatar_state s{};
    set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION, uint32_t(int64_t(x * 256)));
    set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION + 4, uint32_t(int64_t(z * 256)));
    set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION + 8, uint32_t(int64_t(y * 256)));
    set_avatar_state_field<uint16_t>(s, avatar_state_at::HEADING, heading);
    return s;
  }
  static void move(uint16_t id, const avatar_state& s) {
    push_avatar_move(id, s);
    update_avatar_table();
  }
};

TEST_F(AvatarReports, ANewAvatarIsReportedAtOnce) {
  avatar_state s = state_mm(700000, 1200, 700000, 0x4000);
  move(31, s);
  std::vector<avatar_list_record> taken = take_avatar_list_records();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].kind, AVATAR_LIST_POSITION);
  EXPECT_EQ(taken[0].avatar_id, 31);
  EXPECT_EQ(std::memcmp(taken[0].position.data(), s.bytes, 14), 0);
  EXPECT_EQ(wakes, (std::vector<int32_t>{AVATAR_LIST_DRAIN_CODE}));
}

// At the origin too: the first report goes out whatever the position.
TEST_F(AvatarReports, AnAvatarAtTheGridsOriginIsReportedToo) {
  move(2, state_mm(0, 0, 0));
  EXPECT_EQ(take_avatar_list_records().size(), 1u);
}

TEST_F(AvatarReports, ATurnOnTheSpotIsNotReportedAMoveOf06MmIs) {
  move(31, state_mm(700000, 0, 700000, 0));
  ASSERT_EQ(take_avatar_list_records().size(), 1u);
  move(31, state_mm(700000, 0, 700000, 0x8000));  // turned
  EXPECT_TRUE(take_avatar_list_records().empty());
  move(31, state_mm(700000.4, 0, 700000, 0x8000));  // 0.4 mm
  EXPECT_TRUE(take_avatar_list_records().empty());
  move(31, state_mm(700000.6, 0, 700000, 0x8000));  // 0.6 mm, in the same whole millimetre
  std::vector<avatar_list_record> taken = take_avatar_list_records();
  ASSERT_EQ(taken.size(), 1u);
  uint16_t heading;
  std::memcpy(&heading, taken[0].position.data() + 12, 2);
  EXPECT_EQ(heading, 0x8000);
  // 0.4 mm over a millimetre's edge is not a move of more than 0.5 mm.
  move(31, state_mm(699999.8, 0, 700000, 0));
  move(31, state_mm(700000.2, 0, 700000, 0));
  EXPECT_EQ(take_avatar_list_records().size(), 1u);  // the 0.8 mm step back only
  // Small steps that add up past 0.5 mm are reported once they do.
  move(31, state_mm(699999.8, 0, 700000.3, 0));
  EXPECT_TRUE(take_avatar_list_records().empty());
  move(31, state_mm(699999.8, 0, 700000.6, 0));
  EXPECT_EQ(take_avatar_list_records().size(), 1u);
}

TEST_F(AvatarReports, ALeavingAvatarIsReportedGoneOnceAndNewAgainWhenItReturns) {
  move(31, state_mm(700000, 0, 700000));
  move(32, state_mm(710000, 0, 700000));
  ASSERT_EQ(take_avatar_list_records().size(), 2u);
  clear_avatar_messages();
  push_avatar_removal(31);
  push_avatar_removal(31);  // already gone: nothing more
  update_avatar_table();
  std::vector<avatar_list_record> taken = take_avatar_list_records();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].kind, AVATAR_LIST_GONE);
  EXPECT_EQ(taken[0].avatar_id, 31);
  // The avatar table hears of it as a kind-1 message, once.
  avatar_message m;
  ASSERT_TRUE(take_avatar_message(m));
  EXPECT_EQ(m.kind, uint32_t(AVATAR_MESSAGE_LEFT));
  EXPECT_EQ(m.avatar_id, 31);
  EXPECT_FALSE(take_avatar_message(m));
  // The reset forgets every report: the same place is reported anew.
  clear_avatar_table();
  move(32, state_mm(710000, 0, 700000));
  EXPECT_EQ(take_avatar_list_records().size(), 1u);
}

// ---- The distance in centimetres ------------------------------------------

struct distance_case {
  global_position a, b;
  int32_t cm;
};

TEST(GlobalPositionDistance, WrapsXAndZButNotYAndTruncates) {
  constexpr int32_t R = 1 << 24;
  const distance_case cases[] = {
      {{0, 0, 0}, {0, 0, 0}, 0},
      {{0, 0, 0}, {9, 0, 0}, 0},             // 0.9 cm
      {{0, 0, 0}, {19, 0, 0}, 1},            // 1.9 cm: toward zero
      {{0, 0, 0}, {30, 0, 40}, 5},           // 3-4-5
      {{5, 0, 5}, {R - 5, 0, R - 5}, 1},     // 10 mm each way across the wrap: 1.41 cm
      {{R - 1000, 0, 0}, {1000, 0, 0}, 200}, // across the wrap in x
      {{0, 0, R - 3000}, {0, 0, 1000}, 400}, // and in z
      {{0, 0, 0}, {R / 2, 0, 0}, 838860},    // half the ring: the farthest
      {{0, -100000, 0}, {0, 100000, 0}, 20000},  // y plain
      {{0, -2147483647 - 1, 0}, {0, 2147483647, 0}, 214748364},  // y held to int32
      {{R - 30, 0, 40}, {0, 0, 0}, 5},
  };
  for (const distance_case& c : cases) {
    EXPECT_EQ(global_position_distance_cm(c.a, c.b), c.cm)
        << c.a.x << "," << c.a.y << "," << c.a.z << " - " << c.b.x << "," << c.b.y << "," << c.b.z;
    EXPECT_EQ(global_position_distance_cm(c.b, c.a), c.cm);
    // The packed form the records carry: x, z, y words of 1/256 mm.
    auto packed = [](const global_position& g) {
      return position_of(uint32_t(g.x) << 8, uint32_t(g.z) << 8, uint32_t(g.y) << 8);
    };
    if (std::abs(int64_t(c.a.y)) < (1 << 23) && std::abs(int64_t(c.b.y)) < (1 << 23))  // 24 bits
      EXPECT_EQ(packed_position_distance_cm(packed(c.a).data(), packed(c.b).data()), c.cm);
  }
}

}  // namespace
