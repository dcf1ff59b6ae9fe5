// The window and avatar-message handlers through the channel dispatch:
// every count against its job's length, only the server's session, and
// what each job leaves for the windows and the client world.
#include "client/channels/window_handlers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "client/app/client_settings.h"
#include "client/app/client_wiring.h"
#include "client/world/avatar_events.h"
#include "client/world/own_moves.h"
#include "client/channels/client_channels.h"
#include "client/session/server_list.h"
#include "client/ui/my_roles.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "tests/client/ui/window_test_util.h"

namespace {

// header bytes, the count at count_at, then n entries of size bytes
// (extra bytes more or fewer).
std::vector<uint8_t> counted(uint32_t type, size_t header, size_t count_at, uint32_t n, size_t size,
                             int extra = 0) {
  std::vector<uint8_t> j = job_of(type, size_t(int(header + n * size) + extra));
  store_u32(j.data() + count_at, n);
  return j;
}

class window_handlers : public window_scratch_test {
 protected:
  void SetUp() override {
    window_scratch_test::SetUp();
    checked_lock g(domain_window_lock);
    domain_window = {};
  }
};

TEST_F(window_handlers, counts_are_checked_against_the_length_before_anything_is_read) {
  struct row {
    uint8_t channel;
    std::vector<uint8_t> job;
    int expected;
  };
  const std::vector<row> rows = {
      {4, counted(EVENT_TYPE_GET_MEMBERS, 16, 12, 2, 129), 0},
      {4, counted(EVENT_TYPE_GET_MEMBERS, 16, 12, 2, 129, -1), -1},
      {4, counted(EVENT_TYPE_GET_MEMBERS, 16, 12, 201, 129), -1},
      {4, job_of(EVENT_TYPE_GET_MEMBERS, 15), -1},
      {4, counted(EVENT_TYPE_GET_AREAS, 16, 12, 200, 15), 0},
      {4, counted(EVENT_TYPE_GET_AREAS, 16, 12, 201, 15), -1},
      {4, counted(EVENT_TYPE_GET_AREAS, 16, 12, 3, 15, 1), -1},
      {4, counted(EVENT_TYPE_GET_NEARBY_MEMBERS, 16, 12, 128, 124), 0},
      {4, counted(EVENT_TYPE_GET_NEARBY_MEMBERS, 16, 12, 129, 124), -1},
      {4, counted(EVENT_TYPE_SEARCH_DOMAINS, 8, 4, 3, 12), 0},
      {4, counted(EVENT_TYPE_SEARCH_DOMAINS, 8, 4, 8193, 12), -1},
      {4, counted(EVENT_TYPE_SEARCH_DOMAINS, 8, 4, 3, 12, -12), -1},
      {4, counted(EVENT_TYPE_GET_DOMAINS_SHORT_INFO, 12, 8, 128, 80), 0},
      {4, counted(EVENT_TYPE_GET_DOMAINS_SHORT_INFO, 12, 8, 129, 80), -1},
      {4, counted(EVENT_TYPE_GET_DOMAINS_SHORT_INFO, 12, 8, 1, 80, 79), -1},
      {4, counted(EVENT_TYPE_GET_MY_ROLES, 20, 16, 1, 370), 0},
      {4, counted(EVENT_TYPE_GET_MY_ROLES, 20, 16, 1025, 370), -1},
      {4, counted(EVENT_TYPE_GET_MY_ROLES, 20, 16, 2, 370, -370), -1},
      {4, job_of(EVENT_TYPE_GET_MY_ROLES, 19), -1},
      {4, job_of(REPLY_TYPE_GET_PHOTO, 23), -1},
      {4, job_of(REPLY_TYPE_GET_PHOTO, 24 + 1048577), -1},
      {7, counted(EVENT_TYPE_URL_LIST, 8, 4, 1, 630, 1), -1},
      {7, counted(EVENT_TYPE_URL_LIST, 8, 4, 2001, 630), -1},
      {7, counted(EVENT_TYPE_GET_LAG_INFO, 8, 4, 2, 74, -1), -1},
      {7, counted(EVENT_TYPE_GET_LAG_INFO, 8, 4, 100001, 0), -1},
      {7, counted(EVENT_TYPE_GET_LAG_INFO, 8, 4, 2, 74), 0},
      {2, counted(EVENT_TYPE_GET_MY_DOMAINS, 16, 12, 64, 72), 0},
      {2,
       [] {
         auto j = job_of(EVENT_TYPE_GET_MY_DOMAINS, 4624);
         store_u32(j.data() + 12, 65);
         return j;
       }(),
       -1},
      {2, job_of(EVENT_TYPE_NEW_SKIN, 25), -1},
  };
  for (const row& r : rows) {
    EXPECT_EQ(dispatch_client_job(r.channel, server_session, r.job), r.expected)
        << load_u32(r.job.data()) << " of " << r.job.size() << " bytes";
  }
  EXPECT_NE(trace_text().find("error: member list of 273 bytes - disconnect"), std::string::npos);
  // Every handler hears only the server.
  for (uint8_t ch : {2, 3, 4, 7})
    for (const client_job_row& r : client_channel_table(ch)) {
      if (r.rule != SIZE_EXACT) continue;
      std::vector<uint8_t> j = job_of(r.type, r.a);
      EXPECT_EQ(dispatch_client_job(ch, server_session + 1, j), -1) << r.type;
    }
}

TEST_F(window_handlers, a_skin_part_or_a_slot_past_its_table_is_dropped_and_the_session_kept) {
  auto appearance = [](uint32_t type, size_t size, uint32_t slot) {
    auto j = job_of(type, size);
    store_u16(j.data() + 4, 77);
    store_u32(j.data() + 6, slot);
    j[10] = 0xAA;
    return j;
  };
  struct row {
    uint32_t type;
    size_t size;
    uint32_t last_kept;  // the highest slot that is posted
    uint32_t kind;
  };
  const row rows[] = {
      {EVENT_TYPE_NEW_SKIN, 26, 5, 7},
      {EVENT_TYPE_NEW_ANIMATION_OVERRIDE, 26, 8, 19},
      {EVENT_TYPE_NEW_ATTACHMENT, 26, 31, 12},
      {EVENT_TYPE_ATTACHMENT_CHANGE, 93, 31, 13},
      {EVENT_TYPE_START_STOP_ATTACHMENT_ANIMATION, 138, 31, 21},
  };
  for (const row& r : rows) {
    EXPECT_EQ(dispatch_client_job(2, server_session, appearance(r.type, r.size, r.last_kept)), 0);
    EXPECT_EQ(dispatch_client_job(2, server_session, appearance(r.type, r.size, r.last_kept + 1)), 0);
    EXPECT_EQ(dispatch_client_job(2, server_session, appearance(r.type, r.size, 0xFFFFFFFF)), 0);
    std::vector<avatar_message> m = avatar_messages();
    ASSERT_EQ(m.size(), 1u) << r.type;
    EXPECT_EQ(m[0].kind, r.kind);
    EXPECT_EQ(m[0].avatar_id, 77);
    EXPECT_EQ(m[0].slot, r.last_kept);
  }
  EXPECT_NE(trace_text().find("warning: skin part 6 out of range - dropped"), std::string::npos);
  EXPECT_NE(trace_text().find("warning: animation override slot 9 out of range - dropped"),
            std::string::npos);
  EXPECT_NE(trace_text().find("warning: attachment slot 32 out of range - dropped"),
            std::string::npos);
  EXPECT_EQ(trace_text().find("- disconnect"), std::string::npos);
}

TEST_F(window_handlers, avatar_jobs_reach_the_world_as_messages_and_records) {
  set_avatar_event_hooks(client_avatar_event_hooks());
  clear_animation_requests();
  clear_avatar_commands();
  std::vector<uint8_t> animation = bytes_pattern(200, 9);
  uint8_t animation_sign[16];
  sha256_of_buffer(animation, animation_sign);
  {
    cache_transaction t;
    t.begin_or_stop(cache_database, "test");
    ASSERT_TRUE(store_received_container(7, animation_sign, animation));
    t.commit_or_stop("test");
  }
  auto skin = job_of(EVENT_TYPE_NEW_SKIN, 26);
  store_u16(skin.data() + 4, 4);
  store_u32(skin.data() + 6, 3);
  skin[10] = 0x41;
  auto shape = job_of(EVENT_TYPE_NEW_SHAPE, 22);
  store_u16(shape.data() + 4, 5);
  shape[6] = 0x51;
  auto change = job_of(EVENT_TYPE_ATTACHMENT_CHANGE, 93);
  store_u16(change.data() + 4, 6);
  change[6] = 0x1F;
  change[10] = 0x63;
  change[14] = 0x64;
  change[92] = 0x62;
  auto webcam = job_of(EVENT_TYPE_WEBCAM_AVAILABLE, 7);
  store_u16(webcam.data() + 4, 7);
  webcam[6] = 1;
  auto view = job_of(EVENT_TYPE_VIEW_WEBCAM, 26);
  store_u16(view.data() + 4, 8);
  view[7] = 1;
  auto start = job_of(EVENT_TYPE_START_STOP_ANIMATION, 23);
  store_u16(start.data() + 4, 9);
  std::memcpy(start.data() + 6, animation_sign, 16);
  start[22] = 1;
  auto stop_all = job_of(EVENT_TYPE_STOP_ALL_ANIMATIONS, 6);
  store_u16(stop_all.data() + 4, 10);
  auto gone = job_of(EVENT_TYPE_AVATAR_DISCONNECTED, 6);
  store_u16(gone.data() + 4, 11);
  for (auto* j : {&skin, &shape, &change, &webcam, &start, &stop_all})
    ASSERT_EQ(dispatch_client_job(2, server_session, *j), 0);
  ASSERT_EQ(dispatch_client_job(4, server_session, view), 0);
  ASSERT_EQ(dispatch_client_job(3, server_session, gone), 0);
  // The channel-6 pump turns the animation requests into messages.
  pump_animation_requests();

  std::vector<avatar_message> m = avatar_messages();
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[0].kind, 7u);
  EXPECT_EQ(m[0].avatar_id, 4);
  EXPECT_EQ(m[0].slot, 3u);
  EXPECT_EQ(m[0].sign[0], 0x41);
  EXPECT_EQ(m[1].kind, 10u);
  EXPECT_EQ(m[1].sign[0], 0x51);
  EXPECT_EQ(m[2].kind, 13u);
  EXPECT_EQ(m[2].slot, 0x1Fu);   // job bytes 6 to 9
  EXPECT_EQ(m[2].value, 0x63u);  // the part, 10 to 13
  ASSERT_EQ(m[2].extra.size(), 79u);
  EXPECT_EQ(m[2].extra.front(), 0x64);
  EXPECT_EQ(m[2].extra.back(), 0x62);
  EXPECT_EQ(m[3].kind, 14u);
  EXPECT_EQ(m[3].flag, 1);
  EXPECT_EQ(m[4].kind, 15u);
  EXPECT_EQ(m[4].avatar_id, 8);
  EXPECT_EQ(m[5].kind, 4u);
  EXPECT_EQ(m[5].avatar_id, 9);
  EXPECT_EQ(m[5].flag, 1);
  EXPECT_EQ(0, std::memcmp(m[5].sign, animation_sign, 16));
  EXPECT_EQ(m[6].kind, 5u);
  EXPECT_EQ(m[6].avatar_id, 10);
  std::vector<people_message> p = people_queue().take_all();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].kind, 4u);
  EXPECT_EQ(p[0].avatar_id, 7);
  EXPECT_EQ(p[0].flag, 1);
  std::vector<uint8_t> command;
  ASSERT_TRUE(pop_avatar_command(command));
  ASSERT_GE(command.size(), 6u);
  EXPECT_EQ(load_u32(command.data()), uint32_t(AVATAR_QUEUE_REMOVE));
  EXPECT_EQ(load_u16(command.data() + 4), 11);
  EXPECT_FALSE(pop_avatar_command(command));
  EXPECT_TRUE(is_recently_departed(11));
  set_avatar_event_hooks(avatar_event_hooks{});
}

