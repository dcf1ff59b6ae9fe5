// The skin layer order and the release of a frame list.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/world/skin_layers.h"

namespace {

skin_layer_entry entry(uint8_t part, uint8_t layer, int32_t walk) {
  skin_layer_entry e;
  e.part = part;
  e.layer = layer;
  e.walk = walk;
  return e;
}

TEST(SkinLayers, FourEntriesSortByPartThenLayerThenWalk) {
  std::vector<skin_layer_entry> v = {entry(2, 1, 5), entry(0, 3, 2), entry(2, 0, 9), entry(2, 1, 1)};
  sort_skin_layers(v);
  const int expected[4][3] = {{0, 3, 2}, {2, 0, 9}, {2, 1, 1}, {2, 1, 5}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].part, expected[i][0]) << i;
    EXPECT_EQ(v[i].layer, expected[i][1]) << i;
    EXPECT_EQ(v[i].walk, expected[i][2]) << i;
  }
}

TEST(SkinLayers, CompareGivesMinusOneOrOneAndReadsLayersUnsigned) {
  struct row {
    skin_layer_entry a, b;
    int32_t result;
  } rows[] = {
      {entry(0, 9, 9), entry(1, 0, 0), -1},
      {entry(1, 0, 0), entry(0, 9, 9), 1},
      {entry(3, 200, 1), entry(3, 100, 2), 1},  // 200 above 100 as bytes
      {entry(3, 1, -5), entry(3, 1, 4), -1},    // walk numbers are signed
      {entry(5, 1, 7), entry(5, 1, 6), 1},
  };
  for (const row& r : rows) EXPECT_EQ(compare_skin_layers(r.a, r.b), r.result);
}

TEST(SkinLayersDeathTest, TwoEntriesOfOneWalkNumberStop) {
  EXPECT_DEATH((void)compare_skin_layers(entry(1, 2, 3), entry(1, 2, 3)), "compare_skin_layers");
}

TEST(SkinLayers, FreeImageListReleasesEveryFrameAndEmptiesTheReference) {
  image_frame_list none;
  free_image_list(none);
  EXPECT_FALSE(none);

  image_frame_list list = std::make_shared<std::vector<image_frame>>(3);
  std::vector<std::weak_ptr<uint8_t[]>> pixels;
  for (image_frame& f : *list) {
    allocate_pixel_image(f.image, 4, 2);
    f.display_time = 50;
    pixels.push_back(f.image.pixels);
  }
  std::weak_ptr<std::vector<image_frame>> array = list;
  free_image_list(list);
  EXPECT_FALSE(list);
  EXPECT_TRUE(array.expired());
  for (auto& p : pixels) EXPECT_TRUE(p.expired());
}

}  // namespace
