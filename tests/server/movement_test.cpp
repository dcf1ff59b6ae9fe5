// Channel 0's movement: moves and their own acknowledgements, the
// distribution of positions in EVENT_TYPE_AVATAR_MOVED jobs with the cut
// rules and the byte cap, acknowledgements and resends, pushes, delayed
// moves, the departure request and the leave of a disconnected avatar.
#include <gtest/gtest.h>

#include <cstring>

#include "core/checksums.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/channel_threads.h"
#include "server/db_util.h"
#include "server/dispatch.h"
#include "server/handlers.h"
#include "server/leaving.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/personal_animations.h"
#include "world/appearance.h"
#include "server/script_timers.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "server/voice.h"
#include "server/server_steps.h"
#include "tables/schema_server.h"
#include "server_test_util.h"
#include "tests/net/job_builder.h"

namespace {

// Writes 12 bytes: x, z, y.
void packed(uint8_t out[12], uint8_t ax, uint32_t mm_x, uint8_t az = 10, uint32_t mm_z = 0) {
  std::memset(out, 0, 12);
  store_u32(out, uint32_t(ax) << 24 | (mm_x * 256u & 0xFFFFFFu));
  store_u32(out + 4, uint32_t(az) << 24 | (mm_z * 256u & 0xFFFFFFu));
}

class Movement : public ::testing::Test {
 protected:
  // The leave of an avatar runs in a transaction of the server database.
  private_folder here;
  void SetUp() override {
    ASSERT_EQ(open_server_database(server_database_file_name), 0);
    use_fake_transport();
    use_manual_clock(134168295000000000LL, 500000, 0);
    reset_movement_state();
    reset_voice_state();
    for (auto& r : session_records) zero_session_record(r);
  }
  void TearDown() override {
    reset_movement_state();
    reset_voice_state();
    for (auto& r : session_records) zero_session_record(r);
    set_clock_source(nullptr);
    restore_transport();
    (void)close_server_database();
  }
  void log_in(int32_t s, uint8_t ax = 10, uint32_t mm_x = 0) {
    fake().in_use[s] = true;
    session_records[s].state = SESSION_LOGGED_IN;
    session_login_counters[s] = 1024;
    uint8_t p[16] = {};
    packed(p, ax, mm_x);
    set_arrival_position(p, s);
  }
  std::vector<fake_transport::sent> sent_of(uint32_t type) {
    std::vector<fake_transport::sent> out;
    for (auto& p : fake().put)
      if (job_type_of(p.job) == type) out.push_back(p);
    return out;
  }
  int dispatch(int32_t s, const std::vector<uint8_t>& job) {
    uint8_t flags = 0;
    return dispatch_job(0, s, job, flags);
  }
};

TEST_F(Movement, FourteenDueEntriesForOneDestinationMakeTwoJobs) {
  for (int32_t s = 0; s < 15; s++) log_in(s, 10, uint32_t(s) * 100);
  checked_lock g(position_table_lock);
  pending_pair_table.clear();
  uint32_t now = clock_read_tick();
  for (int32_t src = 1; src < 15; src++)
    pending_pair_table.put(pair_key(src, 0), now - 100 + uint32_t(src));
  distribute_avatar_positions(now);
  auto jobs = sent_of(EVENT_TYPE_AVATAR_MOVED);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].job.size(), 4u + 38u * 13u);
  EXPECT_EQ(jobs[1].job.size(), 4u + 38u);
  EXPECT_EQ(jobs[0].session, 0u);
  EXPECT_EQ(jobs[0].channel, 0);
  // The entries: the source's login number and its position block, and
  // the checksum of the entry remembered for the acknowledgement.
  EXPECT_EQ(load_u16(jobs[0].job.data() + 4), 1024 + 1);
  EXPECT_EQ(std::memcmp(jobs[0].job.data() + 6, session_positions[1].position_block, 36), 0);
  uint32_t c = 1;
  adler32_update(c, std::span<const uint8_t>(jobs[1].job.data() + 4, 38));
  EXPECT_EQ(session_positions[14].last_sent_checksum, c);
  EXPECT_EQ(unacknowledged_pair_table.size(), 14u);
  EXPECT_TRUE(pending_pair_table.empty());
}

