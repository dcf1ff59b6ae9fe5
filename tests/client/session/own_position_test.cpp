// The own position's 14-byte form for the client world and the teleport
// target the server's teleport raises.
#include "client/session/own_position.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "client/session/teleport.h"
#include "core/little_endian.h"

namespace {

std::array<uint8_t, 14> position_and_heading(uint32_t x, uint32_t z, uint32_t y, uint16_t heading) {
  std::array<uint8_t, 14> b{};
  store_u32(b.data(), x);
  store_u32(b.data() + 4, z);
  store_u32(b.data() + 8, y);
  store_u16(b.data() + 12, heading);
  return b;
}

TEST(own_position, the_servers_teleport_raises_the_target_once) {
  world_position out{};
  while (take_teleport_target(out)) {
  }
  EXPECT_FALSE(take_teleport_target(out));
  auto bytes = position_and_heading(5u << 24 | 1000u << 8, 6u << 24 | 3000u << 8,
                                    uint32_t(uint8_t(-2)) << 24 | 2000u << 8, 16384);
  teleport_from_server(bytes);
  ASSERT_TRUE(take_teleport_target(out));
  world_position expected = position_from_server(
      std::span<const uint8_t, packed_position_size>(bytes.data(), packed_position_size), 16384);
  EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);
  EXPECT_FLOAT_EQ(out.x, 1000);
  EXPECT_FLOAT_EQ(out.z, 3000);
  EXPECT_FLOAT_EQ(out.y, 2000);
  EXPECT_EQ(out.area_x, 5);
  EXPECT_EQ(out.area_z, 6);
  EXPECT_EQ(out.level, -2);
  EXPECT_FALSE(take_teleport_target(out)) << "taken once";
}

TEST(own_position, the_published_position_crosses_packed_with_its_heading) {
  world_position before = get_my_world_position();
  auto bytes = position_and_heading(7u << 24 | 1500u << 8, 8u << 24 | 2500u << 8, 3500u << 8, 8192);
  set_my_world_position(position_from_server(
      std::span<const uint8_t, packed_position_size>(bytes.data(), packed_position_size), 8192));
  std::array<uint8_t, 14> copied{};
  copy_published_position(copied);
  EXPECT_EQ(copied, bytes);
  set_my_world_position(before);
}

}  // namespace

namespace {

world_position spot(float x) {
  world_position p{};
  p.x = x, p.y = 900, p.z = 2000;
  p.quaternion[3] = 1;
  p.matrix[0] = p.matrix[4] = p.matrix[8] = 1;
  p.area_x = 3, p.area_z = 4, p.level = 1;
  return p;
}

TEST(own_position, the_frames_publish_never_hides_a_placement_of_the_server) {
  const world_position before = get_my_world_position();
  world_position out{};
  (void)take_placed_world_position(out);
  EXPECT_FALSE(take_placed_world_position(out));
  EXPECT_TRUE(publish_my_world_position(spot(100)));
  EXPECT_FLOAT_EQ(get_my_world_position().x, 100);
  EXPECT_FALSE(take_placed_world_position(out)) << "a publish raises no flag";
  set_my_world_position(spot(200));
  EXPECT_FALSE(publish_my_world_position(spot(300))) << "the server's placement waits for the frame";
  EXPECT_FLOAT_EQ(get_my_world_position().x, 200);
  ASSERT_TRUE(take_placed_world_position(out));
  EXPECT_FLOAT_EQ(out.x, 200);
  EXPECT_FALSE(take_position_changed()) << "taken with it";
  EXPECT_TRUE(publish_my_world_position(spot(300)));
  EXPECT_FLOAT_EQ(get_my_world_position().x, 300);
  set_my_world_position(before);
  (void)take_placed_world_position(out);
}

}  // namespace
