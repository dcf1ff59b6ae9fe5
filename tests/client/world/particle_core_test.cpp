// The emitter core on emitters of its own: stage lifetimes and their
// cubic motion, bursts against the particle limit, ropes and their sag,
// the depth order of a batch, the tick wrap, the random source and the
// decoding of hostile definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "particle_test_util.h"

namespace {

using namespace particle_test;

class particle_core_test : public fixture {
 protected:
  // An emitter outside the table with the decoded definition d.
  particle_emitter make(const definition& d) {
    particle_emitter e;
    decode_particle_definition(d.bytes, e.decoded);
    e.position = place(1000, 1000, 1000);
    e.emission_clock = now;
    e.camera_distance = 0;
    e.particles.resize(EMITTER_FIRST_SLOTS);
    e.ready = 1;
    return e;
  }
  // The tick of the core's next calls.
  void at(uint32_t t) { pass_at(t); }
};

TEST_F(particle_core_test, the_cubic_motion_is_the_polynomial_of_the_stage) {
  particle p;
  p.position = {1, 2, 3};
  p.velocity = {100, -50, 20};
  p.acceleration = {-30, 9810, 4};
  p.jerk = {600, -1200, 7};
  for (float t : {0.0f, 0.25f, 1.0f, 1.7f}) {
    SCOPED_TRACE(t);
    const vector3 q = particle_position_at(p, t);
    const double tt = t;
    auto at = [&](double x, double v, double a, double j) {
      return x + v * tt + a * tt * tt / 2 + j * tt * tt * tt / 6;
    };
    EXPECT_NEAR(q.x, at(1, 100, -30, 600), 1e-3);
    EXPECT_NEAR(q.y, at(2, -50, 9810, -1200), 1e-2);
    EXPECT_NEAR(q.z, at(3, 20, 4, 7), 1e-4);
  }
}

TEST_F(particle_core_test, a_stage_ramps_the_velocity_from_its_begin_to_its_end) {
  definition d;
  const int s = particle_definition_at::STAGES;
  d.stage_ms(0, 2000, 2000);
  d.f32(s + particle_stage_at::BEGIN_SPEED, 10).f32(s + particle_stage_at::BEGIN_SPEED + 4, 10);
  d.f32(s + particle_stage_at::END_SPEED, 30).f32(s + particle_stage_at::END_SPEED + 4, 30);
  d.f32(s + particle_stage_at::BEGIN_ACCELERATION, 1).f32(s + particle_stage_at::BEGIN_ACCELERATION + 12, 1);
  d.f32(s + particle_stage_at::END_ACCELERATION, 3).f32(s + particle_stage_at::END_ACCELERATION + 12, 3);
  particle_emitter e = make(d);
  particle p;
  p.direction = {0, 0, 1};
  start_particle_stage(e.decoded.stages[0], p, 0, e);
  EXPECT_EQ(p.duration, 2000u);
  EXPECT_FLOAT_EQ(p.rate, 0.5f);
  EXPECT_EQ(p.end_tick, now + 2000);
  EXPECT_FLOAT_EQ(p.velocity.z, 10);
  EXPECT_FLOAT_EQ(p.acceleration.x, 0.5f);  // (X + Ve - Vs) r
  EXPECT_FLOAT_EQ(p.acceleration.z, 10);
  EXPECT_FLOAT_EQ(p.jerk.x, 0.5f);  // (Y - X) r^2
  // v(T) = v + a T + j T^2 / 2: the end speed along the direction.
  EXPECT_FLOAT_EQ(p.velocity.z + p.acceleration.z * 2, 30);
}

TEST_F(particle_core_test, stages_end_in_turn_and_a_missing_stage_ends_the_particle) {
  struct row {
    uint32_t ms[3];
    std::vector<uint32_t> steps;  // ticks after the spawn at which update runs
    uint32_t alive_until;         // dead from this tick after the spawn on
  } rows[] = {
      {{1000, 0, 0}, {500, 999}, 1000},
      {{100, 200, 300}, {100, 300, 599}, 600},
      {{100, 200, 300}, {599, 599, 599}, 600},  // sparse passes: stages start where they ended
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.ms[0] << " " << r.ms[1] << " " << r.ms[2]);
    at(1000);
    definition d;
    for (int k = 0; k < 3; ++k) d.stage_ms(k, r.ms[k], r.ms[k]);
    particle_emitter e = make(d);
    ASSERT_TRUE(spawn_particles(e, 256));
    ASSERT_EQ(e.live_particles, 1);
    for (uint32_t t : r.steps) {
      at(1000 + t);
      update_particles(e);
      EXPECT_EQ(e.live_particles, 1) << "at " << t;
    }
    at(1000 + r.alive_until);
    for (int k = 0; k < 3; ++k) update_particles(e);
    EXPECT_EQ(e.live_particles, 0);
  }
}

