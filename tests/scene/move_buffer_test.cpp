// Move buffers: parsing, synchronised delays, dropped jobs, slot masks and
// every malformed form, built byte by byte.
#include "scene/move_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/little_endian.h"

namespace {

struct move_writer {
  std::vector<uint8_t> bytes;
  explicit move_writer(uint32_t version = 2) {
    bytes.resize(MOVE_HEADER_SIZE);
    store_u32(bytes.data(), version);
    store_u64(bytes.data() + 4, 1000);
    store_u64(bytes.data() + 12, 2000);
    bytes[31] = 0xAB;
  }
  move_writer& job(uint8_t repeat, uint8_t sync, int32_t delay) {
    bytes.push_back(repeat);
    bytes.push_back(sync);
    size_t at = bytes.size();
    bytes.resize(at + 4);
    store_i32(bytes.data() + at, delay);
    return *this;
  }
  // A command with its payload: the first byte given, the rest filled.
  move_writer& command(uint32_t code, uint8_t first = 0, int size = -1) {
    size_t at = bytes.size();
    bytes.resize(at + 4);
    store_u32(bytes.data() + at, code);
    int n = size >= 0 ? size : code < MOVE_CODE_COUNT ? MOVE_PAYLOAD_SIZE[code] : 0;
    for (int i = 0; i < n; ++i) bytes.push_back(i == 0 ? first : uint8_t(0x40 + i));
    return *this;
  }
  move_writer& wait(uint32_t ms) {
    command(MOVE_JOB_DURATION, 0, 0);
    size_t at = bytes.size();
    bytes.resize(at + 4);
    store_u32(bytes.data() + at, ms);
    return *this;
  }
};

TEST(MoveBuffer, OtherVersionsGiveAnEmptyMove) {
  move_writer w(1);
  w.job(1, 0, 0).command(MOVE_SET_MESH_POSITION, 3).wait(100);
  decoded_move m;
  m.jobs.resize(3);
  ASSERT_EQ(0, decode_move_buffer(m, w.bytes));
  EXPECT_TRUE(m.jobs.empty());
  EXPECT_FALSE(m.invalid);
  for (uint8_t b : m.header) EXPECT_EQ(b, 0);
  for (uint16_t mask : m.slot_masks) EXPECT_EQ(mask, 0);
}

TEST(MoveBuffer, ParsesJobsAndReducesSyncDelays) {
  struct row {
    int32_t delay;
    int32_t kept;
  } rows[] = {{-250, 750}, {2250, 250}, {0, 0}, {999, 999}, {-1000, 0}, {INT32_MIN, 352}};
  for (const row& r : rows) {
    move_writer w;
    w.job(1, 1, r.delay).wait(400).command(MOVE_SET_MESH_POSITION, 3).wait(600).command(0);
    decoded_move m;
    ASSERT_EQ(0, decode_move_buffer(m, w.bytes)) << r.delay;
    ASSERT_EQ(m.jobs.size(), 1u);
    EXPECT_EQ(m.jobs[0].duration, 1000u);
    EXPECT_EQ(m.jobs[0].sync_delay, r.kept) << r.delay;
    EXPECT_EQ(m.jobs[0].repeat, 1);
    ASSERT_EQ(m.jobs[0].commands.size(), 3u);
    EXPECT_EQ(m.jobs[0].commands[1].code, uint32_t(MOVE_SET_MESH_POSITION));
    EXPECT_EQ(m.jobs[0].commands[1].payload[0], 3);
    EXPECT_EQ(m.jobs[0].commands[1].payload[6], 0x46);
    EXPECT_EQ(0, std::memcmp(m.header, w.bytes.data(), MOVE_HEADER_SIZE));
  }
}

TEST(MoveBuffer, EmptyJobsAreDroppedAndTheLastMayEndAtTheEnd) {
  move_writer w;
  w.job(0, 0, 0).command(0);                                     // only a code 0: dropped
  w.job(0, 0, 7).command(MOVE_SET_OBJECT_POSITION).command(0);  // kept
  w.job(2, 0, 0).command(MOVE_SET_MESH_GLOW, 32).wait(5);        // no code 0 at the end
  decoded_move m;
  ASSERT_EQ(0, decode_move_buffer(m, w.bytes));
  ASSERT_EQ(m.jobs.size(), 2u);
  EXPECT_EQ(m.jobs[0].sync_delay, 7);  // not synchronised: kept as written
  EXPECT_EQ(m.jobs[1].repeat, 2);
  EXPECT_EQ(m.jobs[1].duration, 5u);
  EXPECT_EQ(m.slot_masks[0], 0xFFFE);
  EXPECT_EQ(m.slot_masks[32], 0xFFFF & ~(1 << 7));
}

TEST(MoveBuffer, SlotMaskOfEachCode) {
  const struct {
    uint32_t code;
    int index;
    int bit;
  } rows[] = {{2, 5, 0}, {3, 5, 1}, {4, 5, 2}, {5, 5, 3}, {6, 5, 4},  {7, 5, 5},  {8, 5, 6},
              {9, 0, 0}, {10, 0, 1}, {11, 5, 5}, {12, 5, 7}, {13, 5, 8}, {14, 5, 9}};
  for (const auto& r : rows) {
    move_writer w;
    w.job(0, 0, 0).command(r.code, 5).command(0);
    uint16_t masks[MOVE_SLOT_MASKS];
    ASSERT_EQ(0, compute_move_slot_masks(masks, w.bytes)) << r.code;
    for (int i = 0; i < MOVE_SLOT_MASKS; ++i) {
      EXPECT_EQ(masks[i], i == r.index ? uint16_t(0xFFFF & ~(1 << r.bit)) : 0xFFFF) << r.code;
    }
    uint16_t same[MOVE_SLOT_MASKS];
    ASSERT_EQ(0, compute_move_change_masks(w.bytes, same));
    EXPECT_EQ(0, std::memcmp(masks, same, sizeof masks));
  }
  // Moving only mesh 3: every mask stays but mask 3, which loses bit 0.
  move_writer w;
  w.job(1, 0, 0).command(MOVE_SET_MESH_POSITION, 3).wait(100).command(MOVE_SET_MESH_POSITION, 3);
  decoded_move m;
  ASSERT_EQ(0, decode_move_buffer(m, w.bytes));
  for (int i = 0; i < MOVE_SLOT_MASKS; ++i) EXPECT_EQ(m.slot_masks[i], i == 3 ? 0xFFFE : 0xFFFF);
}

TEST(MoveBuffer, MalformedBuffersBecomeInvalidMoves) {
  std::vector<std::vector<uint8_t>> bad;
  bad.push_back(std::vector<uint8_t>(31, 0));  // short header
  {
    move_writer w;
    w.job(0, 0, 0).command(15);  // no such code
    bad.push_back(w.bytes);
  }
  {
    move_writer w;
    w.job(0, 0, 0).command(MOVE_SET_MESH_TEXTURE, 1, 16);  // payload past the end
    bad.push_back(w.bytes);
  }
  {
    move_writer w;
    w.job(0, 0, 0).command(MOVE_SET_MESH_COLOR, 33);  // mask index past 32
    bad.push_back(w.bytes);
  }
  {
    move_writer w;
    w.job(0, 0, 0).command(MOVE_SET_MESH_COLOR, 0xFF);  // -1
    bad.push_back(w.bytes);
  }
  {
    move_writer w;
    w.job(1, 1, 100).command(MOVE_SET_MESH_ACTIVE, 1).command(0);  // synchronised, duration 0
    bad.push_back(w.bytes);
  }
  {
    move_writer w;
    w.job(1, 0, 0).wait(0xFFFFFFFF).wait(2).command(0);  // duration past 32 bits
    bad.push_back(w.bytes);
  }
  {
    move_writer w;
    w.job(1, 1, -250).wait(0x80000000).command(0);  // the reduced delay would not fit
    bad.push_back(w.bytes);
  }
  {
    move_writer w;
    w.job(0, 0, 0).command(0);
    w.bytes.push_back(1);  // a truncated job header
    bad.push_back(w.bytes);
  }
  {
    move_writer w;
    w.job(0, 0, 0).command(MOVE_SET_MESH_ACTIVE, 1);
    w.bytes.push_back(2);  // a truncated code
    bad.push_back(w.bytes);
  }
  for (size_t i = 0; i < bad.size(); ++i) {
    decoded_move m;
    EXPECT_EQ(MOVE_BUFFER_INVALID, decode_move_buffer(m, bad[i])) << i;
    EXPECT_TRUE(m.invalid) << i;
    EXPECT_TRUE(m.jobs.empty()) << i;
  }
}

}  // namespace
