// Chat, members, bans, profiles and photos against a real kerova_server
// process through the headless test client, and malformed jobs of every one
// of those handlers, each of which ends only its own session and changes no
// stored row.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <tuple>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/crypto/aes.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "server/server_database_link.h"
#include "test_client.h"
#include "tests/net/job_builder.h"

namespace {

// A world whose database is prepared while the server is stopped.
struct prepared_server {
  server_world w;
  explicit prepared_server(const std::string& settings = "") {
    w.write_settings(settings);
    EXPECT_TRUE(w.start()) << w.trace();
    w.kill_now();
    EXPECT_TRUE(w.open_database());
  }
  void put(int row_number, const std::vector<uint8_t>& row, const char* index) {
    std::vector<uint8_t> old = row;
    int table = server_tables[row_number];
    if (db_retrieve(table, old, db_equal, index) == 0)
      ASSERT_EQ(db_update(table, row, index), 0);
    else
      ASSERT_EQ(db_insert(table, row), 0);
  }
  void go() {
    w.close_database();
    EXPECT_TRUE(w.start()) << w.trace();
  }
  void stop_and_open() {
    w.kill_now();
    EXPECT_TRUE(w.open_database());
  }
  size_t count(int row_number, const char* index) {
    int table = server_tables[row_number];
    std::vector<uint8_t> row(size_t(db_query_record_length(table)), 0);
    size_t n = 0;
    for (int r = db_retrieve(table, row, db_first, index); r >= 0;
         r = db_retrieve(table, row, db_greater, index))
      n++;
    return n;
  }
};

login_answer answer(uint8_t seed, const std::u16string& name, uint8_t machine) {
  login_answer a;
  a.wanted_name = name;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(seed * 17 + i + 1);
  for (int i = 0; i < 16; i++) a.machine_identifier[i] = uint8_t(machine + i);
  return a;
}

// The administrator token and the setting that makes it one.
struct admin_token {
  uint8_t token[16];
  std::string setting;
  admin_token() {
    for (int i = 0; i < 16; i++) token[i] = uint8_t(0xC0 + i);
    uint8_t value[16];
    aes_encrypt_block(value, token, {token, 16});
    std::string hex;
    for (int k = 0; k < 5; k++) {
      if (k) hex += ",";
      for (int i = 0; i < 16; i++) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", k == 4 ? value[i] : uint8_t(k + 1));
        hex += b;
      }
    }
    setting = "privileged_tokens=" + hex + "\n";
  }
};

std::vector<uint8_t> chat(const std::vector<uint8_t>& position, const std::u16string& text) {
  std::vector<uint8_t> j = job_of(REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE, 24 + 2 * text.size());
  std::memcpy(j.data() + 4, position.data(), 12);
  store_u32(j.data() + 16, 0xFF00FF);
  store_u32(j.data() + 20, 2);
  for (size_t i = 0; i < text.size(); i++) store_u16(j.data() + 24 + 2 * i, text[i]);
  return j;
}

std::vector<uint8_t> signed_photo(uint32_t type, const std::vector<uint8_t>& bytes,
                                  const uint8_t* forced = nullptr) {
  std::vector<uint8_t> j = job_of(type, 20);
  if (forced)
    std::memcpy(j.data() + 4, forced, 16);
  else
    sha256_of_buffer(bytes, j.data() + 4);
  j.insert(j.end(), bytes.begin(), bytes.end());
  return j;
}

struct user {
  test_client c;
  std::vector<uint8_t> proceed;
  std::vector<uint8_t> position() const {
    return std::vector<uint8_t>(proceed.begin() + 108, proceed.begin() + 124);
  }
};

