// The channels' tables: every accepted type with its size rule, illegal
// types, refused sizes, and what the rows' flags do to a handler's result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/job_types.h"
#include "server/dispatch.h"
#include "server_test_util.h"
#include "tests/net/job_builder.h"

namespace {

struct size_case {
  uint32_t type;
  std::vector<size_t> accepted, refused;
};

// Sizes around each rule's bounds.
const size_case cases[] = {
    {REQUEST_TYPE_MY_AVATAR_MOVE, {52}, {51, 53, 4}},
    {REQUEST_TYPE_AVATAR_MOVE_ACK, {4, 10, 500}, {}},
    {REQUEST_TYPE_MY_VEHICLE_MOVE, {8, 100, 278}, {7, 279}},
    {REQUEST_TYPE_VEHICLE_MOVED_ACK, {10}, {9, 11}},
    {REQUEST_TYPE_CLIENT_DISCONNECTS_NOW, {}, {20, 22}},
    {REQUEST_TYPE_PUSH_AVATAR, {18}, {17, 19}},
    {REQUEST_TYPE_PUSH_VEHICLE, {32}, {31, 33}},
    {REQUEST_TYPE_VOICE_DATA, {12, 116}, {11, 4}},
    {REQUEST_TYPE_STATISTICS_KEEP_ALIVE, {12}, {11, 13}},
    {REQUEST_TYPE_CLIENT_LOGIN, {22}, {21, 23}},
    {REQUEST_TYPE_CLIENT_LOGIN_FOR_32BIT_VERSION, {22}, {21, 23}},
    {REQUEST_TYPE_PUBLIC_KEY, {269}, {268, 270}},
    {REQUEST_TYPE_RESPONSE, {592}, {591, 593}},
    {REQUEST_TYPE_GET_AREA_INFO, {6}, {5, 7}},
    {REQUEST_TYPE_PUT_DOMAIN_INFO, {376}, {375, 377}},
    {REQUEST_TYPE_CHANGE_MEMBER_RANK, {25}, {24, 26}},
    {REQUEST_TYPE_PUT_PHOTO2, {4, 5, 100000}, {}},
    {REQUEST_TYPE_EVENT_TOUCH, {33}, {32, 34}},
    {REQUEST_TYPE_CAMERA_FOCUS, {32}, {31, 33}},
    {REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE, {4, 2048}, {}},
    {REQUEST_TYPE_SEARCH_DOMAINS, {4, 166}, {167}},
    {REQUEST_TYPE_GET_DOMAINS_SHORT_INFO, {4, 1548}, {1549}},
    {REQUEST_TYPE_PUT_PROFILE_INFO, {581}, {580, 582}},
    {REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED, {34}, {33, 35}},
    {REQUEST_TYPE_CLIENT_ACTIVITY, {8}, {7, 9}},
    {REQUEST_TYPE_GET_FREE_AREA_LIST, {4}, {5}},
    {REQUEST_TYPE_ENTER_MULTIPLE_AREAS, {8, 9}, {7}},
    {REQUEST_TYPE_LEAVE_AREAS, {4, 40}, {}},
    {REQUEST_TYPE_TEST_CONTAINERS_EXIST, {9}, {8}},
    {REQUEST_TYPE_ADD_OBJECT_ITEM, {77}, {76, 78}},
    {REQUEST_TYPE_DATA_FROM_INVENTORY, {2164}, {2163, 2165}},
    {REQUEST_TYPE_SHOT, {7}, {6, 8}},
    {REQUEST_TYPE_PUT_DOMAIN_COLORS, {175}, {174, 176}},
    {REQUEST_TYPE_CHANGE_SETTINGS, {17}, {16, 18}},
    {REQUEST_TYPE_GET_SERVER_BACKUP, {520}, {519, 521}},
    {REQUEST_TYPE_GET_WEBSITE_PAGE_INFO, {84}, {83, 85}},
    {REQUEST_TYPE_GET_LAG_INFO, {7}, {6, 8}},
    {REQUEST_TYPE_LOAD_CONTAINERS_SLOW, {5}, {4}},
};

TEST(ServerDispatch, TablesHoldEveryTypeOfTheirChannelOnly) {
  size_t rows = 0;
  const size_t expected[8] = {8, 1, 24, 1, 23, 0, 56, 21};
  for (uint8_t ch = 0; ch < 8; ch++) {
    const dispatch_table& t = channel_dispatch_table(ch);
    EXPECT_EQ(t.rows.size(), expected[ch]) << "channel " << int(ch);
    for (const dispatch_row& r : t.rows) {
      EXPECT_EQ(job_type_channel(r.type), ch) << r.type;
      ASSERT_NE(find_job_type(r.type), nullptr) << r.type;
      EXPECT_EQ(find_dispatch_row(t, r.type), &r);
      EXPECT_NE(r.handler, nullptr);
    }
    rows += t.rows.size();
  }
  EXPECT_EQ(rows, 134u);
}

TEST(ServerDispatch, SizeRules) {
  for (const size_case& c : cases) {
    uint8_t ch = uint8_t(job_type_channel(c.type));
    const dispatch_row* row = find_dispatch_row(channel_dispatch_table(ch), c.type);
    ASSERT_NE(row, nullptr) << c.type;
    for (size_t n : c.accepted)
      EXPECT_TRUE(job_size_allowed(*row, n)) << find_job_type(c.type)->name << " " << n;
    for (size_t n : c.refused)
      EXPECT_FALSE(job_size_allowed(*row, n)) << find_job_type(c.type)->name << " " << n;
  }
}

// The row shape both sides share: the order check refuses a type out of
// order or twice, the search finds only present types, and the size rules
// meet their bounds (entries: a 6-byte head, whole or cut entries alike
// counted by what fits, up to the limit).
TEST(ServerDispatch, SharedRowChecksOrderSearchAndSizes) {
  using row = dispatch_row_of<int>;
  constexpr row ordered[] = {{3, SIZE_ANY, 0, 0, 1}, {7, SIZE_ANY, 0, 0, 2}, {9, SIZE_ANY, 0, 0, 3}};
  constexpr row twice[] = {{3, SIZE_ANY, 0, 0, 1}, {7, SIZE_ANY, 0, 0, 2}, {7, SIZE_ANY, 0, 0, 3}};
  constexpr row unsorted[] = {{3, SIZE_ANY, 0, 0, 1}, {9, SIZE_ANY, 0, 0, 2}, {7, SIZE_ANY, 0, 0, 3}};
  static_assert(dispatch_rows_ascending(ordered));
  static_assert(!dispatch_rows_ascending(twice));
  static_assert(!dispatch_rows_ascending(unsorted));
  for (uint32_t type = 0; type < 12; ++type) {
    const row* r = find_dispatch_row(std::span<const row>(ordered), type);
    if (type == 3 || type == 7 || type == 9) {
      ASSERT_NE(r, nullptr) << type;
      EXPECT_EQ(r->type, type);
    } else {
      EXPECT_EQ(r, nullptr) << type;
    }
  }
  struct rule_case {
    dispatch_size_rule rule;
    uint32_t a, b;
    std::vector<size_t> accepted, refused;
  } rules[] = {
      {SIZE_EXACT, 8, 0, {8}, {7, 9, 0}},
      {SIZE_AT_LEAST, 8, 0, {8, 9, 100000}, {7, 0}},
      {SIZE_AT_MOST, 8, 0, {0, 8}, {9}},
      {SIZE_BETWEEN, 8, 10, {8, 9, 10}, {7, 11}},
      {SIZE_ANY, 0, 0, {0, 4, 1u << 24}, {}},
      {SIZE_ENTRIES, 4, 2, {6, 10, 14, 15, 17}, {0, 5, 18, 100}},
  };
  for (const rule_case& c : rules) {
    for (size_t n : c.accepted) EXPECT_TRUE(job_size_allowed(c.rule, c.a, c.b, n)) << int(c.rule) << " " << n;
    for (size_t n : c.refused) EXPECT_FALSE(job_size_allowed(c.rule, c.a, c.b, n)) << int(c.rule) << " " << n;
  }
}

TEST(ServerDispatch, IllegalTypesAreTracedAndDisconnect) {
  use_fake_transport();
  scratch_trace trace("illegal");
  uint8_t flags = 9;
  // A 3-byte job is type 0.
  EXPECT_EQ(dispatch_job(2, 7, job_of(REQUEST_TYPE_CLIENT_LOGIN, 3), flags), -1);
  EXPECT_EQ(flags, 0);
  // A type of another channel, and anything on channel 5.
  EXPECT_EQ(dispatch_job(2, 8, job_of(REQUEST_TYPE_MY_AVATAR_MOVE, 52), flags), -1);
  EXPECT_EQ(dispatch_job(5, 9, job_of(5000000, 10), flags), -1);
  EXPECT_EQ(dispatch_job(6, 10, job_of(REPLY_TYPE_CONTAINERS, 10), flags), -1);
  std::string t = trace.read();
  EXPECT_NE(t.find("channel=2  session=7 : received illegal job type 0 - disconnect\r\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("channel=2  session=8 : received illegal job type 1000 - disconnect\r\n"),
            std::string::npos);
  EXPECT_NE(t.find("channel=5  session=9 : received illegal job type 5000000 - disconnect\r\n"),
            std::string::npos);
  EXPECT_NE(t.find("channel=6  session=10 : received illegal job type 6002101 - disconnect\r\n"),
            std::string::npos);
  restore_transport();
}

TEST(ServerDispatch, WrongSizeDisconnectsWithoutCallingTheHandler) {
  use_fake_transport();
  scratch_trace trace("wrong_size");
  uint8_t flags = 0;
  EXPECT_EQ(dispatch_job(2, 3, job_of(REQUEST_TYPE_RESPONSE, 591), flags), -1);
  EXPECT_EQ(dispatch_job(2, 3, job_of(REQUEST_TYPE_RESPONSE, 593), flags), -1);
  EXPECT_EQ(dispatch_job(0, 3, job_of(REQUEST_TYPE_CLIENT_DISCONNECTS_NOW, 20), flags), -1);
  EXPECT_EQ(dispatch_job(4, 3, job_of(REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED, 33), flags), -1);
  EXPECT_EQ(dispatch_job(6, 3, job_of(REQUEST_TYPE_SHOT, 8), flags), -1);
  std::string t = trace.read();
  EXPECT_EQ(t.find("illegal"), std::string::npos) << t;
  EXPECT_EQ(t.find("not served"), std::string::npos) << "no handler ran: " << t;
  restore_transport();
}

TEST(ServerDispatch, RowFlags) {
  use_fake_transport();
  scratch_trace trace("flags");
  uint8_t flags = 0;
  // The departure runs its handler, then always disconnects.
  EXPECT_EQ(dispatch_job(0, 5, job_of(REQUEST_TYPE_CLIENT_DISCONNECTS_NOW, 21), flags), -1);
  EXPECT_EQ(flags, DISPATCH_ALWAYS_DISCONNECT);
  EXPECT_EQ(trace.read().find("REQUEST_TYPE_CLIENT_DISCONNECTS_NOW is not served"),
            std::string::npos);
  // Acknowledgements never disconnect, whatever the handler says.
  EXPECT_EQ(dispatch_job(0, 5, job_of(REQUEST_TYPE_AVATAR_MOVE_ACK, 10), flags), 0);
  EXPECT_EQ(dispatch_job(0, 5, job_of(REQUEST_TYPE_VEHICLE_MOVED_ACK, 10), flags), 0);
  // Script-triggering and events-pending rows are marked whatever the result.
  (void)dispatch_job(2, 5, job_of(REQUEST_TYPE_EVENT_TOUCH, 33), flags);
  EXPECT_EQ(flags, DISPATCH_TRIGGERS_SCRIPTS);
  (void)dispatch_job(2, 5, job_of(REQUEST_TYPE_CAMERA_FOCUS, 32), flags);
  EXPECT_EQ(flags, DISPATCH_TRIGGERS_SCRIPTS);
  (void)dispatch_job(6, 5, job_of(REQUEST_TYPE_SHOT, 7), flags);
  EXPECT_EQ(flags, DISPATCH_EVENTS_PENDING);
  (void)dispatch_job(6, 5, job_of(REQUEST_TYPE_USER_PAYS, 48), flags);
  EXPECT_EQ(flags, DISPATCH_EVENTS_PENDING);
  (void)dispatch_job(6, 5, job_of(REQUEST_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS, 13), flags);
  EXPECT_EQ(flags, 0);
  restore_transport();
}

TEST(ServerDispatch, CrashReportOnlyFromALoggedInSession) {
  use_fake_transport();
  uint8_t flags = 0;
  std::vector<uint8_t> job = job_of(EVENT_TYPE_GET_CRASH_REPORT, 12);
  job[4] = 4;
  EXPECT_EQ(dispatch_job(6, 11, job, flags), -1);
  restore_transport();
}

}  // namespace
