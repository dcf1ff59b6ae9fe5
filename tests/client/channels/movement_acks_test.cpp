// Channel 0's moves: the acknowledgements of other avatars' and vehicles'
// moves, the own move resends and their acknowledgements, and the vehicle
// slots, driven through the channel-0 table with a clock of the test's own.
// Every checksum is checked against zlib's adler32.
#include "client/channels/movement_acks.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "client/cache/area_interest.h"
#include "client/channels/client_channels.h"
#include "client/session/server_connection.h"
#include "client/world/avatar_list.h"
#include "client/world/avatar_messages.h"
#include "client/world/command_queues.h"
#include "client/world/own_move_step.h"
#include "client/world/own_moves.h"
#include "core/checksums.h"
#include "core/little_endian.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "tests/db/schema_test_util.h"
#include "tests/net/job_builder.h"

namespace {

constexpr int32_t SESSION = 900;  // a slot never used by a transport

uint32_t now_ms = 0;
uint32_t test_clock() { return now_ms; }

std::vector<std::vector<uint8_t>> sent;
void capture(std::span<const uint8_t> job) { sent.emplace_back(job.begin(), job.end()); }

std::vector<std::pair<bool, uint16_t>> announced;
void capture_area(bool entered, uint16_t area) { announced.emplace_back(entered, area); }

uint32_t zlib_adler(const uint8_t* p, size_t n) {
  return uint32_t(adler32(adler32(0L, Z_NULL, 0), p, uInt(n)));
}

// An avatar_move_record: the id, then a state whose bytes follow from the seed.
std::vector<uint8_t> move_record(uint16_t id, uint8_t seed) {
  std::vector<uint8_t> r(38);
  store_u16(r.data(), id);
  for (int i = 0; i < 36; ++i) r[2 + size_t(i)] = uint8_t(seed * 7 + i * 13 + 1);
  return r;
}

std::vector<uint8_t> avatar_moved_job(const std::vector<std::vector<uint8_t>>& records) {
  std::vector<uint8_t> j = job_of(EVENT_TYPE_AVATAR_MOVED, 4);
  for (const auto& r : records) j.insert(j.end(), r.begin(), r.end());
  return j;
}

// EVENT_TYPE_VEHICLE_MOVED as the server sends it: 26 + 8 n bytes.
std::vector<uint8_t> vehicle_moved_job(uint16_t number, uint16_t area, uint32_t object,
                                       uint8_t entries, uint8_t seed) {
  std::vector<uint8_t> j = job_of(EVENT_TYPE_VEHICLE_MOVED, 26 + 8 * size_t(entries));
  store_u16(j.data() + 4, number);
  store_u16(j.data() + 6, area);
  store_u32(j.data() + 8, object);
  for (size_t i = 12; i < j.size(); ++i) j[i] = uint8_t(seed + i);
  j[25] = entries;
  return j;
}

// The 270-byte record of such a job, zero-filled.
std::vector<uint8_t> record_of(const std::vector<uint8_t>& job) {
  std::vector<uint8_t> r(270, 0);
  std::memcpy(r.data(), job.data() + 12, std::min<size_t>(job.size() - 12, 270));
  return r;
}

struct ack_entry {
  uint16_t id;
  uint32_t checksum;
};
std::vector<ack_entry> entries_of_ack_job(const std::vector<uint8_t>& job) {
  EXPECT_EQ(load_u32(job.data()), REQUEST_TYPE_AVATAR_MOVE_ACK);
  EXPECT_EQ((job.size() - 4) % 6, 0u);
  std::vector<ack_entry> out;
  for (size_t at = 4; at + 6 <= job.size(); at += 6)
    out.push_back({load_u16(job.data() + at), load_u32(job.data() + at + 2)});
  return out;
}

std::vector<std::vector<uint8_t>> take_avatar_commands() {
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> r;
  while (pop_avatar_command(r)) out.push_back(r);
  return out;
}

std::vector<std::unique_ptr<object_command>> take_object_commands() {
  std::vector<std::unique_ptr<object_command>> out;
  while (std::unique_ptr<object_command> c = object_command_queue().pop()) out.push_back(std::move(c));
  return out;
}

class movement_acks_test : public scratch_folder_test {
 protected:
  void SetUp() override {
    scratch_folder_test::SetUp();
    reset_server_connection();
    server_connection.connection_id = SESSION;
    movement_clock = test_clock;
    movement_send_job = capture;
    own_move_send = capture;
    queue_vehicle_moved = capture_area;
    now_ms = 50000;
    sent.clear();
    announced.clear();
    clear_movement_acks();
    clear_own_moves();
    clear_avatar_commands();
    clear_world_command_queues();
  }
  void TearDown() override {
    set_own_move_step_hooks(own_move_step_hooks{});
    (void)take_avatar_list_records();  // the frame step's own position notices
    clear_movement_acks();
    clear_own_moves();
    clear_avatar_commands();
    clear_world_command_queues();
    movement_clock = clock_read_tick;
    movement_send_job = put_movement_job;
    own_move_send = nullptr;
    queue_vehicle_moved = push_area_hold;
    reset_server_connection();
    scratch_folder_test::TearDown();
  }
  static void dispatch(const std::vector<uint8_t>& job) {
    ASSERT_EQ(dispatch_client_job(0, SESSION, job), 0) << load_u32(job.data());
  }
  // The steps every 16 ms up to `until`; the jobs sent on the way.
  static void run_until(uint32_t until) {
    while (int32_t(until - now_ms) > 0) {
      now_ms += std::min<uint32_t>(16, until - now_ms);
      run_movement_steps();
    }
  }
};

TEST(movement_acks_wiring, the_channel_0_thread_runs_the_four_steps) {
  EXPECT_EQ(periodic_hooks.movement_steps, &run_movement_steps);
  EXPECT_EQ(movement_clock, &clock_read_tick);
  EXPECT_EQ(movement_send_job, &put_movement_job);
  EXPECT_EQ(queue_vehicle_moved, &push_area_hold);
}

TEST_F(movement_acks_test, twenty_moves_within_a_second_give_one_ack_of_the_last_a_second_later) {
  uint32_t last_at = 0;
  for (uint8_t i = 1; i <= 20; ++i) {
    if (i > 1) now_ms += 50;
    last_at = now_ms;
    dispatch(avatar_moved_job({move_record(7, i)}));
    EXPECT_EQ(avatar_move_ack_count(), 1u) << int(i);
    run_movement_steps();
  }
  ASSERT_EQ(last_at - 50000, 950u);
  const std::vector<uint8_t> last = move_record(7, 20);
  // Every move reaches the motion table.
  std::vector<std::vector<uint8_t>> shown = take_avatar_commands();
  ASSERT_EQ(shown.size(), 20u);
  for (size_t i = 0; i < 20; ++i) {
    ASSERT_EQ(shown[i].size(), 42u);
    EXPECT_EQ(load_u32(shown[i].data()), uint32_t(AVATAR_QUEUE_MOVE));
    EXPECT_EQ(load_u16(shown[i].data() + 4), 7);
    const std::vector<uint8_t> r = move_record(7, uint8_t(i + 1));
    EXPECT_EQ(0, std::memcmp(shown[i].data() + 6, r.data() + 2, 36)) << i;
  }
  run_until(last_at + 999);
  EXPECT_TRUE(sent.empty()) << "an ack waits a second after the latest move";
  run_until(last_at + 1000);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 10u);
  std::vector<ack_entry> e = entries_of_ack_job(sent[0]);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].id, 7);
  EXPECT_EQ(e[0].checksum, zlib_adler(last.data(), 38));
  run_until(last_at + 5000);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(avatar_move_ack_count(), 0u);
}

