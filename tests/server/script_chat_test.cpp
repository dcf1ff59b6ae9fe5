// The scripts' chat on a scratch database with avatars placed in the world:
// who hears what an object says, say_to, menus, messages between scripts,
// listener rows and the delivery of heard public chat with range and filter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/little_endian.h"
#include "core/thread_owner.h"
#include "db/db.h"
#include "platform/clock.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/script_chat.h"
#include "server/script_runs.h"
#include "script_world_fixture.h"
#include "server/script_item.h"
#include "server/script_scheduler.h"
#include "server/script_slots.h"
#include "server/script_timers.h"
#include "server/statistics.h"
#include "server/sessions.h"
#include "server_test_util.h"
#include "script_fixture.h"
#include "tables/listeners2_table.h"
#include "tables/schema_server.h"
#include "world/stored_containers.h"
#include "world/world.h"

namespace {

using ScriptChat = script_world_test;

std::u16string text_of(const std::vector<uint8_t>& job, size_t at) {
  std::u16string s;
  for (size_t i = at; i + 1 < job.size(); i += 2) s.push_back(char16_t(load_u16(job.data() + i)));
  return s;
}

TEST_F(ScriptChat, SayReachesTheAvatarsWithin20Metres) {
  avatar(2, 0x21, 10);
  avatar(5, 0x22, 30);
  avatar(7, 0x23, 19.9f);
  add({.source = "event start() { say(\"hello\"); }"});
  fake().put.clear();
  start(100);
  std::vector<fake_transport::sent> got = jobs_on(3);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].session, 2u);
  EXPECT_EQ(got[1].session, 7u);
  const std::vector<uint8_t>& j = got[0].job;
  ASSERT_EQ(j.size(), 56u + 10);
  EXPECT_EQ(load_u32(j.data()), 3000150u);
  EXPECT_EQ(load_u32(j.data() + 4), 100u);
  EXPECT_EQ(load_u32(j.data() + 8), 3u << 24);
  EXPECT_EQ(load_u32(j.data() + 12), 4u << 24);
  EXPECT_EQ(load_u32(j.data() + 16), 0u);
  EXPECT_EQ(std::memcmp(j.data() + 20, "box\0", 4), 0);
  EXPECT_EQ(load_u32(j.data() + 52), 1u);
  EXPECT_EQ(text_of(j, 56), u"hello");
}

TEST_F(ScriptChat, NobodyNearMeansNoJob) {
  avatar(2, 0x21, 25);
  add({.source = "event start() { say(\"anyone?\"); }"});
  fake().put.clear();
  start(100);
  EXPECT_TRUE(jobs_on(3).empty());
  EXPECT_EQ(state_of(100), si::running);
}

TEST_F(ScriptChat, SayToOnlyThatAvatarInRangeAndHiddenListeners) {
  avatar(2, 0x21, 10);
  avatar(5, 0x22, 30);
  avatar(6, 0x24, 5);
  avatar(8, 0x25, 5);
  session_records[8].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  add({.source = "key k; event start() { say_to(k, \"psst\"); }"});
  for (uint8_t who : {0x21, 0x22}) {
    fake().put.clear();
    set_key_global(100, 1, who);
    start(100, 1);
    std::vector<fake_transport::sent> got = jobs_on(3);
    if (who == 0x21) {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].session, 2u);
      EXPECT_EQ(got[1].session, 8u) << "hidden sessions hear every line";
    } else {
      ASSERT_EQ(got.size(), 1u) << "30 m away: nothing for that avatar";
      EXPECT_EQ(got[0].session, 8u);
    }
  }
}

TEST_F(ScriptChat, WornObjectSpeaksToWearerFirstUnlessHidden) {
  avatar(3, 0x31, 0);
  avatar(4, 0x32, 12);
  avatar(9, 0x33, 40);
  uint32_t worn = worn_attachment_first + (3u << 8) + 2;
  {
    checked_lock g(appearance_lock);
    std::memcpy(avatar_appearance_records[3].bytes + APPEARANCE_WORN_ATTACHMENTS + 2 * 208 + 17,
                "hat", 3);
  }
  add({.object_id = worn, .source = "event start() { say(\"hi\"); }"});
  fake().put.clear();
  start(worn);
  std::vector<fake_transport::sent> got = jobs_on(3);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].session, 3u);
  EXPECT_EQ(got[1].session, 4u);
  const std::vector<uint8_t>& j = got[0].job;
  ASSERT_EQ(j.size(), 42u + 4);
  EXPECT_EQ(load_u32(j.data()), 3000160u);
  EXPECT_EQ(load_u16(j.data() + 4), avatar_login_number(3));
  EXPECT_EQ(std::memcmp(j.data() + 6, "hat\0", 4), 0);
  EXPECT_EQ(load_u32(j.data() + 38), 1u);
  EXPECT_EQ(text_of(j, 42), u"hi");
  session_records[3].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  fake().put.clear();
  start(worn);
  EXPECT_TRUE(jobs_on(3).empty());
  EXPECT_EQ(state_of(worn), si::running);
}

