// Animation containers of versions 1 to 4: header, joints, rotations and
// keys, the loop trimming and the joint map; every fault refused whole.
#include "scene/animation_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scene/quaternions.h"

namespace {

struct container {
  std::vector<uint8_t> bytes;
  void u8(uint8_t v) { bytes.push_back(v); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  void u64(uint64_t v) {
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
  }
  void f32(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    u32(b);
  }
};

struct shape {
  uint32_t version = 3, duration = 1000, frames = 3;
  uint8_t priority = 4, loops = 0;
  uint32_t loop_start = 0, loop_end = 3;
  uint8_t special = 0;
  std::vector<uint8_t> joints{3, 7};
};

// Header and joints; the caller adds positions and rotations.
container begin(const shape& s) {
  container c;
  c.u32(s.version);
  if (s.version == 1) {
    c.u8(0xAA), c.u8(0xBB);  // skipped
    c.u8(s.priority), c.u8(s.loops), c.u32(s.loop_start), c.u32(s.loop_end);
    for (int i = 18; i < 26; ++i) c.u8(uint8_t(i));  // offsets 18..25
    c.u32(s.duration), c.u32(s.frames);
  } else {
    c.u32(s.duration), c.u32(s.frames);
    c.u8(s.priority), c.u8(s.loops), c.u32(s.loop_start), c.u32(s.loop_end);
    for (int i = 18; i < 26; ++i) c.u8(uint8_t(i));
    c.u8(s.special);
  }
  c.u32(uint32_t(s.joints.size()));
  for (uint8_t j : s.joints) c.u8(j);
  return c;
}
void add_positions(container& c, uint32_t frames) {
  for (uint32_t f = 0; f < frames; ++f) c.f32(float(f)), c.f32(0.5f), c.f32(-float(f));
}
// Rotation code of frame f, column j: distinct per cell.
uint32_t cell_code(uint32_t f, size_t j) { return uint32_t(4 * (f * 16 + j + 1)); }
container whole(const shape& s) {
  container c = begin(s);
  add_positions(c, s.frames);
  for (uint32_t f = 0; f < s.frames; ++f)
    for (size_t j = 0; j < s.joints.size(); ++j) c.u32(cell_code(f, j));
  return c;
}

uint32_t header_u32(const animation_data& a, int at) {
  uint32_t v;
  std::memcpy(&v, a.header + at, 4);
  return v;
}

uint64_t pack(quaternion q) {
  normalize_quaternion(q);
  uint64_t code;
  quaternion_compress(q, code);
  return code;
}
uint32_t as32(uint64_t code) {
  quaternion q;
  unpack_rotation(code, q);
  uint32_t out;
  encode_rotation32(q, out);
  return out;
}

TEST(animation_reader, version_1_header_mapping) {
  shape s;
  s.version = 1, s.frames = 2, s.duration = 640, s.loops = 1, s.loop_start = 0, s.loop_end = 77;
  container c = whole(s);
  animation_data a;
  ASSERT_EQ(decode_animation(a, c.bytes), 0);
  EXPECT_EQ(header_u32(a, 0), 640u);
  EXPECT_EQ(header_u32(a, 4), 2u);
  EXPECT_EQ(a.header[8], 4);
  EXPECT_EQ(a.header[9], 1);
  EXPECT_EQ(header_u32(a, 10), 0u);
  EXPECT_EQ(header_u32(a, 14), 2u);  // the frame count, not the stored 77
  for (int i = 18; i < 26; ++i) EXPECT_EQ(a.header[i], i);
  EXPECT_EQ(a.header[26], 0);
  EXPECT_EQ(a.joints, (std::vector<uint8_t>{3, 7}));
  ASSERT_EQ(a.rotations.size(), 4u);
  EXPECT_EQ(a.rotations[3], cell_code(1, 1));
  float p[3];
  std::memcpy(p, a.positions.data() + 12, 12);
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(p[2], -1.0f);
}

TEST(animation_reader, loop_end_is_the_frame_count_for_versions_1_and_2) {
  for (uint32_t version : {1u, 2u, 3u}) {
    shape s;
    s.version = version, s.frames = 6, s.loop_start = 1, s.loop_end = 4, s.loops = 1;
    container c = whole(s);
    animation_data a;
    ASSERT_EQ(decode_animation(a, c.bytes), 0) << version;
    EXPECT_EQ(header_u32(a, 14), version <= 2 ? 6u : 4u) << version;
    EXPECT_EQ(header_u32(a, 0), 1000u);
    EXPECT_EQ(a.header[26], 0);
  }
}

TEST(animation_reader, version_4_keys_expand_with_slerp) {
  uint64_t a_code = pack({0, 0, 0, 1}), b_code = pack({0, 0.7071068f, 0, 0.7071068f});
  shape s;
  s.version = 4, s.frames = 3, s.joints = {5};
  container c = begin(s);
  add_positions(c, 3);
  c.u32(2);
  c.u64(a_code), c.u32(1);
  c.u64(b_code), c.u32(0);
  animation_data a;
  ASSERT_EQ(decode_animation(a, c.bytes), 0);
  ASSERT_EQ(a.rotations.size(), 3u);
  quaternion qa, qb, half;
  unpack_rotation(a_code, qa);
  unpack_rotation(b_code, qb);
  slerp_quaternion(qa, qb, 0.5f, half);
  uint32_t half_code;
  encode_rotation32(half, half_code);
  EXPECT_EQ(a.rotations[0], as32(a_code));
  EXPECT_EQ(a.rotations[1], half_code);
  EXPECT_EQ(a.rotations[2], as32(b_code));
  // The half-way rotation is a quarter turn about y, not either key.
  EXPECT_NE(half_code, a.rotations[0]);
  EXPECT_NE(half_code, a.rotations[2]);
  quaternion back;
  decode_packed_rotation32(back, a.rotations[1]);
  EXPECT_NEAR(back.y, 0.3826834f, 2e-3);
}

TEST(animation_reader, version_4_keys_run_column_by_column) {
  uint64_t k[4] = {pack({1, 0, 0, 0}), pack({0, 1, 0, 0}), pack({0, 0, 1, 0}),
                   pack({0, 0, 0, 1})};
  shape s;
  s.version = 4, s.frames = 2, s.joints = {1, 2};
  container c = begin(s);
  add_positions(c, 2);
  c.u32(4);
  for (uint64_t code : k) c.u64(code), c.u32(0);
  animation_data a;
  ASSERT_EQ(decode_animation(a, c.bytes), 0);
  ASSERT_EQ(a.rotations.size(), 4u);
  EXPECT_EQ(a.rotations[0], as32(k[0]));  // frame 0, column 0
  EXPECT_EQ(a.rotations[2], as32(k[1]));  // frame 1, column 0
  EXPECT_EQ(a.rotations[1], as32(k[2]));  // frame 0, column 1
  EXPECT_EQ(a.rotations[3], as32(k[3]));
}

TEST(animation_reader, version_4_keys_short_or_overrunning_are_refused) {
  uint64_t q = pack({0, 0, 0, 1});
  struct case_ {
    std::vector<uint32_t> fills;
    int result;
  } cases[] = {
      {{0, 0, 0}, 0},
      {{1, 0}, 0},
      {{0, 0}, ANIMATION_KEYS_SHORT},
      {{}, ANIMATION_KEYS_SHORT},
      {{1, 1, 0}, ANIMATION_KEYS_OVERRUN},
      {{0, 0, 0, 0}, ANIMATION_KEYS_OVERRUN},
      {{2, 0}, ANIMATION_KEYS_OVERRUN},
      {{0xFFFFFFFFu, 0}, ANIMATION_KEYS_OVERRUN},  // refused before any allocation
      {{0, 0, 7}, 0},                              // the last fill has nothing after it
  };
  for (const case_& k : cases) {
    shape s;
    s.version = 4, s.frames = 3, s.joints = {5};
    container c = begin(s);
    add_positions(c, 3);
    c.u32(uint32_t(k.fills.size()));
    for (uint32_t fill : k.fills) c.u64(q), c.u32(fill);
    animation_data a;
    EXPECT_EQ(decode_animation(a, c.bytes), k.result) << k.fills.size();
    if (k.result != 0) {
      EXPECT_TRUE(a.rotations.empty());
      EXPECT_TRUE(a.joints.empty());
    }
  }
  // A key count beyond the bytes.
  shape s;
  s.version = 4, s.frames = 3, s.joints = {5};
  container c = begin(s);
  add_positions(c, 3);
  c.u32(0x40000000u);
  c.u64(q), c.u32(2);
  animation_data a;
  EXPECT_EQ(decode_animation(a, c.bytes), ANIMATION_ENDS_EARLY);
}

TEST(animation_reader, joint_map) {
  shape s;
  s.joints = {3, 7};
  container c = whole(s);
  animation_data a;
  ASSERT_EQ(decode_animation(a, c.bytes), 0);
  uint16_t map[ANIMATION_JOINT_MAP_SIZE];
  build_animation_joint_map(a, map);
  for (int j = 0; j < ANIMATION_JOINT_MAP_SIZE; ++j) {
    uint16_t expected = j == 3 ? 0 : j == 7 ? 1 : ANIMATION_JOINT_UNUSED;
    EXPECT_EQ(map[j], expected) << j;
  }
  animation_record r;
  set_animation_loaded(r, std::move(a));
  EXPECT_EQ(r.loaded, 1);
  EXPECT_EQ(r.joint_map[7], 1);
  EXPECT_EQ(r.joint_map[0], ANIMATION_JOINT_UNUSED);
}

// A container whose frame `last` repeats frame `first`.
container repeating(uint32_t frames, uint32_t first, uint32_t last, uint32_t loop_start,
                    uint32_t loop_end, int differ) {
  shape s;
  s.frames = frames, s.loops = 1, s.loop_start = loop_start, s.loop_end = loop_end;
  container c = begin(s);
  for (uint32_t f = 0; f < frames; ++f) {
    uint32_t g = f == last ? first : f;
    c.f32(float(g)), c.f32(differ == 1 && f == last ? 9.0f : 0.5f), c.f32(0);
  }
  for (uint32_t f = 0; f < frames; ++f) {
    uint32_t g = f == last ? first : f;
    c.u32(cell_code(g, 0));
    c.u32(differ == 2 && f == last ? 0xFFFFFFF0u : cell_code(g, 1));
  }
  return c;
}

TEST(animation_reader, loop_trimming) {
  struct case_ {
    uint32_t frames, first, last, loop_start, loop_end;
    int differ;
    uint32_t trimmed_end;
  } cases[] = {
      {10, 0, 9, 0, 10, 0, 9},   // frame 9 is frame 0 again
      {10, 0, 9, 0, 10, 1, 10},  // its position differs
      {10, 0, 9, 0, 10, 2, 10},  // one rotation differs
      {10, 4, 4, 4, 5, 0, 5},    // a loop of one step is never trimmed
      {10, 2, 6, 2, 7, 0, 6},
      {10, 0, 8, 0, 10, 0, 10},  // the repeat is not the loop's last frame
  };
  for (const case_& k : cases) {
    container c = repeating(k.frames, k.first, k.last, k.loop_start, k.loop_end, k.differ);
    animation_data a;
    ASSERT_EQ(decode_animation(a, c.bytes), 0);
    trim_animation_loop(a);
    EXPECT_EQ(header_u32(a, 14), k.trimmed_end) << k.loop_start << ".." << k.loop_end;
    EXPECT_EQ(header_u32(a, 10), k.loop_start);
  }
}

TEST(animation_reader, every_byte_is_used) {
  for (uint32_t version = 1; version <= 4; ++version) {
    shape s;
    s.version = version;
    container c;
    if (version == 4) {
      s.joints = {3};
      c = begin(s);
      add_positions(c, s.frames);
      c.u32(2);
      c.u64(pack({0, 0, 0, 1})), c.u32(1);
      c.u64(pack({0, 0, 1, 0})), c.u32(0);
    } else {
      c = whole(s);
    }
    animation_data a;
    ASSERT_EQ(decode_animation(a, c.bytes), 0) << version;
    std::vector<uint8_t> longer = c.bytes;
    longer.push_back(0);
    EXPECT_EQ(decode_animation(a, longer), ANIMATION_BYTES_LEFT) << version;
    EXPECT_TRUE(a.rotations.empty());
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      std::span<const uint8_t> prefix(c.bytes.data(), n);
      int rc = decode_animation(a, prefix);
      EXPECT_LT(rc, 0) << version << " " << n;
    }
  }
}

TEST(animation_reader, unplayable_containers_are_refused) {
  struct case_ {
    const char* what;
    void (*change)(shape&);
    int result;
  } cases[] = {
      {"version 0", [](shape& s) { s.version = 0; }, ANIMATION_BAD_VERSION},
      {"version 5", [](shape& s) { s.version = 5; }, ANIMATION_BAD_VERSION},
      {"no frames", [](shape& s) { s.frames = 0; }, ANIMATION_NO_FRAMES},
      {"no length", [](shape& s) { s.duration = 0; }, ANIMATION_NO_DURATION},
      {"loop start at its end",
       [](shape& s) { s.loops = 1, s.loop_start = 2, s.loop_end = 2; }, ANIMATION_BAD_LOOP},
      {"loop beyond the frames",
       [](shape& s) { s.loops = 1, s.loop_start = 0, s.loop_end = 4; }, ANIMATION_BAD_LOOP},
      {"loop start beyond its end",
       [](shape& s) { s.loops = 1, s.loop_start = 3, s.loop_end = 1; }, ANIMATION_BAD_LOOP},
      {"version 2 loop from the last frame",
       [](shape& s) { s.version = 2, s.loops = 1, s.loop_start = 3; }, ANIMATION_BAD_LOOP},
      {"joint 160", [](shape& s) { s.joints = {3, 160}; }, ANIMATION_BAD_JOINT},
      {"joint 255", [](shape& s) { s.joints = {255}; }, ANIMATION_BAD_JOINT},
      {"161 columns", [](shape& s) { s.joints.assign(161, 1); }, ANIMATION_TOO_MANY_JOINTS},
      // A loop that is never played is not looked at.
      {"no loop, loop fields unused",
       [](shape& s) { s.loops = 0, s.loop_start = 9, s.loop_end = 1; }, 0},
      {"160 columns", [](shape& s) { s.joints.assign(160, 1); }, 0},
      {"no joints", [](shape& s) { s.joints = {}; }, 0},
  };
  for (const case_& k : cases) {
    shape s;
    k.change(s);
    container c = whole(s);
    animation_data a;
    EXPECT_EQ(decode_animation(a, c.bytes), k.result) << k.what;
    EXPECT_NE(animation_reader_text(k.result), nullptr);
  }
}

TEST(animation_reader, huge_counts_are_refused_before_allocating) {
  struct case_ {
    uint32_t frames;
    std::vector<uint8_t> joints;
  } cases[] = {{0xFFFFFFFFu, {1}}, {0x15555556u, {1, 2, 3}}, {100000, std::vector<uint8_t>(160, 1)}};
  for (const case_& k : cases) {
    for (uint32_t version : {3u, 4u}) {
      shape s;
      s.version = version, s.frames = k.frames, s.joints = k.joints;
      container c = begin(s);
      for (int i = 0; i < 64; ++i) c.u32(0);
      animation_data a;
      EXPECT_EQ(decode_animation(a, c.bytes), ANIMATION_ENDS_EARLY) << k.frames;
    }
  }
  // The positions fit, the rotations (frames x J x 4) do not.
  shape s;
  s.frames = 1000, s.joints.assign(160, 1);
  container c = begin(s);
  add_positions(c, 1000);
  c.u32(0);
  animation_data a;
  EXPECT_EQ(decode_animation(a, c.bytes), ANIMATION_ENDS_EARLY);
}

TEST(animation_reader, special_animations) {
  // Their signatures come with default content this program does not
  // carry: nothing is special, a zero signature least of all.
  container_signature zero{};
  EXPECT_FALSE(is_special_animation(zero));
  shape s;
  s.special = 1;
  container c = whole(s);
  animation_data a;
  container_signature some{};
  some[0] = 1;
  ASSERT_EQ(read_animation_container(a, some, c.bytes), 0);
  EXPECT_EQ(a.header[26], 1);
}

}  // namespace

namespace {

// The fuzz seeds, written by a Python script of its own: one container of
// each version, looping and not, all of them valid.
TEST(animation_reader, containers_written_by_the_seed_script_decode) {
  for (int version = 1; version <= 4; ++version) {
    for (int loops = 0; loops < 2; ++loops) {
      std::string path = std::string(KEROVA_SOURCE_DIR) + "/fuzz/corpus/animation_reader/v" +
                         std::to_string(version) + "_loop" + std::to_string(loops);
      std::FILE* f = std::fopen(path.c_str(), "rb");
      ASSERT_NE(f, nullptr) << path;
      std::vector<uint8_t> bytes(4096);
      bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
      std::fclose(f);
      animation_data a;
      ASSERT_EQ(decode_animation(a, bytes), 0) << path;
      EXPECT_EQ(header_u32(a, 4), 4u);
      EXPECT_EQ(header_u32(a, 0), 400u);
      EXPECT_EQ(a.header[9], loops);
      EXPECT_EQ(header_u32(a, 14), version <= 2 ? 4u : 3u);
      EXPECT_EQ(a.joints, (std::vector<uint8_t>{0, 56, 159}));
      EXPECT_EQ(a.rotations.size(), 12u);
    }
  }
}

}  // namespace