TEST_F(movement_acks_test, two_hundred_due_go_as_thirteen_entry_jobs_until_over_1024_bytes) {
  std::vector<std::vector<uint8_t>> records;
  for (uint16_t id = 0; id < 200; ++id) records.push_back(move_record(uint16_t(id + 100), uint8_t(id)));
  dispatch(avatar_moved_job(records));  // one job of 200 records: no count limit
  ASSERT_EQ(avatar_move_ack_count(), 200u);
  now_ms += 1000;
  send_avatar_move_acks();
  ASSERT_EQ(sent.size(), 13u);
  size_t bytes = 0, next = 0;
  for (const auto& job : sent) {
    EXPECT_EQ(job.size(), 82u);
    bytes += job.size();
    for (const ack_entry& a : entries_of_ack_job(job)) {
      EXPECT_EQ(a.id, 100 + next);
      EXPECT_EQ(a.checksum, zlib_adler(records[next].data(), 38));
      ++next;
    }
  }
  EXPECT_EQ(bytes, 1066u);
  EXPECT_EQ(avatar_move_ack_count(), 31u);
  sent.clear();
  run_until(now_ms + 16);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].size(), 82u);
  EXPECT_EQ(sent[1].size(), 82u);
  EXPECT_EQ(sent[2].size(), 4u + 6 * 5);
  for (const auto& job : sent)
    for (const ack_entry& a : entries_of_ack_job(job)) {
      EXPECT_EQ(a.id, 100 + next);
      EXPECT_EQ(a.checksum, zlib_adler(records[next].data(), 38));
      ++next;
    }
  EXPECT_EQ(next, 200u);
  EXPECT_EQ(avatar_move_ack_count(), 0u);
}

