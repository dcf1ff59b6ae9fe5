// Animation and wearing built-ins: the avatar's animation list, an
// object's animation slots in its OASh row, the wear and unwear jobs, and
// scripts that wait for a wearer's worn list (released when he leaves).
#include "platform/clock.h"
#include "script_world_builtins_fixture.h"
#include "server/script_world_port.h"
#include "tables/oash_table.h"
#include "tables/pausedt_table.h"
#include "tables/schema_server.h"
#include "world/appearance.h"
#include "world/stored_containers.h"

namespace {

namespace si = script_item;

// A version-2 animation container: duration at 4, loop flag at 13.
std::vector<uint8_t> animation(uint32_t duration, bool loop, uint8_t tag = 0) {
  std::vector<uint8_t> c(31, 0);
  store_u32(c.data(), 2);
  store_u32(c.data() + 4, duration);
  c[13] = loop;
  c[30] = tag;
  return c;
}

std::vector<uint8_t> signature_of(const std::vector<uint8_t>& content) {
  std::vector<uint8_t> s(16);
  sha256_for_test(content, s.data());
  return s;
}

void loaded(int32_t s) { avatar_appearance_records[s].bytes[APPEARANCE_FLAGS + 1] = 1; }

TEST_F(WorldBuiltins, AvatarAnimationsAreListedSentAndExpire) {
  log_in(4, 0x41);
  add({.source = "key a; int r[3];\n"
                 "int b2i(bool v) { if (v) return 1; return 0; }\n"
                 "event touch() { a[0] = 0x41; start_animation(\"wave\", a); start_animation(\"wave\", a); "
                 "stop_animation(\"wave\", a); start_animation(\"dance\", a); }\n"
                 "event timer(int nr) { r[0] = b2i(is_animation_active(\"wave\", a)); r[1] = "
                 "b2i(is_animation_active(\"dance\", a)); r[2] = b2i(is_animation_active(\"wall\", a)); }\n"
                 "event start() { start_animation(\"wall\", a); }"});
  add_item(100, 10, 7, "wave", animation(2000, false));
  add_item(100, 11, 7, "dance", animation(1000, true));
  add_item(100, 12, 1, "wall", {1});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  const uint8_t* list = avatar_appearance_records[4].bytes;
  ASSERT_EQ(load_u32(list), 2u);
  std::vector<uint8_t> wave = signature_of(animation(2000, false));
  EXPECT_EQ(std::memcmp(list + 4, wave.data(), 16), 0);
  EXPECT_EQ(list[4 + 16], 0);
  EXPECT_EQ(load_u32(list + 4 + 20), 700000u + 2000u);
  EXPECT_EQ(load_u32(list + 4 + 24), 0xFFFFFFFFu);
  EXPECT_EQ(list[32 + 16], 1);
  std::vector<fake_transport::sent> sent = jobs_of(2001000);
  ASSERT_EQ(sent.size(), 4u);
  std::vector<uint8_t> want(23, 0);
  store_u32(want.data(), 2001000);
  store_u16(want.data() + 4, uint16_t(4 + session_login_counters[4]));
  std::memcpy(want.data() + 6, wave.data(), 16);
  want[22] = 1;
  EXPECT_EQ(sent[0].job, want);
  EXPECT_EQ(sent[0].channel, 2);
  want[22] = 2;
  EXPECT_EQ(sent[2].job, want);
  // 3 s later the wave has ended without any other call; the dance loops.
  manual_clock_advance_ms(3000);
  queue(100, 1, SCRIPT_EVENT_TIMER, 0x41, std::vector<uint8_t>(4, 0));
  run_all();
  EXPECT_EQ(global(16), 0);
  EXPECT_EQ(global(20), 1);
  EXPECT_EQ(global(24), 0);
  queue(100, 1, SCRIPT_EVENT_START, 0);
  run_all();
  EXPECT_EQ(report().rfind("error: animation is not bvh\n", 0), 0u) << report();
}

TEST_F(WorldBuiltins, AFullAnimationListTakesNoMore) {
  log_in(4, 0x41);
  add({.source = "key a; event touch() { int i; a[0] = 0x41; for (i = 0; i < 31; i++) "
                 "start_animation(\"dance\", a); }"});
  add_item(100, 11, 7, "dance", animation(1000, true));
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  EXPECT_EQ(load_u32(avatar_appearance_records[4].bytes), 30u);
  EXPECT_EQ(jobs_of(2001000).size(), 30u);
}

std::vector<uint8_t> oash_row(uint32_t id) {
  std::vector<uint8_t> row(oash_table::row_size, 0);
  store_u32(row.data(), id);
  if (db_retrieve(server_tables[server_row::OASh], row, db_equal, "id") != 0) return {};
  return row;
}

TEST_F(WorldBuiltins, ObjectAnimationsKeepFourSlotsAndTheirReferences) {
  add({.source = "event touch() { object_start_animation(\"a1\"); object_start_animation(\"a2\"); "
                 "object_start_animation(\"a3\"); object_start_animation(\"a4\"); "
                 "object_start_animation(\"a5\"); }\n"
                 "event timer(int nr) { object_stop_animation(\"a2\"); object_stop_animation(\"a3\"); "
                 "object_stop_animation(\"a4\"); object_stop_animation(\"a5\"); }"});
  std::vector<std::vector<uint8_t>> sign;
  for (uint8_t i = 1; i <= 5; ++i) {
    add_item(100, 10 + i, 7, "a" + std::to_string(i), animation(1000, true, i));
    sign.push_back(signature_of(animation(1000, true, i)));
  }
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  std::vector<uint8_t> row = oash_row(100);
  ASSERT_FALSE(row.empty());
  // The fifth took the slot of the first, which gave up its reference.
  EXPECT_EQ(std::vector<uint8_t>(row.begin() + 64 + 16, row.begin() + 64 + 32), sign[4]);
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(std::vector<uint8_t>(row.begin() + 64 + 32 * i + 16, row.begin() + 64 + 32 * i + 32),
              sign[size_t(i)]);
  EXPECT_EQ(row[64], 1);
  EXPECT_EQ(row[65], 1);
  EXPECT_EQ(load_u32(row.data() + 68), 1000u);
  EXPECT_EQ(container_reference_count(7, sign[0].data()), 0);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(container_reference_count(7, sign[size_t(i)].data()), 1);
  std::vector<uint8_t> object = object_row(100);
  EXPECT_EQ(object[220], 1);
  EXPECT_NE(load_u64(object.data() + 212), 0u);
  queue(100, 1, SCRIPT_EVENT_TIMER, 0x41, std::vector<uint8_t>(4, 0));
  run_all();
  EXPECT_TRUE(oash_row(100).empty());
  EXPECT_EQ(object_row(100)[220], 0);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(container_reference_count(7, sign[size_t(i)].data()), 0);
}

TEST_F(WorldBuiltins, WornObjectAnimationsGoToTheWearerEvenUnchanged) {
  log_in(4, 0x41);
  uint32_t worn = 0x80000000u | (4u << 8) | 2u;
  add({.object_id = worn, .source = "event touch() { object_start_animation(\"a1\"); "
                                   "object_stop_animation(\"a2\"); }"});
  add_item(worn, 11, 7, "a1", animation(1000, true, 1));
  add_item(worn, 12, 7, "a2", animation(1000, true, 2));
  queue(worn, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(worn), si::running) << report(worn);
  std::vector<fake_transport::sent> sent = jobs_of(2001200);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].job.size(), 138u);
  EXPECT_EQ(sent[0].job, sent[1].job);
  EXPECT_EQ(load_u32(sent[0].job.data() + 6), 2u);
  EXPECT_EQ(sent[0].job[10], 1);
  std::vector<uint8_t> a1 = signature_of(animation(1000, true, 1));
  EXPECT_EQ(std::vector<uint8_t>(sent[0].job.begin() + 26, sent[0].job.begin() + 42), a1);
}

