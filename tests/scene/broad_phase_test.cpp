// Broad-phase pairs against a brute-force oracle, the limits of the tables
// and of a box's reach, and the space count kept with each pair.
#include "scene/broad_phase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

uint16_t area(int x, int z) { return uint16_t(x + 256 * z); }

collision_box box(int32_t x0, int32_t x1, int32_t z0, int32_t z1, int32_t y0, int32_t y1) {
  return {x0, x1, z0, z1, y0, y1};
}

struct placed {
  uint16_t owner;
  collision_box b;
  bool dynamic;
};

// Global millimetres (no wrap: the test keeps to areas 20 to 40).
int64_t gx(uint16_t owner, int32_t v) { return int64_t(owner & 255) * 65536 + v; }
int64_t gz(uint16_t owner, int32_t v) { return int64_t(owner >> 8) * 65536 + v; }

bool overlap(const placed& p, const placed& q) {
  return gx(p.owner, p.b.x_max) >= gx(q.owner, q.b.x_min) &&
         gx(p.owner, p.b.x_min) <= gx(q.owner, q.b.x_max) &&
         gz(p.owner, p.b.z_max) >= gz(q.owner, q.b.z_min) &&
         gz(p.owner, p.b.z_min) <= gz(q.owner, q.b.z_max) && p.b.y_max >= q.b.y_min &&
         p.b.y_min <= q.b.y_max;
}

std::set<std::pair<uint32_t, uint32_t>> listed_pairs() {
  std::set<std::pair<uint32_t, uint32_t>> out;
  for (const collision_pair& p : collision_pairs()) {
    EXPECT_LT(p.a, p.b);
    EXPECT_TRUE(out.insert({p.a, p.b}).second) << "stored twice";
  }
  return out;
}

class broad_phase : public ::testing::Test {
 protected:
  void SetUp() override { reset_broad_phase(); }
  void TearDown() override { reset_broad_phase(); }
};

TEST_F(broad_phase, random_inserts_moves_and_removes_match_brute_force) {
  std::mt19937 rng(49);
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::map<uint32_t, placed> bodies;
  auto random_box = [&](int size) {
    int32_t x = uni(-2000, 67536), z = uni(-2000, 67536), y = uni(0, 5000);
    return box(x, x + uni(0, size), z, z + uni(0, size), y, y + uni(0, size));
  };
  auto random_owner = [&] { return area(uni(20, 22), uni(30, 31)); };
  // Quantised coordinates make exact touches common.
  auto snap = [](collision_box b) {
    for (int32_t* v : {&b.x_min, &b.x_max, &b.z_min, &b.z_max, &b.y_min, &b.y_max}) *v -= *v % 500;
    return b;
  };
  for (int i = 0; i < 300; ++i) {
    uint16_t owner = random_owner(), n = uint16_t(uni(0, 400));
    placed p{owner, snap(random_box(9000)), false};
    ASSERT_EQ(set_object_body(owner, n, p.b), 0);
    bodies[object_collision_key(n, owner)] = p;
  }
  size_t most_pairs = 0;
  for (int step = 0; step < 400; ++step) {
    int what = uni(0, 9);
    if (what < 6) {  // an avatar moves (or appears), sometimes into another area
      uint16_t id = uint16_t(uni(0, 40));
      auto it = bodies.find(avatar_collision_key(id));
      placed p{random_owner(), snap(random_box(4000)), true};
      if (it != bodies.end() && uni(0, 3) > 0) {
        p = it->second;
        int32_t dx = uni(-3000, 3000), dz = uni(-3000, 3000), dy = uni(-500, 500);
        p.b = snap(box(p.b.x_min + dx, p.b.x_max + dx, p.b.z_min + dz, p.b.z_max + dz,
                       p.b.y_min + dy, p.b.y_max + dy));
      }
      ASSERT_EQ(set_avatar_body(id, p.owner, p.b), 0);
      bodies[avatar_collision_key(id)] = p;
    } else if (what == 6) {
      uint16_t id = uint16_t(uni(0, 40));
      release_avatar_body(id);
      bodies.erase(avatar_collision_key(id));
    } else if (what == 7 && !bodies.empty()) {  // an object leaves
      auto it = bodies.begin();
      std::advance(it, uni(0, int(bodies.size()) - 1));
      if (!it->second.dynamic) {
        release_object_body(uint16_t(it->first >> 16), uint16_t(it->first));
        bodies.erase(it);
      }
    } else if (what == 8) {  // an object appears or changes
      uint16_t owner = random_owner(), n = uint16_t(uni(0, 400));
      placed p{owner, snap(random_box(9000)), false};
      ASSERT_EQ(set_object_body(owner, n, p.b), 0);
      bodies[object_collision_key(n, owner)] = p;
    } else if (uni(0, 20) == 0) {  // a whole area's objects leave
      uint16_t owner = random_owner();
      release_object_bodies(owner);
      std::erase_if(bodies, [&](const auto& kv) {
        return !kv.second.dynamic && uint16_t(kv.first >> 16) == owner;
      });
    }
    std::set<std::pair<uint32_t, uint32_t>> want;
    for (auto a = bodies.begin(); a != bodies.end(); ++a) {
      for (auto b = std::next(a); b != bodies.end(); ++b) {
        if ((a->second.dynamic || b->second.dynamic) && overlap(a->second, b->second))
          want.insert({a->first, b->first});
      }
    }
    ASSERT_EQ(listed_pairs(), want) << "step " << step;
    most_pairs = std::max(most_pairs, want.size());
    ASSERT_EQ(check_broad_phase(), 0) << "step " << step;
  }
  EXPECT_GE(most_pairs, 10u);  // the oracle had something to compare
}