TEST_F(movement_acks_test, fourteen_due_go_as_thirteen_and_one_and_the_not_due_wait) {
  std::vector<std::vector<uint8_t>> records;
  for (uint16_t id = 1; id <= 14; ++id) records.push_back(move_record(id, uint8_t(id)));
  dispatch(avatar_moved_job(records));
  now_ms += 500;
  dispatch(avatar_moved_job({move_record(99, 9)}));
  now_ms += 500;
  send_avatar_move_acks();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(entries_of_ack_job(sent[0]).size(), 13u);
  EXPECT_EQ(entries_of_ack_job(sent[1]).size(), 1u);
  EXPECT_EQ(entries_of_ack_job(sent[1])[0].id, 14);
  ASSERT_EQ(avatar_move_ack_count(), 1u);
  EXPECT_EQ(avatar_move_ack_at(0).id, 99);
  EXPECT_EQ(avatar_move_ack_at(0).due, now_ms + 500);
}

TEST_F(movement_acks_test, with_1024_waiting_moves_are_still_shown_but_not_acknowledged) {
  for (uint16_t first = 0; first < 1024; first += 128) {
    std::vector<std::vector<uint8_t>> records;
    for (uint16_t id = first; id < first + 128; ++id) records.push_back(move_record(id, uint8_t(id)));
    dispatch(avatar_moved_job(records));
  }
  ASSERT_EQ(avatar_move_ack_count(), 1024u);
  (void)take_avatar_commands();
  dispatch(avatar_moved_job({move_record(5000, 1), move_record(5001, 2)}));
  std::vector<std::vector<uint8_t>> shown = take_avatar_commands();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(load_u16(shown[0].data() + 4), 5000);
  EXPECT_EQ(load_u16(shown[1].data() + 4), 5001);
  EXPECT_EQ(avatar_move_ack_count(), 1024u);
  for (size_t i = 0; i < avatar_move_ack_count(); ++i) EXPECT_LT(avatar_move_ack_at(i).id, 1024);
  // A listed avatar's newer move still takes its place, at the end.
  dispatch(avatar_moved_job({move_record(3, 77)}));
  EXPECT_EQ(avatar_move_ack_count(), 1024u);
  EXPECT_EQ(avatar_move_ack_at(1023).id, 3);
  EXPECT_EQ(avatar_move_ack_at(3).id, 4);
}

TEST_F(movement_acks_test, eighty_body_bytes_give_two_records_and_ignore_four) {
  const std::vector<uint8_t> a = move_record(11, 1), b = move_record(12, 2);
  std::vector<uint8_t> job = avatar_moved_job({a, b});
  job.insert(job.end(), {0xAA, 0xBB, 0xCC, 0xDD});
  ASSERT_EQ(job.size(), 4u + 80u);
  dispatch(job);
  EXPECT_EQ(take_avatar_commands().size(), 2u);
  ASSERT_EQ(avatar_move_ack_count(), 2u);
  EXPECT_EQ(avatar_move_ack_at(0).checksum, zlib_adler(a.data(), 38));
  EXPECT_EQ(avatar_move_ack_at(1).checksum, zlib_adler(b.data(), 38));
  // Bodies of no whole record are valid and change nothing.
  for (size_t size : {size_t(4), size_t(4 + 37)}) {
    EXPECT_EQ(dispatch_client_job(0, SESSION, job_of(EVENT_TYPE_AVATAR_MOVED, size)), 0) << size;
  }
  EXPECT_EQ(avatar_move_ack_count(), 2u);
  EXPECT_TRUE(take_avatar_commands().empty());
  // Another session's moves are refused.
  EXPECT_EQ(dispatch_client_job(0, SESSION + 1, avatar_moved_job({a})), -1);
  EXPECT_TRUE(take_avatar_commands().empty());
}

