// Webcams against the real server process: one client turns its webcam on
// and the other, standing beside it, is told; the viewer asks to watch and
// both learn each other's address; then a picture travels through the
// server's relay on channel 7.
#include <gtest/gtest.h>

#include <cstring>

#include "core/little_endian.h"
#include "net/job_types.h"
#include "test_client.h"

namespace {

struct webcam_user {
  test_client c;
  uint16_t login_number = 0;
};

bool log_in(webcam_user& u, const server_world& w, int k, const std::u16string& name) {
  if (!u.c.connect(w.port)) return false;
  login_answer a;
  a.wanted_name = name;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(0x90 + k * 5 + i);
  a.machine_identifier[0] = uint8_t(k + 1);
  a.machine_identifier[2] = 0xCA;
  std::vector<uint8_t> challenge;
  if (!u.c.log_in(test_key(k), a, &challenge) || challenge.size() < 262) return false;
  u.login_number = load_u16(challenge.data() + 260);
  return true;
}

TEST(WebcamProcess, AnnouncementAddressesAndARelayedPicture) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  webcam_user owner, viewer;
  ASSERT_TRUE(log_in(owner, w, 5, u"Cam")) << w.trace();
  ASSERT_TRUE(log_in(viewer, w, 6, u"Eye")) << w.trace();

  std::vector<uint8_t> on(5, 0);
  store_u32(on.data(), REQUEST_TYPE_START_STOP_WEBCAM);
  on[4] = 1;
  // The two avatars see each other once their positions have been handed
  // round; until then the announcement reaches nobody: repeat it.
  std::vector<uint8_t> told;
  for (int i = 0; i < 40 && told.empty(); i++) {
    owner.c.send(4, on);
    told = viewer.c.receive_type(2, EVENT_TYPE_WEBCAM_AVAILABLE, 500);
  }
  ASSERT_EQ(told.size(), 7u) << w.trace();
  EXPECT_EQ(load_u16(told.data() + 4), owner.login_number);
  EXPECT_EQ(told[6], 1);

  std::vector<uint8_t> view(7, 0);
  store_u32(view.data(), REQUEST_TYPE_VIEW_WEBCAM);
  store_u16(view.data() + 4, owner.login_number);
  viewer.c.send(4, view);
  auto to_owner = owner.c.receive_type(4, EVENT_TYPE_VIEW_WEBCAM, 10000);
  auto to_viewer = viewer.c.receive_type(4, EVENT_TYPE_VIEW_WEBCAM, 10000);
  ASSERT_EQ(to_owner.size(), 26u);
  ASSERT_EQ(to_viewer.size(), 26u);
  EXPECT_EQ(load_u16(to_owner.data() + 4), viewer.login_number);
  EXPECT_EQ(to_owner[7], 1);
  EXPECT_EQ(load_u16(to_viewer.data() + 4), owner.login_number);
  EXPECT_EQ(to_viewer[7], 0);
  // Both on loopback: each is given the other's loopback address and port.
  const net_address loopback = make_ipv4_address(127, 0, 0, 1, 0);
  EXPECT_EQ(std::memcmp(to_owner.data() + 8, loopback.ip, 16), 0);
  EXPECT_EQ(std::memcmp(to_viewer.data() + 8, loopback.ip, 16), 0);
  EXPECT_NE(load_u16(to_owner.data() + 24), load_u16(to_viewer.data() + 24));

  std::vector<uint8_t> ask(10, 0);
  store_u32(ask.data(), REQUEST_TYPE_ASK_RELAY_IMAGE);
  store_u16(ask.data() + 4, owner.login_number);
  viewer.c.send(7, ask);
  ASSERT_EQ(owner.c.receive_type(7, REQUEST_TYPE_RELAY_IMAGE, 10000).size(), 4u) << w.trace();
  std::vector<uint8_t> picture(4 + 5000);
  store_u32(picture.data(), REPLY_TYPE_RELAY_IMAGE);
  for (size_t i = 4; i < picture.size(); i++) picture[i] = uint8_t(i * 13);
  owner.c.send(7, picture);
  // The relay serves the picture the next time the owner has asks.
  std::vector<uint8_t> got;
  for (int i = 0; i < 20 && got.empty(); i++) {
    got = viewer.c.receive_type(7, REPLY_TYPE_ASK_RELAY_IMAGE, 1000);
    if (got.empty()) viewer.c.send(7, ask);
  }
  ASSERT_EQ(got.size(), 10u + 5000u) << w.trace();
  EXPECT_EQ(load_u16(got.data() + 4), owner.login_number);
  EXPECT_EQ(load_u32(got.data() + 6), 1u);
  EXPECT_EQ(std::memcmp(got.data() + 10, picture.data() + 4, 5000), 0);
}

}  // namespace