TEST_F(Movement, AJobIsCutWheneverTheDestinationChanges) {
  for (int32_t s : {1, 2, 3}) log_in(s);
  checked_lock g(position_table_lock);
  pending_pair_table.clear();
  uint32_t now = clock_read_tick();
  pending_pair_table.put(pair_key(3, 1), now - 30);  // to A
  pending_pair_table.put(pair_key(3, 2), now - 20);  // to B
  pending_pair_table.put(pair_key(2, 1), now - 10);  // to A again
  distribute_avatar_positions(now);
  auto jobs = sent_of(EVENT_TYPE_AVATAR_MOVED);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].session, 1u);
  EXPECT_EQ(jobs[1].session, 2u);
  EXPECT_EQ(jobs[2].session, 1u);
}

TEST_F(Movement, OneStepSendsAboutKilobyteAndTheRestWaits) {
  for (int32_t s = 0; s < 45; s++) log_in(s, 10, uint32_t(s) * 10);
  checked_lock g(position_table_lock);
  pending_pair_table.clear();
  uint32_t now = clock_read_tick();
  for (int32_t src = 1; src < 45; src++)
    pending_pair_table.put(pair_key(src, 0), now - 200 + uint32_t(src));
  distribute_avatar_positions(now);
  // 498 + 498 bytes stay under 1024; the third job passes it and ends the step.
  auto jobs = sent_of(EVENT_TYPE_AVATAR_MOVED);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(pending_pair_table.size(), 44u - 39u);
}

TEST_F(Movement, EntriesNotYetDueStayAndObserversAreNeverSent) {
  log_in(1);
  log_in(2, 10, 500);
  log_in(3, 10, 900);
  session_records[3].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  checked_lock g(position_table_lock);
  pending_pair_table.clear();
  uint32_t now = clock_read_tick();
  pending_pair_table.put(pair_key(3, 1), now - 5);   // observer: dropped
  pending_pair_table.put(pair_key(2, 1), now + 50);  // later
  distribute_avatar_positions(now);
  EXPECT_TRUE(sent_of(EVENT_TYPE_AVATAR_MOVED).empty());
  EXPECT_TRUE(pending_pair_table.contains(pair_key(2, 1)));
  EXPECT_FALSE(pending_pair_table.contains(pair_key(3, 1)));
  distribute_avatar_positions(now + 50);
  EXPECT_EQ(sent_of(EVENT_TYPE_AVATAR_MOVED).size(), 1u);
}

TEST_F(Movement, AWrongAcknowledgementLeavesTheResendAfterThreeSeconds) {
  log_in(1);
  log_in(2, 10, 2000);
  uint32_t now = clock_read_tick();
  {
    checked_lock g(position_table_lock);
    distribute_avatar_positions(now + 5);
  }
  auto first = sent_of(EVENT_TYPE_AVATAR_MOVED);
  ASSERT_EQ(first.size(), 2u);  // each told of the other
  // Session 1 acknowledges 2's position with a wrong checksum, 2 with the right one.
  const auto& to1 = first[0].session == 1 ? first[0] : first[1];
  const auto& to2 = first[0].session == 2 ? first[0] : first[1];
  auto ack = job_of(REQUEST_TYPE_AVATAR_MOVE_ACK, 4 + 6);
  std::memcpy(ack.data() + 4, to1.job.data() + 4, 2);
  store_u32(ack.data() + 6, 12345);
  EXPECT_EQ(dispatch(1, ack), 0);
  uint32_t c = 1;
  adler32_update(c, std::span<const uint8_t>(to2.job.data() + 4, 38));
  std::memcpy(ack.data() + 4, to2.job.data() + 4, 2);
  store_u32(ack.data() + 6, c);
  EXPECT_EQ(dispatch(2, ack), 0);
  fake().put.clear();
  checked_lock g(position_table_lock);
  distribute_avatar_positions(now + 5 + 2999);
  EXPECT_TRUE(sent_of(EVENT_TYPE_AVATAR_MOVED).empty());
  distribute_avatar_positions(now + 5 + 3000);
  auto again = sent_of(EVENT_TYPE_AVATAR_MOVED);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].session, 1u);
}

TEST_F(Movement, AcknowledgementsNeverDisconnectAndIgnoreATrailingPart) {
  log_in(1);
  log_in(2, 10, 2000);
  {
    checked_lock g(position_table_lock);
    distribute_avatar_positions(clock_read_tick() + 5);
  }
  // 13 bytes of body: two entries and one byte; from a stranger it is ignored.
  auto ack = job_of(REQUEST_TYPE_AVATAR_MOVE_ACK, 4 + 13);
  store_u16(ack.data() + 4, avatar_login_number(2));
  store_u32(ack.data() + 6, session_positions[2].last_sent_checksum);
  EXPECT_EQ(dispatch(7, ack), 0);
  EXPECT_EQ(unacknowledged_pair_table.size(), 2u);
  EXPECT_EQ(dispatch(1, ack), 0);
  EXPECT_EQ(unacknowledged_pair_table.size(), 1u);
  EXPECT_TRUE(fake().disconnects.empty());
}