TEST(CommunityProcess, ChatLinesFloodingAndTheEventLog) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  user ann, bob;
  ASSERT_TRUE(ann.c.connect(w.port));
  ASSERT_TRUE(ann.c.log_in(test_key(0), answer(1, u"Ann", 0x10), nullptr, &ann.proceed));
  ASSERT_TRUE(bob.c.connect(w.port));
  ASSERT_TRUE(bob.c.log_in(test_key(1), answer(2, u"Bob", 0x20), nullptr, &bob.proceed));

  ann.c.send(3, chat(ann.position(), u"hello"));
  auto line = bob.c.receive_type(3, EVENT_TYPE_RECEIVE_CHAT_LINE);
  ASSERT_EQ(line.size(), 14u + 10u);
  EXPECT_EQ(load_u32(line.data() + 6), 0xFF00FFu);
  EXPECT_EQ(load_u32(line.data() + 10), 2u);
  EXPECT_EQ(load_u16(line.data() + 14), u'h');
  const uint16_t speaker = load_u16(line.data() + 4);
  auto own = ann.c.receive_type(3, EVENT_TYPE_RECEIVE_CHAT_LINE);
  ASSERT_EQ(own.size(), line.size()) << "the speaker hears itself";
  EXPECT_EQ(load_u16(own.data() + 4), speaker);

  // Four more in a burst: the fourth line within the second floods, the
  // fifth is dropped.
  for (const char16_t* t : {u"two", u"three", u"four", u"five"}) ann.c.send(3, chat(ann.position(), t));
  std::vector<std::u16string> heard;
  std::vector<uint8_t> complaint;
  for (;;) {
    auto j = bob.c.receive(3);
    ASSERT_FALSE(j.empty()) << "no flooding complaint came";
    uint32_t type = load_u32(j.data());
    if (type == EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT) {
      complaint = j;
      break;
    }
    if (type != EVENT_TYPE_RECEIVE_CHAT_LINE) continue;
    std::u16string t;
    for (size_t i = 14; i + 1 < j.size(); i += 2) t += char16_t(load_u16(j.data() + i));
    heard.push_back(t);
  }
  EXPECT_EQ(heard, (std::vector<std::u16string>{u"two", u"three"}));
  ASSERT_EQ(complaint.size(), 6u);
  EXPECT_EQ(load_u16(complaint.data() + 4), speaker);
  // Bob's own line comes back to him with nothing of Ann's before it.
  bob.c.send(3, chat(bob.position(), u"marker"));
  auto next = bob.c.receive(3);
  ASSERT_GE(next.size(), 14u);
  EXPECT_EQ(load_u32(next.data()), EVENT_TYPE_RECEIVE_CHAT_LINE);
  EXPECT_NE(load_u16(next.data() + 4), speaker) << "the fifth line was dropped";

  // The event log names the audience. A later login stores its own line,
  // and the pending ones with it, before its answer comes.
  user cid;
  ASSERT_TRUE(cid.c.connect(w.port));
  ASSERT_TRUE(cid.c.log_in(test_key(2), answer(3, u"Cid", 0x30), nullptr, &cid.proceed));
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  auto lines = stored_event_log_lines();
  bool found = false, flood = false;
  for (const auto& l : lines) {
    found |= l == u"Ann > Bob : hello";
    flood |= l == u"Ann : four";
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(flood) << "the flooding line is logged with the name and text only";
}