TEST_F(ScriptChat, MenuGoesToTheOwnersSessionOnChannel2) {
  avatar(2, 0xAA, 10);  // the object's owner key begins with 0xAA
  add({.item_nr = 4,
       .source = "key k; event start() { display_menu(k, \"a|\", \"b\"); }"});
  fake().put.clear();
  set_key_global(100, 4, 0xAA);
  start(100, 4);
  EXPECT_EQ(state_of(100, 4), si::running);
  std::vector<fake_transport::sent> got = jobs_on(2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].session, 2u);
  const std::vector<uint8_t>& j = got[0].job;
  EXPECT_EQ(load_u32(j.data()), 2100040u);
  EXPECT_EQ(load_u32(j.data() + 4), 100u);
  EXPECT_EQ(load_u32(j.data() + 8), 4u);
  EXPECT_EQ(text_of(j, 12), u"a|b");
}

TEST_F(ScriptChat, MessagesReachRunningScriptsWithAHandler) {
  add({.item_nr = 1,
       .source = "event start() { send_message(100, \"ping\"); broadcast_message(\"script2\", \"all\"); "
                 "broadcast_message(\"abcdefghijabcdefghijabcdefghijabc\", \"no\"); }"});
  add({.item_nr = 2,
       .source = "int n; int sender; string(32) text; "
                 "event message_received(int f, string m) { n = n + 1; sender = f; text = text + m; }"});
  add({.object_id = 300, .item_nr = 2, .source = "int n; event start() { n = 5; }"});  // no handler
  add({.object_id = 400, .item_nr = 2,
       .source = "int n; event message_received(int f, string m) { n = n + 1; }"});
  // The queue as the receivers see it before they run.
  uint8_t id[8];
  make_script_id(id, 100, 1);
  ASSERT_TRUE(queue_script_event(id, 0, SCRIPT_EVENT_START, std::vector<uint8_t>(16, 0x61), false,
                                 false));
  ASSERT_TRUE(run_next_script_event());
  std::vector<queued_event> own = queued_events(100, 2);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].event, 4u);
  ASSERT_EQ(own[0].data.size(), 2086u);
  EXPECT_EQ(own[0].data[0], 0x61) << "the sending run's event key";
  EXPECT_EQ(load_u32(own[0].data.data() + 16), 100u);
  EXPECT_EQ(load_u16(own[0].data.data() + 20), 4u);
  EXPECT_EQ(load_u16(own[0].data.data() + 22), u'p');
  EXPECT_EQ(own[0].data[2070], 0xAA) << "owner key of the sending object";
  EXPECT_TRUE(queued_events(100, 1).empty()) << "the sender has no handler";
  EXPECT_TRUE(queued_events(300, 2).empty());
  EXPECT_EQ(queued_events(400, 2).size(), 1u) << "a broadcast reaches other objects";
  while (run_next_script_event()) {
  }
  EXPECT_EQ(slot_global(100, 2, 0), 2);
  EXPECT_EQ(slot_global(100, 2, 4), 100);
  EXPECT_EQ(slot_global(400, 2, 0), 1) << "the 33-character name sent nothing";
}

TEST_F(ScriptChat, ListenerRowsRangesAndFilters) {
  add({.source = "event listen(key k, string s) { }"});
  uint8_t row[listeners2_table::row_size] = {};
  listeners2_table::set_id(row, 100);
  listeners2_table::set_item(row, 1);
  ASSERT_EQ(db_retrieve(server_tables[server_row::LISTENERS2], row, db_equal, "pid"), 0);
  EXPECT_EQ(row[0], 3);
  EXPECT_EQ(row[1], 4);
  EXPECT_EQ(listeners2_table::session_of(row), 0x7fffffff);
  EXPECT_EQ(load_f32(row + 14), 256.0f);
  EXPECT_EQ(load_u16(row + 18), u'*');
  EXPECT_EQ(load_u16(row + 20), 0);

  add({.item_nr = 2, .source = "event start() { set_listen_range(256.0); set_listen_filter(\"hi*\"); }"
                                " event listen(key k, string s) { }"});
  start(100, 2);
  EXPECT_EQ(state_of(100, 2), si::running);
  add({.item_nr = 3, .source = "event start() { set_listen_range(256.5); } event listen(key k, string s) { }"});
  start(100, 3);
  EXPECT_EQ(state_of(100, 3), si::stopped);
  EXPECT_EQ(count_script_rows(server_row::LISTENERS2, 6, 100, 3), 0u) << "row gone with the error";
  add({.item_nr = 5, .source = "event start() { set_listen_range(10.0); }"});
  start(100, 5);
  EXPECT_EQ(state_of(100, 5), si::stopped) << "no listener record";
  add({.item_nr = 6, .source = "event start() { set_listen_filter(\"x\"); }"});
  start(100, 6);
  EXPECT_EQ(state_of(100, 6), si::stopped);

  // Lines spoken 30 m from the object, 50 m reach.
  uint8_t speaker[16] = {0x44};
  uint8_t at[12] = {};
  store_u32(at, 3u << 24 | 30000u << 8);
  store_u32(at + 4, 4u << 24);
  for (const char16_t* line : {u"hi there", u"Hi there", u"oh hi"})
    queue_heard_chat_line(line, std::char_traits<char16_t>::length(line), 50, at, speaker);
  // Out of reach of a whisper.
  queue_heard_chat_line(u"hi far", 6, 10, at, speaker);
  deliver_heard_chat_lines();
  std::vector<queued_event> all = queued_events(100, 1);
  std::vector<queued_event> filtered = queued_events(100, 2);
  EXPECT_EQ(all.size(), 3u);
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0].event, 7u);
  ASSERT_EQ(filtered[0].data.size(), 16u + 2 + 16);
  EXPECT_EQ(filtered[0].data[0], 0x44);
  EXPECT_EQ(load_u16(filtered[0].data.data() + 16), 8u);
  EXPECT_EQ(load_u16(filtered[0].data.data() + 18), u'h');
}

