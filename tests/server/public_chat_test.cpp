// The public chat relay on the fake transport: ranges by kind, flood
// control on the manual tick, the mute and ban bits, the audience text of
// the event log, inline pictures in the logged text, the heard lines queued
// for the world, and malformed lines.
#include <algorithm>

#include "community_fixture.h"

namespace {

class Chat : public Community {
 protected:
  size_t lines_to(int32_t s) { return jobs_to(s, EVENT_TYPE_RECEIVE_CHAT_LINE).size(); }
  size_t complaints_to(int32_t s) {
    return jobs_to(s, EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT).size();
  }
  std::vector<heard_chat_line_record> heard() {
    std::vector<heard_chat_line_record> out;
    take_heard_chat_lines(out);
    return out;
  }
  std::u16string last_log_line() {
    auto lines = pending_event_log_lines();
    if (lines.empty()) return u"";
    return lines.back().size() > 8 ? lines.back().substr(8) : lines.back();
  }
};

TEST(ChatRules, FloodWindowOfOneSecondThenTenSecondsOfSilence) {
  chat_flood_record r{};
  struct step {
    uint32_t tick;
    bool relayed, flooding;
  };
  // Window opens at 5000; the fourth line within a second floods; nothing
  // until ten seconds after the window start; then a new window.
  const step steps[] = {{5000, true, false},  {5100, true, false},  {5999, true, false},
                        {6000, true, true},   {6001, false, false}, {15000, false, false},
                        {15001, true, false}, {15500, true, false}, {16002, true, false}};
  for (const step& s : steps) {
    bool flooding = false;
    EXPECT_EQ(chat_flood_check(r, s.tick, flooding), s.relayed) << s.tick;
    if (s.relayed) EXPECT_EQ(flooding, s.flooding) << s.tick;
  }
  // The same across the wrap of the millisecond tick.
  chat_flood_record w{};
  bool flooding = false;
  for (uint32_t t : {0xFFFFFE00u, 0xFFFFFF00u, 0x00000010u})
    EXPECT_TRUE(chat_flood_check(w, t, flooding)) << t;
  EXPECT_TRUE(chat_flood_check(w, 0x00000020u, flooding));
  EXPECT_TRUE(flooding);
  EXPECT_FALSE(chat_flood_check(w, 0x00002000u, flooding));
}

TEST(ChatRules, LoggedTextMarksPicturesAndSkipsControlSequences) {
  EXPECT_EQ(chat_log_text(u"hi", 2), u"hi");
  std::u16string pictures(512, char16_t(8));
  std::u16string expected;
  for (int i = 0; i < 57; i++) expected += u"{PIC}";
  EXPECT_EQ(chat_log_text(pictures.data(), pictures.size()), expected) << "one every 9 characters";
  // Codes 0..3 start two characters, 4..7 three, all left out.
  std::u16string marks = u"a";
  marks += char16_t(2);
  marks += u"xb";
  marks += char16_t(5);
  marks += u"yzc";
  EXPECT_EQ(chat_log_text(marks.data(), marks.size()), u"abc");
  // A picture that no longer fits ends the text before it.
  std::u16string late(510, u'x');
  late += char16_t(9);
  late += std::u16string(8, u'p');
  EXPECT_EQ(chat_log_text(late.data(), late.size()), std::u16string(510, u'x'));
  std::u16string longer(600, u'y');
  EXPECT_EQ(chat_log_text(longer.data(), longer.size()).size(), 512u);
}

TEST_F(Chat, EachKindReachesItsHearingRange) {
  log_in(0, u"Speaker");
  place(0, 0);
  // Listeners just inside and just outside each hearing range (base + 20).
  const double distances[] = {29, 31, 39, 41, 69, 71, 275, 277};
  for (int i = 0; i < 8; i++) {
    log_in(1 + i, u"L" + std::u16string(1, char16_t(u'a' + i)));
    place(1 + i, distances[i]);
  }
  const double hearing[] = {30, 40, 70, 276};
  for (uint32_t kind = 0; kind < 4; kind++) {
    clear_sent();
    ASSERT_EQ(send(3, 0, chat_line(position_of(0), kind, u"hello")), 0);
    EXPECT_EQ(lines_to(0), 1u) << "the speaker hears itself";
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(lines_to(1 + i), distances[i] <= hearing[kind] ? 1u : 0u)
          << "kind " << kind << " at " << distances[i] << " m";
    manual_clock_advance_ms(2000);  // no flooding between the kinds
  }
  auto line = jobs_to(1, EVENT_TYPE_RECEIVE_CHAT_LINE).back();
  ASSERT_EQ(line.size(), 14u + 10u);
  EXPECT_EQ(load_u16(line.data() + 4), avatar_login_number(0));
  EXPECT_EQ(load_u32(line.data() + 6), 0x00FFFFFFu);
  EXPECT_EQ(load_u32(line.data() + 10), 3u);
  EXPECT_EQ(std::memcmp(line.data() + 14, u16_bytes(u"hello").data(), 10), 0);
}

TEST_F(Chat, TheFourthLineWithinASecondBringsComplaintsThenSilence) {
  log_in(0, u"Fast");
  place(0, 0);
  log_in(1, u"Ear");
  place(1, 5);
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(send(3, 0, chat_line(position_of(0), 2, u"line")), 0);
    manual_clock_advance_ms(300);
  }
  EXPECT_EQ(lines_to(1), 3u);
  size_t heard_before = heard().size();
  EXPECT_EQ(heard_before, 6u) << "two queued forms per relayed line";
  ASSERT_EQ(send(3, 0, chat_line(position_of(0), 2, u"fourth")), 0);
  EXPECT_EQ(lines_to(1), 3u) << "the flooding line itself is not relayed";
  EXPECT_EQ(complaints_to(1), 1u);
  EXPECT_EQ(complaints_to(0), 1u);
  auto complaint = jobs_to(1, EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT).back();
  ASSERT_EQ(complaint.size(), 6u);
  EXPECT_EQ(load_u16(complaint.data() + 4), avatar_login_number(0));
  EXPECT_TRUE(heard().empty()) << "a flooding line is not handed to scripts";
  EXPECT_EQ(last_log_line(), u"Fast : fourth") << "logged with name and text only";
  manual_clock_advance_ms(5000);
  ASSERT_EQ(send(3, 0, chat_line(position_of(0), 2, u"fifth")), 0);
  EXPECT_EQ(lines_to(1), 3u);
  EXPECT_EQ(complaints_to(1), 1u) << "dropped without any answer";
  manual_clock_advance_ms(5000);  // more than ten seconds after the window start
  ASSERT_EQ(send(3, 0, chat_line(position_of(0), 2, u"again")), 0);
  EXPECT_EQ(lines_to(1), 4u);
}