TEST(CommunityProcess, MembersRolesAndTheEndOfAnOldBan) {
  prepared_server p;
  const test_user_key &owner = test_key(0), &guest = test_key(1);
  const uint8_t old_ban[16] = {0xBA, 0x01};
  // Domain 42 owns area (3, 4) of the new world; its owner and a ban long over.
  std::vector<uint8_t> d(732, 0);
  store_u32(d.data(), 42);
  store_u16(d.data() + 8, u'D');
  store_u32(d.data() + 4, 0xFFFFFF00u);
  p.put(server_row::DOMAIN5, d, "primary");
  std::vector<uint8_t> a(456, 0);
  a[0] = 3;
  a[1] = 4;
  store_u32(a.data() + 2, 42);
  a[10] = 1;
  p.put(server_row::AREA_QUOTAS, a, "area");
  for (auto [sig, rank] : {std::pair<const uint8_t*, int8_t>{owner.signature, 6},
                           std::pair<const uint8_t*, int8_t>{old_ban, -1}}) {
    std::vector<uint8_t> m(228, 0);
    store_u32(m.data(), 42);
    std::memcpy(m.data() + 4, sig, 16);
    m[20] = uint8_t(rank);
    store_u32(m.data() + 40, 1);  // the ban ended long ago
    p.put(server_row::MEMBERS2, m, "primary");
  }
  p.go();
  user o, g;
  ASSERT_TRUE(o.c.connect(p.w.port));
  ASSERT_TRUE(o.c.log_in(owner, answer(1, u"Owner", 0x30), nullptr, &o.proceed));
  ASSERT_TRUE(g.c.connect(p.w.port));
  ASSERT_TRUE(g.c.log_in(guest, answer(2, u"Guest", 0x40), nullptr, &g.proceed));

  auto add = job_of(REQUEST_TYPE_ADD_MEMBER, 28);
  store_u32(add.data() + 4, 42);
  std::memcpy(add.data() + 8, guest.signature, 16);
  store_u32(add.data() + 24, 0x1234);
  o.c.send(2, add);
  auto added = o.c.receive_type(2, EVENT_TYPE_MEMBER_ADDED);
  ASSERT_EQ(added.size(), 141u);
  EXPECT_EQ(load_u32(added.data() + 8), 0x1234u);
  EXPECT_EQ(std::memcmp(added.data() + 12, guest.signature, 16), 0);
  EXPECT_EQ(load_u16(added.data() + 28), u'G');

  // The list pages: the ended ban goes on the first world tick.
  auto list = job_of(REQUEST_TYPE_GET_MEMBERS, 28);
  store_u32(list.data() + 4, 42);
  std::vector<uint8_t> members;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    g.c.send(4, list);
    members = g.c.receive_type(4, EVENT_TYPE_GET_MEMBERS);
    ASSERT_GE(members.size(), 16u);
  } while (load_u32(members.data() + 12) != 2 && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(load_u32(members.data() + 12), 2u);
  ASSERT_EQ(members.size(), 16u + 2 * 129u);

  // The owner's roles.
  auto roles = job_of(REQUEST_TYPE_GET_MY_ROLES, 8);
  store_u32(roles.data() + 4, 1);
  o.c.send(4, roles);
  auto r = o.c.receive_type(4, EVENT_TYPE_GET_MY_ROLES);
  ASSERT_EQ(r.size(), 20u + 370u);
  EXPECT_EQ(load_u32(r.data() + 20 + 8), 42u);
  EXPECT_EQ(int8_t(r[20 + 12]), 6);
  EXPECT_EQ(load_u32(r.data() + 20 + 352), (3u << 24) + 0x800000u) << "the first area's centre";

  // A twelve-hour ban reaches the guest's session as its new rank.
  auto ban = job_of(REQUEST_TYPE_CHANGE_MEMBER_RANK, 25);
  store_u32(ban.data() + 4, 42);
  std::memcpy(ban.data() + 8, guest.signature, 16);
  ban[24] = 0xFF;
  o.c.send(2, ban);
  auto info = g.c.receive_type(6, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
  ASSERT_EQ(info.size(), 251u);
  EXPECT_EQ(load_u32(info.data() + 4), 42u);
  EXPECT_EQ(int8_t(info[8]), -1);
  EXPECT_EQ(load_u16(info.data() + 4 + 183), u'D');
  g.c.send(4, roles);
  auto none = g.c.receive_type(4, EVENT_TYPE_GET_MY_ROLES);
  ASSERT_EQ(none.size(), 20u) << "a ban is not a role";
}

TEST(CommunityProcess, AnAdministratorsBanClosesTheComputersSessions) {
  admin_token admin;
  server_world w;
  w.write_settings(admin.setting);
  ASSERT_TRUE(w.start()) << w.trace();
  user boss, target, plain;
  ASSERT_TRUE(boss.c.connect(w.port));
  login_answer a = answer(1, u"Boss", 0x50);
  std::memcpy(a.privileged_tokens[4], admin.token, 16);
  ASSERT_TRUE(boss.c.log_in(test_key(0), a, nullptr, &boss.proceed));
  ASSERT_TRUE(target.c.connect(w.port));
  ASSERT_TRUE(target.c.log_in(test_key(1), answer(2, u"Target", 0x60), nullptr, &target.proceed));
  ASSERT_TRUE(plain.c.connect(w.port));
  ASSERT_TRUE(plain.c.log_in(test_key(2), answer(3, u"Plain", 0x70), nullptr, &plain.proceed));

  auto ban = job_of(REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED, 34);
  std::memcpy(ban.data() + 4, test_key(1).signature, 16);
  ban[25] = 1;
  store_u32(ban.data() + 26, 1);
  store_u32(ban.data() + 30, 2);
  plain.c.send(4, ban);
  EXPECT_TRUE(plain.c.confirm_ended(w)) << "only administrators ban";
  boss.c.send(4, ban);
  EXPECT_TRUE(target.c.confirm_ended(w)) << "the banned computer's session is closed";
  // The administrator's display of the profile shows the ban.
  auto show = job_of(REQUEST_TYPE_GET_DISPLAY_PROFILE, 20);
  std::memcpy(show.data() + 4, test_key(1).signature, 16);
  boss.c.send(4, show);
  auto profile = boss.c.receive_type(4, EVENT_TYPE_GET_DISPLAY_PROFILE);
  ASSERT_EQ(profile.size(), 707u);
  EXPECT_EQ(load_u32(profile.data() + 699), 1u);
  EXPECT_EQ(load_u32(profile.data() + 703), 2u);
  // The banned user cannot come back.
  test_client again;
  ASSERT_TRUE(again.connect(w.port));
  EXPECT_FALSE(again.log_in(test_key(1), answer(4, u"Target", 0x60), nullptr, nullptr, 2, 2000));
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  int table = server_tables[server_row::Ban];
  std::vector<uint8_t> row(48, 0);
  size_t n = 0;
  for (int rc = db_retrieve(table, row, db_first, "PRIMARY"); rc >= 0;
       rc = db_retrieve(table, row, db_greater, "PRIMARY"))
    n++;
  EXPECT_EQ(n, 1u);
}

TEST(CommunityProcess, ProfilesAndPhotosTravelByTheirSignatures) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  user ann, bob;
  ASSERT_TRUE(ann.c.connect(w.port));
  ASSERT_TRUE(ann.c.log_in(test_key(0), answer(1, u"Ann", 0x10), nullptr, &ann.proceed));
  ASSERT_TRUE(bob.c.connect(w.port));
  ASSERT_TRUE(bob.c.log_in(test_key(1), answer(2, u"Bob", 0x20), nullptr, &bob.proceed));
  std::vector<uint8_t> picture(20000);
  for (size_t i = 0; i < picture.size(); i++) picture[i] = uint8_t(i * 31 + (i >> 8));
  uint8_t sig[16];
  sha256_of_buffer(picture, sig);
  // The signature the server checks is the one Python's hashlib gives.
  {
    std::FILE* f = std::fopen("picture.bin", "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite(picture.data(), 1, picture.size(), f), picture.size());
    std::fclose(f);
    std::FILE* py = popen(
        "python3 -c \"import hashlib;print(hashlib.sha256(open('picture.bin','rb').read())"
        ".hexdigest()[:32])\"",
        "r");
    ASSERT_TRUE(py);
    char hex[64] = {};
    ASSERT_TRUE(std::fgets(hex, sizeof hex, py));
    pclose(py);
    std::string ours;
    for (uint8_t b : sig) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      ours += two;
    }
    EXPECT_EQ(std::string(hex, 32), ours);
  }
  ann.c.send(4, signed_photo(REQUEST_TYPE_PUT_PHOTO4, picture));
  auto profile = job_of(REQUEST_TYPE_PUT_PROFILE_INFO, 581);
  store_u16(profile.data() + 26, u'T');
  std::memcpy(profile.data() + 554, sig, 16);
  ann.c.send(4, profile);

  auto show = job_of(REQUEST_TYPE_GET_DISPLAY_PROFILE, 20);
  std::memcpy(show.data() + 4, test_key(0).signature, 16);
  std::vector<uint8_t> shown;
  // Ann's two jobs and Bob's request travel on different connections: ask
  // until the stored profile shows.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    bob.c.send(4, show);
    shown = bob.c.receive_type(4, EVENT_TYPE_GET_DISPLAY_PROFILE);
    ASSERT_EQ(shown.size(), 707u);
  } while (load_u16(shown.data() + 140) != u'T' && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(load_u16(shown.data() + 140), u'T');
  EXPECT_EQ(std::memcmp(shown.data() + 668, sig, 16), 0);
  EXPECT_EQ(load_u16(shown.data() + 20), u'A');

  auto get = job_of(REQUEST_TYPE_GET_PHOTO, 24);
  store_u32(get.data() + 4, 7);
  std::memcpy(get.data() + 8, sig, 16);
  bob.c.send(4, get);
  auto photo = bob.c.receive_type(4, REPLY_TYPE_GET_PHOTO);
  ASSERT_EQ(photo.size(), 24u + picture.size());
  EXPECT_EQ(load_u32(photo.data() + 4), 7u);
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), photo.begin() + 24));

  // Other bytes under a signature are not stored: asking for it brings
  // nothing before the answer to the next request.
  std::vector<uint8_t> other(300, 0x5A);
  uint8_t claimed[16] = {0x42, 0x42};
  bob.c.send(4, signed_photo(REQUEST_TYPE_PUT_PHOTO4, other, claimed));
  std::memcpy(get.data() + 8, claimed, 16);
  bob.c.send(4, get);
  auto basic = job_of(REQUEST_TYPE_GET_USER_BASIC_INFO, 20);
  std::memcpy(basic.data() + 4, test_key(0).signature, 16);
  bob.c.send(4, basic);
  auto next = bob.c.receive(4);
  ASSERT_GE(next.size(), 4u);
  EXPECT_EQ(load_u32(next.data()), REPLY_TYPE_USER_BASIC_INFO);
  EXPECT_NE(w.trace().find("photo bytes do not match their signature - refused"),
            std::string::npos);
  EXPECT_FALSE(bob.c.ended());
}

