// The world tables: records found by area after removals move the last
// record into the gap, domains counted by both worlds, the area domain
// table, and the world start emptying everything.
#include "client/world/world_tables.h"

#include "client/world/scene_world.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

void enter(world_area a, uint32_t slots, domain_key d) {
  area_command c{};
  c.kind = AREA_ENTER, c.area = a, c.object_slots = slots, c.domain = d;
  apply_area_command(c);
  object_command o{};
  o.kind = OBJECT_ENTER_AREA, o.area = a, o.object_slots = slots, o.domain = d;
  apply_object_command(o);
}

void leave(world_area a) {
  area_command c{};
  c.kind = AREA_LEAVE, c.area = a;
  apply_area_command(c);
  object_command o{};
  o.kind = OBJECT_LEAVE_AREA, o.area = a;
  apply_object_command(o);
}

TEST(world_tables, removal_moves_the_last_record_and_keeps_every_find_right) {
  clear_world_tables();
  for (int x = 0; x < 40; ++x) enter({uint8_t(x), uint8_t(255 - x)}, uint32_t(x), {0, 0, 1});
  EXPECT_EQ(client_area_count(), 40u);
  for (int x = 0; x < 40; x += 3) leave({uint8_t(x), uint8_t(255 - x)});
  for (int x = 0; x < 40; ++x) {
    world_area a{uint8_t(x), uint8_t(255 - x)};
    int i = find_area_index(a), j = find_scene_area_index(a);
    if (x % 3 == 0) {
      EXPECT_EQ(i, -1) << x;
      EXPECT_EQ(j, -1) << x;
      continue;
    }
    ASSERT_GE(i, 0) << x;
    ASSERT_GE(j, 0) << x;
    EXPECT_EQ(client_area_at(i).area.area_x, x);
    EXPECT_EQ(client_area_at(i).slots.size(), size_t(x));
    EXPECT_EQ(scene_area_at(j).area.area_z, 255 - x);
    EXPECT_EQ(scene_area_at(j).objects.size(), size_t(x));
  }
  EXPECT_EQ(client_area_count(), 26u);
  // The area key is x + 256 z: (1, 0) and (0, 1) are different areas.
  clear_world_tables();
  enter({1, 0}, 1, {}), enter({0, 1}, 2, {});
  EXPECT_NE(find_area_index({1, 0}), find_area_index({0, 1}));
  clear_world_tables();
}

TEST(world_tables, domains_live_while_an_area_of_either_world_holds_them) {
  clear_world_tables();
  clear_scene_changed();
  enter({5, 5}, 4, {9, 9, 1});
  EXPECT_TRUE(scene_changed());
  enter({5, 6}, 4, {9, 9, 1});
  enter({5, 5}, 8, {9, 9, 1});  // again: the slots grow, no second count
  EXPECT_EQ(client_area_at(find_area_index({5, 5})).slots.size(), 8u);
  EXPECT_EQ(domain_open_count(9), 4u);
  EXPECT_GE(find_domain_slot(9), 0);
  area_command c{};
  c.kind = AREA_DOMAIN_CHANGED, c.area = {5, 5}, c.domain = {11, 9, 1};
  apply_area_command(c);
  EXPECT_EQ(domain_open_count(9), 3u);
  EXPECT_EQ(domain_open_count(11), 1u);
  leave({5, 5});
  leave({5, 6});
  EXPECT_EQ(domain_open_count(9), 0u);
  EXPECT_EQ(domain_open_count(11), 0u);
  EXPECT_EQ(find_domain_slot(9), -1);
  // Domain 0 is no domain and never enters the table.
  enter({1, 1}, 0, {0, 4, 1});
  EXPECT_EQ(find_domain_slot(0), -1);
  clear_world_tables();
}

TEST(world_tables, area_domain_keys_and_domain_keys_until_the_world_start) {
  clear_world_tables();
  domain_key k{};
  EXPECT_FALSE(get_area_domain_key({2, 3}, k));
  put_area_domain_key({2, 3}, {7, 8, 1});
  put_area_domain_key({2, 3}, {7, 9, 0});
  ASSERT_TRUE(get_area_domain_key({2, 3}, k));
  EXPECT_EQ(k.rights_domain_id, 9u);
  EXPECT_EQ(k.area_status, 0);
  put_area_domain_key({4, 4}, {1, 1, 1});
  EXPECT_GE(find_area_slot(2 + 256 * 3), 0);
  EXPECT_GE(find_area_slot(4 + 256 * 4), 0);
  EXPECT_EQ(find_area_slot(3 + 256 * 2), -1);
  remove_area_domain_key({2, 3});
  EXPECT_EQ(find_area_slot(2 + 256 * 3), -1);
  EXPECT_FALSE(get_area_domain_key({2, 3}, k));
  EXPECT_TRUE(get_area_domain_key({4, 4}, k));
  set_current_domain({3, 3, 1});
  set_target_domain({4, 5, 0});
  EXPECT_EQ(current_domain_key().domain_id, 3u);
  EXPECT_EQ(target_domain_key().rights_domain_id, 5u);
  enter({9, 9}, 3, {3, 3, 1});
  clear_world_tables();
  EXPECT_FALSE(get_area_domain_key({4, 4}, k));
  EXPECT_EQ(current_domain_key().domain_id, UINT32_MAX);  // -1: the first key is a change
  EXPECT_EQ(client_area_count(), 0u);
  EXPECT_EQ(scene_area_count(), 0u);
  EXPECT_EQ(domain_open_count(3), 0u);
}

}  // namespace