TEST_F(particle_core_test, stage_deadlines_hold_across_the_tick_wrap) {
  const uint32_t start = 0xFFFFFFF0u;
  at(start);
  particle_emitter e = make(definition().stage_ms(0, 100, 100));
  ASSERT_TRUE(spawn_particles(e, 256));
  EXPECT_EQ(e.particles[0].end_tick, 0x54u);
  for (uint32_t t : {1u, 50u, 99u}) {
    at(start + t);
    update_particles(e);
    EXPECT_EQ(e.live_particles, 1) << t;
  }
  EXPECT_FALSE(spawn_particles(e, 256)) << "the next emission is far ahead, past the wrap";
  at(start + 100);
  update_particles(e);
  EXPECT_EQ(e.live_particles, 0);
}

TEST_F(particle_core_test, a_burst_fills_up_to_4096_and_no_further) {
  particle_emitter e = make(definition().burst(10));
  e.particles.resize(4090);
  e.live_particles = 4090;
  EXPECT_TRUE(spawn_particles(e, 256));
  EXPECT_EQ(e.live_particles, 4096);
  e.emission_clock = now;
  EXPECT_TRUE(spawn_particles(e, 256));
  EXPECT_EQ(e.live_particles, 4096);
  EXPECT_FALSE(spawn_particles(e, 256)) << "one emission per interval";
}

TEST_F(particle_core_test, out_of_range_an_emission_passes_without_particles) {
  particle_emitter e = make(definition().burst(3).count(2));
  e.camera_distance = 300;
  EXPECT_TRUE(spawn_particles(e, 256));
  EXPECT_EQ(e.live_particles, 0);
  EXPECT_EQ(e.remaining_emissions, 0) << "count 2 in the record: the emitter was not prepared";
}

TEST_F(particle_core_test, a_slack_rope_sags_in_the_middle_and_a_taut_one_is_straight) {
  struct row {
    float apart;  // m
    int32_t count;
    float sag;  // mm below the straight line at the lowest particle
  } rows[] = {
      {10, 200, float(750 * (1 - std::cos(0.7853982)))},
      {25, 250, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.apart);
    particle_emitter e = make(definition().rope(55, 0, 20, 0));
    e.holder_id = 55;
    e.leash_radius = 20;
    e.size_bounds[1] = 100;
    e.position = place(10000, 5000, 10000);
    holder = packed(place(10000 + r.apart * 1000, 5000, 10000));
    ASSERT_TRUE(spawn_particles(e, 256));
    EXPECT_EQ(e.live_particles, r.count);
    EXPECT_EQ(e.emission_clock, now + 1);
    float lowest = 0, highest = -1e9f;
    for (int32_t i = 0; i < e.live_particles; ++i) {
      lowest = std::min(lowest, e.particles[size_t(i)].position.y - 5000);
      highest = std::max(highest, e.particles[size_t(i)].position.y - 5000);
    }
    EXPECT_NEAR(-lowest, r.sag, 0.5f);
    EXPECT_NEAR(highest, 0, r.sag * 0.01f + 1e-3f);
    const particle& last = e.particles[size_t(r.count - 1)];
    EXPECT_NEAR(last.position.x, 10000 + r.apart * 1000 * (1 - 0.5f / float(r.count)), 0.5f);
  }
  EXPECT_NEAR(750 * (1 - std::cos(0.7853982)), 219.67, 0.01);
  particle_emitter lost = make(definition());
  lost.holder_id = 55;
  holder_known = false;
  EXPECT_TRUE(spawn_particles(lost, 256));
  EXPECT_EQ(lost.live_particles, 0) << "no holder, no rope";
}