TEST(ListenFilter, AnchoredWildcards) {
  struct c {
    const char16_t* filter;
    const char16_t* line;
    bool match;
  } cases[] = {
      {u"*", u"", true},         {u"*", u"anything", true}, {u"", u"", true},
      {u"", u"a", false},        {u"?", u"a", true},        {u"?", u"ab", false},
      {u"?", u"", false},        {u"hi*", u"hi there", true}, {u"hi*", u"Hi there", false},
      {u"hi*", u"oh hi", false}, {u"*hi", u"oh hi", true},  {u"a*b*c", u"axxbyyc", true},
      {u"a*b*c", u"axxbyy", false}, {u"a?c", u"abc", true}, {u"a?c", u"abbc", false},
      {u"**", u"x", true},       {u"*a", u"bbbbbbbba", true}, {u"*ab", u"aab", true},
  };
  for (const c& k : cases)
    EXPECT_EQ(listen_filter_matches(k.filter, k.line), k.match)
        << std::string(k.filter, k.filter + std::char_traits<char16_t>::length(k.filter));
}

}  // namespace

namespace {

TEST_F(ScriptChat, KerovaMessagesToThisServerAreDeliveredHere) {
  add({.item_nr = 1,
       .source = "pid me; event start() { me = get_kerova_id(); send_message_to_kerova(me, 100, \"hey\"); "
                 "broadcast_message_to_kerova(me, \"script2\", \"all\"); }"});
  add({.item_nr = 2, .source = "int n; event kerova_message_received(pid k, int f, string m) { n = n + 1; }"});
  add({.object_id = 400, .item_nr = 2,
       .source = "int n; int f2; event kerova_message_received(pid k, int f, string m) { n = n + 1; f2 = f; }"});
  uint8_t id[8];
  make_script_id(id, 100, 1);
  ASSERT_TRUE(queue_script_event(id, 0, SCRIPT_EVENT_START, std::vector<uint8_t>(16, 0), false, false));
  ASSERT_TRUE(run_next_script_event());
  EXPECT_EQ(state_of(100, 1), script_item::running);
  std::vector<queued_event> got = queued_events(400, 2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, 23u);
  ASSERT_EQ(got[0].data.size(), 2094u);
  EXPECT_EQ(got[0].data[0], 0xAA) << "the sending object's owner";
  EXPECT_EQ(load_u32(got[0].data.data() + 16), 100u);
  EXPECT_EQ(load_u16(got[0].data.data() + 20), 3u);
  EXPECT_EQ(got[0].data[2070], 0xAA);
  while (run_next_script_event()) {
  }
  EXPECT_EQ(slot_global(100, 2, 0), 2) << "by object id and by name";
  EXPECT_EQ(slot_global(400, 2, 0), 1);
  EXPECT_EQ(slot_global(400, 2, 4), 100);
}

}  // namespace

namespace {

TEST_F(ScriptChat, MessagesStopAtTheQueueLimit) {
  add({.item_nr = 2, .source = "int n; event message_received(int f, string m) { n = n + 1; }"});
  script_run_context c;
  c.object_id = 300;
  c.item_nr = 1;
  const script_world_services& w = script_world();
  c.world = &w;
  for (int i = 0; i < 150; ++i) w.send_script_message(w.user, c, 100, nullptr, u"x");
  EXPECT_EQ(queued_events(100, 2).size(), 102u) << "the sender is not told";
}

}  // namespace
