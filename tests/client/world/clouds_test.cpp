// The cloud layers: tileable 1,024 pictures, the light walk, and the
// manager's frames on a recording renderer with an injected tick and
// clocks (levels, light factor, fades, what starts a new set, the draw
// and its flags, the workers' limit). Workers are waited for by their
// published state with a deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "client/world/clouds.h"
#include "core/time.h"
#include "render/recording_renderer.h"
#include "scene/noise.h"

namespace {

constexpr float DEG = 3.14159265358979f / 180.0f;

// 100-ns ticks of a local date and time.
int64_t local_stamp(int day, int month, int year, int hour, int minute, int second) {
  int64_t days = date_to_day_number(day, month, year);
  return first_date_stamp + ((days * 24 + hour) * 3600 + minute * 60 + second) * 10000000LL;
}

TEST(CloudImage, TilesBothWays) {
  const int N = CLOUD_IMAGE_SIZE;
  for (int period : {8, 32}) {
    const float seed = 45290.0f + (period == 32 ? 5.387f : 0.0f), coverage = 0.55f;
    std::vector<float> h;
    generate_cloud_heights(N, seed, period, coverage, h);
    ASSERT_EQ(h.size(), size_t(N) * N);
    const noise_periods periods{period, period, 1073741824};
    const double s = double(period) / N;
    const float bias = 2 * coverage - 1;
    // One sample past the right edge and past the bottom edge is the
    // first column and the first row again.
    for (int i = 0; i < N; i += 37) {
      EXPECT_EQ(float(fractal_noise(double(N) * s, double(i) * s, seed, periods) + bias),
                h[size_t(i) * N]);
      EXPECT_EQ(float(fractal_noise(double(i) * s, double(N) * s, seed, periods) + bias),
                h[size_t(i)]);
    }
    // The step across each edge is like a step inside.
    double inner = 0, across_x = 0, across_y = 0;
    for (int y = 0; y < N; ++y) {
      for (int x = 0; x + 1 < N; ++x)
        inner += std::fabs(h[size_t(y) * N + x + 1] - h[size_t(y) * N + x]);
      across_x += std::fabs(h[size_t(y) * N] - h[size_t(y) * N + N - 1]);
      across_y += std::fabs(h[size_t(y)] - h[size_t(N - 1) * N + y]);
    }
    inner /= double(N) * (N - 1);
    across_x /= N;
    across_y /= N;
    EXPECT_LT(across_x, 2 * inner) << period;
    EXPECT_LT(across_y, 2 * inner) << period;
    EXPECT_GT(across_x, 0.3 * inner) << period;
    // A picture that did not tile would jump like two far points do.
    double far = 0;
    for (int y = 0; y < N; ++y) far += std::fabs(h[size_t(y) * N] - h[size_t(y) * N + N / 2]);
    EXPECT_GT(far / N, 5 * inner) << period;
  }
}

TEST(CloudImage, BytesFollowHeightsAndLight) {
  const int N = 128;
  pixel_image none;
  generate_cloud_image(N, 100.0f, 8, 0.0f, 0.9f, 1.0f, 4.0f, {0, -1, 0}, none);
  ASSERT_EQ(none.width, uint32_t(N));
  int nonzero = 0;
  for (size_t i = 0; i < none.byte_count(); ++i) nonzero += none.data()[i] != 0;
  EXPECT_EQ(nonzero, 0);

  const vector3 light{0.6f, -0.8f, 0.0f};
  pixel_image image;
  generate_cloud_image(N, 100.0f, 8, 0.55f, 0.9f, 1.0f, 4.0f, light, image);
  std::vector<float> h;
  generate_cloud_heights(N, 100.0f, 8, 0.55f, h);
  int32_t steps[8][2];
  cloud_light_steps(light, steps);
  int clear = 0, cloudy = 0;
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      float v = h[size_t(y) * N + x];
      uint32_t p = image.pixel(uint32_t(x), uint32_t(y));
      if (v < 0) {
        ++clear;
        EXPECT_EQ(p, make_pixel(229, 229, 229, 0));
        continue;
      }
      ++cloudy;
      int count = 0;
      float first = h[size_t(y) * N + size_t((x + steps[1][0] + N) % N)];
      for (int k = 1; k < 8; ++k) {
        float s = h[size_t((y + steps[k][1] + N) % N) * N + size_t((x + steps[k][0] + N) % N)];
        if (s <= 0) break;
        ++count;
      }
      float b = std::clamp(v - first + 0.9f + float(8 - count) * 0.02f, 0.0f, 1.0f);
      float a = std::clamp(v * 4.0f, 0.0f, 1.0f);
      uint8_t bb = uint8_t(int(b * 255)), ab = uint8_t(int(a * 255));
      ASSERT_EQ(p, make_pixel(bb, bb, bb, ab)) << x << " " << y;
    }
  }
  EXPECT_GT(clear, 100);
  EXPECT_GT(cloudy, 100);
}

