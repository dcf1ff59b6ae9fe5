// Blockings and cheat-out pages, administrator bans with the kick and the
// land allowance, profiles with their photo references, the displayed
// profile, basic information and photos, over a real server database.
#include "community_fixture.h"
#include "core/time.h"
#include "net/crypto/sha2.h"
#include "server/bans.h"
#include "server/blocking.h"
#include "server/photos.h"
#include "tables/ban_table.h"
#include "tables/blocking_table.h"
#include "tables/cheatout_table.h"
#include "tables/container2_table.h"
#include "tables/nlq_table.h"
#include "tables/signature2_table.h"

namespace {

std::vector<uint8_t> photo_bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  uint32_t x = 0x9E3779B9u * (seed + 1u);
  for (auto& c : b) {
    x = x * 1664525u + 1013904223u;
    c = uint8_t(x >> 24);
  }
  return b;
}

std::vector<uint8_t> photo_job(uint32_t type, const std::vector<uint8_t>& bytes,
                               const uint8_t* signature = nullptr) {
  std::vector<uint8_t> j(20);
  store_u32(j.data(), type);
  if (signature)
    std::memcpy(j.data() + 4, signature, 16);
  else
    sha256_of_buffer(bytes, j.data() + 4);
  j.insert(j.end(), bytes.begin(), bytes.end());
  return j;
}

class Profiles : public Community {
 protected:
  std::vector<uint8_t> user_row(int32_t s) {
    std::vector<uint8_t> u(signature2_table::row_size, 0);
    std::memcpy(u.data(), signature(s), 16);
    EXPECT_TRUE(read(server_row::SIGNATURE2, u, "signature"));
    return u;
  }
  uint32_t references(const uint8_t* photo) {
    std::vector<uint8_t> page(container2_table::row_size, 0);
    container2_table::set_typ(page.data(), PHOTO_CONTAINER_TYPE);
    std::memcpy(page.data() + container2_table::sign, photo, 16);
    if (!read(server_row::CONTAINER2, page, "PRIMARY")) return 0xFFFFFFFFu;
    return container2_table::reference_count_of(page.data());
  }
  std::vector<uint8_t> profile_job(const uint8_t* photo, uint8_t fill) {
    std::vector<uint8_t> j(581, fill);
    store_u32(j.data(), REQUEST_TYPE_PUT_PROFILE_INFO);
    std::memcpy(j.data() + 554, photo, 16);
    return j;
  }
  std::vector<uint8_t> ban_job(const uint8_t* user, bool set_count, int32_t count, bool set_ban,
                               uint32_t flags, int32_t days) {
    std::vector<uint8_t> j(34, 0);
    store_u32(j.data(), REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED);
    std::memcpy(j.data() + 4, user, 16);
    j[20] = set_count;
    store_u32(j.data() + 21, uint32_t(count));
    j[25] = set_ban;
    store_u32(j.data() + 26, flags);
    store_u32(j.data() + 30, uint32_t(days));
    return j;
  }
  std::vector<uint8_t> ban_row(const uint8_t* machine) {
    std::vector<uint8_t> b(ban_table::row_size, 0);
    std::memcpy(b.data(), machine, 16);
    if (!read(server_row::Ban, b, "PRIMARY")) b.clear();
    return b;
  }
  std::vector<uint8_t> display(int32_t asker, const uint8_t* user) {
    std::vector<uint8_t> j(20);
    store_u32(j.data(), REQUEST_TYPE_GET_DISPLAY_PROFILE);
    std::memcpy(j.data() + 4, user, 16);
    clear_sent();
    EXPECT_EQ(send(4, asker, j), 0);
    auto r = jobs_to(asker, EVENT_TYPE_GET_DISPLAY_PROFILE);
    return r.empty() ? std::vector<uint8_t>{} : r[0];
  }
};

TEST_F(Profiles, CancellingABlockingSendsTheNewListOnlyWhenOneWentAway) {
  log_in(0, u"Blocked");
  for (uint32_t object : {500u, 600u}) {
    std::vector<uint8_t> b(blocking_table::row_size, 0);
    std::memcpy(b.data(), signature(0), 16);
    blocking_table::set_object_id(b.data(), object);
    blocking_table::set_dtf(b.data(), object);
    insert(server_row::BLOCKING, b);
  }
  std::vector<uint8_t> j(8);
  store_u32(j.data(), REQUEST_TYPE_CANCEL_BLOCKING);
  store_u32(j.data() + 4, 700);
  EXPECT_EQ(send(2, 0, j), 0);
  EXPECT_TRUE(jobs_to(0, EVENT_TYPE_BLOCKINGS).empty()) << "no such blocking: no list";
  store_u32(j.data() + 4, 500);
  EXPECT_EQ(send(2, 0, j), 0);
  auto lists = jobs_to(0, EVENT_TYPE_BLOCKINGS);
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].size(), 8u + 40u);
  EXPECT_EQ(load_u32(lists[0].data() + 8), 600u);
  EXPECT_EQ(count_rows(server_row::BLOCKING, "id"), 1u);
  EXPECT_EQ(count_rows(server_row::CHEATOUT, "dtf"), 0u) << "no cheat-out is recorded";
}

