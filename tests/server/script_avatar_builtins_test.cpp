// Avatar information and avatar control built-ins: scripts compiled by our
// compiler run through the server's scheduler on a scratch database; the
// values come back in their globals and the jobs through the fake
// transport, byte for byte.
#include <cmath>

#include "script_world_builtins_fixture.h"
#include "server/positions.h"
#include "world/appearance.h"
#include "tables/area_quotas_table.h"
#include "tables/domain5_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"

namespace {

namespace si = script_item;

// Globals start at offset 0, four bytes each for ints and bools.
TEST_F(WorldBuiltins, AvatarInformationFromUserRecordsAndSessions) {
  put_user(0x41, u"Ann", 0, u"Bob", 10);
  uint8_t* u = user_row(0x41);
  store_u32(u + 532, 6);  // experience 6: log2(7) = 2
  u[126] = uint8_t(-5);
  u[540] = 1;
  const std::u16string title = u"Chief";
  for (size_t i = 0; i < title.size(); ++i) store_u16(u + 549 + 2 * i, title[i]);
  store_u32(u + 1096, 2);
  u[1182] = 1;
  write_user(0x41);
  put_user(0x43, u"Cid", 7, u"", 3);
  put_user(0x44, u"Dan", 0, u"", 2);
  store_u32(user_row(0x44) + 448, world_x(9, 100));
  store_u32(user_row(0x44) + 452, world_x(8, 200));
  store_u32(user_row(0x44) + 456, 0x50000);
  store_u16(user_row(0x44) + 460, 0x8000);
  write_user(0x44);
  log_in(4, 0x41);
  log_in(5, 0x43, true);
  place(4, world_x(3, 1000), world_x(4, 2000), 0x40000, 0x4000);
  add({.source =
           "int online, hidden_online, count, exp, tz, gender, lang, adult, rot, dan_rot, "
           "names, unknown, x, y, z, dz;\n"
           "key a, c, d, none;\n"
           "event touch() { world_position p, q; a[0] = 0x41; c[0] = 0x43; d[0] = 0x44; "
           "none[0] = 0x77;\n"
           "  if (avatar_online(a)) online = 1; if (avatar_online(c)) hidden_online = 1; "
           "count = avatars_online_count();\n"
           "  exp = avatar_experience(a); tz = avatar_timezone(a); gender = avatar_gender(a); "
           "lang = avatar_language(a); adult = avatar_adult(a); rot = avatar_z_rotation(a); "
           "dan_rot = avatar_z_rotation(d);\n"
           "  if (avatar_name(a) == \"Ann (Bob)\") names += 1; if (avatar_name(c) == \"Cid7\") "
           "names += 2;\n"
           "  if (avatar_name(none) == \"(unknown)\") names += 4; if (avatar_title(a) == "
           "\"Chief\") names += 8;\n"
           "  if (avatar_title(none) == \"\") names += 16;\n"
           "  unknown = avatar_experience(none) * 1000 + avatar_language(none) * 100 + "
           "avatar_adult(none) * 10 + avatar_gender(none);\n"
           "  p = avatar_world_position(a); x = p.x; y = p.y; z = p.z;\n"
           "  q = avatar_world_position(d); dz = q.z; }\n"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  EXPECT_EQ(run_all(), 1);
  ASSERT_EQ(state(), si::running) << report() << trace.read();
  std::vector<int32_t> want = {1, 0, 1, 2, -5, 1, 2, 1, 90, -180, 31, -1000 - 100 - 10 + 0,
                               int32_t(world_x(3, 1000)), int32_t(world_x(4, 2000)),
                               0x40000 - 0x38400, 0x50000 - 0x38400};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(global(uint32_t(4 * i)), want[i]) << i;
}

TEST_F(WorldBuiltins, ExperienceIsTheLogarithmCutTowardZero) {
  const std::pair<uint32_t, int32_t> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {6, 2}, {7, 3},
                                                {14, 3}, {0xFFFFFFFFu, 32}};
  uint8_t k = 0x50;
  for (const auto& c : cases) {
    put_user(k, u"U");
    store_u32(user_row(k) + 532, c.first);
    write_user(k);
    ++k;
  }
  add({.source = "int e[8]; key k; event touch() { int i; for (i = 0; i < 8; i++) { k[0] = 0x50 + i; "
                 "e[i] = avatar_experience(k); } }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(global(uint32_t(4 * i)), cases[i].second) << cases[i].first;
}

// The fuzzy search: the most recent exact match, else the lowest score
// (the least recent among equals), within the name's length.
TEST_F(WorldBuiltins, AvatarKeyScoresBothDistancesOverTheMostRecentUsersFirst) {
  put_user(0x61, u"Ann", 0, u"", 10);
  put_user(0x62, u"Anna", 0, u"", 20);
  put_user(0x63, u"Anne", 0, u"", 5);
  put_user(0x64, u"Ann", 0, u"", 1);  // older, the same name
  put_user(0x65, u"Zed", 12, u"", 30);
  add({.source = "int r[6]; key k; event touch() { string(8) s;\n"
                 "  k = avatar_key(\"Ann\"); r[0] = k[0]; k = avatar_key(\"Annx\"); r[1] = k[0];\n"
                 "  s = chr(192) + \"NN\"; k = avatar_key(s); r[2] = k[0]; k = avatar_key(\"\"); r[3] = k[0];\n"
                 "  k = avatar_key(\"Qqqqqqqq\"); r[4] = k[0]; k = avatar_key(\"Zed12\"); r[5] = k[0]; }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report() << trace.read();
  EXPECT_EQ(global(0), 0x61);
  // Anna, both Anns and Anne all score 2: the least recent of them wins.
  EXPECT_EQ(global(4), 0x64);
  // Upper case and accent fold away in the second distance: both Anns score 3.
  EXPECT_EQ(global(8), 0x64);
  EXPECT_EQ(global(12), 0);
  EXPECT_EQ(global(16), 0);     // every score above the name's length
  EXPECT_EQ(global(20), 0x65);  // the number belongs to the name
}

TEST_F(WorldBuiltins, NextAvatarWalksSessionsWithin256Metres) {
  log_in(2, 0x41);
  log_in(3, 0x42);
  log_in(5, 0x43, true);
  log_in(6, 0x44);
  // The object stands at area (3, 4), 0 mm, level 0.
  place(2, world_x(3, 1000), world_x(4, 0), 0);
  place(3, world_x(7, 0), world_x(4, 0), 0);  // four areas away
  place(5, world_x(3, 0), world_x(4, 0), 0);
  place(6, world_x(2, 65535 - 1000), world_x(4, 0), 0);
  add({.source = "int k[4]; int s[4]; event touch() { int n = 0, i; for (i = 0; i < 4; i++) { key a "
                 "= next_avatar(ref n); k[i] = a[0]; s[i] = n; } }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report() << trace.read();
  EXPECT_EQ(global(0), 0x41);
  EXPECT_EQ(global(4), 0x44);
  EXPECT_EQ(global(8), 0);
  EXPECT_EQ(global(12), 0x41);
  EXPECT_EQ(global(16), 3);
  EXPECT_EQ(global(20), 7);
  EXPECT_EQ(global(24), 0);
  EXPECT_EQ(global(28), 3);
}

// Domain 7 owns area (3, 4) where the object stands, and area (9, 9).
void put_domain(uint32_t domain, uint8_t x, uint8_t y, bool landing, bool adult) {
  uint8_t q[area_quotas_table::row_size] = {};
  q[0] = x;
  q[1] = y;
  store_u32(q + 2, domain);
  q[10] = 1;
  ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], q), 0);
  uint8_t d[domain5_table::row_size] = {};
  store_u32(d, domain);
  if (landing) {
    d[328] = d[329] = 1;
    store_u32(d + 330, world_x(x, 500));
    store_u32(d + 334, world_x(y, 600));
    store_u32(d + 338, 0x70000);
    store_u16(d + 342, 0x1000);
  }
  d[399] = adult;
  (void)db_insert(server_tables[server_row::DOMAIN5], d);
}

void put_member(uint32_t domain, uint8_t k0, int8_t rank, uint32_t join) {
  uint8_t m[members2_table::row_size] = {};
  store_u32(m, domain);
  m[4] = k0;
  m[20] = uint8_t(rank);
  store_u32(m + 21, join);
  ASSERT_EQ(db_insert(server_tables[server_row::MEMBERS2], m), 0);
}

std::vector<uint8_t> member(uint32_t domain, uint8_t k0) {
  std::vector<uint8_t> m(members2_table::row_size, 0);
  store_u32(m.data(), domain);
  m[4] = k0;
  if (db_retrieve(server_tables[server_row::MEMBERS2], m, db_equal, "primary") != 0) return {};
  return m;
}

TEST_F(WorldBuiltins, RanksAndTeleportsWithinAndAcrossDomains) {
  put_domain(7, 3, 4, false, false);
  put_domain(8, 9, 9, true, false);
  put_domain(9, 10, 10, false, false);
  put_member(7, 0xAA, 3, 1);  // the object's owner
  put_member(7, 0x41, 0, 5);
  put_user(0x41, u"Ann");
  log_in(4, 0x41);
  place(4, world_x(3, 100), world_x(4, 100), 0x100000);
  add({.source =
           "int rank, has, other_has; key a, b;\n"
           "event touch() { world_position p; a[0] = 0x41; b[0] = 0x42;\n"
           "  rank = avatar_rank(a); if (has_rank(a)) has = 1; if (has_rank(b)) other_has = 1;\n"
           "  p = avatar_world_position(a);\n"
           "  set_avatar_world_position_and_angle(a, p, 90);\n"
           "  p.x = 9 * 16777216; p.y = 9 * 16777216; set_avatar_world_position_and_angle(a, p, 0);\n"
           "  p.x = 10 * 16777216; p.y = 10 * 16777216; set_avatar_world_position_and_angle(a, p, 0);\n"
           "  p.x = 20 * 16777216; set_avatar_world_position_and_angle(a, p, 0);\n"
           "  set_avatar_world_position_and_angle(b, p, 0); }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report() << trace.read();
  EXPECT_EQ(global(0), 0);
  EXPECT_EQ(global(4), 1);
  EXPECT_EQ(global(8), 0);
  std::vector<fake_transport::sent> t = jobs_of(4002000);
  ASSERT_EQ(t.size(), 2u);
  // Read and written back: the same place, 0 mm moved; 90 degrees is 0x4000.
  std::vector<uint8_t> same(18, 0);
  store_u32(same.data(), 4002000);
  store_u32(same.data() + 4, world_x(3, 100));
  store_u32(same.data() + 8, world_x(4, 100));
  store_u32(same.data() + 12, 0x100000);
  store_u16(same.data() + 16, 0x4000);
  EXPECT_EQ(t[0].job, same);
  EXPECT_EQ(t[0].channel, 4);
  EXPECT_EQ(t[0].session, 4u);
  // Domain 8 where the owner has no rank: its landing point and heading.
  std::vector<uint8_t> landing(18, 0);
  store_u32(landing.data(), 4002000);
  store_u32(landing.data() + 4, world_x(9, 500));
  store_u32(landing.data() + 8, world_x(9, 600));
  store_u32(landing.data() + 12, 0x70000);
  store_u16(landing.data() + 16, 0x1000);
  EXPECT_EQ(t[1].job, landing);
  // Domain 9 without landing flags, unowned land and an offline avatar: nothing.
  EXPECT_TRUE(trace_has("info: cmd_set_avatar_world_position() : not online")) << trace.read();
}

TEST_F(WorldBuiltins, SetAvatarRankFollowsTheOwnersRankAndMakesNoMemberForNothing) {
  put_domain(7, 3, 4, false, false);
  put_member(7, 0xAA, 3, 1);
  put_member(7, 0x42, 3, 0);  // same rank, joined earlier than the owner
  put_user(0x41, u"Ann");
  put_user(0x42, u"Bea");
  put_user(0x43, u"Cid");
  add({.source = "key a, b, c, x; event touch() { a[0] = 0x41; b[0] = 0x42; c[0] = 0x43; x[0] = 0x49;\n"
                 "  set_avatar_rank(c, 0);\n"   // a new member at rank 0 changes nothing
                 "  set_avatar_rank(a, 4);\n"   // above the owner's own rank
                 "  set_avatar_rank(b, 1);\n"   // outranked by no one
                 "  set_avatar_rank(x, 1);\n"   // no such user
                 "  set_avatar_rank(a, 2); set_avatar_rank(c, -1); }\n"
                 "event start() { set_avatar_rank(a, 7); }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report() << trace.read();
  ASSERT_EQ(member(7, 0x41).size(), members2_table::row_size);
  EXPECT_EQ(int8_t(member(7, 0x41)[20]), 2);
  EXPECT_EQ(int8_t(member(7, 0x42)[20]), 3);
  ASSERT_FALSE(member(7, 0x43).empty());
  EXPECT_EQ(int8_t(member(7, 0x43)[20]), -1);
  EXPECT_TRUE(member(7, 0x49).empty());
  queue(100, 1, SCRIPT_EVENT_START, 0);
  run_all();
  EXPECT_EQ(state(), si::stopped);
}

TEST_F(WorldBuiltins, NoMemberRecordIsMadeWhenTheRankStaysTheSame) {
  put_domain(7, 3, 4, false, false);
  put_member(7, 0xAA, 3, 1);
  put_user(0x43, u"Cid");
  add({.source = "key c; event touch() { c[0] = 0x43; set_avatar_rank(c, 0); }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report() << trace.read();
  EXPECT_TRUE(member(7, 0x43).empty());
}

TEST_F(WorldBuiltins, SittersAreSeatedListedAndStoodUp) {
  log_in(4, 0x41);
  log_in(6, 0xAA);  // the owner, whom the script may seat
  add({.source = "int r[8]; int mesh, k2; key a, b; vector p, q; sitter s;\n"
                 "int b2i(bool v) { if (v) return 1; return 0; }\n"
                 "event touch() { a[0] = 0x41; b[0] = 0xAA;\n"
                 "  p.x = 1.5; p.y = 2.0; p.z = -3.0; q.z = 90.0;\n"
                 "  r[0] = b2i(sit(0, p, q, a)); r[1] = b2i(sit(3, p, q, a)); r[2] = b2i(sit(1, p, q, a)); "
                 "r[3] = b2i(sit(2, p, q, b));\n"
                 "  r[4] = b2i(get_sitter(out s)); mesh = s.mesh_nr; r[5] = b2i(get_sitter(out s)); k2 = s.avatar[0]; "
                 "r[6] = b2i(get_sitter(out s)); r[7] = b2i(get_sitter(out s)); start_animation(\"dance\", a); }\n"
                 "event start() { a[0] = 0x41; unsit(a); r[0] = b2i(is_sitting(a)); }"});
  std::vector<uint8_t> row = object_row(100);
  row[248] = 2;
  write_object_row(row);
  std::vector<uint8_t> dance(31, 0);  // a looping animation, version 2
  store_u32(dance.data(), 2);
  dance[13] = 1;
  add_item(100, 10, 7, "dance", dance);
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report() << trace.read();
  const int32_t want[] = {0, 0, 1, 1, 1, 1, 0, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(global(uint32_t(4 * i)), want[i]) << i;
  EXPECT_EQ(global(32), 1);
  EXPECT_EQ(global(36), 0xAA);
  std::vector<fake_transport::sent> sits = jobs_of(2001700);
  ASSERT_EQ(sits.size(), 2u);
  std::vector<uint8_t> sit(34, 0);
  store_u32(sit.data(), 2001700);
  store_u32(sit.data() + 4, 100);
  store_u16(sit.data() + 8, 1);
  store_f32(sit.data() + 10, 1.5f);
  store_f32(sit.data() + 14, 2.0f);
  store_f32(sit.data() + 18, -3.0f);
  store_f32(sit.data() + 30, 90.0f);
  EXPECT_EQ(sits[0].job, sit);
  EXPECT_EQ(sits[0].channel, 2);
  EXPECT_EQ(session_records[4].sitting, 1);
  EXPECT_EQ(session_records[4].seat, 100u);
  queue(100, 1, SCRIPT_EVENT_START, 0);
  run_all();
  EXPECT_EQ(global(0), 0);
  EXPECT_EQ(session_records[4].sitting, 0);
  std::vector<fake_transport::sent> unsit = jobs_of(2001800);
  ASSERT_EQ(unsit.size(), 1u);
  EXPECT_EQ(unsit[0].job.size(), 4u);
  EXPECT_EQ(unsit[0].session, 4u);
  // The seat's animation on the avatar ended with the seat.
  EXPECT_EQ(load_u32(avatar_appearance_records[4].bytes), 0u);
  std::vector<fake_transport::sent> played = jobs_of(2001000);
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].job[22], 1);
  EXPECT_EQ(played[1].job[22], 2);
  EXPECT_EQ(load_u32(avatar_appearance_records[6].bytes), 0u);
}

TEST_F(WorldBuiltins, ImpulsesAreClampedAndRefusedForOthers) {
  log_in(4, 0x41);
  log_in(5, 0x42);
  add({.source = "int r[3]; key a, b, c; vector v; event touch() { a[0] = 0x41; b[0] = 0x42; c[0] = 0x43;\n"
                 "  v.x = 5000000.0; v.y = -2.5; v.z = -7000000.0;\n"
                 "  r[0] = apply_impulse(a, v); r[1] = apply_impulse(b, v); r[2] = apply_impulse(c, v); }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report() << trace.read();
  EXPECT_EQ(global(0), 0);
  EXPECT_EQ(global(4), -2);
  EXPECT_EQ(global(8), -1);
  std::vector<fake_transport::sent> push = jobs_of(2005);
  ASSERT_EQ(push.size(), 1u);
  std::vector<uint8_t> want(33, 0);
  store_u32(want.data(), 2005);
  want[4] = 0xAA;  // the owner's key
  store_f32(want.data() + 20, 1000000.0f);
  store_f32(want.data() + 24, -1000000.0f);  // x, up, y
  store_f32(want.data() + 28, -2.5f);
  EXPECT_EQ(push[0].job, want);
  EXPECT_EQ(push[0].channel, 0);
}

TEST_F(WorldBuiltins, WornObjectControlsCameraAndArm) {
  log_in(4, 0x41);
  log_in(6, 0x42);
  uint32_t worn = 0x80000000u | (4u << 8) | 3u;
  add({.object_id = worn, .source = "key b; event touch() { b[0] = 0x42; camera_focus_check(b, 300); "
                                   "set_arm_range(2.5); set_arm_power(3); }"});
  add({.object_id = 100, .item_nr = 1, .source = "key b; event touch() { camera_focus_check(b, 1); }"});
  add({.object_id = 101, .item_nr = 1, .source = "event touch() { set_arm_power(1); }"});
  add({.object_id = 102, .item_nr = 1, .source = "key a; event touch() { a[0] = 0x41; "
                                              "set_camera_stability(3, a); }"});
  queue(worn, 1, SCRIPT_EVENT_TOUCH, 0x41);
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  queue(101, 1, SCRIPT_EVENT_TOUCH, 0x41);
  queue(102, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(worn), si::running) << report(worn);
  std::vector<fake_transport::sent> focus = jobs_of(6950500);
  ASSERT_EQ(focus.size(), 1u);
  std::vector<uint8_t> want(23, 0);
  store_u32(want.data(), 6950500);
  store_u32(want.data() + 4, worn);
  store_u32(want.data() + 8, 1);
  want[12] = 1;
  store_u16(want.data() + 13, uint16_t(6 + session_login_counters[6]));
  store_u32(want.data() + 15, 158);
  store_u32(want.data() + 19, 3);
  EXPECT_EQ(focus[0].job, want);
  EXPECT_EQ(focus[0].session, 4u);
  std::vector<fake_transport::sent> range = jobs_of(6950465);
  ASSERT_EQ(range.size(), 1u);
  EXPECT_EQ(load_f32(range[0].job.data() + 4), 2.5f);
  EXPECT_EQ(state(100), si::stopped);
  EXPECT_EQ(report(100).rfind("error: only allowed for worn object\n", 0), 0u) << report(100);
  EXPECT_EQ(state(101), si::stopped);
  EXPECT_EQ(report(101).rfind("error: only allowed for worn object\n", 0), 0u);
  EXPECT_EQ(state(102), si::stopped);
}

}  // namespace

namespace {

// One search examines at most 4096 users, the most recent first: an exact
// name among older users is not reached, one among the recent ones is.
TEST_F(WorldBuiltins, AvatarKeyExaminesABoundedNumberOfUsersPerCall) {
  std::vector<uint8_t> row(2000, 0);
  const std::u16string filler = u"Filler";
  for (size_t i = 0; i < filler.size(); ++i) store_u16(row.data() + 16 + 2 * i, filler[i]);
  for (uint32_t n = 0; n < 4096; ++n) {
    store_u32(row.data() + 4, n + 1);  // keys apart from the one-byte test keys
    store_u32(row.data() + 120, 100 + n);
    ASSERT_EQ(db_insert(db->table(server_row::SIGNATURE2), row), 0);
  }
  put_user(0x71, u"Qqqqq", 0, u"", 1);
  put_user(0x72, u"Newest", 0, u"", 100000);
  add({.source = "int r[2]; key k; event touch() { k = avatar_key(\"Qqqqq\"); r[0] = k[0]; "
                 "k = avatar_key(\"Newest\"); r[1] = k[0]; }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), script_item::running) << report();
  EXPECT_EQ(global(0), 0);
  EXPECT_EQ(global(4), 0x72);
}

}  // namespace