TEST(CommunityProcess, ABlockingIsCancelledAndCheatOutsAreListed) {
  prepared_server p;
  const test_user_key& key = test_key(0);
  for (uint32_t object : {900u, 901u}) {
    std::vector<uint8_t> b(468, 0);
    std::memcpy(b.data(), key.signature, 16);
    store_u32(b.data() + 16, object);
    store_u64(b.data() + 20, object);
    p.put(server_row::BLOCKING, b, "id");
  }
  for (int i = 0; i < 3; i++) {
    std::vector<uint8_t> c(46, 0);
    store_u32(c.data(), 42);
    store_u64(c.data() + 4, uint64_t(1000 + i));
    store_u32(c.data() + 12, uint32_t(900 + i));
    std::memcpy(c.data() + 30, key.signature, 16);
    p.put(server_row::CHEATOUT, c, "domain");
  }
  p.go();
  user u;
  ASSERT_TRUE(u.c.connect(p.w.port));
  ASSERT_TRUE(u.c.log_in(key, answer(1, u"Escaper", 0x10), nullptr, &u.proceed));
  auto cancel = job_of(REQUEST_TYPE_CANCEL_BLOCKING, 8);
  store_u32(cancel.data() + 4, 900);
  u.c.send(2, cancel);
  auto list = u.c.receive_type(2, EVENT_TYPE_BLOCKINGS);
  ASSERT_EQ(list.size(), 8u + 40u);
  EXPECT_EQ(load_u32(list.data() + 4), 1u);
  EXPECT_EQ(load_u32(list.data() + 8), 901u);
  auto page = job_of(REQUEST_TYPE_GET_BLOCKINGS, 12);
  store_u32(page.data() + 4, 42);
  store_u32(page.data() + 8, 5);
  u.c.send(4, page);
  auto got = u.c.receive_type(4, EVENT_TYPE_BLOCKINGS_PAGE);
  ASSERT_EQ(got.size(), 16u + 3 * 58u);
  EXPECT_EQ(load_u32(got.data() + 12), 3u);
  EXPECT_EQ(load_u64(got.data() + 16), 1002u) << "newest first";
  EXPECT_EQ(load_u16(got.data() + 16 + 12), u'E');
  p.stop_and_open();
  EXPECT_EQ(p.count(server_row::BLOCKING, "id"), 1u);
}