// The rows of the avatar, seat and vehicle events: code, channel and
// length, and what a job of another length or from another session gets.
TEST_F(window_handlers, the_avatar_event_rows_take_their_codes_and_lengths) {
  struct row {
    uint8_t channel;
    uint32_t code;
    size_t size;
  };
  const row rows[] = {
      {0, 2005, 33},    {0, 2015, 28},    {2, 2000110, 93}, {2, 2001000, 23}, {2, 2001200, 138},
      {2, 2001500, 6},  {2, 2001700, 34}, {2, 2001750, 948}, {2, 2001780, 8}, {2, 2001800, 4},
      {2, 2001900, 26}, {2, 2001910, 22}, {2, 2001920, 26}, {2, 2001940, 26}, {2, 2001960, 93},
      {3, 3000030, 6},  {3, 3000260, 12}, {4, 4002000, 18},
  };
  avatar_event_hooks quiet;  // nothing of the client core but the windows' port
  quiet.is_dialog_open = [](int32_t) { return true; };
  set_avatar_event_hooks(quiet);
  for (const row& r : rows) {
    std::span<const client_job_row> table = client_channel_table(r.channel);
    const client_job_row* found = find_dispatch_row(table, r.code);
    ASSERT_NE(found, nullptr) << r.code;
    EXPECT_EQ(found->rule, SIZE_EXACT) << r.code;
    EXPECT_EQ(found->a, r.size) << r.code;
    EXPECT_EQ(dispatch_client_job(r.channel, server_session, job_of(r.code, r.size)), 0) << r.code;
    EXPECT_EQ(dispatch_client_job(r.channel, server_session, job_of(r.code, r.size + 1)), -1)
        << r.code;
    EXPECT_EQ(dispatch_client_job(r.channel, server_session, job_of(r.code, r.size - 1)), -1)
        << r.code;
    EXPECT_EQ(dispatch_client_job(r.channel, server_session + 1, job_of(r.code, r.size)), -1)
        << r.code;
  }
  const client_job_row* blockings = find_dispatch_row(client_channel_table(2), 2002000);
  ASSERT_NE(blockings, nullptr);
  EXPECT_EQ(blockings->rule, SIZE_ANY);
  EXPECT_EQ(dispatch_client_job(2, server_session + 1, job_of(2002000, 8)), -1);
  set_avatar_event_hooks(avatar_event_hooks{});
  clear_avatar_events();
  clear_own_moves();
  clear_animation_requests();
  clear_avatar_commands();
}

