// The profile windows on the headless toolkit: slots, the request, the
// profile's fields (outside text cut and cleaned), the photo fitted or an
// empty frame, and the slot freed at closing.
#include "client/ui/profile_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "client/channels/client_channels.h"
#include "client/channels/window_handlers.h"
#include "client/ui/ui_texts.h"
#include "core/os_services.h"
#include "net/job_types.h"
#include "tests/client/ui/dialog_test_port.h"

namespace {

namespace pc = profile_control;
namespace at = display_profile_at;
using key16 = std::array<uint8_t, 16>;

key16 user(uint8_t b) {
  key16 k{};
  k.fill(b);
  return k;
}

void put_wide(uint8_t* p, std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) store_u16(p + 2 * i, s[i]);
}

// EVENT_TYPE_GET_DISPLAY_PROFILE of the user (707 bytes).
std::vector<uint8_t> display_profile(const key16& id, const key16& photo) {
  std::vector<uint8_t> j = job_of(EVENT_TYPE_GET_DISPLAY_PROFILE, 707);
  uint8_t* p = j.data() + 4;
  std::memcpy(p + at::user_id, id.data(), 16);
  put_wide(p + at::names, u"Ann\x1b[2J");  // an escape sequence in a name
  store_u32(p + at::names + 48, 7);
  put_wide(p + at::names + 52, u"Old");
  put_wide(p + at::title, u"Builder\r\nof towers");
  // A whole line of 60 units, and a line with a bell and a tab.
  put_wide(p + at::about, std::u16string(60, u'x'));
  put_wide(p + at::about + 120, u"ring\a\tbell");
  store_u32(p + at::experience, 1234);
  store_u32(p + at::language, 2);
  store_u16(p + at::country, 49);
  p[at::over_21] = 1;
  store_u32(p + at::areas, uint32_t(-3));
  store_u32(p + at::ban_days, 5);
  std::memcpy(p + at::photo, photo.data(), 16);
  return j;
}

// A 2 x 1 raw picture blob: red, then blue.
std::vector<uint8_t> two_pixel_blob() {
  std::vector<uint8_t> blob(13 + 8, 0);
  blob[0] = 1;
  blob[2] = 2;
  blob[4] = 1;
  const uint8_t pixels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
  std::memcpy(blob.data() + 13, pixels, 8);
  return blob;
}

bool all_background(const std::vector<uint32_t>& p) {
  return !p.empty() && std::all_of(p.begin(), p.end(), [](uint32_t v) { return v == 0xFF3E3E3Eu; });
}

class profile_windows_test : public client_window_test {
 protected:
  void SetUp() override {
    client_window_test::SetUp();
    interface_language = 1;
    checked_lock g(profile_windows_lock);
    for (profile_slot& s : profile_windows) s = {};
  }
  void TearDown() override {
    client_window_test::TearDown();
    checked_lock g(profile_windows_lock);
    for (profile_slot& s : profile_windows) s = {};
  }
  static bool slot_open(int i) {
    checked_lock g(profile_windows_lock);
    return profile_windows[size_t(i)].open;
  }
  static size_t requests_for(const key16& id) {
    size_t n = 0;
    for (const sent_job& s : sent)
      if (s.channel == 4 && s.bytes.size() == 20 &&
          load_u32(s.bytes.data()) == REQUEST_TYPE_GET_DISPLAY_PROFILE &&
          std::memcmp(s.bytes.data() + 4, id.data(), 16) == 0)
        ++n;
    return n;
  }
};

TEST_F(profile_windows_test, a_user_takes_one_slot_and_one_request) {
  EXPECT_EQ(open_profile_window(user(1).data()), 130);
  EXPECT_EQ(requests_for(user(1)), 1u);
  EXPECT_NE(find_dialog_window(130), 0u);
  // The same user again: the window that shows him, no new request.
  EXPECT_EQ(open_profile_window(user(1).data()), 130);
  EXPECT_EQ(requests_for(user(1)), 1u);
  EXPECT_EQ(open_profile_window(user(2).data()), 131);
  EXPECT_TRUE(slot_open(0));
  EXPECT_TRUE(slot_open(1));
  // Closing frees the slot: the next user takes it.
  close_dialog(130);
  pump();
  EXPECT_FALSE(slot_open(0));
  EXPECT_EQ(open_profile_window(user(3).data()), 130);
}

TEST_F(profile_windows_test, eleventh_user_finds_no_slot) {
  for (uint8_t i = 0; i < 10; ++i) EXPECT_EQ(open_profile_window(user(i + 1).data()), 130 + i);
  sent.clear();
  EXPECT_EQ(open_profile_window(user(50).data()), -1);
  EXPECT_TRUE(sent.empty());
}

TEST_F(profile_windows_test, profile_fields_are_cleaned_and_fit) {
  ASSERT_EQ(open_profile_window(user(9).data()), 130);
  // A profile for a user no window shows is dropped.
  EXPECT_EQ(dispatch_client_job(4, server_session, display_profile(user(8), {})), 0);
  EXPECT_EQ(dispatch_client_job(4, server_session, display_profile(user(9), {})), 0);
  inside(130, [] {
    EXPECT_EQ(edit_text(pc::name), u"Ann[2J7");
    EXPECT_EQ(edit_text(pc::previous), u"Old");
    EXPECT_EQ(edit_text(pc::title), u"Builderof towers");
    EXPECT_EQ(edit_text(pc::about_first), std::u16string(60, u'x'));
    EXPECT_EQ(edit_text(pc::about_first + 1), u"ringbell");
    EXPECT_EQ(edit_text(pc::about_first + 2), u"");
    EXPECT_EQ(label(pc::experience), u"Experience: 1234");
    EXPECT_EQ(label(pc::language), u"Language: 2");
    EXPECT_EQ(label(pc::country), u"Country: 49");
    EXPECT_EQ(label(pc::over_21), u"Over 21");
    EXPECT_EQ(label(pc::areas), u"Areas this computer may still rent: -3");
    EXPECT_EQ(label(pc::ban), u"Banned for 5 more days");
    // No photo: an empty frame.
    EXPECT_TRUE(all_background(find_control(pc::photo).back_buffer));
  });
}