TEST(CommunityProcess, ACheatOutEndsEveryBlockingAndIsRecordedInTheDomains) {
  prepared_server p;
  const test_user_key& key = test_key(0);
  // Object 910 stands in area (5,5) of domain 77; object 911 no longer exists.
  for (auto [x, y, domain] : {std::tuple{5, 5, 77u}, std::tuple{6, 6, 78u}}) {
    std::vector<uint8_t> area(456, 0);
    area[0] = uint8_t(x);
    area[1] = uint8_t(y);
    ASSERT_EQ(db_retrieve(server_tables[server_row::AREA_QUOTAS], area, db_equal, "area"), 0);
    store_u32(area.data() + 2, domain);
    p.put(server_row::AREA_QUOTAS, area, "area");
  }
  std::vector<uint8_t> object(500, 0);
  object[0] = 5;
  object[1] = 5;
  object[2] = 1;  // exists
  store_u16(object.data() + 3, 1);
  store_u32(object.data() + 6, 910);
  p.put(server_row::OBJECT4, object, "id");
  for (uint32_t id : {910u, 911u}) {
    std::vector<uint8_t> b(468, 0);
    std::memcpy(b.data(), key.signature, 16);
    store_u32(b.data() + 16, id);
    store_u64(b.data() + 20, id);
    p.put(server_row::BLOCKING, b, "id");
  }
  p.go();
  test_client stranger;
  ASSERT_TRUE(stranger.connect(p.w.port));
  auto escape = job_of(REQUEST_TYPE_CHEATOUT, 7);
  escape[4] = 6;
  escape[5] = 6;
  escape[6] = 1;
  stranger.send(2, escape);
  EXPECT_TRUE(stranger.confirm_ended(p.w)) << "no escape without a login";
  user u;
  ASSERT_TRUE(u.c.connect(p.w.port));
  ASSERT_TRUE(u.c.log_in(key, answer(1, u"Escaper", 0x10), nullptr, &u.proceed));
  u.c.send(2, escape);
  auto list = u.c.receive_type(2, EVENT_TYPE_BLOCKINGS);
  ASSERT_EQ(list.size(), 8u) << "the new list is empty";
  p.stop_and_open();
  EXPECT_EQ(p.count(server_row::BLOCKING, "id"), 0u);
  ASSERT_EQ(p.count(server_row::CHEATOUT, "domain"), 2u);
  std::vector<uint8_t> row(46, 0);
  ASSERT_EQ(db_retrieve(server_tables[server_row::CHEATOUT], row, db_first, "domain"), 0);
  EXPECT_EQ(load_u32(row.data()), 77u);
  EXPECT_EQ(load_u32(row.data() + 12), 910u) << "the live blocking object";
  EXPECT_EQ(std::memcmp(row.data() + 30, key.signature, 16), 0);
  ASSERT_EQ(db_retrieve(server_tables[server_row::CHEATOUT], row, db_greater, "domain"), 0);
  EXPECT_EQ(load_u32(row.data()), 78u) << "the area the user named";
  EXPECT_EQ(load_u32(row.data() + 12), 0u);
}