TEST_F(Movement, OwnMovesAreAcknowledgedOnceASecondWithTheLastChecksum) {
  log_in(4);
  auto move = job_of(REQUEST_TYPE_MY_AVATAR_MOVE, 52);
  packed(move.data() + 4, 10, 100);
  packed(move.data() + 40, 10, 100);
  EXPECT_EQ(dispatch(4, move), 0);
  manual_clock_advance_ms(300);
  packed(move.data() + 4, 10, 300);
  EXPECT_EQ(dispatch(4, move), 0);
  uint32_t c = 1;
  adler32_update(c, std::span<const uint8_t>(move.data() + 4, 48));
  EXPECT_EQ(pending_move_ack_count(), 1u);
  uint32_t now = clock_read_tick();
  send_due_move_acks(now + 999);
  EXPECT_TRUE(sent_of(EVENT_TYPE_MY_AVATAR_MOVE_ACK).empty());
  send_due_move_acks(now + 1000);
  auto acks = sent_of(EVENT_TYPE_MY_AVATAR_MOVE_ACK);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].job.size(), 8u);
  EXPECT_EQ(load_u32(acks[0].job.data() + 4), c);
  EXPECT_EQ(std::memcmp(session_positions[4].position_block, move.data() + 4, 36), 0);
}

TEST_F(Movement, SizesAndStrangersDisconnect) {
  log_in(4);
  for (size_t size : {51, 53})
    EXPECT_LT(dispatch(4, job_of(REQUEST_TYPE_MY_AVATAR_MOVE, size)), 0) << size;
  EXPECT_LT(dispatch(9, job_of(REQUEST_TYPE_MY_AVATAR_MOVE, 52)), 0);  // not logged in
  EXPECT_LT(dispatch(4, job_of(REQUEST_TYPE_CLIENT_DISCONNECTS_NOW, 20)), 0);
  EXPECT_LT(dispatch(4, job_of(1999, 8)), 0);
}

TEST_F(Movement, DepartureTakesThePositionOnlyFromAnAvatarInTheWorld) {
  log_in(5);
  auto bye = job_of(REQUEST_TYPE_CLIENT_DISCONNECTS_NOW, 21);
  bye[4] = 7;
  packed(bye.data() + 5, 11, 4000);
  store_u16(bye.data() + 17, 0x1234);  // heading
  EXPECT_LT(dispatch(5, bye), 0);
  EXPECT_EQ(std::memcmp(session_positions[5].position_block, bye.data() + 5, 16), 0);
  EXPECT_EQ(session_records[5].left_normally, 1);
  EXPECT_EQ(session_records[5].leave_code, 7);
  // Not in the world: nothing changes, the session still goes.
  fake().in_use[6] = true;
  session_records[6].state = SESSION_LOGGED_IN;
  EXPECT_LT(dispatch(6, bye), 0);
  uint8_t zero[36] = {};
  EXPECT_EQ(std::memcmp(session_positions[6].position_block, zero, 36), 0);
  EXPECT_EQ(session_records[6].left_normally, 0);
}

TEST_F(Movement, PushesReachOnlyLoggedInTargets) {
  log_in(1);
  log_in(2);
  session_records[1].user_signature[0] = 0xAB;
  auto push = job_of(REQUEST_TYPE_PUSH_AVATAR, 18);
  for (uint16_t target : {uint16_t(1024), uint16_t(9)}) {
    store_u16(push.data() + 4, target);
    EXPECT_EQ(dispatch(1, push), 0);
  }
  EXPECT_TRUE(fake().put.empty());
  store_u16(push.data() + 4, 2);
  push[6] = 0x55;
  EXPECT_EQ(dispatch(1, push), 0);
  auto pushed = sent_of(EVENT_TYPE_PUSH_AVATAR);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].session, 2u);
  EXPECT_EQ(pushed[0].job.size(), 33u);
  EXPECT_EQ(pushed[0].job[4], 0xAB);
  EXPECT_EQ(pushed[0].job[20], 0x55);
  EXPECT_EQ(pushed[0].job[32], 1);
  EXPECT_LT(dispatch(8, push), 0);  // a stranger pushing is disconnected
}