TEST_F(Profiles, CheatOutPagesHoldTheThousandNewestWithCutNames) {
  log_in(0, u"Staff");
  log_in(1, u"AVeryLongNameOfTwentyFourC");  // cut to 24 in the record
  std::vector<uint8_t> u(signature2_table::row_size, 0);
  std::memcpy(u.data(), signature(1), 16);
  ASSERT_TRUE(read(server_row::SIGNATURE2, u, "signature"));
  store_u32(u.data() + signature2_table::current + 48, 7);
  ASSERT_GE(db_begin_transaction(server_database), 0);
  ASSERT_EQ(db_update(server_tables[server_row::SIGNATURE2], u, "signature"), 0);
  const uint8_t nobody[16] = {0xDE, 0xAD};
  for (int i = 0; i < 1200; i++) {
    std::vector<uint8_t> c(cheatout_table::row_size, 0);
    cheatout_table::set_domain_id(c.data(), 42);
    cheatout_table::set_dtf(c.data(), 1000000 + i);
    cheatout_table::set_object_id(c.data(), uint32_t(i));
    std::memcpy(c.data() + cheatout_table::avatar, i == 1199 ? signature(1) : nobody, 16);
    ASSERT_EQ(db_insert(server_tables[server_row::CHEATOUT], c), 0);
  }
  std::vector<uint8_t> other(cheatout_table::row_size, 0);
  cheatout_table::set_domain_id(other.data(), 43);
  cheatout_table::set_dtf(other.data(), 5);
  ASSERT_EQ(db_insert(server_tables[server_row::CHEATOUT], other), 0);
  ASSERT_GE(db_end_transaction(server_database), 0);
  std::vector<uint8_t> j(12);
  store_u32(j.data(), REQUEST_TYPE_GET_BLOCKINGS);
  store_u32(j.data() + 4, 42);
  store_u32(j.data() + 8, 31);
  ASSERT_EQ(send(4, 0, j), 0);
  auto pages = jobs_to(0, EVENT_TYPE_BLOCKINGS_PAGE);
  ASSERT_EQ(pages.size(), 1u);
  const auto& p = pages[0];
  ASSERT_EQ(load_u32(p.data() + 12), 1000u);
  ASSERT_EQ(p.size(), 16u + 58u * 1000u);
  EXPECT_EQ(load_u32(p.data() + 8), 31u);
  EXPECT_EQ(int64_t(load_u64(p.data() + 16)), 1000000 + 1199) << "newest first";
  EXPECT_EQ(int64_t(load_u64(p.data() + 16 + 58 * 999)), 1000000 + 200);
  std::u16string name;
  for (int i = 0; i < 23; i++) name += char16_t(load_u16(p.data() + 16 + 12 + 2 * i));
  EXPECT_EQ(name, u"AVeryLongNameOfTwentyFo") << "23 characters";
  std::u16string unknown;
  for (int i = 0; i < 23 && load_u16(p.data() + 16 + 58 + 12 + 2 * i); i++)
    unknown += char16_t(load_u16(p.data() + 16 + 58 + 12 + 2 * i));
  EXPECT_EQ(unknown, u"<unknown>");
  // An empty domain still gets its (empty) page.
  clear_sent();
  store_u32(j.data() + 4, 44);
  ASSERT_EQ(send(4, 0, j), 0);
  ASSERT_EQ(jobs_to(0, EVENT_TYPE_BLOCKINGS_PAGE).size(), 1u);
  EXPECT_EQ(jobs_to(0, EVENT_TYPE_BLOCKINGS_PAGE)[0].size(), 16u);
}

