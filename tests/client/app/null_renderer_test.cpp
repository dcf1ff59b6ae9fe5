// The null renderer's texture samples: a whole upload and a partial one
// change the cells under them and no other, and a released texture is
// forgotten.
#include <gtest/gtest.h>

#include "client/app/null_renderer.h"
#include "image/pixel_image.h"

namespace {

pixel_image filled(uint32_t width, uint32_t height, uint32_t colour) {
  pixel_image image;
  allocate_pixel_image(image, width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) image.set_pixel(x, y, colour);
  return image;
}

TEST(NullRendererSamples, UploadsChangeTheCellsTheyCoverAndNoOther) {
  null_backend b;
  const uint32_t white = make_pixel(255, 255, 255), red = make_pixel(255, 0, 0),
                 green = make_pixel(0, 255, 0);
  uint64_t t = b.create_texture(filled(256, 256, white), 1, 0, 0);
  ASSERT_NE(t, 0u);
  uint32_t c = 0;
  ASSERT_TRUE(b.texture_colour(t, 200, 10, c));
  EXPECT_EQ(c, white);
  // The square from (64, 192) to (128, 256), as a skin part at shift 3.
  b.update_texture_region(t, 64, 192, filled(64, 64, red));
  for (auto [x, y, want] : {std::tuple{96u, 224u, red}, {65u, 193u, red}, {127u, 255u, red},
                            {60u, 224u, white}, {96u, 188u, white}, {130u, 224u, white}}) {
    ASSERT_TRUE(b.texture_colour(t, x, y, c));
    EXPECT_EQ(c, want) << x << "," << y;
  }
  EXPECT_FALSE(b.texture_colour(t, 256, 0, c)) << "outside the texture";
  // A whole upload of another size replaces everything.
  b.update_texture(t, filled(512, 512, green));
  ASSERT_TRUE(b.texture_colour(t, 500, 500, c));
  EXPECT_EQ(c, green);
  ASSERT_TRUE(b.texture_colour(t, 96, 224, c));
  EXPECT_EQ(c, green);
  b.release_texture(t);
  EXPECT_FALSE(b.texture_colour(t, 0, 0, c));
  EXPECT_FALSE(b.texture_colour(t + 2, 0, 0, c)) << "a handle never made";
}

}  // namespace
