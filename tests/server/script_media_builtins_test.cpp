// Blockings, sounds and media, teleports to other servers, invitations,
// apps and the server's host texts: scripts compiled by our compiler run
// through the server's scheduler on a scratch database; rows and jobs are
// read back byte for byte.
#include <fstream>

#include "core/settings.h"
#include "script_world_builtins_fixture.h"
#include "server/invitations.h"
#include "server/server_messages.h"
#include "server/server_state.h"
#include "tables/blocking_table.h"
#include "tables/schema_server.h"
#include "tables/server_url2_table.h"
#include "world/stored_containers.h"

namespace {

namespace si = script_item;

std::vector<std::vector<uint8_t>> blockings_of(uint32_t object) {
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> row(blocking_table::row_size, 0);
  store_u32(row.data() + 16, object);
  while (db_retrieve(server_tables[server_row::BLOCKING], row, db_greater, "id") == 0 &&
         load_u32(row.data() + 16) == object)
    out.push_back(row);
  return out;
}

const char* const space_script =
    "space box; key a, b, none; int r[4];\n"
    "void make(float e) { box.min.x = -e; box.min.y = -e; box.min.z = -e; box.max.x = e; box.max.y "
    "= e; box.max.z = e; }\n"
    "event touch() { key k; a[0] = 0x41; b[0] = 0x42; make(2.0); block_avatar_options(a, 5, box); "
    "block_avatar_options(b, 5, box);\n"
    "  r[0] = avatar_block_options(a); r[1] = avatar_block_options(b); k = next_avatar_blocked(none); "
    "r[2] = k[0]; k = next_avatar_blocked(k); r[3] = k[0]; }\n"
    "event timer(int nr) { make(256.0); if (nr == 1) block_avatar_options(none, 9, box); if (nr == 2) "
    "block_avatar_options(none, 0, box); if (nr == 3) { box.max.y = 256.5; "
    "block_avatar_options(a, 1, box); } }\n";

std::vector<uint8_t> timer(uint32_t nr) {
  std::vector<uint8_t> d(4, 0);
  store_u32(d.data(), nr);
  return d;
}

TEST_F(WorldBuiltins, BlockingsAreMadeInsideTheSpaceAndChangedOrRemovedEverywhere) {
  log_in(4, 0x41);
  log_in(5, 0x42);
  place(4, world_x(3, 1000), world_x(4, 500), 0);
  place(5, world_x(3, 10000), world_x(4, 0), 0);
  add({.source = space_script});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  EXPECT_EQ(global(uint32_t(24 + 48 + 0)), 5);
  EXPECT_EQ(global(uint32_t(24 + 48 + 4)), 0);
  EXPECT_EQ(global(uint32_t(24 + 48 + 8)), 0x41);
  EXPECT_EQ(global(uint32_t(24 + 48 + 12)), 0);
  std::vector<std::vector<uint8_t>> rows = blockings_of(100);
  ASSERT_EQ(rows.size(), 1u);
  std::vector<uint8_t> want(blocking_table::row_size, 0);
  want[0] = 0x41;
  store_u32(want.data() + 16, 100);
  std::memcpy(want.data() + 20, rows[0].data() + 20, 8);  // the time of the change
  store_u32(want.data() + 28, 5);
  for (int i = 0; i < 6; ++i) store_f32(want.data() + 32 + 4 * i, i < 3 ? -2.0f : 2.0f);
  EXPECT_EQ(rows[0], want);
  EXPECT_NE(load_u64(rows[0].data() + 20), 0u);
  // An offline avatar blocked before: changed with the others, then removed.
  std::vector<uint8_t> offline = want;
  offline[0] = 0x77;
  ASSERT_EQ(db_insert(db->table(server_row::BLOCKING), offline), 0);
  queue(100, 1, SCRIPT_EVENT_TIMER, 0x41, timer(1));
  run_all();
  rows = blockings_of(100);
  ASSERT_EQ(rows.size(), 2u);  // the script may not act on Bea: no row of hers
  for (const auto& r : rows) {
    EXPECT_EQ(load_u32(r.data() + 28), 9u);
    EXPECT_EQ(load_f32(r.data() + 44), 256.0f);
  }
  queue(100, 1, SCRIPT_EVENT_TIMER, 0x41, timer(2));
  run_all();
  EXPECT_TRUE(blockings_of(100).empty());
  ASSERT_EQ(state(), si::running) << report();
  queue(100, 1, SCRIPT_EVENT_TIMER, 0x41, timer(3));
  run_all();
  EXPECT_EQ(state(), si::stopped);
}

TEST_F(WorldBuiltins, WornBlockingKeepsBit30OnlyWithTheServersCode) {
  private_folder here;
  log_in(4, 0x41);
  uint32_t worn = 0x80000000u | (4u << 8) | 5u;
  add({.object_id = worn, .source = "blocking_parameters p;\n"
                                   "event touch() { p.options = 0x40000003; p.walking_speed = 1.5; "
                                   "p.key = 0x1234; p.fog_setting = 2; block_worn_object(p); }"});
  add({.object_id = 100, .source = "blocking_parameters p; event touch() { block_worn_object(p); }"});
  queue(worn, 1, SCRIPT_EVENT_TOUCH, 0x41);
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  {
    std::ofstream ini("kerova_server.ini");
    ini << "[settings]\nblocking_key=0x1234\n";
  }
  drop_settings_cache();
  queue(worn, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  std::vector<fake_transport::sent> sent = jobs_of(6950302);
  ASSERT_EQ(sent.size(), 2u);
  std::vector<uint8_t> want(40, 0);
  store_u32(want.data(), 6950302);
  store_u32(want.data() + 4, 5);
  store_u32(want.data() + 8, 3);
  store_f32(want.data() + 12, 1.5f);
  store_u32(want.data() + 32, 0x1234);
  store_u32(want.data() + 36, 2);
  EXPECT_EQ(sent[0].job, want);
  store_u32(want.data() + 8, 0x40000003);
  EXPECT_EQ(sent[1].job, want);
  EXPECT_EQ(sent[0].session, 4u);
  EXPECT_EQ(report(100).rfind("error: only allowed for worn object\n", 0), 0u) << report(100);
  EXPECT_EQ(trace.read().find("1234"), std::string::npos);
}

std::vector<uint8_t> sound_record(const std::vector<uint8_t>& content, uint16_t radius,
                                  uint8_t volume) {
  std::vector<uint8_t> r(20, 0);
  sha256_for_test(content, r.data());
  store_u16(r.data() + 16, radius);
  r[18] = volume;
  return r;
}

TEST_F(WorldBuiltins, SoundsReachTheListenersInRangeWithTheirRecord) {
  log_in(4, 0x41);
  log_in(5, 0x42);
  log_in(6, 0x43);
  place(4, world_x(3, 1000), world_x(4, 0), 0);
  place(5, world_x(3, 10000), world_x(4, 0), 0);
  place(6, world_x(3, 0), world_x(5, 0), 0);  // 65 m away
  add({.source = "event touch() { play_sound(\"bell\"); play_sound(\"bell\", 0.5); "
                 "play_sound(\"bell\", 1.0, 7.9); play_sound(\"bell\", 1.0, 1024.0); }\n"
                 "event timer(int nr) { if (nr == 1) play_sound(\"bell\", 1.0, 1024.5); if (nr == 2) "
                 "play_sound(\"abcdefghijabcdefghijabcdefghijabc\"); if (nr == 3) play_sound(\"wall\"); "
                 "if (nr == 4) play_sound(\"none\", -0.01); }"});
  const std::vector<uint8_t> bell = {1, 2, 3, 4};
  add_item(100, 10, 12, "bell", bell);
  add_item(100, 11, 1, "wall", {5});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  std::vector<fake_transport::sent> sent = jobs_of(6950300);
  ASSERT_EQ(sent.size(), 2u + 2u + 1u + 3u);
  auto job = [](const std::vector<uint8_t>& record) {
    std::vector<uint8_t> j(28, 0);
    store_u32(j.data(), 6950300);
    store_u32(j.data() + 4, 100);
    std::copy(record.begin(), record.end(), j.begin() + 8);
    return j;
  };
  EXPECT_EQ(sent[0].job, job(sound_record(bell, 20, 255)));
  EXPECT_EQ(sent[0].session, 4u);
  EXPECT_EQ(sent[1].session, 5u);
  EXPECT_EQ(sent[2].job, job(sound_record(bell, 20, 127)));
  EXPECT_EQ(sent[4].job, job(sound_record(bell, 7, 255)));
  EXPECT_EQ(sent[4].session, 4u);  // 7 metres: Bea at 10 m hears nothing
  EXPECT_EQ(sent[7].job, job(sound_record(bell, 1024, 255)));
  EXPECT_EQ(sent[7].channel, 6);
  const char* messages[] = {"", "error: name invalid\n", "error: name is not sound\n", ""};
  for (uint32_t nr = 1; nr <= 4; ++nr) {
    queue(100, 1, SCRIPT_EVENT_TIMER, 0x41, timer(nr));
    run_all();
    EXPECT_EQ(state(), si::stopped) << nr;
    std::string r = report();
    if (messages[nr - 1][0] != 0) EXPECT_EQ(r.rfind(messages[nr - 1], 0), 0u) << nr << r;
    else EXPECT_EQ(r.rfind("error", 0), std::string::npos) << nr << r;
    // The next case starts from a running script again.
    std::vector<uint8_t> item = read_item_row(100, 1);
    item[si::state.offset] = si::running;
    write_item_row(item);
  }
}

TEST_F(WorldBuiltins, AmbientSoundIsStoredWithOneReference) {
  add({.source = "event touch() { start_ambiant_sound(\"bell\", 0.5, 10.0); }\n"
                 "event timer(int nr) { stop_ambiant_sound(); }"});
  const std::vector<uint8_t> bell = {1, 2, 3, 4};
  add_item(100, 10, 12, "bell", bell);
  uint8_t sign[16];
  sha256_for_test(bell, sign);
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  std::vector<uint8_t> row = object_row(100);
  EXPECT_EQ(std::vector<uint8_t>(row.begin() + 79, row.begin() + 99), sound_record(bell, 10, 127));
  int64_t stamp = int64_t(load_u64(row.data() + 71));
  EXPECT_NE(stamp, 0);
  EXPECT_EQ(container_reference_count(12, sign), 1);
  queue(100, 1, SCRIPT_EVENT_TIMER, 0x41, timer(1));
  queue(100, 1, SCRIPT_EVENT_TIMER, 0x41, timer(1));
  run_all();
  row = object_row(100);
  EXPECT_EQ(std::vector<uint8_t>(row.begin() + 79, row.begin() + 99), std::vector<uint8_t>(20, 0));
  EXPECT_GT(int64_t(load_u64(row.data() + 71)), stamp);
  EXPECT_EQ(container_reference_count(12, sign), 0);
}

TEST_F(WorldBuiltins, WornSoundsReachTheWearerAndRefuseAmbience) {
  log_in(4, 0x41);
  uint32_t worn = 0x80000000u | (4u << 8) | 1u;
  add({.object_id = worn, .source = "event touch() { stop_ambiant_sound(); play_sound(\"bell\", 1.0, 0.0); "
                                   "start_ambiant_sound(\"bell\"); }"});
  add_item(worn, 10, 12, "bell", {1, 2, 3, 4});
  queue(worn, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  std::vector<fake_transport::sent> sent = jobs_of(6950300);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].session, 4u);
  EXPECT_EQ(load_u32(sent[0].job.data() + 4), worn);
  EXPECT_EQ(state(worn), si::stopped);
  EXPECT_EQ(report(worn).rfind("error: not allowed for worn object\n", 0), 0u) << report(worn);
}

TEST_F(WorldBuiltins, MediaJobsGoToTheAvatarsClient) {
  log_in(4, 0x41);
  add({.source = "key a, off; string(1024) url;\n"
                 "event touch() { a[0] = 0x41; off[0] = 0x42; url = dup(\"x\", 1024); media_play(a, url); "
                 "media_play(a, \"ab\" + chr(0) + \"cd\");\n"
                 "  media_pause(a, true); media_seek(a, 2, 1.5); media_volume(a, 0.25); "
                 "media_seek(off, 2, 1.0); }\n"
                 "event timer(int nr) { if (nr == 1) media_seek(off, 3, 1.0); if (nr == 2) "
                 "media_volume(a, 1.5); }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  std::vector<fake_transport::sent> play = jobs_of(4200000);
  ASSERT_EQ(play.size(), 2u);
  std::vector<uint8_t> full(2056, 0);
  store_u32(full.data(), 4200000);
  store_u32(full.data() + 4, 100);
  for (int i = 0; i < 1024; ++i) store_u16(full.data() + 8 + 2 * i, u'x');
  EXPECT_EQ(play[0].job, full);
  EXPECT_EQ(play[0].channel, 4);
  std::vector<uint8_t> cut(2056, 0);
  store_u32(cut.data(), 4200000);
  store_u32(cut.data() + 4, 100);
  store_u16(cut.data() + 8, u'a');
  store_u16(cut.data() + 10, u'b');
  EXPECT_EQ(play[1].job, cut);
  std::vector<fake_transport::sent> actions = jobs_of(4200005);
  ASSERT_EQ(actions.size(), 3u);
  auto action = [](uint32_t a, uint8_t pause, int32_t mode, float value) {
    std::vector<uint8_t> j(17, 0);
    store_u32(j.data(), 4200005);
    store_u32(j.data() + 4, a);
    j[8] = pause;
    store_u32(j.data() + 9, uint32_t(mode));
    store_f32(j.data() + 13, value);
    return j;
  };
  EXPECT_EQ(actions[0].job, action(0, 1, 0, 0.0f));
  EXPECT_EQ(actions[1].job, action(1, 0, 2, 1.5f));
  EXPECT_EQ(actions[2].job, action(2, 0, 0, 0.25f));
  queue(100, 1, SCRIPT_EVENT_TIMER, 0x41, timer(1));
  run_all();
  EXPECT_EQ(report().rfind("error: mode must be in range 0 to 2\n", 0), 0u) << report();
}

void put_server(uint8_t id0, const char* host, uint16_t port) {
  std::vector<uint8_t> row(server_url2_table::row_size, 0);
  row[0] = id0;  // checksum
  row[16] = id0;
  std::memcpy(row.data() + 24, host, std::strlen(host));
  store_u16(row.data() + 280, port);
  ASSERT_EQ(db_insert(server_tables[server_row::SERVER_URL2], row), 0);
}

TEST_F(WorldBuiltins, TeleportLinksByUrlAndById) {
  log_in(4, 0x41);
  fake().peer_of[4].ip[10] = 0xFF;
  fake().peer_of[4].ip[11] = 0xFF;
  fake().peer_of[4].ip[12] = 127;
  fake().peer_of[4].ip[15] = 1;
  put_server(0x31, "plain.example", 13000);
  put_server(0x32, "other.example", 13005);
  add({.source = "key a; pid k1, k2, k3; string(300) url;\n"
                 "event touch() { a[0] = 0x41; k1[0] = 0x31; k2[0] = 0x32; k3[0] = 0x33; "
                 "teleport_to_kerova(a, \"kerova://somewhere.example/x\");\n"
                 "  url = \"kerova://\" + dup(\"h\", 247); teleport_to_kerova(a, url);\n"
                 "  teleport_to_kerova2(a, k1); teleport_to_kerova2(a, k2, 7); teleport_to_kerova2(a, k3); }\n"
                 "event timer(int nr) { if (nr == 1) teleport_to_kerova(a, \"http://x.example/\"); "
                 "if (nr == 2) teleport_to_kerova(a, \"Kerova://x.example/\");\n"
                 "  if (nr == 3) { url = \"kerova://\" + dup(\"h\", 248); teleport_to_kerova(a, url); } }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  std::vector<fake_transport::sent> links = jobs_of(4000751);
  ASSERT_EQ(links.size(), 4u);
  auto link = [](const std::string& text) {
    std::vector<uint8_t> j(260, 0);
    store_u32(j.data(), 4000751);
    std::memcpy(j.data() + 4, text.data(), text.size());
    return j;
  };
  EXPECT_EQ(links[0].job, link("kerova://somewhere.example/x"));
  EXPECT_EQ(links[0].channel, 4);
  EXPECT_EQ(links[1].job, link("kerova://" + std::string(247, 'h')));  // 256, no zero after
  EXPECT_EQ(links[2].job, link("kerova://plain.example"));
  EXPECT_EQ(links[3].job, link("kerova://other.example:13005/domain7"));
  for (uint32_t nr = 1; nr <= 3; ++nr) {
    queue(100, 1, SCRIPT_EVENT_TIMER, 0x41, timer(nr));
    run_all();
    EXPECT_EQ(state(), si::stopped) << nr;
    EXPECT_EQ(report().rfind("error: bad url\n", 0), 0u) << nr << report();
    std::vector<uint8_t> item = read_item_row(100, 1);
    item[si::state.offset] = si::running;
    write_item_row(item);
  }
}

TEST_F(WorldBuiltins, InvitationCodesAndHostTexts) {
  clear_invitations_for_tests();
  log_in(4, 0x41);
  place(4, world_x(3, 100), world_x(4, 200), 0x30000, 0x2000);
  uint32_t worn = 0x80000000u | (4u << 8) | 1u;
  add({.object_id = worn, .source = "int code; event touch() { code = new_teleport_invite_code(); }"});
  add({.object_id = 100, .source = "int r; event start() { if (server_name() == \"[::1]\") r += 1; "
                                   "if (server_ipv4() == \"127.0.0.1\") r += 2; if (server_ipv6() == "
                                   "\"[::1]\") r += 4; }\n"
                                   "event touch() { int c = new_teleport_invite_code(); }"});
  queue(worn, 1, SCRIPT_EVENT_TOUCH, 0x41);
  queue(100, 1, SCRIPT_EVENT_START, 0);
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  int32_t code = global(0, worn);
  EXPECT_GE(code, 100000);
  EXPECT_LE(code, 999999);
  invitation_entry e;
  ASSERT_TRUE(use_invitation(uint32_t(code), e));
  EXPECT_EQ(e.x, world_x(3, 100));
  EXPECT_EQ(e.y, world_x(4, 200));
  EXPECT_EQ(e.z, 0x30000u);
  EXPECT_EQ(e.heading, 0x2000);
  EXPECT_EQ(global(0, 100), 7);
  EXPECT_EQ(state(100), si::stopped);
  EXPECT_NE(report(100).find("E_ALLOWED_ONLY_FOR_WORN_OBJECT"), std::string::npos) << report(100);
  EXPECT_EQ(report(100).rfind("error: only allowed for worn object\n", 0), 0u);
}

TEST_F(WorldBuiltins, AppsAreAskedOfTheHomeServersAndAnswered) {
  reset_app_table();
  log_in(4, 0x41);
  uint32_t worn = 0x80000000u | (4u << 8) | 1u;
  add({.object_id = worn,
       .source = "int answers, found, last, named; key friends[20]; key u;\n"
                 "event touch() { u[0] = 0x41; register_app(\"chat\", 1, friends); "
                 "query_app(\"chat\", u); query_app(\"none\", u); }\n"
                 "event app_response(string app, key user, pid kerova, int id) { answers++; last = id; if (app == "
                 "\"chat\") { found = id; named++; } }\n"
                 "event timer(int nr) { register_app(\"chat\", 3, friends); }"});
  queue(worn, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(worn), si::running) << report(worn) << trace.read();
  EXPECT_EQ(global(0, worn), 2);
  EXPECT_EQ(uint32_t(global(4, worn)), worn) << global(8, worn) << " " << global(12, worn) << trace.read();
  EXPECT_EQ(app_table_count, 0);
  queue(worn, 1, SCRIPT_EVENT_TIMER, 0x41, timer(1));
  run_all();
  EXPECT_EQ(report(worn).rfind("error: bad status, must be 0, 1 or 2\n", 0), 0u) << report(worn);
}

}  // namespace
