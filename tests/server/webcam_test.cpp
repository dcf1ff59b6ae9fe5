// Webcams: the announcement to the avatars near the owner, the addresses of
// a direct link, and the relay of pictures through the server with its
// pacing, room rule and empty pictures for banned sides.
#include <gtest/gtest.h>

#include <cstring>

#include "net/job_types.h"
#include "platform/clock.h"
#include "server/bans.h"
#include "server/dispatch.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/server_steps.h"
#include "server/sessions.h"
#include "server/voice.h"
#include "server/webcam.h"
#include "server_test_util.h"
#include "world/world.h"
#include "tests/net/job_builder.h"

namespace {

std::vector<uint8_t> ask(int32_t owner, uint32_t has) {
  auto j = job_of(REQUEST_TYPE_ASK_RELAY_IMAGE, 10);
  store_u16(j.data() + 4, avatar_login_number(owner));
  store_u32(j.data() + 6, has);
  return j;
}

std::vector<uint8_t> picture(uint8_t fill, size_t n) {
  auto j = job_of(REPLY_TYPE_RELAY_IMAGE, 4 + n);
  std::memset(j.data() + 4, fill, n);
  return j;
}

class Webcam : public ::testing::Test {
 protected:
  void SetUp() override {
    use_fake_transport();
    use_manual_clock(134168295000000000LL, 500000, 0);
    reset_movement_state();
    reset_voice_state();
    reset_webcam_relay();
    for (auto& r : session_records) zero_session_record(r);
    fake().slots_used = 16;
  }
  void TearDown() override {
    reset_webcam_relay();
    reset_movement_state();
    reset_voice_state();
    for (auto& r : session_records) zero_session_record(r);
    set_clock_source(nullptr);
    restore_transport();
  }
  // A logged-in avatar mm_x millimetres along area 10, with room on channel 7.
  void log_in(int32_t s, uint32_t mm_x = 0, uint16_t logins = 1024, uint8_t area_x = 10) {
    fake().in_use[s] = true;
    fake().room[7][s] = RELAY_ROOM_NEEDED;
    session_records[s].state = SESSION_LOGGED_IN;
    session_login_counters[s] = logins;
    reset_avatar_appearance(s, 0);
    uint8_t p[16] = {};
    store_u32(p, uint32_t(area_x) << 24 | (mm_x * 256u & 0xFFFFFFu));
    store_u32(p + 4, uint32_t(10) << 24);
    set_arrival_position(p, s);
  }
  int run(uint8_t channel, int32_t s, const std::vector<uint8_t>& job) {
    uint8_t flags = 0;
    return dispatch_job(channel, s, job, flags);
  }
  std::vector<fake_transport::sent> sent_of(uint32_t type) {
    std::vector<fake_transport::sent> out;
    for (auto& p : fake().put)
      if (job_type_of(p.job) == type) out.push_back(p);
    return out;
  }
};

TEST_F(Webcam, TheStateIsStoredAndAnnouncedToNearbyAvatarsThatMayHearIt) {
  log_in(1);
  log_in(2, 3000);
  log_in(3, 6000);
  log_in(4, 0, 1024, 200);  // far away
  session_records[3].ban_flags = BAN_DEAFENED;
  auto on = job_of(REQUEST_TYPE_START_STOP_WEBCAM, 5);
  on[4] = 1;
  EXPECT_EQ(run(4, 1, on), 0);
  auto told = sent_of(EVENT_TYPE_WEBCAM_AVAILABLE);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].session, 2u);
  EXPECT_EQ(told[0].channel, 2);
  ASSERT_EQ(told[0].job.size(), 7u);
  EXPECT_EQ(load_u16(told[0].job.data() + 4), avatar_login_number(1));
  EXPECT_EQ(told[0].job[6], 1);
  EXPECT_EQ(avatar_appearance_records[1].bytes[APPEARANCE_WEBCAM], 1);
  EXPECT_EQ(avatar_appearance_records[1].bytes[APPEARANCE_WEBCAM_CHANGED], 1);

  // Muted owners and silent observers change nothing; a session that has
  // not logged in is disconnected.
  fake().put.clear();
  session_records[2].ban_flags = BAN_MUTED;
  session_records[3].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  session_records[3].ban_flags = 0;
  EXPECT_EQ(run(4, 2, on), 0);
  EXPECT_EQ(run(4, 3, on), 0);
  EXPECT_TRUE(sent_of(EVENT_TYPE_WEBCAM_AVAILABLE).empty());
  EXPECT_EQ(avatar_appearance_records[2].bytes[APPEARANCE_WEBCAM], 0);
  EXPECT_EQ(run(4, 9, on), -1);
  EXPECT_EQ(run(4, 1, job_of(REQUEST_TYPE_START_STOP_WEBCAM, 6)), -1);
}

