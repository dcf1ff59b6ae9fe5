// The own position's 14-byte form for the client world and the teleport
// target the server's teleport raises.
#include "client/session/own_position.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "client/session/teleport.h"
#include "core/little_endian.h"
#include "scene_packing.h"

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

TEST(own_position, packs_as_the_scene_does_down_to_the_odd_1_256_mm) {
  const float below_area = std::nextafter(65536.0f, 0.0f);
  struct packing_case {
    float x, y, z;
    uint32_t x_word;  // 2 x floor(128 x mm) below the area byte
  };
  const packing_case cases[] = {
      {1000.0f + 3.0f / 256, 20.25f, 65535.0f, 256002},  // odd 1/256: one down, as the scene
      {1.0f / 256, 0.5f + 1.0f / 256, 7.0f / 256, 0},
      {0.0078125f, 0, 0, 2},
      {1000.5f, 900.0f, 2000.0f, 256128},
      {below_area, below_area, 0, 16777214},
      {12345.678f, 0.001f, 33333.333f, 2 * uint32_t(std::floor(12345.678f * 128.0f))},
  };
  for (const packing_case& c : cases) {
    world_position p{};
    p.x = c.x, p.y = c.y, p.z = c.z;
    p.area_x = 9, p.area_z = 200, p.level = -3;
    std::array<uint8_t, packed_position_size> ours{}, scene{};
    pack_area_position(p, ours);
    scene_pack_bytes(c.x, c.y, c.z, 9, 200, -3, scene.data());
    EXPECT_EQ(ours, scene) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(load_u32(ours.data()), 9u << 24 | c.x_word) << c.x;
    EXPECT_EQ(load_u32(ours.data() + 8) >> 24, 0xFDu);
  }
  // Outside the area the client core's form is held to its ends.
  world_position far{};
  far.x = -5, far.y = 70000, far.z = std::nanf("");
  std::array<uint8_t, packed_position_size> held{};
  pack_area_position(far, held);
  EXPECT_EQ(load_u32(held.data()), 0u);
  EXPECT_EQ(load_u32(held.data() + 4), 0u);
  EXPECT_EQ(load_u32(held.data() + 8), 16777214u);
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