TEST_F(particle_core_test, the_sort_draws_the_farthest_first_and_drops_those_over_the_budget) {
  particle_emitter e = make(definition().sort(1));
  e.particles.resize(150);
  for (uint32_t i = 0; i < 150; ++i) {
    particle& p = e.particles[i];
    // Shuffled distances 1 .. 150 m along x.
    const uint32_t metres = (i * 37) % 150 + 1;
    p.position = {1000.0f + float(metres) * 1000, 1000, 1000};
    p.duration = 1000000, p.rate = 0.001f, p.end_tick = now + 1000000;
    p.size_start = p.size_end = {10, 10};
  }
  e.live_particles = 150;
  e.decoded.stages[0].orientation_mode = 1;
  draw_particles(e, 100);
  auto b = batches();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0]->batch.quad_count, 100u);
  const std::vector<static_vertex> v = vertices_of(b[0]->batch.vertex_buffer);
  ASSERT_EQ(v.size(), 400u);
  float previous = 1e9f;
  for (uint32_t q = 0; q < 100; ++q) {
    const float x = (v[4 * q].position[0] + v[4 * q + 2].position[0]) / 2 - 1000;
    EXPECT_LT(x, previous);
    previous = x;
    EXPECT_LE(x, 100000.5f) << "the 50 farthest are not drawn";
  }
  EXPECT_NEAR(previous, 1000, 0.5f);
  EXPECT_NEAR(b[0]->box_max.x, 100000 + 5, 0.5f) << "the batch's box, seen from the camera";
}

TEST_F(particle_core_test, the_depth_heap_sort_agrees_with_a_plain_sort) {
  std::vector<particle_depth_entry> a(1000);
  for (uint32_t i = 0; i < a.size(); ++i) a[i] = {float(random_word() % 500), i, {}};
  std::vector<particle_depth_entry> b = a;
  sort_particles_by_depth(a.data(), uint32_t(a.size()));
  std::stable_sort(b.begin(), b.end(),
                   [](const auto& x, const auto& y) { return x.dist2 > y.dist2; });
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i].dist2, b[i].dist2) << i;
}

TEST_F(particle_core_test, random_points_come_from_the_thread_source_with_the_old_mapping) {
  struct word_source {
    uint32_t word;
    static void fill(void* c, uint8_t* out, size_t n) {
      for (size_t i = 0; i + 4 <= n; i += 4) store_u32(out + i, static_cast<word_source*>(c)->word);
    }
  };
  const vector3 a{0, 10, -4}, b{16, 20, 4};
  struct row {
    uint32_t word;
    vector3 expected;
  } rows[] = {
      {0, a}, {16777216, b}, {16777217, a}, {8388608, {8, 15, 0}},
      {0xFFFFFFFFu, {16.0f * 16776960 / 16777216, 10 + 10.0f * 16776960 / 16777216, 0}},
  };
  for (const row& r : rows) {
    word_source w{r.word};
    set_thread_random_source(word_source::fill, &w);  // empties the buffer: the next word is ours
    vector3 out;
    random_point_between(a, b, out);
    const uint32_t k = r.word % 16777217u;
    EXPECT_FLOAT_EQ(out.x, float(16.0L * k / 16777216.0L)) << r.word;
    EXPECT_FLOAT_EQ(out.x, r.expected.x) << r.word;
    EXPECT_FLOAT_EQ(out.y, r.expected.y) << r.word;
  }
  // The system's bytes: values spread over the range.
  set_thread_random_source(nullptr, nullptr);
  float lo = 1e9f, hi = -1e9f;
  for (int i = 0; i < 5000; ++i) {
    vector2 out;
    random_point_between(vector2{0, 0}, vector2{1, 1}, out);
    ASSERT_TRUE(out.x >= 0 && out.x <= 1);
    lo = std::min(lo, out.x), hi = std::max(hi, out.x);
  }
  EXPECT_LT(lo, 0.01f);
  EXPECT_GT(hi, 0.99f);
}

