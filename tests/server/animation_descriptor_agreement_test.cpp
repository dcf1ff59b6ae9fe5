// The server reads an animation's duration and loop flag from the same
// containers the client plays: for every version both must read the same
// values, or the server's idea of when an animation ends drifts from what
// the viewers show. The script machine's reading is seen through the
// avatar's animation list that start_animation fills.
#include <vector>

#include "scene/animation_reader.h"
#include "script_world_builtins_fixture.h"
#include "server/appearance_requests.h"
#include "world/appearance.h"

namespace {

namespace si = script_item;

struct writer {
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
};

// A container of the version the client decodes: 3 frames, joints 2 and 9.
std::vector<uint8_t> container(uint32_t version, uint32_t duration, uint8_t loops) {
  writer w;
  w.u32(version);
  uint32_t frames = 3;
  if (version == 1) {
    w.u8(0x11), w.u8(0x22);
    w.u8(5), w.u8(loops), w.u32(1), w.u32(3);
    for (int i = 0; i < 8; ++i) w.u8(uint8_t(0x30 + i));
    w.u32(duration), w.u32(frames);
  } else {
    w.u32(duration), w.u32(frames), w.u8(5), w.u8(loops), w.u32(1), w.u32(3);
    for (int i = 0; i < 9; ++i) w.u8(uint8_t(0x30 + i));
  }
  w.u32(2), w.u8(2), w.u8(9);
  for (uint32_t i = 0; i < frames * 3; ++i) w.u32(0x3F800000u + i);
  if (version <= 3) {
    for (uint32_t i = 0; i < frames * 2; ++i) w.u32(4 * (i + 1));
  } else {
    w.u32(5);
    w.u32(0), w.u32(0), w.u32(1);  // column 0: a key, one frame filled
    w.u32(0), w.u32(0), w.u32(0);  // and its next key
    for (int k = 0; k < 3; ++k) w.u32(0), w.u32(0), w.u32(0);  // column 1
  }
  return w.b;
}

struct sample {
  uint32_t version, duration;
  uint8_t loops;
};
const sample samples[] = {{1, 640, 1}, {1, 1500, 0}, {2, 2000, 1},
                          {3, 999, 0}, {4, 4321, 1}, {4, 70, 0}};

TEST(animation_descriptor_agreement, the_server_reads_what_the_client_plays) {
  for (const sample& s : samples) {
    std::vector<uint8_t> c = container(s.version, s.duration, s.loops);
    animation_data a;
    ASSERT_EQ(decode_animation(a, c), 0) << s.version;
    uint32_t duration;
    std::memcpy(&duration, a.header, 4);
    EXPECT_EQ(duration, s.duration);
    animation_descriptor d = decode_animation_descriptor(c);
    EXPECT_EQ(d.duration(), duration) << s.version;
    EXPECT_EQ(d.looping(), a.header[9] != 0) << s.version;
  }
}

TEST_F(WorldBuiltins, the_script_machine_reads_what_the_client_plays) {
  log_in(4, 0x41);
  std::string calls;
  for (size_t i = 0; i < std::size(samples); ++i)
    calls += "start_animation(\"a" + std::to_string(i) + "\", a); ";
  add({.source = "key a; event touch() { a[0] = 0x41; " + calls + "}"});
  for (size_t i = 0; i < std::size(samples); ++i) {
    const sample& s = samples[i];
    add_item(100, uint32_t(10 + i), 7, "a" + std::to_string(i),
             container(s.version, s.duration, s.loops));
  }
  queue(100, 1, SCRIPT_EVENT_TOUCH, 0x41);
  run_all();
  ASSERT_EQ(state(), si::running) << report();
  const uint8_t* list = avatar_appearance_records[4].bytes;
  ASSERT_EQ(load_u32(list), uint32_t(std::size(samples)));
  for (size_t i = 0; i < std::size(samples); ++i) {
    const sample& s = samples[i];
    animation_data a;
    ASSERT_EQ(decode_animation(a, container(s.version, s.duration, s.loops)), 0);
    uint32_t duration;
    std::memcpy(&duration, a.header, 4);
    const uint8_t* e = list + 4 + 28 * i;
    EXPECT_EQ(e[16], a.header[9]) << i;
    // Its end is the start tick (the fixture's clock) plus the duration.
    EXPECT_EQ(load_u32(e + 20), 700000u + duration) << i;
  }
}

}  // namespace