struct bad_job {
  uint8_t channel;
  std::vector<uint8_t> job;
  bool before_login;  // sent instead of the login
};

// A ban of the bystander's computer: refused before the login and for a
// session that is no administrator.
std::vector<uint8_t> bystander_ban() {
  auto j = job_of(REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED, 34);
  std::memcpy(j.data() + 4, test_key(3).signature, 16);
  j[25] = 1;
  store_u32(j.data() + 26, 1);
  store_u32(j.data() + 30, 5);
  return j;
}

// Each job on a connection of its own (the server takes 25 connections of
// one address, so a test sends fewer than that); each session ends, a
// bystander is served on, and no member, ban or container row changes.
void each_ends_only_its_session(const std::vector<bad_job>& cases) {
  ASSERT_LT(cases.size(), 24u);
  prepared_server p;
  size_t members = p.count(server_row::MEMBERS2, "primary");
  size_t bans = p.count(server_row::Ban, "PRIMARY");
  size_t containers = p.count(server_row::CONTAINER2, "PRIMARY");
  p.go();
  user by;
  ASSERT_TRUE(by.c.connect(p.w.port));
  ASSERT_TRUE(by.c.log_in(test_key(3), answer(9, u"Bystander", 0x90), nullptr, &by.proceed));
  for (size_t i = 0; i < cases.size(); i++) {
    const bad_job& c = cases[i];
    test_client t;
    ASSERT_TRUE(t.connect(p.w.port));
    if (!c.before_login) {
      ASSERT_TRUE(t.log_in(test_key(4), answer(uint8_t(20 + i), u"Bad", 0xA0))) << i;
    }
    t.send(c.channel, c.job);
    if (c.before_login) {
      // The probe of confirm_ended goes on channel 2 and could be answered
      // before another channel's thread has taken the job: wait for its end.
      int s = -1;
      for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
           s < 0 && std::chrono::steady_clock::now() < until;)
        if ((s = t.server_session(p.w)) < 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const job_type_row* name = find_job_type(load_u32(c.job.data()));
      ASSERT_TRUE(s >= 0 && name) << i;
      char line[160];
      std::snprintf(line, sizeof line, "channel=%u  session=%d%13s end     %.*s  (", c.channel, s,
                    "", int(name->name_length), name->name);
      EXPECT_TRUE(p.w.wait_for_trace(line)) << "case " << i << ": " << line;
    }
    EXPECT_TRUE(t.confirm_ended(p.w))
        << "case " << i << " type " << load_u32(c.job.data()) << " size " << c.job.size();
  }
  auto basic = job_of(REQUEST_TYPE_GET_USER_BASIC_INFO, 20);
  by.c.send(4, basic);
  EXPECT_EQ(by.c.receive_type(4, REPLY_TYPE_USER_BASIC_INFO).size(), 124u);
  EXPECT_FALSE(by.c.ended());
  p.stop_and_open();
  EXPECT_EQ(p.count(server_row::MEMBERS2, "primary"), members);
  EXPECT_EQ(p.count(server_row::Ban, "PRIMARY"), bans);
  EXPECT_EQ(p.count(server_row::CONTAINER2, "PRIMARY"), containers);
}

