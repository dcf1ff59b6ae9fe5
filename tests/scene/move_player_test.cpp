// The move-job player over moves built byte by byte and decoded: phases on
// the server clock, catching up, the first-pass rule, the short way round
// the world ring, rounding of the byte values, the slot switches and the
// bounds of the job loop.
#include "scene/move_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "core/little_endian.h"
#include "scene/quaternions.h"

namespace {

constexpr int64_t START = 133000000000000000;  // a server clock in 2022
constexpr int64_t END = START + int64_t(10) * 365 * 86400 * 10000000;

struct move_bytes {
  std::vector<uint8_t> bytes;
  explicit move_bytes(int64_t start = START, int64_t end = END, uint32_t version = 2) {
    bytes.resize(MOVE_HEADER_SIZE);
    store_u32(bytes.data(), version);
    store_i64(bytes.data() + 4, start);
    store_i64(bytes.data() + 12, end);
  }
  move_bytes& job(uint8_t repeat, uint8_t sync = 0, int32_t delay = 0) {
    bytes.push_back(repeat);
    bytes.push_back(sync);
    put_u32(uint32_t(delay));
    return *this;
  }
  move_bytes& code(uint32_t c) { return put_u32(c); }
  move_bytes& put_u32(uint32_t v) {
    size_t at = bytes.size();
    bytes.resize(at + 4);
    store_u32(bytes.data() + at, v);
    return *this;
  }
  move_bytes& put_u16(uint16_t v) {
    bytes.push_back(uint8_t(v)), bytes.push_back(uint8_t(v >> 8));
    return *this;
  }
  move_bytes& put_u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  move_bytes& put(std::initializer_list<uint8_t> b) {
    bytes.insert(bytes.end(), b);
    return *this;
  }
  move_bytes& end_job() { return code(MOVE_JOB_END); }
  move_bytes& wait(uint32_t ms) { return code(MOVE_JOB_DURATION).put_u32(ms); }
  move_bytes& colour(uint8_t mesh, uint8_t r, uint8_t g, uint8_t b) {
    return code(MOVE_SET_MESH_COLOR).put({mesh, r, g, b});
  }
  move_bytes& mesh_position(uint8_t mesh, int16_t x, int16_t y, int16_t z) {
    return code(MOVE_SET_MESH_POSITION)
        .put({mesh})
        .put_u16(uint16_t(x))
        .put_u16(uint16_t(y))
        .put_u16(uint16_t(z));
  }
  move_bytes& mesh_rotation(uint8_t mesh, uint64_t packed) {
    return code(MOVE_SET_MESH_ROTATION).put({mesh}).put_u64(packed);
  }
  move_bytes& active(uint8_t mesh, uint8_t on) {
    return code(MOVE_SET_MESH_ACTIVE).put({mesh, on});
  }
  move_bytes& transparency(uint8_t mesh, uint8_t t) {
    return code(MOVE_SET_MESH_TRANSPARENCY).put({mesh, t});
  }
  move_bytes& light(uint8_t mesh, uint8_t r, uint8_t g, uint8_t b, uint8_t attenuation,
                    uint16_t range) {
    return code(MOVE_SET_MESH_LIGHT).put({mesh, r, g, b, attenuation}).put_u16(range);
  }
  move_bytes& light_2(uint8_t mesh, uint8_t cone, uint8_t r, uint8_t g, uint8_t b,
                      uint8_t attenuation, uint16_t range) {
    return code(MOVE_SET_MESH_LIGHT_2).put({mesh, cone, r, g, b, attenuation}).put_u16(range);
  }
  move_bytes& uv(uint8_t mesh, float u, float v, uint8_t mode) {
    return code(MOVE_SET_MESH_UV)
        .put({mesh})
        .put_u32(std::bit_cast<uint32_t>(u))
        .put_u32(std::bit_cast<uint32_t>(v))
        .put({mode});
  }
  move_bytes& glow(uint8_t mesh, uint8_t r, uint8_t g, uint8_t b) {
    return code(MOVE_SET_MESH_GLOW).put({mesh, r, g, b});
  }
  move_bytes& lightning(uint8_t mesh, uint8_t flags) {
    return code(MOVE_SET_MESH_LIGHTNING).put({mesh, flags});
  }
  move_bytes& texture(uint8_t mesh, uint8_t fill) {
    code(MOVE_SET_MESH_TEXTURE).put({mesh});
    for (int i = 0; i < 16; ++i) bytes.push_back(uint8_t(fill + i));
    return *this;
  }
  move_bytes& object_position(int32_t x, int32_t z, int32_t y) {
    return code(MOVE_SET_OBJECT_POSITION)
        .put_u32(uint32_t(x))
        .put_u32(uint32_t(z))
        .put_u32(uint32_t(y));
  }
  move_bytes& object_rotation(uint64_t packed) {
    return code(MOVE_SET_OBJECT_ROTATION).put_u64(packed);
  }
};

// One object playing one move; frames are named by milliseconds since the
// move's start on both clocks (frame ticks from first_tick).
struct player {
  move_record record;
  object_action action;
  uint32_t first_tick;
  int64_t move_start;

