// Webcam views and voice levels through the avatar table's frame: the
// automatic and the manual view decision with one request at a time, the
// webcam texture's life, and the voice volume sent only when the blocked
// state changes. The jobs are read back field by field.
#include "client/world/avatar_webcams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "core/little_endian.h"
#include "net/avatar_service_jobs.h"
#include "net/job_types.h"
#include "render/recording_renderer.h"
#include "render/render.h"
#include "tests/client/world/avatar_test_hooks.h"

namespace {

uint32_t clock_now = 20000;
uint16_t own_id = 1;
constexpr int64_t REF_X = 655360, REF_Z = 655360;  // area (10, 10), its origin

bool automatic = false;
int32_t automatic_cm = 1500;
std::set<uint16_t> blocked;

struct job {
  uint8_t channel;
  std::vector<uint8_t> bytes;
};
std::vector<job> jobs;

avatar_state east_m(double metres) {
  avatar_state s{};
  int64_t gx = REF_X + int64_t(metres * 1000);
  set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION, uint32_t(gx) << 8);
  set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION + 4, uint32_t(REF_Z) << 8);
  set_avatar_state_field<uint32_t>(s, avatar_state_at::POSITION + 8, uint32_t(0));  // on the reference point's height
  return s;
}

void post(uint32_t kind, uint16_t id, uint8_t flag = 0, uint32_t value = 0) {
  avatar_message m;
  m.kind = kind;
  m.avatar_id = id;
  m.flag = flag;
  m.value = value;
  post_avatar_message(std::move(m));
}

void post_picture(uint16_t id, uint32_t w, uint32_t h, uint32_t number) {
  avatar_message m;
  m.kind = AVATAR_MESSAGE_WEBCAM_FRAME;
  m.avatar_id = id;
  m.value = number;
  if (w && h) {
    m.image.width = w, m.image.height = h;
    m.image.pixels.reset(new uint8_t[size_t(4) * w * h]());
  }
  post_avatar_message(std::move(m));
}

void frame() {
  clock_now += 16;
  update_avatars();
}

client_avatar_entry& entry(uint16_t id) { return *find_avatar_for_update(id); }

// {channel, avatar id, on} of every view request sent.
struct view {
  uint8_t channel;
  uint16_t avatar;
  uint8_t on;
  bool operator==(const view&) const = default;
};
std::vector<view> take_views() {
  std::vector<view> out;
  for (const job& j : jobs) {
    EXPECT_EQ(j.bytes.size(), 7u);
    EXPECT_EQ(load_u32(j.bytes.data()), REQUEST_TYPE_VIEW_WEBCAM);
    out.push_back({j.channel, load_u16(j.bytes.data() + 4), j.bytes[6]});
  }
  jobs.clear();
  return out;
}
struct volume {
  uint8_t channel;
  uint16_t avatar;
  uint32_t value;
  bool operator==(const volume&) const = default;
};
std::vector<volume> take_volumes() {
  std::vector<volume> out;
  for (const job& j : jobs) {
    EXPECT_EQ(j.bytes.size(), 10u);
    EXPECT_EQ(load_u32(j.bytes.data()), REQUEST_TYPE_SET_VOICE_BROADCASTER_VOLUME);
    out.push_back({j.channel, load_u16(j.bytes.data() + 4), load_u32(j.bytes.data() + 6)});
  }
  jobs.clear();
  return out;
}

class AvatarWebcams : public ::testing::Test {
 protected:
  recording_renderer renderer;
  void SetUp() override {
    render_attach(&renderer);
    avatar_world_hooks h = avatar_test_hooks<clock_now, own_id>();
    h.webcam_step = update_avatar_webcams;
    h.voice_level = apply_voice_level;
    h.release_webcam_texture = release_webcam_texture;
    h.upload_webcam_frame = upload_webcam_frame;
    avatar_hooks_of_world = h;
    avatar_webcam_hooks w;
    w.automatic_view = [](int32_t& cm) {
      cm = automatic_cm;
      return automatic;
    };
    w.is_avatar_blocked = [](uint16_t id, const uint8_t*) { return blocked.count(id) > 0; };
    w.send_job = [](uint8_t channel, std::span<const uint8_t> bytes) {
      jobs.push_back({channel, {bytes.begin(), bytes.end()}});
    };
    avatar_webcam_hooks_of_world = w;
    automatic = false;
    automatic_cm = 1500;
    own_id = 1;
    blocked.clear();
    clear_avatar_table();
    jobs.clear();
  }
  void TearDown() override {
    for (int i = 0; i < avatar_count(); ++i) release_webcam_texture(avatar_entry_for_update(i));
    clear_avatar_table();
    avatar_hooks_of_world = avatar_world_hooks{};
    avatar_webcam_hooks_of_world = avatar_webcam_hooks{};
    render_attach(nullptr);
  }
  int count_of(const char* name) {
    int n = 0;
    for (const recorded_call& c : renderer.calls) n += c.name == name;
    return n;
  }
};