TEST(CommunityProcess, JobsOfWrongSizesEndOnlyTheirSession) {
  auto photo_missing_byte = signed_photo(REQUEST_TYPE_PUT_PHOTO4, std::vector<uint8_t>(10, 1));
  photo_missing_byte.resize(19);
  each_ends_only_its_session({
      {2, job_of(REQUEST_TYPE_CHANGE_MEMBER_RANK, 26), false},
      {2, job_of(REQUEST_TYPE_ADD_MEMBER, 27), false},
      {2, job_of(REQUEST_TYPE_DELETE_MEMBER, 29), false},
      {2, job_of(REQUEST_TYPE_CANCEL_BLOCKING, 7), false},
      {2, job_of(REQUEST_TYPE_CHEATOUT, 8), false},
      {2, job_of(REQUEST_TYPE_PUT_PHOTO2, 12), false},
      {2, signed_photo(REQUEST_TYPE_PUT_PHOTO2, std::vector<uint8_t>(1048577, 3)), false},
      {3, job_of(REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE, 23), false},
      {3, job_of(REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE, 25), false},
      {3, job_of(REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE, 1050), false},
      {4, job_of(REQUEST_TYPE_GET_MEMBERS, 29), false},
      {4, job_of(REQUEST_TYPE_GET_NEARBY_MEMBERS, 11), false},
      {4, job_of(REQUEST_TYPE_GET_MY_ROLES, 9), false},
      {4, job_of(REQUEST_TYPE_PUT_PROFILE_INFO, 580), false},
      {4, job_of(REQUEST_TYPE_GET_DISPLAY_PROFILE, 21), false},
      {4, job_of(REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED, 33), false},
      {4, job_of(REQUEST_TYPE_GET_PHOTO, 25), false},
      {4, photo_missing_byte, false},
      {4, job_of(REQUEST_TYPE_SENDME_PHOTO, 19), false},
      {4, job_of(REPLY_TYPE_GET_PHOTO, 23), false},
      {4, job_of(REQUEST_TYPE_GET_BLOCKINGS, 13), false},
      {4, job_of(REQUEST_TYPE_GET_AVATAR_BASIC_INFO, 7), false},
      {4, job_of(REQUEST_TYPE_GET_USER_BASIC_INFO, 19), false},
  });
}