TEST_F(movement_acks_test, the_due_test_is_an_unsigned_difference) {
  struct row {
    uint32_t now, tick;
    bool reached;
  };
  const row rows[] = {
      {1000, 1000, true},           {999, 1000, false},          {1000, 999, true},
      {5, 0xFFFFFFF0u, true},       {0xFFFFFFF0u, 5, false},     {1000000999u, 999, true},
      {1000001000u, 999, false},    {0, 1000000000u, false},     {1000000000u, 0, true},
  };
  for (const row& r : rows)
    EXPECT_EQ(movement_tick_reached(r.now, r.tick), r.reached) << r.now << " " << r.tick;
  // Across the wrap of the tick count an ack is neither early nor lost.
  now_ms = 0xFFFFFE00u;
  dispatch(avatar_moved_job({move_record(1, 1)}));
  run_until(now_ms + 999);
  EXPECT_TRUE(sent.empty());
  run_until(now_ms + 1);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(movement_acks_test, vehicle_moves_are_acknowledged_by_ten_byte_jobs_a_second_later) {
  const std::vector<uint8_t> first = vehicle_moved_job(1029, 0x0203, 777, 3, 1);
  dispatch(first);
  now_ms += 400;
  const std::vector<uint8_t> second = vehicle_moved_job(1029, 0x0203, 777, 5, 2);
  dispatch(second);
  const std::vector<uint8_t> other = vehicle_moved_job(40, 0x0506, 888, 32, 3);
  ASSERT_EQ(other.size(), 282u);
  dispatch(other);
  ASSERT_EQ(vehicle_move_ack_count(), 2u);
  run_until(now_ms + 999);
  EXPECT_TRUE(sent.empty());
  run_until(now_ms + 1);
  ASSERT_EQ(sent.size(), 2u);
  const std::vector<uint8_t> r2 = record_of(second), r3 = record_of(other);
  for (const auto& job : sent) ASSERT_EQ(job.size(), 10u);
  EXPECT_EQ(load_u32(sent[0].data()), REQUEST_TYPE_VEHICLE_MOVED_ACK);
  EXPECT_EQ(load_u16(sent[0].data() + 4), 1029);  // the whole number, not the slot
  EXPECT_EQ(load_u32(sent[0].data() + 6), zlib_adler(r2.data(), 270));
  EXPECT_EQ(load_u16(sent[1].data() + 4), 40);
  EXPECT_EQ(load_u32(sent[1].data() + 6), zlib_adler(r3.data(), 270));
  EXPECT_EQ(vehicle_move_ack_count(), 0u);
  // Longer than 282 bytes is a fault of the session.
  EXPECT_EQ(dispatch_client_job(0, SESSION, job_of(EVENT_TYPE_VEHICLE_MOVED, 283)), -1);
}

TEST_F(movement_acks_test, vehicle_slots_announce_areas_and_clear_an_old_object_first) {
  struct step {
    const char* what;
    std::vector<uint8_t> job;
    std::vector<std::pair<bool, uint16_t>> areas;
    std::vector<uint32_t> objects;  // the render commands' object ids in order
    std::vector<bool> zero;         // which of them carry the all-zero record
    vehicle_slot slot5;
  };
  const uint16_t A = 0x0101, B = 0x0102;
  std::vector<step> steps = {
      {"first seen", vehicle_moved_job(5, A, 100, 2, 1), {{true, A}}, {100}, {false}, {1, A, 100}},
      {"same place", vehicle_moved_job(5, A, 100, 2, 2), {}, {100}, {false}, {1, A, 100}},
      {"next area", vehicle_moved_job(5, B, 100, 2, 3), {{true, B}, {false, A}}, {100}, {false},
       {1, B, 100}},
      {"another object", vehicle_moved_job(5, B, 200, 4, 4), {}, {100, 200}, {true, false},
       {1, B, 200}},
      {"slot 5 again by 1029", vehicle_moved_job(1029, B, 300, 1, 5), {}, {200, 300},
       {true, false}, {1, B, 300}},
      {"gone", vehicle_moved_job(5, B, 300, 0, 6), {{false, B}}, {300}, {true}, {0, 0, 0}},
      {"gone again", vehicle_moved_job(5, B, 300, 0, 7), {}, {}, {}, {0, 0, 0}},
      {"a short job: zero-filled, nothing present", job_of(EVENT_TYPE_VEHICLE_MOVED, 9), {}, {},
       {}, {0, 0, 0}},
  };
  for (const step& s : steps) {
    announced.clear();
    dispatch(s.job);
    EXPECT_EQ(announced, s.areas) << s.what;
    std::vector<std::unique_ptr<object_command>> c = take_object_commands();
    ASSERT_EQ(c.size(), s.objects.size()) << s.what;
    const std::vector<uint8_t> record = record_of(s.job.size() >= 12 ? s.job : job_of(0, 12));
    for (size_t i = 0; i < c.size(); ++i) {
      EXPECT_EQ(c[i]->kind, uint32_t(OBJECT_VEHICLE_MOVED)) << s.what;
      EXPECT_EQ(c[i]->vehicle_object_id, s.objects[i]) << s.what << " " << i;
      std::vector<uint8_t> expected = s.zero[i] ? std::vector<uint8_t>(270, 0) : record;
      EXPECT_EQ(0, std::memcmp(c[i]->vehicle.data(), expected.data(), 270)) << s.what << " " << i;
    }
    vehicle_slot v = vehicle_slot_at(5);
    EXPECT_EQ(v.known, s.slot5.known) << s.what;
    EXPECT_EQ(v.area_key, s.slot5.area_key) << s.what;
    EXPECT_EQ(v.object_id, s.slot5.object_id) << s.what;
  }
  // Each vehicle number keeps one ack, of its latest record.
  EXPECT_EQ(vehicle_move_ack_count(), 3u);
}

TEST_F(movement_acks_test, a_vehicle_record_of_more_than_32_entries_is_dropped_and_traced) {
  std::vector<uint8_t> job = vehicle_moved_job(5, 0x0101, 100, 32, 1);
  job[25] = 33;
  EXPECT_EQ(dispatch_client_job(0, SESSION, job), 0) << "dropped, the session stays";
  EXPECT_TRUE(announced.empty());
  EXPECT_TRUE(take_object_commands().empty());
  EXPECT_EQ(vehicle_slot_at(5).known, 0);
  EXPECT_EQ(vehicle_move_ack_count(), 0u);
  job[25] = 255;
  EXPECT_EQ(dispatch_client_job(0, SESSION, job), 0);
  EXPECT_TRUE(take_object_commands().empty());
  std::string t = trace_text();
  EXPECT_NE(t.find("channel=0  session=900 : warning: vehicle record of 33 entries dropped"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("vehicle record of 255 entries dropped"), std::string::npos);
  // Thirty-two still fit the record.
  job[25] = 32;
  dispatch(job);
  EXPECT_EQ(take_object_commands().size(), 1u);
  EXPECT_EQ(vehicle_slot_at(5).known, 1);
}

// The own avatar move as the frame's send leaves it.
uint32_t pend_avatar_move(uint8_t seed) {
  checked_lock hold(seat_state_lock);
  for (int i = 0; i < 36; ++i) own_move.state.bytes[i] = uint8_t(seed + 3 * i);
  for (int i = 0; i < 12; ++i) own_move.coarse_position[i] = uint8_t(seed * 5 + i);
  uint32_t c = 1;
  adler32_update(c, std::span<const uint8_t>(own_move.state.bytes, 36));
  adler32_update(c, std::span<const uint8_t>(own_move.coarse_position, 12));
  own_move.checksum = c;
  own_move.awaiting_ack = 1;
  own_move.retry_time = now_ms + OWN_MOVE_RESEND_MS;
  return c;
}

std::vector<uint8_t> expected_avatar_move_job() {
  checked_lock hold(seat_state_lock);
  std::vector<uint8_t> j = job_of(REQUEST_TYPE_MY_AVATAR_MOVE, 4);
  j.insert(j.end(), own_move.state.bytes, own_move.state.bytes + 36);
  j.insert(j.end(), own_move.coarse_position, own_move.coarse_position + 12);
  return j;
}

bool avatar_move_awaited() {
  checked_lock hold(seat_state_lock);
  return own_move.awaiting_ack != 0;
}

uint32_t pending_checksum() {
  checked_lock hold(seat_state_lock);
  return own_move.checksum;
}

std::vector<uint8_t> ack_job(uint32_t type, uint32_t checksum) {
  std::vector<uint8_t> j = job_of(type, 8);
  store_u32(j.data() + 4, checksum);
  return j;
}

TEST_F(movement_acks_test, a_pending_own_move_is_resent_every_3000_ms_with_the_same_bytes) {
  own_move_switch = true;
  const uint32_t sent_at = now_ms;
  const uint32_t checksum = pend_avatar_move(4);
  const std::vector<uint8_t> expected = expected_avatar_move_job();
  ASSERT_EQ(expected.size(), 52u);
  EXPECT_EQ(checksum, zlib_adler(expected.data() + 4, 48));
  run_until(sent_at + 2999);
  EXPECT_TRUE(sent.empty());
  run_until(sent_at + 3000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], expected);
  run_until(sent_at + 5999);
  EXPECT_EQ(sent.size(), 1u);
  run_until(sent_at + 6000);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], expected);
  dispatch(ack_job(EVENT_TYPE_MY_AVATAR_MOVE_ACK, checksum));
  EXPECT_FALSE(avatar_move_awaited());
  run_until(sent_at + 20000);
  EXPECT_EQ(sent.size(), 2u);
  // Without the switch nothing is resent.
  own_move_switch = false;
  pend_avatar_move(5);
  run_until(now_ms + 10000);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(movement_acks_test, an_own_move_ack_clears_only_its_own_checksum) {
  own_move_switch = true;
  const uint32_t older = pend_avatar_move(1);
  const uint32_t newer = pend_avatar_move(2);
  ASSERT_NE(older, newer);
  dispatch(ack_job(EVENT_TYPE_MY_AVATAR_MOVE_ACK, older));
  EXPECT_TRUE(avatar_move_awaited()) << "the older move's ack does not end the newer";
  run_until(now_ms + 3000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], expected_avatar_move_job());
  own_move_switch = false;
  dispatch(ack_job(EVENT_TYPE_MY_AVATAR_MOVE_ACK, newer));
  EXPECT_TRUE(avatar_move_awaited()) << "no acks are taken while the switch is off";
  own_move_switch = true;
  dispatch(ack_job(EVENT_TYPE_MY_AVATAR_MOVE_ACK, newer));
  EXPECT_FALSE(avatar_move_awaited());
  EXPECT_EQ(dispatch_client_job(0, SESSION + 1, ack_job(EVENT_TYPE_MY_AVATAR_MOVE_ACK, 1)), -1);
}