  player(const move_bytes& m, int meshes = 2, uint32_t first_tick = 100000, int status = 0)
      : first_tick(first_tick), move_start(load_i64(m.bytes.data() + 4)) {
    record.move = std::make_unique<decoded_move>();
    EXPECT_EQ(status, decode_move_buffer(*record.move, m.bytes));
    action.move = &record;
    motion_state& s = action.base;
    std::memset(s.slot_ticks, 0, sizeof s.slot_ticks);
    s.position[0] = 3 * 65536 + 1000;
    s.position[1] = 4 * 65536 + 2000;
    s.position[2] = 2 * 65536 + 300;
    s.rotation = {0, 0, 0, 1};
    s.meshes.resize(size_t(meshes));
    for (mesh_motion_state& e : s.meshes) {
      e = {};
      e.rotation = {0, 0, 0, 1};
      e.material[material_block::ACTIVE] = 1;
      e.material[material_block::OPACITY] = 255;
    }
    build();
  }
  // The three working states from the base, as the object commands do.
  void build() { action.start = action.target = action.current = action.base; }
  void frame(int64_t ms, int64_t extra_ticks = 0) {
    play_move_jobs(action, move_start + ms * SERVER_TICKS_PER_MS + extra_ticks,
                   uint32_t(first_tick + uint64_t(ms)), 7);
  }
  mesh_motion_state& mesh(int m) { return action.current.meshes[size_t(m)]; }
  const uint8_t* material(int m) { return mesh(m).material; }
  uint8_t colour(int m) { return material(m)[material_block::COLOUR]; }
};

// Tick bases, one of them just before the 32-bit wrap.
class move_player_ticks : public ::testing::TestWithParam<uint32_t> {};
INSTANTIATE_TEST_SUITE_P(tick_bases, move_player_ticks,
                         ::testing::Values(100000u, 0xFFFFFC00u, 0x7FFFFF00u));

TEST_P(move_player_ticks, nothing_plays_before_the_start_and_the_start_catches_up) {
  move_bytes m;
  m.job(0).wait(100).colour(1, 200, 0, 0).wait(100).end_job();
  player p(m, 2, GetParam());
  p.frame(-1);
  p.frame(0, -1);
  EXPECT_FALSE(p.action.started);
  EXPECT_TRUE(p.action.jobs.empty());
  EXPECT_EQ(p.colour(0), 0);
  for (int i = 0; i < MOTION_ACTION_SLOTS; ++i) ASSERT_EQ(p.action.start.slot_ticks[i], 0);
  p.frame(50);  // first played half-way through the colour's interval
  EXPECT_TRUE(p.action.started);
  EXPECT_EQ(p.colour(0), 100);
}

TEST_P(move_player_ticks, overdue_commands_are_caught_up_in_order) {
  move_bytes m;
  m.job(0)
      .colour(1, 10, 0, 0)
      .wait(100)
      .colour(1, 20, 0, 0)
      .wait(100)
      .colour(1, 30, 0, 0)
      .wait(100);
  // A frame at 0, then one at each of these (each row a fresh player).
  struct row {
    int64_t at;
    uint8_t shown, from, to;
    bool done;
  } rows[] = {
      {0, 10, 10, 20, false},     {50, 15, 10, 20, false}, {100, 20, 20, 30, true},
      {150, 25, 20, 30, true},    {199, 30, 20, 30, true}, {200, 30, 20, 30, true},
      {100000, 30, 20, 30, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.at);
    player p(m, 2, GetParam());
    p.frame(0);
    p.frame(r.at);
    EXPECT_EQ(p.colour(0), r.shown);
    EXPECT_EQ(p.action.start.meshes[0].material[material_block::COLOUR], r.from);
    EXPECT_EQ(p.action.target.meshes[0].material[material_block::COLOUR], r.to);
    EXPECT_EQ(p.action.jobs[0].done, r.done);
  }
}

TEST(move_player, a_late_first_frame_runs_every_command_whose_segment_began) {
  move_bytes m;
  m.job(0)
      .colour(1, 10, 0, 0)
      .wait(100)
      .colour(1, 20, 0, 0)
      .wait(100)
      .colour(1, 30, 0, 0)
      .wait(100);
  struct row {
    int64_t at;
    uint8_t shown;
  } rows[] = {{0, 10}, {50, 15}, {150, 25}, {250, 30}, {86400000, 30}};
  for (const row& r : rows) {
    player p(m);
    p.frame(r.at);
    EXPECT_EQ(p.colour(0), r.shown) << r.at;
  }
}

TEST(move_player, a_one_off_job_first_played_weeks_after_its_start_has_run_through) {
  move_bytes m;
  m.job(0)
      .colour(1, 10, 0, 0)
      .wait(100)
      .colour(1, 20, 0, 0)
      .wait(100)
      .colour(1, 30, 0, 0)
      .wait(100);
  m.end_job().job(0, 1, 50).wait(400).glow(1, 7, 7, 7).wait(400).end_job();  // synchronised, not
                                                                             // repeating
  const int64_t day = 86400000;
  for (int64_t at : {int64_t(301), 20 * day, 30 * day, 60 * day, 3650 * day}) {
    player p(m);
    p.frame(at);
    EXPECT_EQ(p.colour(0), 30) << at;
    EXPECT_EQ(p.material(0)[material_block::GLOW], 7) << at;
    EXPECT_TRUE(p.action.jobs[0].done);
    EXPECT_TRUE(p.action.jobs[1].done);
  }
}

// A triangle wave: 0 up to 200 over the first second, back over the next.
move_bytes triangle_wave(int64_t start = START, uint8_t sync = 0, int32_t delay = 0) {
  move_bytes m(start);
  m.job(1, sync, delay).colour(1, 0, 0, 0).wait(1000).colour(1, 200, 0, 0).wait(1000).end_job();
  return m;
}

uint8_t triangle_at(int64_t phase_ms) {
  phase_ms %= 2000;
  double v = phase_ms < 1000 ? phase_ms * 0.2 : (2000 - phase_ms) * 0.2;
  return uint8_t(std::nearbyint(v));
}

TEST_P(move_player_ticks, a_repeating_job_resumes_at_its_phase) {
  move_bytes m = triangle_wave();
  const int64_t day = 86400000;
  for (int64_t at :
       {int64_t(0), int64_t(250), int64_t(999), int64_t(1000), int64_t(1250), int64_t(1999),
        int64_t(2000), int64_t(2500), 7 * day + 1250, 365 * day + 333}) {
    SCOPED_TRACE(at);
    player p(m, 2, GetParam());
    p.frame(at);
    EXPECT_EQ(p.colour(0), triangle_at(at));
    // Later frames keep to the wave.
    for (int64_t later : {int64_t(1), int64_t(400), int64_t(1300), int64_t(4100)}) {
      p.frame(at + later);
      EXPECT_EQ(p.colour(0), triangle_at(at + later)) << later;
    }
  }
  // Ticks below a millisecond round the phase up: 249.0001 ms is 250.
  player p(m, 2, GetParam());
  p.frame(250, -9999);
  EXPECT_EQ(p.action.start.slot_ticks[mesh_action_slot(0, MOVE_ACTION_MESH_COLOR)],
            int32_t(GetParam()));
}

TEST(move_player, synchronised_jobs_agree_at_equal_server_clock) {
  // Two moves of the same synchronised job with different starts, first
  // played at different times with unrelated frame ticks.
  move_bytes early = triangle_wave(START, 1, 300), late = triangle_wave(START + 7770000, 1, 300);
  player a(early, 2, 5000), b(late, 2, 0xFFFFF000u);
  const int64_t clock_a0 = START + 12345 * SERVER_TICKS_PER_MS;
  const int64_t clock_b0 = START + 98765 * SERVER_TICKS_PER_MS;
  auto frame = [](player& p, uint32_t tick0, int64_t clock0, int64_t clock) {
    play_move_jobs(p.action, clock, uint32_t(tick0 + (clock - clock0) / SERVER_TICKS_PER_MS), 1);
  };
  frame(a, 5000, clock_a0, clock_a0);
  for (int64_t ms : {int64_t(0), int64_t(120), int64_t(880), int64_t(1500), int64_t(7777)}) {
    int64_t clock = clock_b0 + ms * SERVER_TICKS_PER_MS;
    frame(a, 5000, clock_a0, clock);
    frame(b, 0xFFFFF000u, clock_b0, clock);
    EXPECT_EQ(a.colour(0), b.colour(0)) << ms;
    // The phase is the absolute clock plus the delay.
    int64_t phase = (clock / SERVER_TICKS_PER_MS + 300) % 2000;
    EXPECT_EQ(a.colour(0), triangle_at(phase)) << ms;
  }
  // An unsynchronised job follows each move's own start instead.
  player c(triangle_wave(START), 2, 10), d(triangle_wave(START + 5000000), 2, 10);
  c.frame(1750);
  d.frame(1250);  // the same server clock
  EXPECT_EQ(c.colour(0), triangle_at(1750));
  EXPECT_EQ(d.colour(0), triangle_at(1250));
}

TEST(move_player, a_command_before_the_first_wait_sets_only_the_start_value) {
  move_bytes m;
  m.job(0).colour(1, 50, 60, 70).transparency(1, 100).wait(1000).end_job();
  player p(m);
  for (int64_t at : {0, 10, 999, 1000, 5000}) {
    p.frame(at);
    EXPECT_EQ(p.colour(0), 0) << at;
    EXPECT_EQ(p.material(0)[material_block::OPACITY], 255) << at;
  }
  EXPECT_EQ(p.action.target.meshes[0].material[material_block::COLOUR], 50);
  EXPECT_EQ(p.action.start.slot_ticks[mesh_action_slot(0, MOVE_ACTION_MESH_COLOR)],
            p.action.target.slot_ticks[mesh_action_slot(0, MOVE_ACTION_MESH_COLOR)]);
  // The next command on the slot starts from it.
  move_bytes n;
  n.job(0).colour(1, 50, 60, 70).wait(1000).colour(1, 150, 160, 170).wait(1000).end_job();
  player q(n);
  q.frame(0);
  q.frame(500);
  EXPECT_EQ(q.colour(0), 100);
}

TEST(move_player, object_positions_take_the_short_way_round_the_ring) {
  constexpr int32_t A = 65536;
  struct row {
    int32_t from[3], to[3];
    int64_t at;  // of 1000 ms
    int32_t shown[3];
  } rows[] = {
      // Area 255 to area 0 across the ring's seam, and back.
      {{255 * A + 65000, 0, 0}, {500, 0, 0}, 750, {241, 0, 0}},
      {{500, 0, 0}, {255 * A + 65000, 0, 0}, 250, {241, 0, 0}},
      {{0, 255 * A + 65000, 0}, {0, 500, 0}, 750, {0, 241, 0}},
      {{10, 20, 0}, {30, 60, 0}, 500, {20, 40, 0}},
      // Within half the ring: the long way is the straight one.
      {{100, 100, 0}, {100 + (1 << 23), 100, 0}, 500, {100 + (1 << 22), 100, 0}},
      // y is not a ring; it truncates toward zero.
      {{0, 0, 0}, {0, 0, 3}, 500, {0, 0, 1}},
      {{0, 0, 0}, {0, 0, -3}, 500, {0, 0, -1}},
      {{0, 0, -5 * A}, {0, 0, 5 * A}, 250, {0, 0, -(5 * A / 2)}},
      {{7, 7, 7},
       {255 * A + 65535, 255 * A + 65535, 7},
       1000,
       {255 * A + 65535, 255 * A + 65535, 7}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.at);
    move_bytes m;
    m.job(0).object_position(r.from[0], r.from[1], r.from[2]).wait(1000);
    m.object_position(r.to[0], r.to[1], r.to[2]).wait(1000).end_job();
    player p(m);
    p.frame(0);
    p.frame(r.at);
    EXPECT_EQ(p.action.current.position[0], r.shown[0]);
    EXPECT_EQ(p.action.current.position[1], r.shown[1]);
    EXPECT_EQ(p.action.current.position[2], r.shown[2]);
  }
}

TEST(move_player, byte_values_round_to_nearest_ties_to_even) {
  struct row {
    uint8_t from, to, half;
  } rows[] = {{0, 1, 0}, {1, 2, 2}, {2, 3, 2},     {3, 4, 4},     {254, 255, 254},
              {1, 0, 0}, {2, 1, 2}, {0, 255, 128}, {255, 0, 128}, {9, 9, 9}};
  for (const row& r : rows) {
    SCOPED_TRACE(int(r.from) * 1000 + r.to);
    move_bytes m;
    m.job(0).wait(1000);
    m.colour(1, r.to, r.to, r.to).glow(1, r.to, 0, r.to).transparency(1, uint8_t(255 - r.to));
    m.light_2(1, r.to, r.to, 0, r.to, r.to, uint16_t(r.to)).wait(1000).end_job();
    player p(m);
    {
      using namespace material_block;
      uint8_t* b = p.action.base.meshes[0].material;
      std::memset(b + COLOUR, r.from, 3);
      b[GLOW] = b[GLOW + 2] = r.from;
      b[OPACITY] = r.from;
      std::memset(b + LIGHT, r.from, 5);
      b[LIGHT_COLOUR + 1] = 0;
      store_u16(b + LIGHT_RANGE, r.from);
    }
    p.build();
    p.frame(0);
    p.frame(500);
    using namespace material_block;
    const uint8_t* c = p.material(0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c[COLOUR + i], r.half);
    EXPECT_EQ(c[GLOW], r.half);
    EXPECT_EQ(c[GLOW + 1], 0);
    EXPECT_EQ(c[OPACITY], r.half);
    EXPECT_EQ(c[LIGHT], r.half);
    EXPECT_EQ(c[LIGHT_COLOUR], r.half);
    EXPECT_EQ(c[LIGHT_COLOUR + 1], 0);
    EXPECT_EQ(c[LIGHT_ATTENUATION], r.half);
    EXPECT_EQ(load_u16(c + LIGHT_RANGE), r.half);
  }
  // The 16-bit range rounds the same way.
  move_bytes m;
  m.job(0).wait(1000).light(1, 0, 0, 0, 0, 65535).wait(1000).end_job();
  player p(m);
  store_u16(p.action.base.meshes[0].material + material_block::LIGHT_RANGE, 65534);
  p.build();
  p.frame(0);
  p.frame(500);
  EXPECT_EQ(load_u16(p.material(0) + material_block::LIGHT_RANGE), 65534);
}

TEST(move_player, byte_values_match_the_exact_blend_over_random_segments) {
  // The oracle: t as the extended quotient rounded to float, then
  // a + t (b - a), exact in extended precision for t >= 2^-24, rounded to
  // nearest even.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<uint32_t> span(1, 5000000);
  for (int round = 0; round < 400; ++round) {
    const uint8_t from = uint8_t(byte(rng)), to = uint8_t(byte(rng));
    const uint32_t ms = span(rng);
    const uint32_t at = std::uniform_int_distribution<uint32_t>(0, ms - 1)(rng);
    move_bytes m;
    m.job(0).wait(ms).colour(1, to, to, to).wait(1).end_job();
    player p(m);
    std::memset(p.action.base.meshes[0].material + material_block::COLOUR, from, 3);
    p.build();
    p.frame(0);
    p.frame(at);
    const float t = float((long double)at / (long double)ms);
    if (t != 0.0f && t < 0x1p-24f) continue;
    const long double v = from + (long double)t * (int(to) - int(from));
    EXPECT_EQ(p.colour(0), uint8_t(std::nearbyint(v)))
        << int(from) << " " << int(to) << " " << at << "/" << ms;
  }
}

TEST(move_player, transparency_gives_opacity_and_the_first_light_form_has_no_cone) {
  struct row {
    uint8_t transparency, opacity;
  } rows[] = {{0, 255}, {255, 0}, {55, 200}, {128, 127}};
  for (const row& r : rows) {
    move_bytes m;
    m.job(0).wait(10).transparency(1, r.transparency).light(2, 1, 2, 3, 4, 0x1234).wait(10);
    player p(m);
    p.action.base.meshes[1].material[material_block::LIGHT] = 77;
    p.build();
    p.frame(0);
    p.frame(20);
    EXPECT_EQ(p.material(0)[material_block::OPACITY], r.opacity);
    const uint8_t want[7] = {0, 1, 2, 3, 4, 0x34, 0x12};
    EXPECT_EQ(0, std::memcmp(p.material(1) + material_block::LIGHT, want, 7));
  }
  move_bytes m;
  m.job(0).wait(10).light_2(1, 9, 1, 2, 3, 4, 0x1234).wait(10);
  player p(m);
  p.frame(0);
  p.frame(20);
  const uint8_t want[7] = {9, 1, 2, 3, 4, 0x34, 0x12};
  EXPECT_EQ(0, std::memcmp(p.material(0) + material_block::LIGHT, want, 7));
}

TEST(move_player, switches_change_exactly_at_their_intervals_end) {
  move_bytes m;
  m.job(0).wait(1000).active(1, 0).texture(1, 0x30).uv(1, 2.0f, -4.0f, 5).lightning(1, 0xBF);
  m.wait(1000).end_job();
  player p(m);
  p.action.base.meshes[0].material[material_block::FLAGS] = 0x55;  // ambient light on
  p.build();
  p.frame(0);
  for (int64_t at : {0, 250, 500, 999, 1000, 1001}) {
    SCOPED_TRACE(at);
    p.frame(at);
    const bool over = at >= 1000;
    const uint8_t* c = p.material(0);
    EXPECT_EQ(c[material_block::ACTIVE], over ? 0 : 1);
    EXPECT_EQ(p.mesh(0).texture[0], over ? 0x30 : 0);
    EXPECT_EQ(p.mesh(0).texture[15], over ? 0x3F : 0);
    EXPECT_EQ(c[material_block::UV_MODE], over ? 5 : 0);
    // The material's own bits stay; the lighting bits come from the command.
    EXPECT_EQ(c[material_block::FLAGS], over ? 0x95 : 0x55);
    float t = std::min(float((long double)at / 1000.0L), 1.0f);
    EXPECT_EQ(load_f32(c + material_block::UV), 2.0f * t);
    EXPECT_EQ(load_f32(c + material_block::UV_V), -4.0f * t);
  }
}

TEST(move_player, positions_and_rotations_interpolate) {
  quaternion turn;
  quaternion_from_euler(1.25, 0.5, -0.25, turn);
  uint64_t packed;
  quaternion_compress(turn, packed);
  quaternion want;
  unpack_rotation(packed, want);
  move_bytes m;
  m.job(0).wait(1000).mesh_position(2, 100, -200, 300).mesh_rotation(2, packed);
  m.object_rotation(packed).wait(1000).end_job();
  player p(m);
  p.frame(0);
  p.frame(250);
  const quaternion identity{0, 0, 0, 1};
  quaternion mid;
  slerp_quaternion(identity, want, 0.25f, mid);
  EXPECT_EQ(p.mesh(1).position[0], 25.0f);
  EXPECT_EQ(p.mesh(1).position[1], -50.0f);
  EXPECT_EQ(p.mesh(1).position[2], 75.0f);
  EXPECT_EQ(0, std::memcmp(&p.mesh(1).rotation, &mid, sizeof mid));
  EXPECT_EQ(0, std::memcmp(&p.action.current.rotation, &mid, sizeof mid));
  EXPECT_EQ(p.mesh(0).position[0], 0.0f);  // mesh 1 untouched
  p.frame(1000);
  quaternion end;
  slerp_quaternion(identity, want, 1.0f, end);
  EXPECT_EQ(0, std::memcmp(&p.mesh(1).rotation, &end, sizeof end));
  EXPECT_EQ(p.mesh(1).position[2], 300.0f);
}

TEST(move_player, meshes_past_the_count_are_skipped) {
  move_bytes m;
  m.job(0).wait(10).colour(3, 9, 9, 9).colour(0, 9, 9, 9).colour(32, 9, 9, 9);
  m.mesh_position(3, 1, 1, 1).texture(32, 1).wait(10).colour(2, 40, 40, 40).end_job();
  player p(m, 2);
  p.frame(0);
  p.frame(100);
  EXPECT_TRUE(p.action.jobs[0].done);
  EXPECT_EQ(p.action.current.meshes.size(), 2u);
  for (int i = 0; i < MOTION_ACTION_SLOTS; ++i) {
    if (i == mesh_action_slot(1, MOVE_ACTION_MESH_COLOR)) continue;
    EXPECT_EQ(p.action.start.slot_ticks[i], 0) << i;
    EXPECT_EQ(p.action.target.slot_ticks[i], 0) << i;
  }
  EXPECT_EQ(p.colour(0), 0);
  EXPECT_EQ(p.colour(1), 40);
}

TEST(move_player, the_first_frame_takes_the_base_for_the_slots_the_move_leaves) {
  move_bytes m;
  m.job(0).wait(100).colour(1, 10, 10, 10).wait(100).end_job();
  player p(m);
  // The object changed after its action was made: a new base.
  p.action.base.position[0] += 77;
  p.action.base.meshes[0].material[material_block::OPACITY] = 12;
  p.action.base.meshes[0].material[material_block::COLOUR] = 99;
  p.action.base.meshes[1].position[1] = 5.0f;
  p.frame(0);
  for (const motion_state* s : {&p.action.start, &p.action.target, &p.action.current}) {
    EXPECT_EQ(s->position[0], p.action.base.position[0]);
    EXPECT_EQ(s->meshes[0].material[material_block::OPACITY], 12);
    EXPECT_EQ(s->meshes[1].position[1], 5.0f);
  }
  // The animated slot keeps what it had.
  EXPECT_EQ(p.action.start.meshes[0].material[material_block::COLOUR], 0);
}

TEST(move_player, a_repeating_job_of_duration_zero_ends_after_one_pass) {
  move_bytes m;
  m.job(1).colour(1, 10, 20, 30).wait(0).colour(2, 40, 50, 60).colour(2, 45, 50, 60).end_job();
  m.job(1).wait(100).colour(1, 70, 70, 70).wait(100).end_job();
  player p(m);
  p.frame(0);  // returns: the zero-length job does not run forever
  ASSERT_EQ(p.action.jobs.size(), 2u);
  EXPECT_TRUE(p.action.jobs[0].done);
  EXPECT_EQ(p.colour(0), 10);  // its interval is one millisecond, already over
  EXPECT_EQ(p.action.target.meshes[1].material[material_block::COLOUR], 45);
  p.frame(50);  // the other job still runs, from where the first one left
  EXPECT_FALSE(p.action.jobs[1].done);
  EXPECT_EQ(p.colour(0), 40);
  EXPECT_EQ(p.action.jobs[0].command_index, 0u);
}

// Jobs ending on a wait and on a command, a command before the first wait,
// two jobs on one slot, and one that does not repeat.
move_bytes many_jobs() {
  move_bytes m;
  m.job(1).colour(1, 0, 0, 0).wait(1).colour(1, 90, 0, 0).wait(2).end_job();
  m.job(1).wait(3).glow(1, 30, 0, 0).wait(4).glow(1, 0, 0, 0).transparency(1, 7).end_job();
  m.job(1).mesh_position(2, 1, 2, 3).wait(5).mesh_position(2, 10, 20, 30).active(2, 0).wait(6);
  m.active(2, 1).colour(1, 20, 20, 20).end_job();
  m.job(0).wait(40).light(2, 1, 2, 3, 4, 500).wait(40).end_job();
  return m;
}
constexpr int ONE_OFF_JOB = 3;
constexpr int64_t ALL_PERIODS = 3 * 7 * 11;

// b's state is a's, every tick that b set lying `shift` earlier (except
// those of the job that does not repeat).
void expect_same_play(const player& a, const player& b, uint32_t shift) {
  for (size_t j = 0; j < a.action.jobs.size(); ++j) {
    const move_job_state &x = a.action.jobs[j], &y = b.action.jobs[j];
    const uint32_t d = j == ONE_OFF_JOB ? 0 : shift;
    EXPECT_EQ(x.command_index, y.command_index) << j;
    EXPECT_EQ(x.done, y.done) << j;
    EXPECT_EQ(uint32_t(x.segment_start - y.segment_start), d) << j;
    EXPECT_EQ(uint32_t(x.segment_end - y.segment_end), d) << j;
  }
  for (const auto& [x, y] :
       {std::pair{&a.action.start, &b.action.start}, std::pair{&a.action.target, &b.action.target},
        std::pair{&a.action.current, &b.action.current}}) {
    for (size_t k = 0; k < 2; ++k) {
      const mesh_motion_state &e = x->meshes[k], &f = y->meshes[k];
      EXPECT_EQ(0, std::memcmp(e.material, f.material, MATERIAL_BLOCK_SIZE)) << k;
      EXPECT_EQ(0, std::memcmp(e.position, f.position, sizeof e.position)) << k;
    }
    for (int s = 0; s < MOTION_ACTION_SLOTS; ++s) {
      const uint32_t d =
          y->slot_ticks[s] == 0 || s == mesh_action_slot(1, MOVE_ACTION_MESH_LIGHT) ? 0 : shift;
      EXPECT_EQ(uint32_t(x->slot_ticks[s] - y->slot_ticks[s]), d) << s;
    }
  }
}

TEST(move_player, a_jump_over_many_passes_plays_as_every_pass_would) {
  for (int64_t pause : {ALL_PERIODS * 5, int64_t(100000)}) {
    for (int64_t phase : {0, 1, 2, 5, 17, 20, 54, 79, 80}) {
      SCOPED_TRACE(pause + phase);
      player a(many_jobs()), b(many_jobs());
      a.frame(0);
      move_player_detail::play_every_pass(b.action, START, b.first_tick);
      a.frame(pause + phase);
      move_player_detail::play_every_pass(b.action, START + (pause + phase) * SERVER_TICKS_PER_MS,
                                          uint32_t(b.first_tick + pause + phase));
      expect_same_play(a, b, 0);
    }
  }
}

TEST(move_player, a_pause_of_days_ends_where_a_short_one_would) {
  // 1.85e9 ms: 616 million passes of the first job; the pass-by-pass player
  // needs the same phase after a short pause.
  const int64_t long_pause = ALL_PERIODS * 8000000, short_pause = ALL_PERIODS * 5;
  for (int64_t phase : {0, 1, 2, 5, 17, 20, 54, 79, 80}) {
    SCOPED_TRACE(phase);
    player a(many_jobs()), b(many_jobs());
    a.frame(0);
    a.frame(long_pause + phase);
    move_player_detail::play_every_pass(b.action, START, b.first_tick);
    move_player_detail::play_every_pass(b.action,
                                        START + (short_pause + phase) * SERVER_TICKS_PER_MS,
                                        uint32_t(b.first_tick + short_pause + phase));
    expect_same_play(a, b, uint32_t(long_pause - short_pause));
  }
}

TEST(move_player, moves_that_cannot_play_change_nothing) {
  move_bytes other(START, END, 1);
  other.job(0).colour(1, 5, 5, 5).end_job();
  move_bytes broken;
  broken.job(0).code(15);
  for (const move_bytes* m : {&other, &broken}) {
    player p(*m, 2, 100000, m == &broken ? MOVE_BUFFER_INVALID : 0);
    p.frame(10);
    EXPECT_FALSE(p.action.started);
    EXPECT_EQ(p.colour(0), 0);
  }
  player none(other);
  none.record.move.reset();
  none.frame(10);
  EXPECT_FALSE(none.action.started);
  object_action empty;
  play_move_jobs(empty, START, 0, 0);
  EXPECT_FALSE(empty.started);
}

TEST(move_player, header_fields_read_back) {
  move_bytes m(START + 5, END - 5);
  m.job(0).colour(1, 1, 1, 1).end_job();
  decoded_move d;
  ASSERT_EQ(0, decode_move_buffer(d, m.bytes));
  EXPECT_EQ(decoded_move_version(d), 2u);
  EXPECT_EQ(decoded_move_start(d), START + 5);
  EXPECT_EQ(decoded_move_end(d), END - 5);
  EXPECT_TRUE(decoded_move_playable(d));
}

}  // namespace