TEST_F(particle_core_test, each_thread_draws_from_its_own_source) {
  // This thread keeps the counter source; another thread replaces its own
  // and draws meanwhile, which leaves this sequence as it was.
  random_state = 1;
  set_thread_random_source(counter_source, nullptr);
  std::vector<uint32_t> alone;
  for (int i = 0; i < 3000; ++i) alone.push_back(random_word());
  random_state = 1;
  set_thread_random_source(counter_source, nullptr);
  std::vector<uint32_t> together, other;
  std::thread t([&] {
    struct constant {
      static void fill(void*, uint8_t* out, size_t n) { std::memset(out, 0x11, n); }
    };
    set_thread_random_source(constant::fill, nullptr);
    for (int i = 0; i < 3000; ++i) other.push_back(random_word());
  });
  for (int i = 0; i < 3000; ++i) together.push_back(random_word());
  t.join();
  EXPECT_EQ(together, alone);
  for (uint32_t w : other) ASSERT_EQ(w, 0x11111111u);
}

TEST_F(particle_core_test, hostile_definitions_decode_into_finite_bounded_values) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const int s = particle_definition_at::STAGES;
  definition d;
  d.burst(-7).interval(0).count(-3);
  d.f32(particle_definition_at::DENSITY, -1).f32(particle_definition_at::START_DISTANCE, inf);
  d.f32(particle_definition_at::LEASH_RADIUS, nan);
  d.f32(s + particle_stage_at::BEGIN_SIZE, nan).f32(s + particle_stage_at::BEGIN_SIZE + 4, -5);
  d.f32(s + particle_stage_at::BEGIN_SPEED, inf).f32(s + particle_stage_at::BEGIN_SPEED + 4, -2);
  d.f32(s + particle_stage_at::BEGIN_VELOCITY, 1e30f).f32(s + particle_stage_at::BEGIN_VELOCITY + 4, -1e30f);
  d.stage_ms(1, 0xFFFFFFFFu, 7);
  particle_definition out;
  decode_particle_definition(d.bytes, out);
  EXPECT_EQ(out.burst_count, 0);
  EXPECT_EQ(out.interval, 1u);
  EXPECT_EQ(out.emission_count, 0);
  EXPECT_EQ(out.density, 0);
  EXPECT_EQ(out.start_distance, 0);
  EXPECT_EQ(out.leash_radius, 0);
  EXPECT_EQ(out.stages[0].begin_size[0].x, 0);
  EXPECT_EQ(out.stages[0].begin_size[0].y, 0);
  EXPECT_EQ(out.stages[0].begin_speed[0], 0);
  EXPECT_EQ(out.stages[0].begin_speed[1], 0);
  EXPECT_EQ(out.stages[0].begin_velocity[0].x, PARTICLE_VALUE_LIMIT);
  EXPECT_EQ(out.stages[0].begin_velocity[0].y, -PARTICLE_VALUE_LIMIT);
  EXPECT_EQ(out.stages[1].duration[0], PARTICLE_STAGE_MS_MAX);
  EXPECT_EQ(out.stages[1].duration[1], 7u);
  definition big;
  big.burst(100000);
  decode_particle_definition(big.bytes, out);
  EXPECT_EQ(out.burst_count, EMITTER_PARTICLES_MAX);
  decode_particle_definition(std::span<const uint8_t>(big.bytes.data(), 33), out);
  EXPECT_EQ(out.burst_count, 0xA0) << "a short record reads its missing bytes as 0";
}

}  // namespace