TEST_F(window_handlers, blockings_of_a_wrong_count_or_length_are_dropped_and_the_session_kept) {
  clear_avatar_events();
  auto list = [](uint32_t n, size_t entries) {
    auto j = job_of(EVENT_TYPE_BLOCKINGS, 8 + 40 * entries);
    store_u32(j.data() + 4, n);
    for (size_t i = 0; i < entries; ++i) store_u32(j.data() + 8 + 40 * i + 12, 1u << i);
    return j;
  };
  ASSERT_EQ(dispatch_client_job(2, server_session, list(2, 2)), 0);
  ASSERT_TRUE(current_blockings());
  EXPECT_EQ(current_blockings()->size(), 2u);
  EXPECT_EQ(current_blocking_flags(), 3u);
  for (auto j : {list(9, 9), list(2, 1), list(1, 2), job_of(EVENT_TYPE_BLOCKINGS, 4),
                 job_of(EVENT_TYPE_BLOCKINGS, 8 + 40 * 8 + 1)}) {
    EXPECT_EQ(dispatch_client_job(2, server_session, j), 0) << j.size();
    EXPECT_EQ(current_blockings()->size(), 2u) << j.size();
  }
  ASSERT_EQ(dispatch_client_job(2, server_session, list(8, 8)), 0);
  EXPECT_EQ(current_blockings()->size(), 8u);
  EXPECT_EQ(trace_text().find("- disconnect"), std::string::npos);
  clear_avatar_events();
}