TEST_F(Movement, DelayedMovesComeInDueOrderAndRefreshEarlier) {
  static std::vector<uint32_t> delivered;
  delivered.clear();
  send_delayed_movement = [](const uint8_t data[DELAYED_MOVE_DATA], uint32_t, uint32_t key,
                             uint16_t) {
    delivered.push_back(key * 1000 + data[0]);
  };
  uint8_t data[DELAYED_MOVE_DATA] = {};
  uint32_t now = clock_read_tick();
  data[0] = 1;
  schedule_delayed_move(data, 0, 400, 7, 1);  // due now + 340
  data[0] = 2;
  schedule_delayed_move(data, 0, 200, 8, 1);  // due now + 140
  data[0] = 3;
  schedule_delayed_move(data, 0, 400, 7, 1);  // refreshed: now + 40, data 3
  EXPECT_EQ(delayed_move_count(), 2u);
  send_due_moves(now + 39);
  EXPECT_TRUE(delivered.empty());
  send_due_moves(now + 140);
  EXPECT_EQ(delivered, (std::vector<uint32_t>{7003, 8002}));
  EXPECT_EQ(delayed_move_count(), 0u);
  send_delayed_movement = nullptr;
}

TEST_F(Movement, AvatarsOnOneVehicleAreMeasuredInItsCoordinates) {
  log_in(1);
  log_in(2, 200, 0);
  for (int32_t s : {1, 2}) store_u32(session_positions[s].position_block + BLOCK_VEHICLE, 77);
  float rel[3] = {2000, 0, 0};
  std::memcpy(session_positions[2].position_block + BLOCK_RELATIVE, rel, 12);
  float extra = -1, d = -1;
  compute_avatar_distance(false, extra, d, 1, 2);
  EXPECT_FLOAT_EQ(d, 2.0f);
  EXPECT_EQ(extra, 0.0f);
  // On different vehicles the allowance counts for those marked relative.
  store_u32(session_positions[2].position_block + BLOCK_VEHICLE, 78);
  session_positions[2].position_block[BLOCK_FLAGS] = 2;
  compute_avatar_distance(false, extra, d, 1, 2);
  EXPECT_EQ(extra, 114.0f);
  compute_avatar_distance(true, extra, d, 1, 2);
  EXPECT_EQ(extra, 228.0f);
}

TEST_F(Movement, ALeavingAvatarIsAnnouncedToItsNeighboursAndClearedAtTheClose) {
  scratch_server_database db("leave_world");
  log_in(1);
  log_in(2, 10, 3000);
  log_in(3, 10, 6000);
  world_release_session(2);
  auto gone = sent_of(EVENT_TYPE_AVATAR_DISCONNECTED);
  ASSERT_EQ(gone.size(), 2u);
  for (auto& g : gone) {
    EXPECT_EQ(g.channel, 3);
    EXPECT_EQ(g.job.size(), 6u);
    EXPECT_EQ(load_u16(g.job.data() + 4), avatar_login_number(2));
  }
  EXPECT_EQ(session_positions[2].state, AVATAR_LEAVING);
  world_clear_position_and_voice(2);
  EXPECT_EQ(session_positions[2].state, AVATAR_ABSENT);
  // The slot serves a new login with a fresh record.
  log_in(2, 10, 100);
  EXPECT_EQ(session_positions[2].state, AVATAR_IN_WORLD);
  EXPECT_EQ(session_positions[2].neighbours.count, 2u);
}

TEST_F(Movement, TheChannelLoopRunsTheStepsAfterATimeOut) {
  log_in(1);
  log_in(2, 10, 1000);
  channel_loop_state st;
  init_channel_loop(st, 0);
  // The first pass waits; the time-out makes the next pass run the 16 ms
  // steps although no time passed, and the due positions leave.
  manual_clock_advance_ms(5);
  (void)run_channel_pass(st);
  EXPECT_TRUE(sent_of(EVENT_TYPE_AVATAR_MOVED).empty());
  (void)run_channel_pass(st);
  EXPECT_EQ(sent_of(EVENT_TYPE_AVATAR_MOVED).size(), 2u);
}