TEST_F(Chat, MutedLinesReachNoClientButTheLogAndTheSpeakersObjects) {
  log_in(0, u"Quiet");
  place(0, 0);
  log_in(1, u"Near");
  place(1, 3);
  ASSERT_EQ(send(3, 0, chat_line(position_of(0), 2, u"psst", 0x00FFFFFF | CHAT_MUTED_BIT)), 0);
  EXPECT_EQ(lines_to(0), 0u);
  EXPECT_EQ(lines_to(1), 0u);
  EXPECT_EQ(last_log_line(), u"Quiet (MUTED) Near : psst");
  auto queued = heard();
  ASSERT_EQ(queued.size(), 1u);
  ASSERT_TRUE(queued[0].sessions);
  EXPECT_EQ(*queued[0].sessions, std::vector<uint32_t>{0});
  EXPECT_EQ(*queued[0].text, u"psst");
  EXPECT_FLOAT_EQ(queued[0].base_range, 50.0f);
}

TEST_F(Chat, HeardLinesGoOnceAroundThePositionAndOnceToTheListedSessions) {
  log_in(0, u"Talker");
  place(0, 0);
  log_in(1, u"Deaf");
  place(1, 2);
  session_records[1].ban_flags = 4;  // deafened: filtered for clients, not for objects
  ASSERT_EQ(send(3, 0, chat_line(position_of(0), 3, u"hey")), 0);
  auto queued = heard();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_FALSE(queued[0].sessions);
  EXPECT_FLOAT_EQ(queued[0].base_range, 256.0f);
  EXPECT_EQ(std::memcmp(queued[0].speaker_signature, signature(0), 16), 0);
  EXPECT_EQ(std::memcmp(queued[0].position, position_of(0).data(), 12), 0);
  ASSERT_TRUE(queued[1].sessions);
  std::vector<uint32_t> listed = *queued[1].sessions;
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(lines_to(1), 0u);
}

// A silent observer reads the line, but what it wears is not offered it.
TEST_F(Chat, TheListedSessionsLeaveOutSilentObservers) {
  log_in(0, u"Talker");
  place(0, 0);
  log_in(1, u"Watcher");
  place(1, 2);
  session_records[1].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  log_in(2, u"Other");
  place(2, 3);
  ASSERT_EQ(send(3, 0, chat_line(position_of(0), 3, u"hey")), 0);
  EXPECT_EQ(lines_to(1), 1u);
  auto queued = heard();
  ASSERT_EQ(queued.size(), 2u);
  ASSERT_TRUE(queued[1].sessions);
  std::vector<uint32_t> listed = *queued[1].sessions;
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<uint32_t>{0, 2}));
}