TEST_F(broad_phase, static_parts_never_pair_and_touching_boxes_do) {
  uint16_t a = area(10, 10);
  ASSERT_EQ(set_object_body(a, 1, box(0, 1000, 0, 1000, 0, 1000)), 0);
  ASSERT_EQ(set_object_body(a, 2, box(500, 1500, 500, 1500, 500, 1500)), 0);
  EXPECT_TRUE(collision_pairs().empty());
  // The avatar's maximum equals part 2's minimum on x: touching overlaps.
  ASSERT_EQ(set_avatar_body(7, a, box(-200, 500, 600, 800, 600, 800)), 0);
  EXPECT_TRUE(has_collision_pair(avatar_collision_key(7), object_collision_key(1, a)));
  EXPECT_TRUE(has_collision_pair(avatar_collision_key(7), object_collision_key(2, a)));
  EXPECT_EQ(collision_pairs().size(), 2u);
  ASSERT_EQ(set_avatar_body(7, a, box(-200, 499, 1100, 1300, 600, 800)), 0);
  EXPECT_TRUE(collision_pairs().empty());
  EXPECT_EQ(check_broad_phase(), 0);
}

TEST_F(broad_phase, a_box_reaching_100_mm_into_the_next_area_pairs_there) {
  uint16_t own = area(10, 10), next = area(11, 10);
  ASSERT_EQ(set_object_body(next, 3, box(0, 50, 100, 200, 0, 100)), 0);
  ASSERT_EQ(set_avatar_body(1, own, box(65000, 65636, 0, 300, 0, 1800)), 0);
  EXPECT_EQ(avatar_proxy_count(1), 2);
  EXPECT_GE(find_sweep_space(own), 0);
  EXPECT_TRUE(has_collision_pair(avatar_collision_key(1), object_collision_key(3, next)));
  // 37 mm short of the part.
  ASSERT_EQ(set_avatar_body(1, own, box(65000, 65535 - 37, 0, 300, 0, 1800)), 0);
  EXPECT_EQ(avatar_proxy_count(1), 1);
  EXPECT_TRUE(collision_pairs().empty());
}

TEST_F(broad_phase, a_pair_seen_by_two_spaces_is_stored_once_and_stays_while_one_reports_it) {
  uint16_t own = area(10, 10), next = area(11, 10);
  // A wall across the border of the two areas, and an avatar across it too.
  ASSERT_EQ(set_object_body(own, 5, box(64000, 67000, 0, 500, 0, 3000)), 0);
  ASSERT_EQ(set_avatar_body(2, own, box(65400, 65700, 100, 400, 0, 1800)), 0);
  ASSERT_EQ(collision_pairs().size(), 1u);
  EXPECT_EQ(collision_pairs()[0].spaces, 2u);
  // The avatar steps back out of the next area: that space no longer holds
  // it, the pair still overlaps in its own area.
  ASSERT_EQ(set_avatar_body(2, own, box(65000, 65300, 100, 400, 0, 1800)), 0);
  EXPECT_EQ(avatar_proxy_count(2), 1);
  ASSERT_EQ(collision_pairs().size(), 1u);
  EXPECT_EQ(collision_pairs()[0].spaces, 1u);
  // Walking away in the last space drops it.
  ASSERT_EQ(set_avatar_body(2, own, box(60000, 60300, 100, 400, 0, 1800)), 0);
  EXPECT_TRUE(collision_pairs().empty());
  // A pair only in the space the avatar leaves goes with it.
  ASSERT_EQ(set_object_body(next, 6, box(100, 200, 100, 400, 0, 1000)), 0);
  ASSERT_EQ(set_avatar_body(2, own, box(65400, 65700, 100, 400, 0, 1800)), 0);
  EXPECT_TRUE(has_collision_pair(avatar_collision_key(2), object_collision_key(6, next)));
  ASSERT_EQ(set_avatar_body(2, own, box(65000, 65300, 100, 400, 0, 1800)), 0);
  EXPECT_FALSE(has_collision_pair(avatar_collision_key(2), object_collision_key(6, next)));
  EXPECT_EQ(check_broad_phase(), 0);
}

