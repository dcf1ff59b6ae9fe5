// The built-in geometry's counts and formulas, the star colours, and the
// whole start-up set made on llvmpipe from the embedded pictures.
#include "render/startup_resources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/resources.h"
#include "tests/render/gl_harness.h"

namespace {

TEST(StartupGeometry, Counts) {
  indexed_geometry globe = build_uv_sphere(50, 49, 25);
  EXPECT_EQ(globe.vertices.size(), 1225u);
  EXPECT_EQ(globe.indices.size(), 6912u);
  indexed_geometry sky = build_sky_dome();
  EXPECT_EQ(sky.vertices.size(), 425u);
  EXPECT_EQ(sky.indices.size(), 2304u);
  EXPECT_EQ(build_sea_disc().size(), 144u);
  EXPECT_EQ(build_square(45000).size(), 6u);
  EXPECT_EQ(build_panel(320, 180).size(), 12u);
  std::vector<uint32_t> quads = build_quad_indices();
  ASSERT_EQ(quads.size(), 24576u);
  const uint32_t last[6] = {16380, 16381, 16382, 16382, 16383, 16380};
  EXPECT_EQ(0, std::memcmp(quads.data() + 24570, last, sizeof last));
  std::vector<uint32_t> move = build_move_gizmo_indices();
  ASSERT_EQ(move.size(), 144u);
  EXPECT_EQ(move[48], 13u);
  EXPECT_EQ(move[96 + 24], 8u + 26);
  for (uint32_t i : move) EXPECT_LT(i, 39u);
  std::vector<uint32_t> rotation = build_rotation_gizmo_indices();
  ASSERT_EQ(rotation.size(), 2304u);
  for (uint32_t i : rotation) EXPECT_LT(i, 396u);
  for (size_t i : {size_t(0), size_t(100), size_t(6911)}) EXPECT_LT(globe.indices[i], 1225u);
}

TEST(StartupGeometry, SkyGreyFromTheHorizonUp) {
  indexed_geometry sky = build_sky_dome();
  const float pi = 3.14159265358979f;
  for (uint32_t ring = 0; ring < 17; ++ring) {
    float polar = pi * float(ring) / 16;
    uint32_t g = uint32_t(std::lround((1 - std::fabs(std::cos(polar))) * 127) + 128);
    uint32_t expected = g | g << 8 | g << 16 | 0xFF000000u;
    for (uint32_t j = 0; j < 25; ++j) EXPECT_EQ(sky.vertices[ring * 25 + j].color, expected);
    // Normals are the unit directions.
    const float* n = sky.vertices[ring * 25 + 3].normal;
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5);
  }
  EXPECT_EQ(sky_grey(pi / 2), 255);
  EXPECT_EQ(sky_grey(0), 128);
  // The last column repeats the first.
  EXPECT_NEAR(sky.vertices[8 * 25 + 24].position[0], sky.vertices[8 * 25].position[0], 1.0f);
}

TEST(StartupGeometry, StarColoursAndField) {
  auto channel = [](float c) { return uint32_t(std::min(255.0f, std::pow(c, 2.2f) * 1.5f * 255)); };
  // Brightness 40 reaches the cap 127; colour 0 keeps red and green there.
  uint32_t capped = star_colour(40, 0);
  EXPECT_EQ(capped & 0xFF, channel(127 / 255.0f));
  EXPECT_EQ(capped >> 8 & 0xFF, channel(127 / 255.0f));
  EXPECT_EQ(capped >> 16 & 0xFF, channel(127 / 255.0f));
  EXPECT_EQ(capped >> 24, 0xFFu);
  // Brightness 0: v = 32; colour 200 takes all of it from red and green.
  uint32_t blue = star_colour(0, 200);
  EXPECT_EQ(blue & 0xFFFF, 0u);
  EXPECT_EQ(blue >> 16 & 0xFF, channel(32 / 255.0f));
  // 13 bytes: two records, the remainder ignored.
  uint8_t catalogue[13] = {0, 0, 0, 0, 40, 0, 0, 64, 0, 0, 10, 5, 99};
  std::vector<static_vertex> field = build_star_field(catalogue);
  ASSERT_EQ(field.size(), 12u);
  for (const static_vertex& v : field) {
    float r = std::sqrt(v.position[0] * v.position[0] + v.position[1] * v.position[1] +
                        v.position[2] * v.position[2]);
    EXPECT_NEAR(r, 512000.0f, 1.0f);
  }
  // The first star looks along +z, its corners 0.075 degrees off.
  EXPECT_NEAR(field[0].position[2], 512000.0f, 1.0f);
  EXPECT_NEAR(std::fabs(field[0].position[0]), 512000.0f * std::sin(0.0013089969f), 2.0f);
}

TEST(StartupGeometry, EmbeddedPicturesAndCatalogueAreThere) {
  for (int id : {1100, 1101, 1900, 2000, 2010, 2020, 5510, 8000}) {
    const embedded_resource* r = find_resource(id, RESOURCE_TYPE_OWN);
    ASSERT_NE(r, nullptr) << id;
    EXPECT_GT(r->size, 8u) << id;
  }
  const embedded_resource* stars = find_resource(5500, RESOURCE_TYPE_OWN);
  ASSERT_NE(stars, nullptr);
  EXPECT_EQ(stars->size % 6, 0u);
  // Resource 2000 is a JPEG picture.
  const embedded_resource* sea = find_resource(2000, RESOURCE_TYPE_OWN);
  EXPECT_EQ(sea->data[0], 0xFF);
  EXPECT_EQ(sea->data[1], 0xD8);
}

TEST(StartupGeometry, TheWholeSetIsMadeOnTheGpuAndReleased) {
  static startup_resources made;
  static size_t live_before, live_made, live_after;
  static uint64_t first_globe;
  static uint32_t star_vertices;
  gl_hooks h;
  h.start_up = [] {
    live_before = gl->handles.live();
    create_startup_resources(made);
    first_globe = made.globe_vertices;
    star_vertices = made.star_vertex_count;
    live_made = gl->handles.live();
  };
  h.stop = [] {
    release_startup_resources(made);
    live_after = gl->handles.live();
  };
  run_frames(h, 32, 32, 1);
  EXPECT_NE(first_globe, 0u);
  // The generated catalogue holds 1200 stars.
  EXPECT_EQ(star_vertices, 1200u * 6);
  // 7 buffers of indices and bones, 10 of vertices, 7 textures.
  EXPECT_EQ(live_made - live_before, 24u);
  EXPECT_EQ(live_after, live_before);
  EXPECT_EQ(made.globe_vertices, 0u);
}

}  // namespace