// The frame's own-move step with a motion record of the test's own.
own_move_input frame_motion;
void use_frame_step() {
  own_move_step_hooks h;
  h.tick = test_clock;
  h.read_motion = [](own_move_input& out) {
    out = frame_motion;
    return true;
  };
  set_own_move_step_hooks(h);
  frame_motion = own_move_input{};
  frame_motion.working.x = 1000.5f, frame_motion.working.y = 2000, frame_motion.working.z = 3000;
  frame_motion.working.area_x = 1, frame_motion.working.area_z = 2;
  frame_motion.working.orientation = {0, 0, 0, 1};
}

TEST_F(movement_acks_test, a_move_the_frame_sent_is_resent_every_3000_ms_until_its_own_ack) {
  use_frame_step();
  own_move_switch = true;
  const uint32_t start = now_ms;
  update_my_avatar_and_send_moves();
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<uint8_t> first = sent[0];
  ASSERT_EQ(first.size(), 52u);
  const uint32_t first_checksum = zlib_adler(first.data() + 4, 48);
  run_until(start + 2999);
  update_my_avatar_and_send_moves();  // unchanged: nothing new
  EXPECT_EQ(sent.size(), 1u);
  run_until(start + 3000);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], first);
  run_until(start + 6000);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], first);
  // A new move replaces it: the old ack is ignored, the new one is resent.
  frame_motion.working.x += 1;
  update_my_avatar_and_send_moves();
  ASSERT_EQ(sent.size(), 4u);
  const std::vector<uint8_t> second = sent[3];
  dispatch(ack_job(EVENT_TYPE_MY_AVATAR_MOVE_ACK, first_checksum));
  EXPECT_TRUE(avatar_move_awaited());
  run_until(now_ms + 3000);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[4], second);
  dispatch(ack_job(EVENT_TYPE_MY_AVATAR_MOVE_ACK, zlib_adler(second.data() + 4, 48)));
  EXPECT_FALSE(avatar_move_awaited());
  run_until(now_ms + 20000);
  EXPECT_EQ(sent.size(), 5u);
}