TEST_F(Webcam, ViewingTellsEachSideTheOthersAddressAsItShouldUseIt) {
  log_in(1);
  log_in(2, 3000, 2048);
  fake().peer_of[1] = make_ipv4_address(192, 168, 1, 5, 40001);
  fake().peer_of[2] = make_ipv4_address(192, 168, 1, 5, 40002);  // same private address
  auto view = job_of(REQUEST_TYPE_VIEW_WEBCAM, 7);
  store_u16(view.data() + 4, avatar_login_number(1));
  view[6] = 9;
  EXPECT_EQ(run(4, 2, view), 0);
  auto events = sent_of(EVENT_TYPE_VIEW_WEBCAM);
  ASSERT_EQ(events.size(), 2u);
  const net_address loop1 = make_ipv4_address(127, 0, 0, 1, 40001);
  const net_address loop2 = make_ipv4_address(127, 0, 0, 1, 40002);
  for (auto& e : events) {
    ASSERT_EQ(e.job.size(), 26u);
    EXPECT_EQ(e.channel, 4);
    EXPECT_EQ(e.job[6], 9);
    const bool to_owner = e.session == 1;
    EXPECT_EQ(e.job[7], to_owner ? 1 : 0);
    EXPECT_EQ(load_u16(e.job.data() + 4), avatar_login_number(to_owner ? 2 : 1));
    const net_address& want = to_owner ? loop2 : loop1;
    EXPECT_EQ(std::memcmp(e.job.data() + 8, want.ip, 16), 0);
    EXPECT_EQ(load_u16(e.job.data() + 24), want.port);
  }
  // A stale login number, a muted owner or a deafened viewer: nothing.
  fake().put.clear();
  auto stale = view;
  store_u16(stale.data() + 4, uint16_t(avatar_login_number(1) - 1024));
  EXPECT_EQ(run(4, 2, stale), 0);
  session_records[2].ban_flags = BAN_DEAFENED;
  EXPECT_EQ(run(4, 2, view), 0);
  session_records[2].ban_flags = 0;
  session_records[1].ban_flags = BAN_MUTED;
  EXPECT_EQ(run(4, 2, view), 0);
  EXPECT_TRUE(fake().put.empty());
  EXPECT_EQ(run(4, 7, view), -1);
}