TEST(CloudImage, LightStepsWalkTowardTheLight) {
  struct row {
    vector3 light;
    int32_t expected[8][2];
  };
  const row rows[] = {
      // Each new c is tried until the offset moves.
      {{0.6f, -0.8f, 0.0f},
       {{0, 0}, {-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}, {-5, 0}, {-6, 0}, {-7, 0}}},
      {{-0.5f, -0.5f, 0.70710677f},
       {{0, 0}, {1, -1}, {1, -2}, {2, -2}, {2, -3}, {3, -4}, {4, -5}, {4, -6}}},
      // From straight above nothing moves: the walk stays on the pixel.
      {{0, -1, 0}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (const row& r : rows) {
    int32_t steps[8][2];
    cloud_light_steps(r.light, steps);
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(steps[k][0], r.expected[k][0]) << k;
      EXPECT_EQ(steps[k][1], r.expected[k][1]) << k;
    }
  }
}

TEST(CloudHelpers, DayAndHalfTurn) {
  int64_t t = local_stamp(1, 1, 2024, 0, 0, 0);
  int32_t d = date_to_day_number(1, 1, 2024);
  EXPECT_EQ(cloud_day(t, 0), d);
  EXPECT_EQ(cloud_day(t, -3), d - 1);
  EXPECT_EQ(cloud_day(local_stamp(1, 1, 2024, 2, 59, 59), -3), d - 1);
  EXPECT_EQ(cloud_day(local_stamp(1, 1, 2024, 3, 0, 0), -3), d);
  EXPECT_EQ(cloud_day(local_stamp(1, 1, 2024, 21, 0, 0), 3), d + 1);
  struct row {
    float a, b;
    bool inside;
  };
  const row rows[] = {{1.0f, 0.5f, true},  {0.5f, 1.0f, false}, {3.0f, -3.0f, false},
                      {-3.0f, 3.0f, true}, {0.0f, 0.0f, true},  {2.0f, -1.0f, true}};
  for (const row& r : rows) EXPECT_EQ(angle_in_half_turn(r.a, r.b), r.inside) << r.a << " " << r.b;
}

TEST(CloudDome, TextureIsThePlaneOneUnitUp) {
  std::vector<static_vertex> dome = build_cloud_dome();
  ASSERT_FALSE(dome.empty());
  EXPECT_EQ(dome.size() % 3, 0u);
  float lowest = 1;
  for (const static_vertex& v : dome) {
    float x = v.position[0], y = v.position[1], z = v.position[2];
    EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), CLOUD_DOME_RADIUS, 2.0f);
    ASSERT_GT(y, 0);
    EXPECT_NEAR(v.texture[0], x / y, 1e-4f * (1 + std::fabs(x / y)));
    EXPECT_NEAR(v.texture[1], z / y, 1e-4f * (1 + std::fabs(z / y)));
    lowest = std::min(lowest, y / CLOUD_DOME_RADIUS);
    // Opaque overhead, faded out at the rim.
    if (y / CLOUD_DOME_RADIUS > 0.5f) {
      EXPECT_EQ(v.color >> 24, 255u);
    }
    if (y / CLOUD_DOME_RADIUS < std::sin(6.5f * DEG)) {
      EXPECT_LT(v.color >> 24, 40u);
    }
  }
  EXPECT_NEAR(lowest, std::sin(6.0f * DEG), 1e-4f);
}