uint32_t pend_vehicle_move(uint8_t entries, uint8_t seed, uint32_t vehicle_id) {
  checked_lock hold(vehicle_move_lock);
  pending_vehicle_move& m = own_vehicle_move;
  std::memset(m.record, 0, sizeof m.record);
  for (size_t i = 0; i < 14 + 8 * size_t(std::min<uint8_t>(entries, 32)); ++i)
    m.record[i] = uint8_t(seed + i);
  m.record[13] = entries;
  m.vehicle_id = vehicle_id;
  m.valid = 1;
  m.awaiting_ack = 1;
  m.retry_time = now_ms + OWN_MOVE_RESEND_MS;
  m.checksum = zlib_adler(m.record, 270);
  return m.checksum;
}

bool vehicle_move_awaited() {
  checked_lock hold(vehicle_move_lock);
  return own_vehicle_move.awaiting_ack != 0;
}

TEST_F(movement_acks_test, the_own_vehicle_move_is_resent_until_its_own_ack) {
  const uint32_t start = now_ms;
  const uint32_t older = pend_vehicle_move(3, 10, 4242);
  const uint32_t checksum = pend_vehicle_move(3, 11, 4242);
  std::vector<uint8_t> expected = job_of(REQUEST_TYPE_MY_VEHICLE_MOVE, 8);
  store_u32(expected.data() + 4, 4242);
  {
    checked_lock hold(vehicle_move_lock);
    expected.insert(expected.end(), own_vehicle_move.record, own_vehicle_move.record + 14 + 24);
  }
  ASSERT_EQ(expected.size(), 22u + 8 * 3);
  run_until(start + 3000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], expected);
  dispatch(ack_job(EVENT_TYPE_MY_VEHICLE_MOVE_ACK, older));
  EXPECT_TRUE(vehicle_move_awaited());
  run_until(start + 6000);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], expected);
  dispatch(ack_job(EVENT_TYPE_MY_VEHICLE_MOVE_ACK, checksum));
  EXPECT_FALSE(vehicle_move_awaited());
  run_until(start + 12000);
  EXPECT_EQ(sent.size(), 2u);
  // The largest record: 278 bytes.
  pend_vehicle_move(32, 1, 7);
  run_until(now_ms + 3000);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].size(), 278u);
  // A record that is not valid is never sent.
  pend_vehicle_move(2, 1, 7);
  {
    checked_lock hold(vehicle_move_lock);
    own_vehicle_move.valid = 0;
  }
  run_until(now_ms + 9000);
  EXPECT_EQ(sent.size(), 3u);
}