TEST_F(Webcam, RelayedPicturesReachEachViewerOnceAndPauseTheRelay) {
  log_in(1);
  log_in(2, 3000);
  log_in(3, 6000);
  log_in(4, 9000);
  // Viewer 2 asks twice before the owner answered: one picture.
  EXPECT_EQ(run(7, 2, ask(1, 0)), 0);
  EXPECT_EQ(run(7, 2, ask(1, 0)), 0);
  EXPECT_EQ(run(7, 3, ask(1, 0)), 0);
  EXPECT_EQ(run(7, 4, ask(1, 0)), 0);
  image_relay_step();  // no picture yet: the owner is asked for one
  auto asked = sent_of(REQUEST_TYPE_RELAY_IMAGE);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].session, 1u);
  EXPECT_EQ(asked[0].job.size(), 4u);
  EXPECT_TRUE(sent_of(REPLY_TYPE_ASK_RELAY_IMAGE).empty());

  EXPECT_EQ(run(7, 1, picture(0xAB, 300000)), 0);  // cut to 262,144 bytes
  fake().put.clear();
  image_relay_step();
  auto got = sent_of(REPLY_TYPE_ASK_RELAY_IMAGE);
  ASSERT_EQ(got.size(), 3u);
  for (auto& g : got) {
    EXPECT_EQ(g.channel, 7);
    ASSERT_EQ(g.job.size(), 10u + RELAY_PICTURE_MAX);
    EXPECT_EQ(load_u16(g.job.data() + 4), avatar_login_number(1));
    EXPECT_EQ(load_u32(g.job.data() + 6), 1u);
    EXPECT_EQ(g.job.back(), 0xAB);
  }
  // Three pictures sent: the next three steps do nothing.
  EXPECT_EQ(run(7, 2, ask(1, 1)), 0);  // has the current picture: waits for a newer one
  for (int i = 0; i < 4; i++) {
    fake().put.clear();
    image_relay_step();
    EXPECT_EQ(fake().put.empty(), i < 3) << i;
  }
  EXPECT_TRUE(sent_of(REPLY_TYPE_ASK_RELAY_IMAGE).empty());
  EXPECT_EQ(run(7, 1, picture(0xCD, 10)), 0);
  fake().put.clear();
  image_relay_step();
  got = sent_of(REPLY_TYPE_ASK_RELAY_IMAGE);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].session, 2u);
  EXPECT_EQ(load_u32(got[0].job.data() + 6), 2u);
  EXPECT_EQ(got[0].job.size(), 20u);
}

TEST_F(Webcam, AFullViewerWaitsBannedSidesGetEmptyPicturesAndAGoneOwnerDropsItsAsks) {
  log_in(1);
  log_in(2, 3000);
  log_in(3, 6000);
  EXPECT_EQ(run(7, 1, picture(0x11, 100)), 0);
  fake().room[7][2] = RELAY_ROOM_NEEDED - 1;
  session_records[3].ban_flags = BAN_DEAFENED;
  EXPECT_EQ(run(7, 2, ask(1, 0)), 0);
  EXPECT_EQ(run(7, 3, ask(1, 0)), 0);
  image_relay_step();
  auto got = sent_of(REPLY_TYPE_ASK_RELAY_IMAGE);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].session, 3u);
  EXPECT_EQ(got[0].job.size(), 10u);  // empty for a deafened viewer
  // The full viewer kept its place and is served once it has room.
  fake().room[7][2] = RELAY_ROOM_NEEDED;
  fake().put.clear();
  image_relay_step();  // the pause of the picture sent
  image_relay_step();
  got = sent_of(REPLY_TYPE_ASK_RELAY_IMAGE);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].session, 2u);
  EXPECT_EQ(got[0].job.size(), 110u);

  // A muted owner relays empty pictures.
  session_records[1].ban_flags = BAN_MUTED;
  EXPECT_EQ(run(7, 2, ask(1, 1)), 0);
  EXPECT_EQ(run(7, 1, picture(0x22, 50)), 0);
  fake().put.clear();
  image_relay_step();
  image_relay_step();
  got = sent_of(REPLY_TYPE_ASK_RELAY_IMAGE);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].job.size(), 10u);

  // The owner goes: its asks go with it, and the relay falls idle.
  EXPECT_EQ(run(7, 2, ask(1, 2)), 0);
  release_relay_record(1);
  fake().put.clear();
  for (int i = 0; i < 3; i++) image_relay_step();
  EXPECT_TRUE(fake().put.empty());
  // Asks naming a login that is no longer the owner's are ignored.
  session_login_counters[1] += 1024;
  auto old = ask(1, 0);
  store_u16(old.data() + 4, uint16_t(avatar_login_number(1) - 1024));
  EXPECT_EQ(run(7, 2, old), 0);
  EXPECT_EQ(run(7, 1, picture(0x33, 5)), 0);
  fake().put.clear();
  for (int i = 0; i < 3; i++) image_relay_step();
  EXPECT_TRUE(sent_of(REPLY_TYPE_ASK_RELAY_IMAGE).empty());
}

}  // namespace
