// The tracked sources' two steps: positions refreshed from what each
// source follows, and moved into the frame of a new reference area.
#include "render/tracked_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> asked;
uint8_t ref_x = 0, ref_z = 0;
int8_t ref_level = 0;

tracked_source_hooks test_hooks() {
  tracked_source_hooks h;
  h.followed_pair = [](uint32_t id, uint32_t part, uint8_t, uint8_t, int8_t, float p[3], float q[3]) {
    asked.push_back("pair " + std::to_string(id) + " " + std::to_string(part));
    if (part == 9) return false;
    for (int k = 0; k < 3; ++k) p[k] = float(part + k), q[k] = float(10 * part + k);
    return true;
  };
  h.object_position = [](uint32_t id, uint32_t part, uint8_t ax, uint8_t, int8_t, float p[3]) {
    asked.push_back("object " + std::to_string(id) + " " + std::to_string(part));
    if (id == 404) return false;
    p[0] = float(id), p[1] = float(part), p[2] = float(ax);
    return true;
  };
  h.reference_area = [](uint8_t& x, uint8_t& z, int8_t& level) {
    x = ref_x, z = ref_z, level = ref_level;
    return true;
  };
  return h;
}

tracked_source source(uint32_t id, uint32_t part, uint16_t range = 500) {
  tracked_source s;
  s.id = id;
  s.part = part;
  s.range = range;
  s.position[0] = s.position[1] = s.position[2] = -1;
  return s;
}

TEST(TrackedSources, RefreshFollowsObjectsAndAttachments) {
  tracked_source_table t;
  t.area_x = 7;
  t.entries[t.count++] = source(12, 3);
  t.entries[t.count++] = source(0x80000102, 4);  // avatar 1, slot 2
  t.entries[t.count++] = source(12, 3);          // a duplicate of the first
  t.entries[t.count++] = source(12, 4);          // another part: kept
  t.entries[t.count++] = source(404, 1);         // not loaded: unchanged
  t.entries[t.count++] = source(0x80000103, 9);  // not found now: unchanged
  asked.clear();
  refresh_tracked_positions(t, test_hooks());
  EXPECT_EQ(asked.front(), "object 12 3");
  EXPECT_EQ(asked[1], "pair 2147483906 4");
  EXPECT_EQ(t.entries[0].position[0], 12);
  EXPECT_EQ(t.entries[0].position[2], 7);  // in the table's area
  EXPECT_EQ(t.entries[0].range, 500);
  EXPECT_EQ(t.entries[1].position[2], 6);
  EXPECT_EQ(t.entries[1].second[1], 41);
  EXPECT_EQ(t.entries[2].range, 0);  // later duplicate of a found object
  EXPECT_EQ(t.entries[2].position[0], 12);
  EXPECT_EQ(t.entries[3].range, 500);
  EXPECT_EQ(t.entries[4].position[0], -1);
  EXPECT_EQ(t.entries[5].position[0], -1);
  EXPECT_EQ(t.entries[5].second[0], 0);
}

TEST(TrackedSources, RebaseIntoTheReferenceArea) {
  tracked_source_table t;
  t.area_x = 10, t.area_z = 10, t.level = 0;
  t.entries[t.count++] = source(1, 0);
  t.entries[0].position[0] = 100, t.entries[0].position[1] = 200, t.entries[0].position[2] = 300;
  t.entries[0].second[0] = 5;
  ref_x = 10, ref_z = 10, ref_level = 0;
  rebase_tracked_positions(t, test_hooks());
  EXPECT_EQ(t.entries[0].position[0], 100);  // same area: nothing
  // The reference went one area east and one level up: the old area's
  // origin lies one area west and one level down of the new one.
  ref_x = 11, ref_level = 1;
  rebase_tracked_positions(t, test_hooks());
  EXPECT_EQ(t.entries[0].position[0], 100 - 65536);
  EXPECT_EQ(t.entries[0].position[1], 200 - 65536);
  EXPECT_EQ(t.entries[0].position[2], 300);
  EXPECT_EQ(t.entries[0].second[0], 5);
  EXPECT_EQ(t.area_x, 11);
  EXPECT_EQ(t.level, 1);
  // Across the grid's wrap: area 255 seen from 0 is one area west.
  t.area_x = 255;
  ref_x = 0;
  rebase_tracked_positions(t, test_hooks());
  EXPECT_EQ(t.entries[0].position[0], 100 - 2 * 65536);
  EXPECT_EQ(t.area_x, 0);
}

TEST(TrackedSources, NoHooksNoChange) {
  tracked_source_table t;
  t.entries[t.count++] = source(1, 0);
  refresh_tracked_positions(t, tracked_source_hooks{});
  rebase_tracked_positions(t, tracked_source_hooks{});
  EXPECT_EQ(t.entries[0].position[0], -1);
  EXPECT_EQ(&tracked_sources(), &tracked_sources());
  EXPECT_EQ(tracked_sources().count, 0);
}

}  // namespace