TEST_F(movement_acks_test, an_own_vehicle_record_counting_past_its_end_is_not_sent) {
  pend_vehicle_move(33, 1, 9);
  run_until(now_ms + 3000);
  EXPECT_TRUE(sent.empty());
  EXPECT_NE(trace_text().find("error: own vehicle record of 33 entries not sent"),
            std::string::npos);
}

TEST_F(movement_acks_test, one_pass_runs_the_four_steps_in_their_order) {
  dispatch(vehicle_moved_job(5, 0x0101, 100, 2, 1));
  dispatch(avatar_moved_job({move_record(1, 1)}));
  own_move_switch = true;
  pend_avatar_move(1);
  pend_vehicle_move(2, 1, 7);
  now_ms += 3000;
  run_movement_steps();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(load_u32(sent[0].data()), REQUEST_TYPE_AVATAR_MOVE_ACK);
  EXPECT_EQ(load_u32(sent[1].data()), REQUEST_TYPE_MY_AVATAR_MOVE);
  EXPECT_EQ(load_u32(sent[2].data()), REQUEST_TYPE_MY_VEHICLE_MOVE);
  EXPECT_EQ(load_u32(sent[3].data()), REQUEST_TYPE_VEHICLE_MOVED_ACK);
}

TEST_F(movement_acks_test, the_world_reset_empties_the_lists_and_slots_on_the_next_step) {
  dispatch(avatar_moved_job({move_record(1, 1), move_record(2, 2)}));
  dispatch(vehicle_moved_job(5, 0x0101, 100, 2, 1));
  ASSERT_EQ(avatar_move_ack_count(), 2u);
  ASSERT_EQ(vehicle_move_ack_count(), 1u);
  std::thread([] { request_movement_acks_reset(); }).join();
  EXPECT_EQ(avatar_move_ack_count(), 2u) << "the channel-0 thread's lists wait for its next step";
  now_ms += 1000;
  run_movement_steps();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(avatar_move_ack_count(), 0u);
  EXPECT_EQ(vehicle_move_ack_count(), 0u);
  EXPECT_EQ(vehicle_slot_at(5).known, 0);
}