TEST_F(Profiles, OnlyAdministratorsBanAndTheBannedComputerIsClosed) {
  log_in(0, u"Admin", 9);
  session_records[0].privileged_flags[PRIVILEGE_ADMINISTRATOR] = 1;
  log_in(1, u"Target", 20);
  log_in(2, u"Twin", 20);  // another user on the target's computer
  log_in(3, u"Observer", 20);
  session_records[3].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  log_in(4, u"Plain", 30);
  const uint8_t* machine = session_records[1].machine_identifier;

  EXPECT_LT(send(4, 4, ban_job(signature(1), true, 0, true, 1, 3)), 0) << "no administrator";
  EXPECT_TRUE(ban_row(machine).empty());
  EXPECT_TRUE(fake().calls.empty());

  const int64_t before = clock_read_stamp();
  EXPECT_EQ(send(4, 0, ban_job(signature(1), true, 0, true, BAN_NO_LOGIN | BAN_MUTED, 3)), 0);
  auto row = ban_row(machine);
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(ban_table::flags_of(row.data()), 3u);
  EXPECT_GE(ban_table::set_time_of(row.data()), before);
  EXPECT_EQ(ban_table::expiry_of(row.data()) - ban_table::set_time_of(row.data()),
            3 * BAN_DAY_UNITS);
  std::vector<std::string> closes;
  for (const auto& c : fake().calls)
    if (c.rfind("close ", 0) == 0) closes.push_back(c);
  EXPECT_EQ(closes, (std::vector<std::string>{"close 1 0", "close 2 0"}))
      << "every session of the computer but the privileged one";
  EXPECT_EQ(session_records[2].ban_flags.load(), 3u);
  EXPECT_EQ(session_records[3].ban_flags.load(), 0u);
  EXPECT_EQ(session_records[4].ban_flags.load(), 0u);
  std::vector<uint8_t> nlq(nlq_table::row_size, 0);
  std::memcpy(nlq.data(), machine, 16);
  ASSERT_TRUE(read(server_row::NLQ, nlq, "PRIMARY"));
  EXPECT_EQ(nlq_table::area_count_of(nlq.data()), 0u) << "the allowance set to 0";

  // The displayed profile shows the ban, days rounded up.
  manual_clock_advance_ms(3600 * 1000);
  auto shown = display(0, signature(1));
  ASSERT_EQ(shown.size(), 707u);
  EXPECT_EQ(load_u32(shown.data() + 699), 3u);
  EXPECT_EQ(load_u32(shown.data() + 703), 3u);
  EXPECT_EQ(int32_t(load_u32(shown.data() + 695)), 0);

  // Flags 0 and 0 days on a banned computer lift the ban: the row stays, ended.
  fake().calls.clear();
  EXPECT_EQ(send(4, 0, ban_job(signature(1), false, 0, true, 0, 0)), 0);
  row = ban_row(machine);
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(ban_table::flags_of(row.data()), 0u);
  EXPECT_EQ(session_records[2].ban_flags.load(), 0u);
  EXPECT_TRUE(fake().calls.empty());
  manual_clock_advance_ms(1);
  shown = display(0, signature(1));
  EXPECT_EQ(load_u32(shown.data() + 699), 0u);
  EXPECT_EQ(load_u32(shown.data() + 703), 0u);

  // No row and flags 0: nothing inserted; negative days: already over.
  const uint8_t* plain = session_records[4].machine_identifier;
  EXPECT_EQ(send(4, 0, ban_job(signature(4), false, 0, true, 0, 5)), 0);
  EXPECT_TRUE(ban_row(plain).empty());
  EXPECT_EQ(send(4, 0, ban_job(signature(4), true, -3, true, 1, -2)), 0);
  row = ban_row(plain);
  ASSERT_FALSE(row.empty());
  EXPECT_LT(ban_table::expiry_of(row.data()), clock_read_stamp());
  EXPECT_TRUE(fake().calls.empty()) << "an ended ban closes nobody";
  shown = display(0, signature(4));
  EXPECT_EQ(load_u32(shown.data() + 699), 0u);
  EXPECT_EQ(int32_t(load_u32(shown.data() + 695)), -3);
  // Days so large they would overflow the stamp end at its limit.
  EXPECT_EQ(send(4, 0, ban_job(signature(4), false, 0, true, 4, 2147483647)), 0);
  EXPECT_EQ(ban_table::expiry_of(ban_row(plain).data()), INT64_MAX);
  // An unknown user changes nothing.
  const uint8_t stranger[16] = {0x77};
  EXPECT_EQ(send(4, 0, ban_job(stranger, true, 9, true, 1, 1)), 0);
  EXPECT_EQ(count_rows(server_row::Ban, "PRIMARY"), 2u);
}