TEST_F(Chat, BanBitsLimitWhoHearsToTheSameComputerAndPrivilegedListeners) {
  log_in(0, u"Muted", 50);
  place(0, 0);
  session_records[0].ban_flags = 2;
  log_in(1, u"Twin", 50);  // same computer
  place(1, 1);
  log_in(2, u"Stranger");
  place(2, 2);
  log_in(3, u"Admin");
  place(3, 3);
  session_records[3].privileged_flags[PRIVILEGE_ADMINISTRATOR] = 1;
  log_in(4, u"Watcher");
  place(4, 4);
  session_records[4].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  ASSERT_EQ(send(3, 0, chat_line(position_of(0), 2, u"x")), 0);
  EXPECT_EQ(lines_to(0), 1u);
  EXPECT_EQ(lines_to(1), 1u);
  EXPECT_EQ(lines_to(2), 0u);
  EXPECT_EQ(lines_to(3), 1u);
  EXPECT_EQ(lines_to(4), 1u);
  EXPECT_EQ(last_log_line(), u"Muted > Twin, Admin : x") << "a silent observer is not named";

  // A deafened listener hears its own computer only, unless privileged.
  clear_sent();
  manual_clock_advance_ms(2000);
  session_records[0].ban_flags = 0;
  session_records[2].ban_flags = 4;
  session_records[3].ban_flags = 4;
  ASSERT_EQ(send(3, 0, chat_line(position_of(0), 2, u"y")), 0);
  EXPECT_EQ(lines_to(2), 0u);
  EXPECT_EQ(lines_to(3), 1u);
  EXPECT_EQ(lines_to(1), 1u);
  clear_sent();
  ASSERT_EQ(send(3, 1, chat_line(position_of(1), 2, u"z")), 0);
  EXPECT_EQ(lines_to(2), 0u);
  log_in(5, u"Home", 3);  // the deafened listener's own computer
  place(5, 5);
  ASSERT_EQ(send(3, 5, chat_line(position_of(5), 2, u"w")), 0);
  EXPECT_EQ(lines_to(2), 1u);
}

TEST_F(Chat, TheAudienceTextStopsAt1136CharactersThenTheMark) {
  log_in(0, u"Host");
  place(0, 0);
  // 60 listeners whose display names are 24 characters each.
  std::u16string expected_audience;
  for (int i = 1; i <= 60; i++) {
    std::u16string n = u"Listener_" + std::u16string(13, u'a') + char16_t(u'A' + i / 26) +
                       char16_t(u'a' + i % 26);
    log_in(i, n);
    place(i, 1);
    if (expected_audience.size() + (expected_audience.empty() ? 0 : 2) + n.size() <= 1136) {
      if (!expected_audience.empty()) expected_audience += u", ";
      expected_audience += n;
    }
  }
  ASSERT_EQ(send(3, 0, chat_line(position_of(0), 2, u"all")), 0);
  std::u16string line = last_log_line();
  EXPECT_EQ(line.find(u"Host > "), 0u);
  EXPECT_NE(line.find(u", .. : all"), std::u16string::npos);
  std::u16string audience = line.substr(7, line.size() - 7 - std::u16string(u", .. : all").size());
  EXPECT_LE(audience.size(), 1136u);
  // Neighbours come by distance, then session number: all at 1 m, so in order.
  EXPECT_EQ(audience, expected_audience);
}

TEST_F(Chat, ASpeakerOutsideTheWorldStillHearsItself) {
  log_in(0, u"Away");
  log_in(1, u"Inside");
  place(1, 0);
  ASSERT_EQ(send(3, 0, chat_line(position_of(0), 2, u"me")), 0);
  EXPECT_EQ(lines_to(0), 1u);
  EXPECT_EQ(lines_to(1), 0u);
  EXPECT_EQ(last_log_line(), u"Away : me") << "nobody else heard it";
}

TEST_F(Chat, MalformedLinesDisconnectAndSilentObserversAreIgnored) {
  log_in(0, u"Sender");
  place(0, 0);
  log_in(1, u"Near");
  place(1, 1);
  auto good = chat_line(position_of(0), 2, u"");
  EXPECT_EQ(good.size(), 24u);
  EXPECT_EQ(send(3, 0, good), 0) << "an empty text is relayed";
  EXPECT_EQ(lines_to(1), 1u);
  std::vector<uint8_t> short_job(good.begin(), good.begin() + 23);
  EXPECT_LT(send(3, 0, short_job), 0);
  auto odd = chat_line(position_of(0), 2, u"ab");
  odd.pop_back();
  EXPECT_LT(send(3, 0, odd), 0);
  auto long_job = chat_line(position_of(0), 2, std::u16string(512, u'q'));
  EXPECT_EQ(long_job.size(), 1048u);
  manual_clock_advance_ms(2000);
  EXPECT_EQ(send(3, 0, long_job), 0);
  long_job.push_back(0);
  long_job.push_back(0);
  EXPECT_LT(send(3, 0, long_job), 0);
  EXPECT_LT(send(3, 0, chat_line(position_of(0), 4, u"k")), 0) << "kinds above 3";
  log_in(2, u"Nobody");
  session_records[2].state = SESSION_CHALLENGE_SENT;
  EXPECT_LT(send(3, 2, good), 0) << "before the login";
  session_records[1].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  clear_sent();
  drop_pending_event_log_lines_for_tests();
  heard();
  EXPECT_EQ(send(3, 1, chat_line(position_of(1), 2, u"shh")), 0);
  EXPECT_TRUE(fake().put.empty());
  EXPECT_TRUE(pending_event_log_lines().empty());
  EXPECT_TRUE(heard().empty());
}

}  // namespace
