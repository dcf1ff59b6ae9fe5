// The own move jobs built from the pending records, and their
// acknowledgements.
#include "client/world/own_moves.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "net/job_types.h"

namespace {

std::vector<std::vector<uint8_t>> sent;
void capture(std::span<const uint8_t> job) { sent.emplace_back(job.begin(), job.end()); }

class own_moves_test : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_own_moves();
    sent.clear();
    own_move_send = capture;
  }
  void TearDown() override {
    own_move_send = nullptr;
    clear_own_moves();
  }
};

TEST_F(own_moves_test, the_avatar_move_job_is_type_state_and_coarse_position) {
  {
    checked_lock hold(seat_state_lock);
    for (int i = 0; i < 36; ++i) own_move.state.bytes[i] = uint8_t(i + 1);
    for (int i = 0; i < 12; ++i) own_move.coarse_position[i] = uint8_t(100 + i);
    my_avatar_move_job();
    own_move_send = nullptr;
    my_avatar_move_job();  // no send hook: dropped
  }
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 52u);
  EXPECT_EQ(load_u32(sent[0].data()), REQUEST_TYPE_MY_AVATAR_MOVE);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(sent[0][4 + size_t(i)], i + 1);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(sent[0][40 + size_t(i)], 100 + i);
}

TEST_F(own_moves_test, the_vehicle_move_job_keeps_the_counted_entries_only) {
  struct row {
    uint8_t count;
    bool sent;
    size_t size;
  };
  const row rows[] = {{0, true, 22}, {1, true, 30}, {31, true, 270}, {32, true, 278},
                      {33, false, 0}, {255, false, 0}};
  for (const row& r : rows) {
    sent.clear();
    checked_lock hold(vehicle_move_lock);
    for (int i = 0; i < OWN_VEHICLE_RECORD_SIZE; ++i) own_vehicle_move.record[i] = uint8_t(i * 3);
    own_vehicle_move.record[13] = r.count;
    own_vehicle_move.vehicle_id = 0x01020304;
    EXPECT_EQ(my_vehicle_move_job(), r.sent) << int(r.count);
    ASSERT_EQ(sent.size(), r.sent ? 1u : 0u) << int(r.count);
    if (!r.sent) continue;
    ASSERT_EQ(sent[0].size(), r.size);
    EXPECT_EQ(load_u32(sent[0].data()), REQUEST_TYPE_MY_VEHICLE_MOVE);
    EXPECT_EQ(load_u32(sent[0].data() + 4), 0x01020304u);
    EXPECT_EQ(0, std::memcmp(sent[0].data() + 8, own_vehicle_move.record, r.size - 8));
  }
}

TEST_F(own_moves_test, an_ack_clears_a_pending_move_of_its_checksum_only) {
  {
    checked_lock hold(seat_state_lock);
    own_move.awaiting_ack = 1;
    own_move.checksum = 0xABCD;
  }
  EXPECT_FALSE(handle_my_avatar_move_ack(0xABCD)) << "switch off";
  own_move_switch = true;
  EXPECT_FALSE(handle_my_avatar_move_ack(0xABCE));
  EXPECT_TRUE(handle_my_avatar_move_ack(0xABCD));
  EXPECT_FALSE(handle_my_avatar_move_ack(0xABCD)) << "already cleared";
  {
    checked_lock hold(vehicle_move_lock);
    own_vehicle_move.awaiting_ack = 1;
    own_vehicle_move.checksum = 77;
  }
  EXPECT_FALSE(handle_my_vehicle_move_ack(77)) << "not valid";
  {
    checked_lock hold(vehicle_move_lock);
    own_vehicle_move.valid = 1;
  }
  EXPECT_FALSE(handle_my_vehicle_move_ack(78));
  EXPECT_TRUE(handle_my_vehicle_move_ack(77));
  checked_lock hold(vehicle_move_lock);
  EXPECT_EQ(own_vehicle_move.awaiting_ack, 0);
}

}  // namespace