TEST_F(Movement, LeavingRunsInItsOrder) {
  scratch_server_database db("leaving_order");
  log_in(4, 10, 0);
  log_in(5, 10, 2000);
  log_in(6, 10, 4000);
  auto lock_job = [](uint32_t op, uint32_t item) {
    std::vector<uint8_t> j(16, 0);
    store_u32(j.data(), REQUEST_TYPE_SCRIPT_LOCK);
    store_u32(j.data() + 4, op);
    store_u32(j.data() + 8, 100);
    store_u32(j.data() + 12, item);
    return j;
  };
  uint8_t flags = 0;
  ASSERT_EQ(dispatch_job(6, 5, lock_job(0, 1), flags), 0);  // 5 looks at the item
  ASSERT_EQ(dispatch_job(6, 6, lock_job(0, 2), flags), 0);  // 6 at another one
  ASSERT_EQ(dispatch_job(6, 4, lock_job(2, 1), flags), 0);  // 4 edits it: locked
  // 4 asked 5 for a personal animation.
  uint8_t* dance = avatar_appearance_records[4].bytes + APPEARANCE_PERSONAL_ANIMATION;
  store_u32(dance + personal_animation::state, 2);
  store_u16(dance + personal_animation::partner, avatar_login_number(5));
  fake().put.clear();
  fake().calls.clear();
  // 4 wears an object on slot 2 (its container is not stored: no items).
  uint8_t* worn = avatar_appearance_records[4].bytes + APPEARANCE_WORN_ATTACHMENTS + 2 * 208;
  worn[0] = 1;
  std::memset(worn + 1, 0x77, 16);
  session_records[4].driving = 1;  // on a seat no longer there
  world_release_session(4);

  // 1. The lock: only the session on the same item hears it is free.
  ASSERT_GE(fake().put.size(), 1u);
  EXPECT_EQ(job_type_of(fake().put[0].job), EVENT_TYPE_SCRIPT_LOCK);
  EXPECT_EQ(fake().put[0].session, 5u);
  EXPECT_EQ(fake().put[0].channel, 6);
  ASSERT_EQ(fake().put[0].job.size(), 13u);
  EXPECT_EQ(load_u32(fake().put[0].job.data() + 4), 100u);
  EXPECT_EQ(load_u32(fake().put[0].job.data() + 8), 1u);
  EXPECT_EQ(fake().put[0].job[12], 0);
  EXPECT_EQ(sent_of(EVENT_TYPE_SCRIPT_LOCK).size(), 1u);
  EXPECT_EQ(script_lock_of(4).locked, 0);
  // 2. The personal animation, quietly: its request withdrawn from 5 only.
  ASSERT_GE(fake().put.size(), 2u);
  EXPECT_EQ(job_type_of(fake().put[1].job), EVENT_TYPE_ASK_AUTHORIZATION_PERSONAL_ANIMATION);
  EXPECT_EQ(fake().put[1].session, 5u);
  EXPECT_EQ(load_u32(dance + personal_animation::state), 0u);
  // 3. The worn object is taken off.
  EXPECT_EQ(worn[0], 0);
  EXPECT_TRUE(std::all_of(worn + 1, worn + 17, [](uint8_t b) { return b == 0; }));
  // 4. The vehicle traffic, then the neighbours, all with channel 6 held.
  EXPECT_EQ(session_records[4].driving, 0);
  EXPECT_EQ(fake().calls.front(), "hold 6");
  EXPECT_EQ(fake().calls.back(), "release 6");
  auto gone = sent_of(EVENT_TYPE_AVATAR_DISCONNECTED);
  EXPECT_EQ(gone.size(), 2u);
  EXPECT_EQ(session_positions[4].state, AVATAR_LEAVING);
  EXPECT_FALSE(position_table_lock.held_here());
  EXPECT_EQ(db_begin_transaction(server_database), 0) << "the transaction has ended";
  EXPECT_EQ(db_end_transaction(server_database), 0);
}

// A session that never entered the world still ends in state 2, then 0.
TEST_F(Movement, ASessionOutsideTheWorldLeavesToo) {
  scratch_server_database db("leaving_outside");
  fake().in_use[7] = true;
  session_records[7].state = SESSION_LOGGED_IN;
  world_release_session(7);
  EXPECT_EQ(session_positions[7].state, AVATAR_LEAVING);
  EXPECT_TRUE(sent_of(EVENT_TYPE_AVATAR_DISCONNECTED).empty());
  world_clear_position_and_voice(7);
  EXPECT_EQ(session_positions[7].state, AVATAR_ABSENT);
}

}  // namespace