TEST_F(broad_phase, releasing_an_avatar_frees_its_spaces_and_all_its_pairs) {
  uint16_t own = area(10, 10);
  ASSERT_EQ(set_object_body(own, 0, box(60000, 65000, 0, 500, 0, 2000)), 0);
  int own_space = find_sweep_space(own);
  // Reaching into three more areas that hold nothing else.
  ASSERT_EQ(set_avatar_body(4, own, box(64000, 65636, -100, 400, 0, 1800)), 0);
  ASSERT_EQ(set_avatar_body(5, own, box(64500, 64600, 0, 100, 0, 1800)), 0);
  EXPECT_EQ(avatar_proxy_count(4), 4);
  EXPECT_EQ(used_sweep_spaces(), 4);
  int freed = find_sweep_space(area(11, 9));
  EXPECT_EQ(collision_pairs().size(), 3u);  // 4-part, 5-part, 4-5
  release_avatar_body(4);
  EXPECT_EQ(used_sweep_spaces(), 1);
  EXPECT_EQ(find_sweep_space(own), own_space);
  EXPECT_EQ(collision_pairs().size(), 1u);
  EXPECT_FALSE(has_collision_pair(avatar_collision_key(4), avatar_collision_key(5)));
  // A freed index is reused before a never-used one.
  ASSERT_EQ(set_avatar_body(6, area(50, 50), box(0, 10, 0, 10, 0, 10)), 0);
  int reused = find_sweep_space(area(50, 50));
  EXPECT_LT(reused, 4);
  (void)freed;
  EXPECT_EQ(check_broad_phase(), 0);
}

TEST_F(broad_phase, releasing_an_object_keeps_the_pairs_with_the_remaining_parts) {
  uint16_t own = area(10, 10);
  for (uint16_t n = 0; n < 6; ++n)
    ASSERT_EQ(set_object_body(own, n, box(n * 100, n * 100 + 150, 0, 500, 0, 500)), 0);
  ASSERT_EQ(set_avatar_body(1, own, box(0, 1000, 0, 500, 0, 500)), 0);
  EXPECT_EQ(collision_pairs().size(), 6u);
  release_object_body(own, 2);
  EXPECT_EQ(collision_pairs().size(), 5u);
  EXPECT_FALSE(has_collision_pair(avatar_collision_key(1), object_collision_key(2, own)));
  for (uint16_t n : {0, 1, 3, 4, 5})
    EXPECT_TRUE(has_collision_pair(avatar_collision_key(1), object_collision_key(n, own)));
  // The avatar keeps moving in the compacted space.
  ASSERT_EQ(set_avatar_body(1, own, box(0, 120, 0, 500, 0, 500)), 0);
  EXPECT_EQ(collision_pairs().size(), 2u);  // 0 and 1 (at 100)
  release_object_bodies(own);
  EXPECT_TRUE(collision_pairs().empty());
  EXPECT_EQ(object_proxy_count(own, 0), 0);
  EXPECT_EQ(used_object_areas(), 0);
  EXPECT_EQ(check_broad_phase(), 0);
}

TEST_F(broad_phase, a_huge_box_covers_a_bounded_number_of_areas) {
  collision_box huge = box(INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX);
  covered_area_range r = covered_areas(area(3, 250), huge);
  EXPECT_EQ(r.count, 25);
  EXPECT_EQ(r.low_x, 1);
  EXPECT_EQ(r.low_z, 248);
  ASSERT_EQ(set_object_body(area(3, 250), 9, huge), 0);
  EXPECT_EQ(object_proxy_count(area(3, 250), 9), 25);
  ASSERT_EQ(set_avatar_body(1, area(4, 250), box(0, 100, 0, 100, 0, 100)), 0);
  EXPECT_EQ(collision_pairs().size(), 1u);
  // An inverted box and one wholly past the reach cover nothing.
  EXPECT_EQ(covered_areas(area(3, 3), box(10, 5, 0, 1, 0, 1)).count, 0);
  EXPECT_EQ(covered_areas(area(3, 3), box(10 << 16, 11 << 16, 0, 1, 0, 1)).count, 0);
  // Wrapping around the grid's edge.
  r = covered_areas(area(0, 0), box(-100, 100, 0, 10, 0, 10));
  EXPECT_EQ(r.low_x, 255);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(check_broad_phase(), 0);
}

