// EVENT_TYPE_SENDME_PHOTO: the own photo goes back from the inventory or
// the cache; any other signature, a wrong size or another session does not.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "client/app/client_settings.h"
#include "client/channels/client_channels.h"
#include "client/channels/window_handlers.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "tests/client/ui/window_test_util.h"

namespace {

constexpr uint8_t photo_kind = 11;

std::array<uint8_t, 16> sign_of(uint8_t b) {
  std::array<uint8_t, 16> s{};
  s.fill(b);
  return s;
}

class photo_handlers : public window_scratch_test {
 protected:
  static void set_own_photo(const std::array<uint8_t, 16>& sign) {
    std::array<uint8_t, user_profile_size> profile{};
    db_transaction t;
    t.begin_or_stop(inventory_database, "test");
    (void)read_user_profile(profile);
    std::memcpy(profile.data() + 598, sign.data(), 16);
    ASSERT_EQ(write_user_profile(profile), 0);
    t.commit_or_stop("test");
  }
  static void put_in_inventory(const std::array<uint8_t, 16>& sign, const std::vector<uint8_t>& c) {
    db_transaction t;
    t.begin_or_stop(inventory_database, "test");
    ASSERT_TRUE(put_inventory_container_pages(photo_kind, sign.data(), c));
    t.commit_or_stop("test");
  }
  static void put_in_cache(const std::array<uint8_t, 16>& sign, const std::vector<uint8_t>& c) {
    with_transaction([&] { ASSERT_TRUE(fetch_container_content(photo_kind, sign.data(), c)); });
  }
  static std::vector<uint8_t> sendme(const std::array<uint8_t, 16>& sign, int extra = 0) {
    std::vector<uint8_t> j = job_of(EVENT_TYPE_SENDME_PHOTO, 20);
    std::memcpy(j.data() + 4, sign.data(), 16);
    j.resize(size_t(20 + extra));
    return j;
  }
  static void expect_photo_sent(const std::array<uint8_t, 16>& sign, const std::vector<uint8_t>& c) {
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, 4);
    EXPECT_EQ(sent[0].session, server_session);
    const std::vector<uint8_t>& b = sent[0].bytes;
    ASSERT_EQ(b.size(), 20 + c.size());
    EXPECT_EQ(load_u32(b.data()), REQUEST_TYPE_SENDME_PHOTO);
    EXPECT_EQ(std::memcmp(b.data() + 4, sign.data(), 16), 0);
    EXPECT_TRUE(std::equal(c.begin(), c.end(), b.begin() + 20));
  }
};

TEST_F(photo_handlers, own_photo_from_the_inventory_is_sent) {
  const auto sign = sign_of(0x41);
  const std::vector<uint8_t> photo = bytes_of(9000, 7);  // two inventory pages
  set_own_photo(sign);
  put_in_inventory(sign, photo);
  EXPECT_EQ(treat_event_sendme_photo(4, server_session, sendme(sign)), 0);
  expect_photo_sent(sign, photo);
}

TEST_F(photo_handlers, own_photo_only_in_the_cache_is_sent) {
  const auto sign = sign_of(0x42);
  const std::vector<uint8_t> photo = bytes_of(300, 3);
  set_own_photo(sign);
  put_in_cache(sign, photo);
  EXPECT_EQ(treat_event_sendme_photo(4, server_session, sendme(sign)), 0);
  expect_photo_sent(sign, photo);
}

TEST_F(photo_handlers, another_signature_is_ignored_though_stored) {
  const auto own = sign_of(0x43), other = sign_of(0x44);
  set_own_photo(own);
  put_in_inventory(other, bytes_of(100, 1));
  put_in_cache(other, bytes_of(100, 1));
  EXPECT_EQ(treat_event_sendme_photo(4, server_session, sendme(other)), 0);
  EXPECT_TRUE(sent.empty());
}

TEST_F(photo_handlers, zero_signature_without_photo_is_ignored) {
  // No photo in the profile: the zero signature is no photo of the user's.
  set_own_photo(sign_of(0));
  EXPECT_EQ(treat_event_sendme_photo(4, server_session, sendme(sign_of(0))), 0);
  EXPECT_TRUE(sent.empty());
}

TEST_F(photo_handlers, own_photo_missing_everywhere_sends_nothing) {
  const auto sign = sign_of(0x45);
  set_own_photo(sign);
  EXPECT_EQ(treat_event_sendme_photo(4, server_session, sendme(sign)), 0);
  EXPECT_TRUE(sent.empty());
}

TEST_F(photo_handlers, own_photo_above_one_mebibyte_is_not_sent) {
  const auto sign = sign_of(0x46);
  set_own_photo(sign);
  put_in_inventory(sign, std::vector<uint8_t>(photo_max_bytes + 1, 9));
  EXPECT_EQ(treat_event_sendme_photo(4, server_session, sendme(sign)), 0);
  EXPECT_TRUE(sent.empty());
  // Exactly 1 MiB goes.
  const auto fits = sign_of(0x47);
  set_own_photo(fits);
  const std::vector<uint8_t> photo(photo_max_bytes, 8);
  put_in_inventory(fits, photo);
  EXPECT_EQ(treat_event_sendme_photo(4, server_session, sendme(fits)), 0);
  expect_photo_sent(fits, photo);
}

TEST_F(photo_handlers, wrong_sizes_and_other_sessions_disconnect) {
  const auto sign = sign_of(0x48);
  set_own_photo(sign);
  put_in_inventory(sign, bytes_of(50, 2));
  for (int extra : {-1, 1, -16}) {
    EXPECT_LT(treat_event_sendme_photo(4, server_session, sendme(sign, extra)), 0) << extra;
    EXPECT_LT(dispatch_client_job(4, server_session, sendme(sign, extra)), 0) << extra;
  }
  EXPECT_LT(treat_event_sendme_photo(4, server_session + 1, sendme(sign)), 0);
  EXPECT_TRUE(sent.empty());
  // Through the dispatch row the right size answers.
  EXPECT_EQ(dispatch_client_job(4, server_session, sendme(sign)), 0);
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