void wear_slot(int32_t s, uint32_t slot, const std::string& name) {
  uint8_t* p = avatar_appearance_records[s].bytes + APPEARANCE_WORN_ATTACHMENTS + 208 * slot;
  p[0] = 1;
  p[1] = uint8_t(0x10 + slot);
  std::memcpy(p + 17, name.data(), name.size());
}

TEST_F(WorldBuiltins, WearJobsCarryTheItemAndItsRights) {
  log_in(4, 0x41);
  loaded(4);
  add({.source = "key a; event touch() { a[0] = 0x41; wear_texture(a, \"wall\", true); wear_shape(a, "
                 "\"body\"); wear_override_animation(a, 307, \"dance\"); wear_override_animation(a, 2, \"\"); "
                 "wear_object(a, \"chair\"); unwear_texture(a, \"wall\", 2, 3); unwear_shape(a, \"body\"); }\n"
                 "event timer(int nr) { if (nr == 1) wear_override_animation(a, 104, \"dance\"); "
                 "if (nr == 2) wear_shape(a, \"wall\"); if (nr == 3) unwear_texture(a, \"wall\", 6); }"});
  add_item(100, 10, 1, "wall", {1});
  add_item(100, 11, 9, "body", {2});
  add_item(100, 12, 7, "dance", animation(1000, true));
  std::vector<uint8_t> chair(2640 + 2 * 80, 0);
  chair[0] = 0x55;
  chair[2640] = 0x66;
  add_item(100, 13, 2, "chair", chair);
  std::vector<uint8_t> own = object_row(100);
  store_u16(own.data() + 206, 0x40);
  write_object_row(own);
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  std::vector<fake_transport::sent> simple = jobs_of(6500935);
  ASSERT_EQ(simple.size(), 4u);
  std::vector<uint8_t> want(80, 0);
  store_u32(want.data(), 6500935);
  want[4] = 1;
  sha256_for_test({1}, want.data() + 5);
  std::memcpy(want.data() + 21, "wall", 4);
  for (int i = 0; i < 20; ++i) want[53 + i] = uint8_t(0xC0 + i);
  want[73] = 1;  // not the owner: bit 0x40
  want[75] = 1;
  EXPECT_EQ(simple[0].job, want);
  EXPECT_EQ(simple[1].job[74], 1);  // not permanent
  EXPECT_EQ(simple[1].job[4], 9);
  EXPECT_EQ(load_u32(simple[2].job.data() + 76), 307u);
  std::vector<uint8_t> removal(80, 0);  // an empty name: the override of kind 2 goes
  store_u32(removal.data(), 6500935);
  removal[4] = 7;
  removal[73] = 1;  // the copy right as for any item of this object
  removal[74] = 1;
  removal[75] = 1;
  store_u32(removal.data() + 76, 2);
  EXPECT_EQ(simple[3].job, removal);
  std::vector<fake_transport::sent> object = jobs_of(6500932);
  ASSERT_EQ(object.size(), 1u);
  const std::vector<uint8_t>& o = object[0].job;
  ASSERT_EQ(o.size(), 2689u + 160u);
  EXPECT_EQ(load_u32(o.data() + 4), 3u);
  EXPECT_EQ(o[8], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.data() + 9), 5), "chair");
  EXPECT_EQ(load_u32(o.data() + 41), 100u);
  EXPECT_EQ(o[45], 0x55);
  EXPECT_EQ(load_u32(o.data() + 2685), 2u);
  EXPECT_EQ(o[2689], 0x66);
  std::vector<fake_transport::sent> unwear = jobs_of(6950350);
  ASSERT_EQ(unwear.size(), 2u);
  std::vector<uint8_t> u(45, 0);
  store_u32(u.data(), 6950350);
  u[4] = 1;
  std::memcpy(u.data() + 5, "wall", 4);
  store_u32(u.data() + 37, 2);
  store_u32(u.data() + 41, 3);
  EXPECT_EQ(unwear[0].job, u);
  EXPECT_EQ(unwear[1].job[4], 9);
  EXPECT_EQ(load_u32(unwear[1].job.data() + 37), 0xFFFFFFFFu);
  const char* messages[] = {"", "error: item is not shape\n", ""};
  for (uint32_t nr = 1; nr <= 3; ++nr) {
    std::vector<uint8_t> d(4, 0);
    store_u32(d.data(), nr);
    queue(100, 1, SCRIPT_EVENT_TIMER, 0x41, d);
    run_all();
    EXPECT_EQ(state(), si::stopped) << nr;
    if (messages[nr - 1][0] != 0) EXPECT_EQ(report().rfind(messages[nr - 1], 0), 0u) << report();
    else EXPECT_EQ(report().rfind("error", 0), std::string::npos) << report();
    std::vector<uint8_t> item = read_item_row(100, 1);
    item[si::state.offset] = si::running;
    write_item_row(item);
  }
}

