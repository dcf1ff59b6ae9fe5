// The cloud layers' pictures and the dome they are drawn on: heights of
// tileable fractal noise, the walk toward the light that shades them, the
// grey and alpha bytes, and the dome's triangles. Plain CPU code: the
// workers run generate_cloud_image, the renderer's start-up the dome.
#include <algorithm>
#include <cmath>

#include "client/world/clouds.h"
#include "core/fatal.h"
#include "scene/noise.h"

namespace {

constexpr float PI = 3.14159265358979f;

uint8_t cloud_byte(float value) { return uint8_t(int32_t(value * 255.0f)); }

}  // namespace

void generate_cloud_heights(int32_t size, float seed, int32_t period, float coverage,
                            std::vector<float>& heights) {
  fatal_check(size >= 1 && period >= 1, "cloud image size");
  size_t n = size_t(size);
  heights.assign(n * n, 0.0f);
  // The third axis never wraps: the seed is far below its period.
  const noise_periods periods{period, period, 1073741824};
  const double s = double(period) / double(size);
  const float bias = 2 * coverage - 1;
  std::vector<double> row(n);
  for (size_t y = 0; y < n; ++y) {
    fractal_noise_row(0.0, s, double(y) * s, double(seed), periods, size, row.data());
    float* out = &heights[y * n];
    for (size_t x = 0; x < n; ++x) out[x] = float(row[x] + double(bias));
  }
}

void cloud_light_steps(const vector3& light, int32_t steps[8][2]) {
  steps[0][0] = steps[0][1] = 0;
  float c = 1;
  for (int k = 1; k < 8; ++k) {
    // Without a new offset in 100 tries (a light from straight above) the
    // step stays where the previous one was.
    steps[k][0] = steps[k - 1][0];
    steps[k][1] = steps[k - 1][1];
    for (int attempt = 0; attempt < 100; ++attempt) {
      int32_t dx = -int32_t(c * light.x), dz = -int32_t(c * light.z);
      if (dx != steps[k - 1][0] || dz != steps[k - 1][1]) {
        steps[k][0] = dx;
        steps[k][1] = dz;
        break;
      }
      c += 1;
    }
  }
}

void generate_cloud_image(int32_t size, float seed, int32_t period, float coverage,
                          float base_brightness, float shading_gain, float alpha_gain,
                          const vector3& light_direction, pixel_image& out) {
  fatal_check(size >= 1 && period >= 1, "cloud image size");
  allocate_pixel_image(out, uint32_t(size), uint32_t(size));
  if (!(coverage > 0)) return;
  std::vector<float> h;
  generate_cloud_heights(size, seed, period, coverage, h);
  int32_t steps[8][2];
  cloud_light_steps(light_direction, steps);
  // Steps as offsets in [0, N) so that the wrap is one subtraction.
  int32_t wrapped[8][2];
  for (int k = 0; k < 8; ++k) {
    for (int a = 0; a < 2; ++a) {
      int32_t v = steps[k][a] % size;
      wrapped[k][a] = v < 0 ? v + size : v;
    }
  }
  const uint8_t clear = cloud_byte(base_brightness);
  uint8_t* pixels = out.data();
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x) {
      float v = h[size_t(y) * size_t(size) + size_t(x)];
      uint8_t* p = pixels + (size_t(y) * size_t(size) + size_t(x)) * 4;
      if (v < 0) {
        p[0] = p[1] = p[2] = clear;
        p[3] = 0;
        continue;
      }
      // Toward the light through the cloud: the more of it lies between
      // the pixel and the light, the darker.
      int count = 0;
      float first = v;
      for (int k = 1; k < 8; ++k) {
        int32_t sx = x + wrapped[k][0], sy = y + wrapped[k][1];
        if (sx >= size) sx -= size;
        if (sy >= size) sy -= size;
        float s = h[size_t(sy) * size_t(size) + size_t(sx)];
        if (k == 1) first = s;
        if (s <= 0) break;
        ++count;
      }
      float d = v - first;
      float brightness =
          std::clamp(shading_gain * d + base_brightness + float(8 - count) * 0.02f, 0.0f, 1.0f);
      float alpha = std::clamp(v * alpha_gain, 0.0f, 1.0f);
      p[0] = p[1] = p[2] = cloud_byte(brightness);
      p[3] = cloud_byte(alpha);
    }
  }
}

std::vector<static_vertex> build_cloud_dome() {
  // Polar rings from the zenith to 84 degrees, closer together toward the
  // rim where the plane's coordinates grow fast; the rim's last rings fade.
  // A triangle interpolates its texture linearly, the plane's coordinates
  // are not: small triangles near the rim keep the error small.
  constexpr int RINGS = 24, COLUMNS = 48;
  constexpr float RIM = 84.0f * PI / 180.0f, FADE_FROM = 66.0f * PI / 180.0f;
  auto vertex = [](int ring, int column) {
    float t = float(ring) / float(RINGS);
    float polar = RIM * t * (2 - t);
    float azimuth = 2 * PI * float(column % COLUMNS) / float(COLUMNS);
    float dx = std::sin(polar) * std::cos(azimuth), dy = std::cos(polar);
    float dz = std::sin(polar) * std::sin(azimuth);
    static_vertex v{};
    v.position[0] = dx * CLOUD_DOME_RADIUS;
    v.position[1] = dy * CLOUD_DOME_RADIUS;
    v.position[2] = dz * CLOUD_DOME_RADIUS;
    // Seen from inside: the normal points at the viewpoint.
    v.normal[0] = -dx, v.normal[1] = -dy, v.normal[2] = -dz;
    v.tangent[0] = 1;
    v.texture[0] = dx / dy;
    v.texture[1] = dz / dy;
    float fade = polar <= FADE_FROM ? 1.0f : (RIM - polar) / (RIM - FADE_FROM);
    uint32_t alpha = uint32_t(std::lround(std::clamp(fade, 0.0f, 1.0f) * 255.0f));
    v.color = 0x00FFFFFFu | alpha << 24;
    return v;
  };
  std::vector<static_vertex> out;
  out.reserve(size_t(RINGS) * COLUMNS * 6);
  for (int i = 0; i < RINGS; ++i) {
    for (int j = 0; j < COLUMNS; ++j) {
      // The winding of the sky dome's grid, front faces inward.
      static_vertex a = vertex(i, j), b = vertex(i, j + 1), c = vertex(i + 1, j),
                    d = vertex(i + 1, j + 1);
      out.insert(out.end(), {a, c, b, b, c, d});
    }
  }
  return out;
}