TEST(CommunityProcess, JobsBeforeTheLoginAndBansOfNonAdministratorsEndTheirSession) {
  each_ends_only_its_session({
      {4, bystander_ban(), false},
      {2, job_of(REQUEST_TYPE_CHANGE_MEMBER_RANK, 25), true},
      {2, job_of(REQUEST_TYPE_ADD_MEMBER, 28), true},
      {2, job_of(REQUEST_TYPE_DELETE_MEMBER, 28), true},
      {2, job_of(REQUEST_TYPE_CANCEL_BLOCKING, 8), true},
      {2, job_of(REQUEST_TYPE_CHEATOUT, 7), true},
      {2, signed_photo(REQUEST_TYPE_PUT_PHOTO2, std::vector<uint8_t>(10, 2)), true},
      {3, job_of(REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE, 24), true},
      {4, job_of(REQUEST_TYPE_GET_MEMBERS, 28), true},
      {4, job_of(REQUEST_TYPE_GET_NEARBY_MEMBERS, 12), true},
      {4, job_of(REQUEST_TYPE_GET_MY_ROLES, 8), true},
      {4, job_of(REQUEST_TYPE_PUT_PROFILE_INFO, 581), true},
      {4, job_of(REQUEST_TYPE_GET_DISPLAY_PROFILE, 20), true},
      {4, bystander_ban(), true},
      {4, job_of(REQUEST_TYPE_GET_PHOTO, 24), true},
      {4, signed_photo(REQUEST_TYPE_PUT_PHOTO4, std::vector<uint8_t>(10, 2)), true},
      {4, signed_photo(REQUEST_TYPE_SENDME_PHOTO, std::vector<uint8_t>(10, 2)), true},
      {4, job_of(REQUEST_TYPE_GET_BLOCKINGS, 12), true},
  });
}

}  // namespace
