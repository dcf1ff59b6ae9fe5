// Part textures from cached texture containers, on the GL back end off-screen:
// a PNG made by Pillow comes back from the texture pixel for pixel, in sRGB
// for the colour texture and plain RGBA for the others, with a full mip
// chain; zero, missing and undecodable containers give no texture.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "client/world/container_texture.h"
#include "core/trace.h"
#include "image/image.h"
#include "render/gl_device.h"
#include "tests/client/world/scratch_trace.h"
#include "tests/image/image_test_support.h"
#include "tests/platform/temp_folder.h"
#include "tests/render/gl_harness.h"

namespace {

// The cache as the loader sees it: blobs by their first signature byte.
std::map<uint8_t, std::vector<uint8_t>> cache;
int loads = 0;

std::optional<std::vector<uint8_t>> from_cache(const uint8_t signature[16]) {
  ++loads;
  auto found = cache.find(signature[0]);
  if (found == cache.end()) return std::nullopt;
  return found->second;
}

const char* make_png = R"(
import sys
from PIL import Image
im = Image.new('RGBA', (5, 3))
for y in range(3):
    for x in range(5):
        im.putpixel((x, y), (x * 50, y * 90, 255 - x * 40, 100 + 30 * y))
im.save(sys.argv[1] + '/t.png')
with open(sys.argv[1] + '/t.rgba', 'wb') as f: f.write(im.tobytes())
)";

struct made {
  int result = 99;
  uint64_t texture = 77;
  GLint format = 0, levels = 0;
  std::vector<uint8_t> level0;
};

}  // namespace

TEST(ContainerTexture, CachedPngsBecomeTexturesOfTheirKind) {
  temp_folder dir;
  ASSERT_EQ(run_python(dir.path, make_png, {dir.path}), 0);
  std::vector<uint8_t> png = slurp(dir / "t.png"), rgba = slurp(dir / "t.rgba");
  ASSERT_EQ(rgba.size(), 5u * 3 * 4);
  std::vector<uint8_t> blob;
  make_image_file_blob(std::move(png), 5, 3, blob, 0);
  cache.clear();
  cache[1] = blob;
  cache[2] = {1, 0, 5, 0, 3, 0, 1, 0, 5, 0, 3, 0, 1, 'n', 'o', 't'};  // no image file
  cache[3] = {1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0};  // raw 1 x 0: no pixels
  set_cached_texture_loader(from_cache);
  loads = 0;

  scratch_trace trace("texture");
  // signature first byte, kind
  const std::pair<uint8_t, int> cases[] = {{0, 0}, {9, 0}, {2, 0}, {3, 1}, {1, 0}, {1, 1}, {1, 2}};
  made out[std::size(cases)];
  gl_hooks h;
  h.start_up = [&] {
    for (size_t i = 0; i < std::size(cases); ++i) {
      uint8_t sign[16] = {};
      sign[0] = cases[i].first;
      if (sign[0]) sign[15] = 0xAB;
      made& m = out[i];
      m.result = create_texture_from_container(sign, cases[i].second, m.texture);
      if (!m.texture) continue;
      GLuint name = gl->handles.get(m.texture, GL_KIND_TEXTURE).name;
      glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_INTERNAL_FORMAT, &m.format);
      glGetTextureParameteriv(name, GL_TEXTURE_IMMUTABLE_LEVELS, &m.levels);
      m.level0.resize(5 * 3 * 4);
      glGetTextureImage(name, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(m.level0.size()),
                        m.level0.data());
      render_release_texture(m.texture);
    }
  };
  run_frames(h, 64, 64, 1);
  set_cached_texture_loader(nullptr);

  // A zero signature never asks the cache.
  EXPECT_EQ(out[0].result, 0);
  EXPECT_EQ(out[0].texture, 0u);
  EXPECT_EQ(loads, int(std::size(cases)) - 1);
  for (int i : {1, 2, 3}) {
    EXPECT_EQ(out[i].result, -1) << i;
    EXPECT_EQ(out[i].texture, 0u) << i;
  }
  std::string t = trace.read();
  const std::string line =
      "warning: cached texture 02" + std::string(28, '0') + "ab does not decode";
  EXPECT_NE(t.find(line), std::string::npos) << t;
  EXPECT_NE(t.find("warning: cached texture 03"), std::string::npos) << t;
  EXPECT_EQ(t.find("cached texture 09"), std::string::npos) << t;  // missing: no line
  const GLint formats[] = {GL_SRGB8_ALPHA8, GL_RGBA8, GL_RGBA8};
  for (int i : {4, 5, 6}) {
    EXPECT_EQ(out[i].result, 0) << i;
    EXPECT_NE(out[i].texture, 0u) << i;
    EXPECT_EQ(out[i].format, formats[i - 4]) << i;
    EXPECT_EQ(out[i].levels, 3) << i;  // 5 x 3, 2 x 1, 1 x 1
    EXPECT_EQ(out[i].level0, rgba) << i;
  }
}