TEST_F(Profiles, TheProfilePhotoMovesOneReferenceAndUnstoredPhotosAreRefused) {
  log_in(0, u"Poser");
  auto first = photo_bytes(9000, 1), second = photo_bytes(100, 2);
  uint8_t a[16], b[16];
  sha256_of_buffer(first, a);
  sha256_of_buffer(second, b);
  EXPECT_EQ(send(4, 0, profile_job(a, 0x41)), 0);
  EXPECT_EQ(load_u16(user_row(0).data() + signature2_table::title), 0)
      << "a photo that is not stored: the profile is refused";
  ASSERT_EQ(send(4, 0, photo_job(REQUEST_TYPE_PUT_PHOTO4, first)), 0);
  ASSERT_EQ(send(2, 0, photo_job(REQUEST_TYPE_PUT_PHOTO2, second)), 0);
  EXPECT_EQ(references(a), 0u);
  EXPECT_EQ(send(4, 0, profile_job(a, 0x41)), 0);
  auto u = user_row(0);
  EXPECT_EQ(std::memcmp(u.data() + signature2_table::photo, a, 16), 0);
  EXPECT_EQ(load_u16(u.data() + signature2_table::title), 0x4141);
  EXPECT_EQ(references(a), 1u);
  EXPECT_NE(session_records[0].activity_bits.load() & 8u, 0u);
  EXPECT_EQ(send(4, 0, profile_job(a, 0x42)), 0);
  EXPECT_EQ(references(a), 1u) << "the same photo again changes no reference";
  EXPECT_EQ(send(4, 0, profile_job(b, 0x43)), 0);
  EXPECT_EQ(references(a), 0u);
  EXPECT_EQ(references(b), 1u);
  EXPECT_EQ(count_rows(server_row::ASYNC_DELETE3, "PRIMARY"), 2u)
      << "both were queued when stored; the old one stays queued";

  // The displayed profile carries the record's fields.
  log_in(1, u"Viewer");
  auto shown = display(1, signature(0));
  ASSERT_EQ(shown.size(), 707u);
  EXPECT_EQ(std::memcmp(shown.data() + 4, signature(0), 16), 0);
  EXPECT_EQ(load_u16(shown.data() + 20), u'P');
  EXPECT_EQ(std::memcmp(shown.data() + 668, b, 16), 0);
  EXPECT_EQ(load_u16(shown.data() + 140), 0x4343);
  EXPECT_EQ(int32_t(load_u32(shown.data() + 695)), 4) << "the computer's allowance";
  const uint8_t nobody[16] = {0x66};
  EXPECT_TRUE(display(1, nobody).empty()) << "unknown users are not answered";
}