TEST_F(window_handlers, pushes_reach_the_world_unless_the_pusher_is_blocked) {
  clear_avatar_events();
  clear_own_moves();
  avatar_event_hooks h;
  h.is_user_blocked = [](const uint8_t user[16]) { return user[0] == 0xBB; };
  set_avatar_event_hooks(h);
  auto push = [](uint8_t user, float x) {
    auto j = job_of(EVENT_TYPE_PUSH_AVATAR, 33);
    j[4] = user;
    store_f32(j.data() + 20, x);
    j[32] = 1;
    return j;
  };
  ASSERT_EQ(dispatch_client_job(0, server_session, push(0x01, 250)), 0);
  ASSERT_EQ(dispatch_client_job(0, server_session, push(0xBB, 1000)), 0);
  ASSERT_EQ(dispatch_client_job(0, server_session, push(0x02, std::nanf(""))), 0);
  float v[3];
  uint8_t clamp;
  take_own_push(v, clamp);
  EXPECT_FLOAT_EQ(v[0], 250);
  EXPECT_EQ(clamp, 1);

  // The vehicle's push counts once the server seats the avatar and hands it the wheel.
  auto sit = job_of(EVENT_TYPE_SIT, 34);
  store_u32(sit.data() + 4, 66);
  store_u16(sit.data() + 8, 1);
  auto drive = job_of(EVENT_TYPE_CONTROL_VEHICLE, 948);
  drive[4] = 1;
  auto vehicle_push = job_of(EVENT_TYPE_PUSH_VEHICLE, 28);
  store_f32(vehicle_push.data() + 4, 3);
  store_f32(vehicle_push.data() + 20, 2);  // point (0, 2, 0)
  ASSERT_EQ(dispatch_client_job(0, server_session, vehicle_push), 0);
  ASSERT_EQ(dispatch_client_job(2, server_session, sit), 0);
  ASSERT_EQ(dispatch_client_job(2, server_session, drive), 0);
  ASSERT_EQ(dispatch_client_job(0, server_session, vehicle_push), 0);
  float linear[3], angular[3];
  take_vehicle_push(linear, angular);
  EXPECT_FLOAT_EQ(linear[0], 3);
  EXPECT_FLOAT_EQ(angular[2], -6);  // (0, 2, 0) x (3, 0, 0)
  {
    checked_lock hold(seat_state_lock);
    EXPECT_EQ(seat.seat.seat_object_id, 66u);
    EXPECT_EQ(seat.seat.driving, 1);
  }
  ASSERT_EQ(dispatch_client_job(2, server_session, job_of(EVENT_TYPE_UNSIT, 4)), 0);
  {
    checked_lock hold(seat_state_lock);
    EXPECT_EQ(seat.seat.seated, 0);
    EXPECT_EQ(seat.camera_command, 2);
  }
  set_avatar_event_hooks(avatar_event_hooks{});
  clear_avatar_events();
  clear_own_moves();
}