TEST_F(AvatarWebcams, AutomaticViewAsksOnceAndNothingAfterTheConfirmation) {
  automatic = true;
  post_avatar_state(east_m(9), own_id);
  post_avatar_state(east_m(19), 2);  // 19 m from the reference point, 10 m from us
  post(AVATAR_MESSAGE_WEBCAM_AVAILABLE, 2, 1);
  frame();
  EXPECT_EQ(take_views(), (std::vector<view>{{4, 2, 1}}));
  EXPECT_EQ(entry(2).webcam_request_pending, 1);
  EXPECT_EQ(entry(2).webcam_frame, -1);
  frame();
  frame();
  EXPECT_TRUE(take_views().empty()) << "one request at a time";
  post(AVATAR_MESSAGE_WEBCAM_VIEWED, 2, 1);
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_TRUE(take_views().empty()) << "viewing: nothing more";
  // The user's switch is overwritten by the automatic view in the same frame.
  post(AVATAR_MESSAGE_WEBCAM_SWITCH, 2);
  frame();
  EXPECT_EQ(entry(2).webcam_show, 1);
  EXPECT_TRUE(take_views().empty());
  // Nearer than the setting no more: stopped once.
  automatic_cm = 900;
  frame();
  frame();
  EXPECT_EQ(take_views(), (std::vector<view>{{4, 2, 0}}));
}

TEST_F(AvatarWebcams, AutomaticViewLooksOnlyNearTheReferencePoint) {
  automatic = true;
  automatic_cm = 100000;
  post_avatar_state(east_m(20.5), 2);  // 2050 cm from the reference point
  post_avatar_state(east_m(20), 3);
  post(AVATAR_MESSAGE_WEBCAM_AVAILABLE, 2, 1);
  post(AVATAR_MESSAGE_WEBCAM_AVAILABLE, 3, 1);
  own_id = 9;  // not in the table: every near webcam shows
  frame();
  EXPECT_EQ(take_views(), (std::vector<view>{{4, 3, 1}}));
  EXPECT_EQ(entry(2).webcam_show, 0);
}

TEST_F(AvatarWebcams, AHandOpenedWebcamClosesBeyondFiftyMetres) {
  post_avatar_state(east_m(0), own_id);
  post_avatar_state(east_m(40), 2);
  post(AVATAR_MESSAGE_WEBCAM_AVAILABLE, 2, 1);
  frame();
  EXPECT_TRUE(take_views().empty()) << "nothing shows by itself";
  post(AVATAR_MESSAGE_WEBCAM_SWITCH, 2);
  frame();
  EXPECT_EQ(take_views(), (std::vector<view>{{4, 2, 1}}));
  post(AVATAR_MESSAGE_WEBCAM_VIEWED, 2, 1);
  post_avatar_state(east_m(49), 2);
  frame();
  EXPECT_TRUE(take_views().empty()) << "49 m: still open";
  post_avatar_state(east_m(51), 2);
  frame();
  EXPECT_EQ(take_views(), (std::vector<view>{{4, 2, 0}}));
  EXPECT_EQ(entry(2).webcam_show, 0);
  // An offer withdrawn while viewing stops the view too.
  post(AVATAR_MESSAGE_WEBCAM_VIEWED, 2, 0);
  post_avatar_state(east_m(10), 2);
  post(AVATAR_MESSAGE_WEBCAM_SWITCH, 2);
  frame();
  EXPECT_EQ(take_views(), (std::vector<view>{{4, 2, 1}}));
  post(AVATAR_MESSAGE_WEBCAM_VIEWED, 2, 1);
  post(AVATAR_MESSAGE_WEBCAM_AVAILABLE, 2, 0);
  frame();
  EXPECT_EQ(take_views(), (std::vector<view>{{4, 2, 0}}));
}