TEST_F(broad_phase, full_tables_refuse_the_body) {
  // Each in an area of its own, so that they do not all pair.
  for (int i = 0; i < AVATAR_BODY_ENTRIES; ++i)
    ASSERT_EQ(set_avatar_body(uint16_t(i), area(i % 64, i / 64), box(0, 10, 0, 10, 0, 10)), 0);
  EXPECT_EQ(set_avatar_body(uint16_t(AVATAR_BODY_ENTRIES), area(1, 1), box(0, 10, 0, 10, 0, 10)),
            -1);
  EXPECT_EQ(avatar_proxy_count(uint16_t(AVATAR_BODY_ENTRIES)), 0);
  release_avatar_body(3);
  EXPECT_EQ(set_avatar_body(uint16_t(AVATAR_BODY_ENTRIES), area(1, 1), box(0, 10, 0, 10, 0, 10)), 0);
  reset_broad_phase();

  for (int i = 0; i < OBJECT_BODY_ENTRIES; ++i)
    ASSERT_EQ(set_object_body(uint16_t(i), 0, box(0, 10, 0, 10, 0, 10)), 0);
  EXPECT_EQ(set_object_body(uint16_t(OBJECT_BODY_ENTRIES), 0, box(0, 10, 0, 10, 0, 10)), -1);
  EXPECT_EQ(object_proxy_count(uint16_t(OBJECT_BODY_ENTRIES), 0), 0);
  reset_broad_phase();

  // Avatars each covering 5 x 5 areas of their own: 518 fill 12950 spaces.
  collision_box wide = box(-2 * 65536, 3 * 65536 - 1, -2 * 65536, 3 * 65536 - 1, 0, 10);
  int placed_count = 0;
  for (int i = 0; i < 600; ++i) {
    uint16_t owner = area(5 * (i % 51), 5 * (i / 51));
    if (set_avatar_body(uint16_t(i), owner, wide) != 0) {  // 25 areas, 3 left
      EXPECT_EQ(placed_count, SWEEP_SPACE_ENTRIES / 25);
      EXPECT_EQ(avatar_proxy_count(uint16_t(i)), 0);
      break;
    }
    ++placed_count;
  }
  EXPECT_EQ(placed_count, SWEEP_SPACE_ENTRIES / 25);
  EXPECT_LE(used_sweep_spaces(), SWEEP_SPACE_ENTRIES);
  EXPECT_EQ(check_broad_phase(), 0);
}

TEST_F(broad_phase, object_numbers_that_would_read_as_other_keys_are_refused) {
  ASSERT_EQ(set_avatar_body(area(2, 2), area(2, 2), box(0, 100, 0, 100, 0, 100)), 0);
  EXPECT_EQ(set_object_body(area(2, 2), 65535, box(0, 100, 0, 100, 0, 100)), -1);
  EXPECT_EQ(set_object_body(area(2, 2), 65534, box(0, 100, 0, 100, 0, 100)), -1);
  EXPECT_TRUE(collision_pairs().empty());
  ASSERT_EQ(set_object_body(area(2, 2), 65533, box(0, 100, 0, 100, 0, 100)), 0);
  EXPECT_EQ(collision_pairs().size(), 1u);
}

TEST_F(broad_phase, reset_empties_everything) {
  ASSERT_EQ(set_object_body(area(2, 2), 0, box(0, 100, 0, 100, 0, 100)), 0);
  ASSERT_EQ(set_avatar_body(1, area(2, 2), box(0, 100, 0, 100, 0, 100)), 0);
  EXPECT_EQ(collision_pairs().size(), 1u);
  reset_broad_phase();
  EXPECT_TRUE(collision_pairs().empty());
  EXPECT_EQ(used_sweep_spaces(), 0);
  EXPECT_EQ(used_avatar_bodies(), 0);
  EXPECT_EQ(used_object_areas(), 0);
}

}  // namespace