TEST_F(profile_windows_test, no_ban_shows_no_ban_line) {
  ASSERT_EQ(open_profile_window(user(9).data()), 130);
  std::vector<uint8_t> j = display_profile(user(9), {});
  store_u32(j.data() + 4 + at::ban_days, 0);
  j[4 + at::over_21] = 0;
  EXPECT_EQ(dispatch_client_job(4, server_session, j), 0);
  inside(130, [] {
    EXPECT_EQ(label(pc::ban), u"");
    EXPECT_EQ(label(pc::over_21), u"Under 21");
  });
}

TEST_F(profile_windows_test, cached_photo_is_drawn_fitted) {
  key16 photo{};
  photo[0] = 0x61;
  with_transaction([&] { ASSERT_TRUE(store_container_pages(11, photo.data(), 0, two_pixel_blob())); });
  ASSERT_EQ(open_profile_window(user(9).data()), 130);
  sent.clear();
  EXPECT_EQ(dispatch_client_job(4, server_session, display_profile(user(9), photo)), 0);
  // Cached: no request for it.
  EXPECT_TRUE(sent.empty());
  inside(130, [] {
    const std::vector<uint32_t>& p = find_control(pc::photo).back_buffer;
    const auto px = [&](int x, int y) { return p[size_t(y) * pc::photo_width + size_t(x)]; };
    // 2 x 1 fitted into 160 x 120: 160 x 80 centred, bars above and below.
    EXPECT_EQ(px(80, 5), 0xFF3E3E3Eu);
    EXPECT_EQ(px(20, 60), 0xFFFF0000u);
    EXPECT_EQ(px(140, 60), 0xFF0000FFu);
  });
}

TEST_F(profile_windows_test, photo_arriving_later_is_drawn_and_a_bad_one_leaves_the_frame_empty) {
  key16 photo{};
  photo[0] = 0x62;
  ASSERT_EQ(open_profile_window(user(9).data()), 130);
  sent.clear();
  EXPECT_EQ(dispatch_client_job(4, server_session, display_profile(user(9), photo)), 0);
  // Not cached: asked for with tag 0.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(load_u32(sent[0].bytes.data()), REQUEST_TYPE_GET_PHOTO);
  EXPECT_EQ(load_u32(sent[0].bytes.data() + 4), 0u);
  inside(130, [] { EXPECT_TRUE(all_background(find_control(pc::photo).back_buffer)); });
  // The photo comes: code 200 draws it.
  with_transaction([&] { ASSERT_TRUE(store_container_pages(11, photo.data(), 0, two_pixel_blob())); });
  photo_arrived_for_profiles(photo.data());
  inside(130, [] {
    const std::vector<uint32_t>& p = find_control(pc::photo).back_buffer;
    EXPECT_EQ(p[size_t(60) * pc::photo_width + 20], 0xFFFF0000u);
  });
  // Another user's photo that does not decode.
  key16 bad{};
  bad[0] = 0x63;
  const std::vector<uint8_t> damaged = {1, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
  with_transaction([&] { ASSERT_TRUE(store_container_pages(11, bad.data(), 0, damaged)); });
  ASSERT_EQ(open_profile_window(user(10).data()), 131);
  EXPECT_EQ(dispatch_client_job(4, server_session, display_profile(user(10), bad)), 0);
  inside(131, [] {
    EXPECT_TRUE(all_background(find_control(pc::photo).back_buffer));
    EXPECT_EQ(edit_text(pc::previous), u"Old");
  });
}

TEST_F(profile_windows_test, profile_job_of_a_wrong_size_disconnects) {
  ASSERT_EQ(open_profile_window(user(9).data()), 130);
  for (int extra : {-1, 1}) {
    std::vector<uint8_t> j = display_profile(user(9), {});
    j.resize(size_t(int(j.size()) + extra));
    EXPECT_LT(dispatch_client_job(4, server_session, j), 0) << extra;
  }
  EXPECT_LT(dispatch_client_job(4, server_session + 1, display_profile(user(9), {})), 0);
  inside(130, [] { EXPECT_EQ(edit_text(pc::name), u""); });
}

TEST_F(profile_windows_test, every_text_fits_its_control_in_each_language) {
  for (int language : {0, 1, 2}) {
    interface_language = language;
    ASSERT_EQ(open_profile_window(user(9).data()), 130);
    std::vector<uint8_t> j = display_profile(user(9), {});
    // The widest numbers the fields hold.
    store_u32(j.data() + 4 + at::experience, 4294967295u);
    store_u32(j.data() + 4 + at::language, 4294967295u);
    store_u32(j.data() + 4 + at::areas, 0x80000000u);
    store_u32(j.data() + 4 + at::ban_days, 4294967295u);
    EXPECT_EQ(dispatch_client_job(4, server_session, j), 0);
    inside(130, [&] { EXPECT_EQ(labels_cut(), "") << "language " << language; });
    close_dialog(130);
    pump();
  }
}

TEST(profile_text, control_units_and_lone_surrogates_go) {
  uint8_t b[20] = {};
  put_wide(b, u"a\x01" u"b\x85" u"c\xD800" u"d\xD83D\xDE00");
  EXPECT_EQ(profile_text(b, 10), u"abcd\xD83D\xDE00");
  EXPECT_EQ(profile_text(b, 2), u"a");
}

}  // namespace