TEST_F(window_handlers, basic_infos_fill_the_caches) {
  auto avatar = job_of(REPLY_TYPE_AVATAR_BASIC_INFO, 127);
  store_u16(avatar.data() + 4, 300);
  avatar[6] = 'N';
  avatar[110] = 0xC1;
  avatar[126] = 1;
  auto user = job_of(REPLY_TYPE_USER_BASIC_INFO, 124);
  user[4] = 0xC2;
  user[20] = 'M';
  ASSERT_EQ(dispatch_client_job(4, server_session, avatar), 0);
  ASSERT_EQ(dispatch_client_job(4, server_session, user), 0);
  auto a = find_avatar_info(300);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->info[0], 'N');
  EXPECT_EQ(a->user_id[0], 0xC1);
  EXPECT_EQ(a->gender, 1);
  uint8_t id[16] = {0xC2};
  ASSERT_TRUE(find_user_info(id));
  EXPECT_EQ(find_user_info(id)->info[0], 'M');
}

TEST_F(window_handlers, a_photo_enters_the_cache_only_under_its_content_and_tells_its_window) {
  std::vector<uint8_t> photo = bytes_pattern(3000, 4);
  uint8_t sign[16];
  sha256_of_buffer(photo, sign);
  {
    checked_lock g(profile_windows_lock);
    profile_windows = {};
    profile_windows[1].open = true;
    std::memcpy(profile_windows[1].profile.data() + display_profile_picture, sign, 16);
  }
  std::vector<uint8_t> job = job_of(REPLY_TYPE_GET_PHOTO, 24);
  store_u32(job.data() + 4, PHOTO_FOR_PROFILE);
  std::memcpy(job.data() + 8, sign, 16);
  std::vector<uint8_t> wrong = job;
  wrong.insert(wrong.end(), photo.begin(), photo.end() - 1);
  job.insert(job.end(), photo.begin(), photo.end());
  ASSERT_EQ(dispatch_client_job(4, server_session, wrong), 0);
  EXPECT_FALSE(is_container_cached(11, sign, false));
  EXPECT_TRUE(port.posted_to(131).empty());
  ASSERT_EQ(dispatch_client_job(4, server_session, job), 0);
  EXPECT_TRUE(is_container_cached(11, sign, false));
  EXPECT_EQ(port.posted_to(131), (std::vector<int32_t>{200}));
  checked_lock g(profile_windows_lock);
  profile_windows = {};
}

TEST_F(window_handlers, experience_raises_the_clock_offset_and_the_profile) {
  auto j = job_of(EVENT_TYPE_ADD_EXPERIENCE_TO_PROFILE, 12);
  store_u64(j.data() + 4, uint64_t(clock_read_stamp() + 600000000LL));  // a minute ahead
  ASSERT_EQ(dispatch_client_job(4, server_session, j), 0);
  EXPECT_GT(server_connection.clock_offset, 500000000LL);
  EXPECT_EQ(get_profile_int(), 1u);
}

}  // namespace

namespace {

TEST_F(window_handlers, a_client_without_its_inventory_ignores_the_records_it_would_update) {
  ASSERT_EQ(close_inventory_database(), 0);
  std::vector<uint8_t> list = job_of(EVENT_TYPE_URL_LIST, 8);
  EXPECT_EQ(dispatch_client_job(7, server_session, list), 0);
  EXPECT_EQ(
      dispatch_client_job(4, server_session, counted(EVENT_TYPE_GET_MY_ROLES, 20, 16, 0, 370)), 0);
  EXPECT_EQ(
      dispatch_client_job(4, server_session, job_of(EVENT_TYPE_ADD_EXPERIENCE_TO_PROFILE, 12)), 0);
  EXPECT_TRUE(sent.empty());
  EXPECT_NE(trace_text().find("warning: server list without an inventory - ignored"),
            std::string::npos);
  ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
}

}  // namespace
