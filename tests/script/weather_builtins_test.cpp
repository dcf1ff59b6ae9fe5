// The weather built-ins through compiled scripts, against a world that keeps
// one domain's stored weather in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/script/machine_test_util.h"

namespace {

struct weather_world {
  script_world_services services;
  uint32_t domain = 12;
  int rank = 5;
  bool has_record = true;
  uint8_t bytes[11] = {};
  uint8_t block[167] = {};
  uint8_t defaults[167] = {};
  int stores = 0;
  std::vector<std::vector<uint8_t>> sent;
  uint8_t sent_channel = 0;

  weather_world() {
    // Defaults: every colour 0.5, sea floats 1..5, hidden sea bytes 0xA5.
    for (int off : {37, 49, 61, 74, 86, 98, 111})
      for (int k = 0; k < 3; ++k) store_f32(defaults + off + 4 * k, 0.5f);
    for (int k = 0; k < 5; ++k) store_f32(defaults + 123 + 4 * k, float(k + 1));
    std::memset(defaults, 0xA5, 32);
    std::memset(defaults + 143, 0x5A, 24);
    defaults[36] = defaults[73] = defaults[110] = 1;
    services.user = this;
    services.current_object_owner = [](void*, uint8_t key[16]) { std::memset(key, 1, 16); };
    services.current_object_area = [](void*, uint8_t area[2]) { area[0] = area[1] = 4; };
    services.area_domain = [](void* u, const uint8_t*) { return self(u).domain; };
    services.member_rank = [](void* u, uint32_t, const uint8_t*) { return self(u).rank; };
    services.read_domain_weather = [](void* u, uint32_t, uint8_t b[11], uint8_t w[167]) {
      if (!self(u).has_record) return;
      std::memcpy(b, self(u).bytes, 11);
      std::memcpy(w, self(u).block, 167);
    };
    services.default_weather = [](void* u, uint8_t w[167]) { std::memcpy(w, self(u).defaults, 167); };
    services.store_domain_weather = [](void* u, const uint8_t b[11], const uint8_t w[167], uint32_t) {
      std::memcpy(self(u).bytes, b, 11);
      std::memcpy(self(u).block, w, 167);
      ++self(u).stores;
      return 0;
    };
    services.send_to_domain_sessions = [](void* u, uint32_t, uint8_t channel, const uint8_t* job,
                                          uint32_t n) {
      self(u).sent.emplace_back(job, job + n);
      self(u).sent_channel = channel;
    };
  }
  static weather_world& self(void* u) { return *static_cast<weather_world*>(u); }
};

// Globals: weather w at 0, int r at 196.
int run(weather_world& world, const std::string& body, test_machine* keep = nullptr) {
  test_machine local;
  test_machine& t = keep != nullptr ? *keep : local;
  t.context.world = &world.services;
  EXPECT_TRUE(t.load("weather w; int r; event start() { " + body + " }")) << t.error;
  return t.run_event(0);
}

TEST(WeatherBuiltins, FogCloudsAndGroups) {
  weather_world world;
  ASSERT_EQ(run(world, "clear w; w.fog = 20; w.set_clouds = true; w.upper_clouds = 0; "
                       "w.lower_clouds = 0; set_weather(w);"),
            0);
  EXPECT_EQ(world.bytes[1], 15);
  EXPECT_EQ(world.bytes[3], 1);
  test_machine t;
  ASSERT_EQ(run(world, "get_weather(out w);", &t), 0);
  EXPECT_EQ(t.global(0), 15);
  EXPECT_EQ(t.script.globals[4], 1) << "set_clouds";
  EXPECT_EQ(t.global(8), 0);
  EXPECT_EQ(t.global(12), 0);
  // Unset groups read as the defaults and keep their flag false.
  EXPECT_EQ(t.script.globals[56], 0) << "set_sky";
  EXPECT_EQ(t.global(60), 127) << "0.5 of 255, toward zero";
  EXPECT_EQ(t.global_float(112), 1.0f);

  ASSERT_EQ(run(world, "clear w; w.set_clouds = true; w.upper_clouds = 12; w.lower_clouds = 9; "
                       "w.set_sky = true; w.sky_color[0] = 2000; w.sky_color[1] = -4; "
                       "w.sky_color[2] = 255; w.set_sea = true; w.sea_swell = 20.0; "
                       "w.sea_deplacement[0] = -30.0; set_weather(w);"),
            0);
  EXPECT_EQ(world.bytes[3], 154);
  EXPECT_EQ(load_f32(world.block + 74), 999.0f * float(1.0 / 255.0));
  EXPECT_EQ(load_f32(world.block + 78), 0.0f);
  EXPECT_EQ(world.block[36], 0) << "light stays unset";
  EXPECT_EQ(load_f32(world.block + 37), 0.5f) << "an unset group keeps the defaults it read";
  EXPECT_EQ(world.block[0], 0xA5) << "a set sea keeps the hidden bytes it read";
  ASSERT_EQ(run(world, "get_weather(out w);", &t), 0);
  EXPECT_EQ(t.global(8), 9);
  EXPECT_EQ(t.global(12), 9);
  EXPECT_EQ(t.script.globals[56], 1);
  EXPECT_EQ(t.global(60), 999);
  EXPECT_EQ(t.global(64), 0);
  EXPECT_EQ(t.global(68), 255);
  EXPECT_FLOAT_EQ(t.global_float(116), 9.9f);
  EXPECT_FLOAT_EQ(t.global_float(124), -9.9f);

  world.rank = 4;
  EXPECT_EQ(run(world, "clear w; set_weather(w);"), E_BAD_ARGUMENT);
  EXPECT_EQ(world.stores, 2);
  world.has_record = false;
  ASSERT_EQ(run(world, "get_weather(out w);", &t), 0);
  EXPECT_EQ(t.global(0), 0) << "no record reads as zero";
  EXPECT_EQ(t.global(20), 127) << "with the defaults";
}

TEST(WeatherBuiltins, EveryComponentSurvivesTheWayThereAndBack) {
  weather_world world;
  world.rank = 9;
  test_machine t;
  t.context.world = &world.services;
  ASSERT_TRUE(t.load("weather w; int r; event start() { get_weather(out w); w.set_light = true; "
                     "w.ambiant_light[0] = r; set_weather(w); get_weather(out w); }"))
      << t.error;
  for (int i = 0; i <= 999; ++i) {
    store_u32(t.script.globals.data() + 196, uint32_t(i));
    ASSERT_EQ(t.run_event(0), 0);
    ASSERT_EQ(t.global(20), i);
  }
}

TEST(WeatherBuiltins, Earthquakes) {
  weather_world world;
  EXPECT_EQ(run(world, "earthquake(101, 5.0);"), E_BAD_ARGUMENT);
  EXPECT_EQ(run(world, "earthquake(50, 31.0);"), E_BAD_ARGUMENT);
  EXPECT_EQ(run(world, "earthquake(-1, 1.0);"), E_BAD_ARGUMENT);
  world.rank = 5;
  ASSERT_EQ(run(world, "earthquake(50, 5.0);"), 0);
  EXPECT_TRUE(world.sent.empty()) << "rank 5 does nothing";
  world.rank = 6;
  ASSERT_EQ(run(world, "earthquake(50, 2.5);"), 0);
  ASSERT_EQ(world.sent.size(), 1u);
  EXPECT_EQ(world.sent_channel, 3);
  const std::vector<uint8_t>& job = world.sent[0];
  ASSERT_EQ(job.size(), 12u);
  EXPECT_EQ(load_u32(job.data()), 3000260u);
  EXPECT_EQ(load_u32(job.data() + 4), 50u);
  EXPECT_EQ(load_f32(job.data() + 8), 2.5f);
}

}  // namespace