class CloudManager : public testing::Test {
 protected:
  recording_renderer rec;
  sky_state sky{};
  light_factor_state light;
  cloud_frame_inputs in;
  uint32_t tick = 4000000000u;  // the fades cross the tick's wrap
  uint32_t draws = 0;

  void SetUp() override {
    render_attach(&rec);
    release_cloud_layers();
    cloud_manager& m = clouds();
    m.setting = 0;
    m.enabled = 1;
    m.slow_transition = 0;
    m.automatic_levels[0] = m.automatic_levels[1] = 0;
    m.image_size = 64;  // the manager's logic, not the picture's size
    start_cloud_layers();
    sky.light_direction = {0, -1, 0};
    sky.sky_visibility = 0.8f;
    sky.sky_colour[1] = {0.5f, 0.6f, 0.7f};
    sky.sky_colour[2] = {0.2f, 0.3f, 0.4f};
    in.sky = &sky;
    in.light_factor = &light;
    in.local_file_time = local_stamp(10, 6, 2026, 12, 0, 0);
    in.server_clock = (13346147083392LL + 3600000) * 10000;  // an hour after the clouds' epoch
    in.viewpoint.area_x = 128;
    in.viewpoint.area_z = 130;
    in.viewpoint.position = {1000.5f, 2000.0f, 3000.25f};
    in.frame_draws = &draws;
  }
  void TearDown() override {
    release_cloud_layers();
    cloud_manager& m = clouds();
    m.image_size = CLOUD_IMAGE_SIZE;
    m.setting = 0;
    m.enabled = 1;
    m.slow_transition = 0;
    m.automatic_levels[0] = m.automatic_levels[1] = 0;
    render_attach(nullptr);
  }

  void frame(uint32_t advance_ms = 16) {
    tick += advance_ms;
    in.frame_tick = tick;
    update_clouds(in);
  }
  // Waits (30 s at most) until no block is generating any more.
  void wait_for_workers() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      bool busy = false;
      for (auto& set : clouds().blocks) {
        for (auto& b : set) busy |= b.state.load(std::memory_order_acquire) == 1;
      }
      if (!busy) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "cloud workers did not finish";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // A started set through its uploads, its whole fade and the swap.
  void settle() {
    wait_for_workers();
    frame();  // uploads
    EXPECT_EQ(clouds().workers_running, 0);
    frame(uint32_t(clouds().fade_length * 1000));  // alphas reach 1
    frame();                                       // swap (a newer wish may start the next set)
  }
  std::vector<recorded_call> frame_calls(uint32_t advance_ms = 16) {
    rec.calls.clear();
    frame(advance_ms);
    return rec.calls;
  }
  int count(const std::vector<recorded_call>& calls, const char* name) {
    int n = 0;
    for (const recorded_call& c : calls) n += c.name == name;
    return n;
  }
  bool started_a_set() { return clouds().workers_running == 2; }
};

TEST_F(CloudManager, LevelsSetTheLightAndWhatIsDrawn) {
  struct row {
    uint8_t setting;
    int32_t levels[2];
    float light;
    int layers_drawn;
  };
  const row rows[] = {
      {0x01, {0, 0}, 1.0f, 0}, {0x9A, {9, 9}, 0.5625f, 2}, {0x35, {3, 4}, 1.0f, 2},
      {0x61, {6, 0}, 0.9f, 1}, {0xFF, {9, 9}, 0.5625f, 2},  // nibbles past 9 are taken as 9
  };
  for (const row& r : rows) {
    clouds().setting = r.setting;
    frame();
    ASSERT_TRUE(started_a_set()) << int(r.setting);
    settle();
    const cloud_manager& m = clouds();
    EXPECT_EQ(m.new_set_ready, 0);
    EXPECT_EQ(m.visible_levels[0], r.levels[0]);
    EXPECT_EQ(m.visible_levels[1], r.levels[1]);
    EXPECT_EQ(m.blocks[m.visible_set][0].level, r.levels[0]);
    EXPECT_EQ(m.blocks[m.visible_set][1].level, r.levels[1]);
    EXPECT_EQ(light.target, r.light) << int(r.setting);
    draws = 0;
    std::vector<recorded_call> calls = frame_calls();
    EXPECT_EQ(count(calls, "draw_vertices"), r.layers_drawn) << int(r.setting);
    EXPECT_EQ(draws, uint32_t(r.layers_drawn));
    EXPECT_FALSE(started_a_set());
  }
}