TEST_F(AvatarWebcams, TheTextureIsMadeOnTheFirstPictureAndRemadeForANewSize) {
  post_avatar_state(east_m(5), 2);
  post_picture(2, 4, 4, 1);  // not viewing: refused
  frame();
  EXPECT_EQ(count_of("create_texture"), 0);
  post(AVATAR_MESSAGE_WEBCAM_VIEWED, 2, 1);
  post_picture(2, 4, 4, 2);
  post_picture(2, 4, 4, 3);
  post_picture(2, 0, 0, 4);  // an empty picture
  post_picture(2, 8, 2, 5);
  frame();
  ASSERT_EQ(count_of("create_texture"), 2);
  EXPECT_EQ(count_of("update_texture"), 1);
  EXPECT_EQ(count_of("release_texture"), 1);
  const recorded_call* first = nullptr;
  for (const recorded_call& c : renderer.calls)
    if (c.name == "create_texture" && !first) first = &c;
  EXPECT_EQ(first->words[2], 1u) << "dynamic";
  EXPECT_EQ(first->words[3], 0u) << "no mip levels";
  EXPECT_EQ(entry(2).webcam_width, 8u);
  EXPECT_EQ(entry(2).webcam_height, 2u);
  EXPECT_EQ(entry(2).webcam_frame, 5);
  const uint64_t texture = entry(2).webcam_texture;
  EXPECT_NE(texture, 0u);
  post(AVATAR_MESSAGE_WEBCAM_VIEWED, 2, 0);
  frame();
  EXPECT_EQ(entry(2).webcam_texture, 0u);
  EXPECT_EQ(renderer.calls.back().name, "release_texture");
  EXPECT_EQ(renderer.calls.back().words[0], texture);
}

TEST_F(AvatarWebcams, AVolumeIsSentOnlyWhenTheBlockedStateChanges) {
  post_avatar_state(east_m(3), 2);
  post(AVATAR_MESSAGE_VOICE_LEVEL, 2, 0, 40);
  frame();
  EXPECT_TRUE(take_volumes().empty()) << "unblocked from the start: nothing to say";
  EXPECT_EQ(entry(2).voice_level, 40);
  EXPECT_EQ(entry(2).voice_time, clock_now);
  blocked.insert(2);
  post(AVATAR_MESSAGE_VOICE_LEVEL, 2, 0, 50);
  frame();
  EXPECT_EQ(take_volumes(), (std::vector<volume>{{2, 2, 0}}));
  post(AVATAR_MESSAGE_VOICE_LEVEL, 2, 0, 60);
  frame();
  EXPECT_TRUE(take_volumes().empty());
  EXPECT_EQ(entry(2).voice_level, 60);
  blocked.clear();
  frame();
  EXPECT_TRUE(take_volumes().empty()) << "only a level message looks";
  post(AVATAR_MESSAGE_VOICE_LEVEL, 2, 0, 70);
  frame();
  EXPECT_EQ(take_volumes(), (std::vector<volume>{{2, 2, 100}}));
}

TEST(AvatarServiceJobs, TheBuildersLayOutTheirFields) {
  uint8_t view[7], volume[10], info[6];
  build_view_webcam_job(0x1234, true, view);
  build_voice_volume_job(0xBEEF, 100, volume);
  build_avatar_basic_info_job(0x0102, info);
  const uint8_t view_bytes[7] = {0x1C, 0x15, 0x3D, 0x00, 0x34, 0x12, 1};  // 4003100
  const uint8_t volume_bytes[10] = {0x7E, 0x90, 0x1E, 0x00, 0xEF, 0xBE, 100, 0, 0, 0};  // 2003070
  const uint8_t info_bytes[6] = {0x0A, 0x09, 0x3D, 0x00, 0x02, 0x01};  // 4000010
  EXPECT_EQ(std::memcmp(view, view_bytes, 7), 0);
  EXPECT_EQ(std::memcmp(volume, volume_bytes, 10), 0);
  EXPECT_EQ(std::memcmp(info, info_bytes, 6), 0);
}

}  // namespace