TEST_F(WorldBuiltins, UnwearMatchesNamesAsPatternsAndListsWornObjects) {
  log_in(4, 0x41);
  loaded(4);
  wear_slot(4, 0, "hat");
  wear_slot(4, 3, "hatpin");
  wear_slot(4, 5, "h");
  wear_slot(4, 9, "coat");
  add({.source = "key a; string(32) w[5]; int n, snr;\n"
                 "event touch() { int i; a[0] = 0x41; unwear_object(a, \"hat*\"); unwear_object(a, \"?\"); "
                 "unwear_object(a, \"5a17C0DE\");\n"
                 "  for (i = 0; i < 5; i++) w[i] = next_worn_object(a, ref n); snr = n; }\n"
                 "event timer(int nr) { string(10) s; s = next_worn_object(a, ref n); }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report() << trace.read();
  std::vector<fake_transport::sent> off = jobs_of(6950308);
  ASSERT_EQ(off.size(), 2u + 1u + 4u);
  auto job = [](uint32_t slot, uint8_t all) {
    std::vector<uint8_t> j(9, 0);
    store_u32(j.data(), 6950308);
    store_u32(j.data() + 4, slot);
    j[8] = all;
    return j;
  };
  EXPECT_EQ(off[0].job, job(0, 0));
  EXPECT_EQ(off[1].job, job(3, 0));
  EXPECT_EQ(off[2].job, job(5, 0));
  EXPECT_EQ(off[3].job, job(0, 1));
  EXPECT_EQ(off[6].job, job(9, 1));
  const char16_t* names[] = {u"hat", u"hatpin", u"h", u"coat", u""};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(global_text(uint32_t(16 + 66 * i)), names[i]) << i;
  EXPECT_EQ(global(16 + 66 * 5 + 4), 0);
}

TEST_F(WorldBuiltins, AScriptWaitingForClothesGoesOnWhenTheWearerLeaves) {
  log_in(4, 0x41);
  add({.source = "key a; int done; event touch() { a[0] = 0x41; wear_texture(a, \"wall\"); done = 1; }"});
  add_item(100, 10, 1, "wall", {1});
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  EXPECT_EQ(global(16), 0);
  EXPECT_EQ(state(), si::running) << report();
  EXPECT_EQ(count_script_rows(server_row::PAUSEdt, 0, 100, 1), 1u);
  EXPECT_GE(scheduled_priority(100, 1), 1000000.0f);
  EXPECT_EQ(avatar_appearance_records[4].bytes[APPEARANCE_FLAGS + 2], 1);
  // The wearer leaves before his list came: the script is released.
  session_records[4].state = 0;
  end();
  release_scripts_waiting_for_wearer(4);
  begin();
  EXPECT_EQ(count_script_rows(server_row::PAUSEdt, 0, 100, 1), 0u);
  EXPECT_LT(scheduled_priority(100, 1), 1000000.0f);
  run_all();
  EXPECT_EQ(global(16), 1);
  EXPECT_TRUE(jobs_of(6500935).empty());
}

}  // namespace

namespace {

namespace si = script_item;

TEST_F(WorldBuiltins, OverridesSetByAWornObjectAreSentWhenTheirEffectChanges) {
  log_in(4, 0x41);
  uint32_t worn = 0x80000000u | (4u << 8) | 1u;
  add({.object_id = worn, .source = "event touch() { override_animation(2, \"dance\"); "
                                   "override_animation(2, \"dance\"); override_animation(2, \"\"); }\n"
                                   "event timer(int nr) { override_animation(5, \"\"); }"});
  add({.object_id = 100, .source = "event touch() { override_animation(0, \"\"); }"});
  add_item(worn, 10, 7, "dance", animation(1000, true));
  queue(worn, 1, SCRIPT_EVENT_TOUCH, 0x41);
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(worn), si::running) << report(worn);
  std::vector<fake_transport::sent> sent = jobs_of(2001920);
  ASSERT_EQ(sent.size(), 2u);
  std::vector<uint8_t> want(26, 0);
  store_u32(want.data(), 2001920);
  store_u16(want.data() + 4, uint16_t(4 + session_login_counters[4]));
  store_u32(want.data() + 6, 2);
  std::vector<uint8_t> dance = signature_of(animation(1000, true));
  std::copy(dance.begin(), dance.end(), want.begin() + 10);
  EXPECT_EQ(sent[0].job, want);
  EXPECT_EQ(sent[0].channel, 2);
  std::fill(want.begin() + 10, want.end(), 0);  // back to the user's own (none)
  EXPECT_EQ(sent[1].job, want);
  EXPECT_EQ(report(100).rfind("error: only allowed for worn object\n", 0), 0u) << report(100);
  queue(worn, 1, SCRIPT_EVENT_TIMER, 0x41, std::vector<uint8_t>(4, 0));
  run_all();
  EXPECT_EQ(report(worn).rfind("error: type must be 0..4\n", 0), 0u) << report(worn);
}

}  // namespace