TEST_F(CloudManager, DrawScrollsTheDomeAndTintsTheLayers) {
  clouds().setting = 0x35;
  frame();
  settle();
  std::vector<recorded_call> calls = frame_calls();
  const cloud_manager& m = clouds();
  std::vector<recorded_call> uv, materials, flags, draws_made, worlds;
  for (const recorded_call& c : calls) {
    if (c.name == "set_uv_transform") uv.push_back(c);
    if (c.name == "set_material") materials.push_back(c);
    if (c.name == "set_flags") flags.push_back(c);
    if (c.name == "draw_vertices") draws_made.push_back(c);
    if (c.name == "set_world_matrix") worlds.push_back(c);
  }
  ASSERT_EQ(worlds.size(), 1u);
  EXPECT_EQ(worlds[0].values[12], 1000.5f);
  EXPECT_EQ(worlds[0].values[13], 2000.0f);
  EXPECT_EQ(worlds[0].values[14], 3000.25f);
  ASSERT_EQ(uv.size(), 3u);  // two layers, then the reset
  ASSERT_EQ(materials.size(), 2u);
  ASSERT_EQ(draws_made.size(), 2u);
  // Height factor: global y = 2000 mm at level 0.
  float a = -0.5f * float(2000 >> 4) / 524288.0f - 0.5f;
  int64_t gx = 128 * 65536 + 1000, gz = 130 * 65536 + 3000;
  const float drift[2][2] = {{3 * -0.143f, 3 * 0.044f}, {4 * -0.088f, 4 * 0.022f}};
  for (int i = 0; i < 2; ++i) {
    const cloud_layer_block& b = m.blocks[m.visible_set][i];
    double t = 3600000.0 * 16.0;
    int64_t ox = (gx + int64_t(t * double(drift[i][0]))) & 0xFFFFFF;
    int64_t oz = (gz + int64_t(t * double(drift[i][1]))) & 0xFFFFFF;
    EXPECT_EQ(b.offset_x, ox);
    EXPECT_EQ(b.offset_z, oz);
    EXPECT_EQ(uv[i].values,
              (std::vector<float>{a, a, 0, 0, float(ox) / 16777216.0f, float(oz) / 16777216.0f}));
    EXPECT_FLOAT_EQ(materials[i].values[3], 0.8f);  // alpha 1 x sky visibility
    const vector3& c = sky.sky_colour[i + 1];
    EXPECT_EQ(materials[i].values[4], c.x);
    EXPECT_EQ(materials[i].values[5], c.y);
    EXPECT_EQ(materials[i].values[6], c.z);
    EXPECT_EQ(draws_made[i].words[0], m.dome_vertices);
    EXPECT_EQ(draws_made[i].words[2], m.dome_vertex_count);
    EXPECT_EQ(draws_made[i].words[3], b.texture);
    EXPECT_EQ(draws_made[i].words[6], 0xFFFFFFu);
  }
  EXPECT_EQ(uv[2].values, (std::vector<float>{0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0].words[0], 2u);
  EXPECT_EQ(flags[1].words[0], 1u);

  // The wind moves the offsets with the server clock.
  in.server_clock += 10000 * 1000;  // one second
  frame();
  EXPECT_EQ(m.blocks[m.visible_set][0].offset_x,
            (gx + int64_t(3601000.0 * 16.0 * double(drift[0][0]))) & 0xFFFFFF);
}

TEST_F(CloudManager, CrossFadeDrawsFourLayersAndFadesByItsLength) {
  struct row {
    uint8_t slow;  // the sky step's automatic change
    float seconds;
  };
  for (const row& r : {row{1, 30.0f}, row{0, 0.25f}}) {
    clouds().setting = 0x9A;
    frame();
    settle();
    if (r.slow) {
      clouds().setting = 0;
      clouds().automatic_levels[0] = 5;
      clouds().automatic_levels[1] = 6;
      clouds().slow_transition = 1;
    } else {
      clouds().setting = 0x57;
    }
    frame();
    ASSERT_TRUE(started_a_set());
    EXPECT_EQ(clouds().fade_length, r.seconds);
    EXPECT_EQ(clouds().slow_transition, 0);
    wait_for_workers();
    frame();  // uploads: the fade starts here
    uint32_t whole = uint32_t(r.seconds * 1000);
    std::vector<recorded_call> calls = frame_calls(whole / 2);
    std::vector<float> opacity;
    std::vector<uint64_t> flag_codes;
    for (const recorded_call& c : calls) {
      if (c.name == "set_material") opacity.push_back(c.values[3]);
      if (c.name == "set_flags") flag_codes.push_back(c.words[0]);
    }
    // Old set first, fading out; the new one fading in.
    ASSERT_EQ(opacity.size(), 4u);
    EXPECT_NEAR(opacity[0], 0.5f * 0.8f, 0.01f);
    EXPECT_NEAR(opacity[2], 0.5f * 0.8f, 0.01f);
    EXPECT_EQ(flag_codes, (std::vector<uint64_t>{2, 3, 3, 1}));
    frame(whole / 2 - 2);
    EXPECT_LT(clouds().blocks[1 - clouds().visible_set][0].alpha, 1.0f);
    EXPECT_EQ(clouds().new_set_ready, 1);
    frame(2);
    frame();
    EXPECT_EQ(clouds().new_set_ready, 0);
    EXPECT_FLOAT_EQ(light.target, 0.95f * 0.9f);
    // The old set's textures are gone.
    for (const auto& b : clouds().blocks[1 - clouds().visible_set]) EXPECT_EQ(b.texture, 0u);
  }
}

TEST_F(CloudManager, TheDayTurnsAtThreeInEachAreasOwnTime) {
  struct row {
    uint8_t area_x;  // time offset: area 0 under an hour, area 64 six hours
    int hour_before, minute_before, hour_after;
  };
  for (const row& r : {row{0, 2, 59, 3}, row{64, 20, 59, 21}}) {
    in.viewpoint.area_x = r.area_x;
    in.local_file_time = local_stamp(10, 6, 2026, r.hour_before, r.minute_before, 0);
    frame();
    if (started_a_set()) settle();
    in.local_file_time = local_stamp(10, 6, 2026, r.hour_before, r.minute_before, 59);
    frame();
    EXPECT_FALSE(started_a_set()) << int(r.area_x);
    in.local_file_time = local_stamp(10, 6, 2026, r.hour_after, 0, 1);
    frame();
    EXPECT_TRUE(started_a_set()) << int(r.area_x);
    settle();
  }
  // At area 64's turn, area 0 keeps its day.
  in.viewpoint.area_x = 0;
  in.local_file_time = local_stamp(11, 6, 2026, 20, 59, 0);
  frame();
  if (started_a_set()) settle();
  in.local_file_time = local_stamp(11, 6, 2026, 21, 0, 1);
  frame();
  EXPECT_FALSE(started_a_set());
}

TEST_F(CloudManager, ALightTurnAbove30DegreesStartsASet) {
  clouds().setting = 0x35;
  frame();
  settle();
  struct row {
    float degrees;
    bool starts;
  };
  for (const row& r : {row{29, false}, row{-29, false}, row{31, true}}) {
    sky.light_direction = {std::sin(r.degrees * DEG), -std::cos(r.degrees * DEG), 0};
    frame();
    EXPECT_EQ(started_a_set(), r.starts) << r.degrees;
    if (started_a_set()) settle();
    sky.light_direction = clouds().light_direction;
  }
  // Straight against the last one still counts as parallel.
  sky.light_direction = {-clouds().light_direction.x, -clouds().light_direction.y, 0};
  frame();
  EXPECT_FALSE(started_a_set());
}

TEST_F(CloudManager, HiddenSkyOrNoCloudFlagDrawsNothingButGenerates) {
  struct row {
    uint8_t hidden, no_clouds;
  };
  for (const row& r : {row{1, 0}, row{0, 1}}) {
    sky.sky_hidden = r.hidden;
    in.no_clouds = r.no_clouds;
    clouds().setting = clouds().setting == 0x9A ? 0x35 : 0x9A;
    rec.calls.clear();
    frame();
    ASSERT_TRUE(started_a_set());
    settle();
    EXPECT_EQ(count(rec.calls, "create_texture"), 2);
    EXPECT_EQ(count(rec.calls, "draw_vertices"), 0);
    EXPECT_EQ(count(frame_calls(), "draw_vertices"), 0);
  }
  sky.sky_hidden = 0;
  in.no_clouds = 0;
  EXPECT_EQ(count(frame_calls(), "draw_vertices"), 2);
}

TEST_F(CloudManager, AtMostTwoWorkersWhateverChanges) {
  clouds().image_size = 256;
  const uint8_t settings[] = {0x12, 0x9A, 0x35, 0x78, 0x23, 0x56};
  int started = 0;
  for (int i = 0; i < 60; ++i) {
    clouds().setting = settings[i % 6];
    sky.light_direction = {std::sin(float(i) * 40 * DEG), -std::cos(float(i) * 40 * DEG), 0};
    frame(100);
    started += started_a_set() && clouds().blocks[1 - clouds().visible_set][0].state == 1;
    ASSERT_LE(clouds().workers_running, 2);
  }
  EXPECT_GT(started, 0);
  wait_for_workers();
  EXPECT_LE(cloud_workers_peak(), 2);
  EXPECT_GE(cloud_workers_peak(), 1);
  // The last wish wins once the running set is in.
  for (int i = 0; i < 4 && (clouds().workers_running || clouds().new_set_ready); ++i) settle();
  EXPECT_EQ(clouds().workers_running, 0);
  EXPECT_EQ(clouds().new_set_ready, 0);
  EXPECT_EQ(clouds().visible_levels[0], 5);
  EXPECT_EQ(clouds().visible_levels[1], 5);
}

TEST_F(CloudManager, StartUpSetsTheFourBlocksAndTheDome) {
  const cloud_manager& m = clouds();
  for (const auto& set : m.blocks) {
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(set[i].period, i == 0 ? 8 : 32);
      EXPECT_EQ(set[i].base_brightness, 0.9f);
      EXPECT_EQ(set[i].shading_gain, 1.0f);
      EXPECT_EQ(set[i].alpha_gain, 4.0f);
      EXPECT_EQ(set[i].alpha, 1.0f);
    }
  }
  ASSERT_NE(m.dome_vertices, 0u);
  const recorded_call* made = rec.maker_of(m.dome_vertices);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->words[0], m.dome_vertex_count);
  EXPECT_EQ(m.dome_vertex_count, uint32_t(build_cloud_dome().size()));
}