TEST_F(Profiles, PhotosAreStoredOnlyUnderTheirOwnSignatureAndWithinTheirLimit) {
  log_in(0, u"Uploader");
  auto bytes = photo_bytes(PHOTO_MAX_BYTES, 3);
  uint8_t sig[16];
  sha256_of_buffer(bytes, sig);
  ASSERT_EQ(send(4, 0, photo_job(REQUEST_TYPE_PUT_PHOTO4, bytes)), 0) << "exactly 1 MiB";
  bytes.push_back(1);
  EXPECT_LT(send(4, 0, photo_job(REQUEST_TYPE_PUT_PHOTO4, bytes)), 0) << "one byte more";
  EXPECT_LT(send(2, 0, photo_job(REQUEST_TYPE_PUT_PHOTO2, bytes)), 0);
  bytes.pop_back();
  // Fetch it back whole.
  std::vector<uint8_t> get(24);
  store_u32(get.data(), REQUEST_TYPE_GET_PHOTO);
  store_u32(get.data() + 4, 0x51);
  std::memcpy(get.data() + 8, sig, 16);
  ASSERT_EQ(send(4, 0, get), 0);
  auto replies = jobs_to(0, REPLY_TYPE_GET_PHOTO);
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_EQ(replies[0].size(), 24u + PHOTO_MAX_BYTES);
  EXPECT_EQ(load_u32(replies[0].data() + 4), 0x51u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), replies[0].begin() + 24));

  // Bytes under another photo's signature are refused: the stored one stays.
  auto forged = photo_bytes(50, 4);
  size_t pages = count_rows(server_row::CONTAINER2, "PRIMARY");
  for (uint32_t type : {REQUEST_TYPE_PUT_PHOTO4, REQUEST_TYPE_SENDME_PHOTO})
    EXPECT_EQ(send(4, 0, photo_job(type, forged, sig)), 0);
  EXPECT_EQ(send(2, 0, photo_job(REQUEST_TYPE_PUT_PHOTO2, forged, sig)), 0);
  std::vector<uint8_t> reply = photo_job(REPLY_TYPE_GET_PHOTO, forged, sig);
  reply.insert(reply.begin() + 4, {0, 0, 0, 0});  // the tag
  EXPECT_EQ(send(4, 0, reply), 0);
  EXPECT_EQ(count_rows(server_row::CONTAINER2, "PRIMARY"), pages);
  // A server's answer with the right signature is kept; so is a client's.
  auto small = photo_bytes(10, 5);
  std::vector<uint8_t> good = photo_job(REPLY_TYPE_GET_PHOTO, small);
  good.insert(good.begin() + 4, {4, 0, 0, 0});
  EXPECT_EQ(send(4, 0, good), 0);
  EXPECT_EQ(count_rows(server_row::CONTAINER2, "PRIMARY"), pages + 1);

  // Missing photos are not answered; requests need a login.
  clear_sent();
  uint8_t missing[16] = {0x99};
  std::memcpy(get.data() + 8, missing, 16);
  ASSERT_EQ(send(4, 0, get), 0);
  EXPECT_TRUE(jobs_to(0, REPLY_TYPE_GET_PHOTO).empty());
  log_in(1, u"Early");
  session_records[1].state = SESSION_CHALLENGE_SENT;
  EXPECT_LT(send(4, 1, get), 0);
  EXPECT_LT(send(4, 1, photo_job(REQUEST_TYPE_PUT_PHOTO4, small)), 0);
  EXPECT_LT(send(4, 1, photo_job(REQUEST_TYPE_SENDME_PHOTO, small)), 0);
  EXPECT_LT(send(2, 1, photo_job(REQUEST_TYPE_PUT_PHOTO2, small)), 0);
  std::vector<uint8_t> tiny(19, 0);
  store_u32(tiny.data(), REQUEST_TYPE_PUT_PHOTO4);
  EXPECT_LT(send(4, 0, tiny), 0);
}

TEST_F(Profiles, BasicInformationOfAvatarsAndUsers) {
  log_in(0, u"Asker");
  log_in(1, u"Seen");
  session_records[1].appearance_kind = 3;
  std::vector<uint8_t> j(6);
  store_u32(j.data(), REQUEST_TYPE_GET_AVATAR_BASIC_INFO);
  store_u16(j.data() + 4, avatar_login_number(1));
  ASSERT_EQ(send(4, 0, j), 0);
  auto r = jobs_to(0, REPLY_TYPE_AVATAR_BASIC_INFO);
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].size(), 127u);
  EXPECT_EQ(load_u16(r[0].data() + 6), u'S');
  EXPECT_EQ(std::memcmp(r[0].data() + 110, signature(1), 16), 0);
  EXPECT_EQ(r[0][126], 3);
  // The slot logged in again since: the old number is not answered.
  clear_sent();
  store_u16(j.data() + 4, uint16_t(avatar_login_number(1) + 1024));
  ASSERT_EQ(send(4, 0, j), 0);
  EXPECT_TRUE(jobs_to(0, REPLY_TYPE_AVATAR_BASIC_INFO).empty());

  std::vector<uint8_t> u(20);
  store_u32(u.data(), REQUEST_TYPE_GET_USER_BASIC_INFO);
  std::memcpy(u.data() + 4, signature(1), 16);
  ASSERT_EQ(send(4, 0, u), 0);
  const uint8_t nobody[16] = {0x31};
  std::memcpy(u.data() + 4, nobody, 16);
  ASSERT_EQ(send(4, 0, u), 0);
  auto users = jobs_to(0, REPLY_TYPE_USER_BASIC_INFO);
  ASSERT_EQ(users.size(), 2u);
  ASSERT_EQ(users[0].size(), 124u);
  EXPECT_EQ(load_u16(users[0].data() + 20), u'S');
  std::u16string unknown;
  for (int i = 0; i < 9; i++) unknown += char16_t(load_u16(users[1].data() + 20 + 2 * i));
  EXPECT_EQ(unknown, u"(unknown)");
  EXPECT_EQ(load_u16(users[1].data() + 72), 0) << "empty previous name";
  // Before the login: ignored, not disconnected.
  session_records[0].state = SESSION_CHALLENGE_SENT;
  clear_sent();
  EXPECT_EQ(send(4, 0, u), 0);
  EXPECT_EQ(send(4, 0, j), 0);
  EXPECT_TRUE(fake().put.empty());
}

}  // namespace