// The render thread sends and replaces own moves while channel 0 resends
// and acknowledges them: every resend is a whole pending move, and the
// last ack clears the last move.
TEST_F(movement_acks_test, the_frame_and_channel_0_share_the_own_moves_under_their_locks) {
  own_move_switch = true;
  std::atomic<bool> done{false};
  uint32_t last_checksum = 0;
  std::thread frame([&] {
    for (uint8_t seed = 0; seed < 200; ++seed) {
      checked_lock hold(seat_state_lock);
      for (int i = 0; i < 36; ++i) own_move.state.bytes[i] = seed;
      for (int i = 0; i < 12; ++i) own_move.coarse_position[i] = seed;
      uint32_t c = 1;
      adler32_update(c, std::span<const uint8_t>(own_move.state.bytes, 36));
      adler32_update(c, std::span<const uint8_t>(own_move.coarse_position, 12));
      own_move.checksum = c;
      own_move.awaiting_ack = 1;
      own_move.retry_time = 0;  // due at once for the channel-0 side
      last_checksum = c;
    }
    done = true;
  });
  uint32_t tick = 0;
  while (!done) {
    now_ms = tick;
    resend_my_avatar_move();
    resend_my_vehicle_move();
    tick += 3000;
  }
  frame.join();
  for (const auto& s : sent) {
    ASSERT_EQ(s.size(), 52u);
    for (size_t i = 5; i < 52; ++i) EXPECT_EQ(s[i], s[4]) << "a move torn by the frame";
  }
  dispatch(ack_job(EVENT_TYPE_MY_AVATAR_MOVE_ACK, last_checksum));
  EXPECT_FALSE(avatar_move_awaited());
}

// The frame step builds and sends moves while channel 0 resends and
// acknowledges them: every job leaves whole, with the checksum of its own
// bytes, and the last acknowledgement clears the last move.
std::mutex shared_sent_lock;
std::vector<std::vector<uint8_t>> shared_sent;
void capture_shared(std::span<const uint8_t> job) {
  std::lock_guard<std::mutex> hold(shared_sent_lock);
  shared_sent.emplace_back(job.begin(), job.end());
}
std::atomic<uint32_t> frame_tick{0};

TEST_F(movement_acks_test, the_frame_step_and_channel_0_share_the_pending_move) {
  use_frame_step();
  own_move_step_hooks h;
  h.tick = [] { return frame_tick.load(); };
  h.read_motion = [](own_move_input& out) {
    out = frame_motion;
    return true;
  };
  set_own_move_step_hooks(h);
  shared_sent.clear();
  own_move_send = capture_shared;
  movement_send_job = capture_shared;
  own_move_switch = true;
  std::atomic<bool> done{false};
  std::thread frame([&] {
    for (int i = 0; i < 300; ++i) {
      frame_motion.working.x += 1;
      frame_tick = uint32_t(i) * 16;
      update_my_avatar_and_send_moves();
    }
    done = true;
  });
  uint32_t tick = 0;
  while (!done) {
    now_ms = tick;
    run_movement_steps();
    uint32_t checksum = 0;
    {
      std::lock_guard<std::mutex> hold(shared_sent_lock);
      if (!shared_sent.empty()) checksum = zlib_adler(shared_sent.back().data() + 4, 48);
    }
    dispatch(ack_job(EVENT_TYPE_MY_AVATAR_MOVE_ACK, checksum));
    tick += 3000;
  }
  frame.join();
  ASSERT_GE(shared_sent.size(), 300u);
  for (const auto& j : shared_sent) {
    ASSERT_EQ(j.size(), 52u);
    EXPECT_EQ(load_u32(j.data()), REQUEST_TYPE_MY_AVATAR_MOVE);
  }
  const uint32_t last = zlib_adler(shared_sent.back().data() + 4, 48);
  EXPECT_EQ(pending_checksum(), last);
  dispatch(ack_job(EVENT_TYPE_MY_AVATAR_MOVE_ACK, last));
  EXPECT_FALSE(avatar_move_awaited());
  movement_send_job = capture;
}

}  // namespace