TEST_F(CloudManager, ReleaseJoinsRunningWorkersAndStartsAfresh) {
  clouds().image_size = CLOUD_IMAGE_SIZE;
  clouds().setting = 0x9A;
  frame();
  ASSERT_TRUE(started_a_set());
  release_cloud_layers();
  const cloud_manager& m = clouds();
  EXPECT_EQ(m.workers_running, 0);
  EXPECT_EQ(m.new_set_ready, 0);
  EXPECT_EQ(m.dome_vertices, 0u);
  for (const auto& set : m.blocks) {
    for (const auto& b : set) {
      EXPECT_EQ(b.state.load(), 0);
      EXPECT_FALSE(b.worker.joinable());
      EXPECT_TRUE(b.image.empty());
    }
  }
  EXPECT_EQ(count(rec.calls, "create_texture"), 0);
  // A renderer started again makes the set again.
  clouds().image_size = 64;
  start_cloud_layers();
  frame();
  EXPECT_TRUE(started_a_set());
  settle();
  EXPECT_EQ(count(frame_calls(), "draw_vertices"), 2);
}

TEST_F(CloudManager, DisabledCloudsStartNothing) {
  clouds().enabled = 0;
  clouds().setting = 0x9A;
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_FALSE(started_a_set());
  EXPECT_EQ(count(rec.calls, "create_texture"), 0);
}

}  // namespace
