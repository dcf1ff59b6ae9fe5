// The world report: a scan once a second, a line for each avatar whose
// state changed and each playing object that moved, nothing for what stayed
// as it was, and a thing that went away and came back reported afresh.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/app/world_report.h"
#include "core/trace.h"

namespace {

class WorldReport : public testing::Test {
 protected:
  std::string file;
  void SetUp() override {
    file = (std::filesystem::temp_directory_path() /
            ("world_report_" + std::to_string(getpid()) + ".tra"))
               .string();
    std::filesystem::remove(file);
    trace_reset_for_tests();
    trace_open(file.c_str(), trace_size_limit, false, false, false);
  }
  void TearDown() override {
    trace_reset_for_tests();
    std::filesystem::remove(file);
  }
  // The report's lines so far, without the trace's prefixes.
  std::vector<std::string> lines() {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> out;
    std::string l;
    while (std::getline(in, l)) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      size_t at = l.find("info: ");
      if (at != std::string::npos) out.push_back(l.substr(at));
    }
    return out;
  }
};

avatar_report_entry avatar(uint16_t id, uint32_t x, uint8_t seated = 0, uint32_t carrier = 0,
                           int32_t animations = 0) {
  avatar_report_entry a;
  a.avatar_id = id;
  a.position[0] = x;
  a.position[1] = 0x02000100;
  a.position[2] = 0x05000300;
  a.heading = 0x4000;
  a.seated = seated;
  a.carrier = carrier;
  a.animations = animations;
  return a;
}

TEST_F(WorldReport, AScanIsDueOnceASecondTheFirstAtOnce) {
  world_report_state s;
  struct due_case {
    uint32_t now;
    bool due;
  } cases[] = {{0xFFFFFF00u, true}, {0xFFFFFF00u + 999, false}, {0xFFFFFF00u + 1000, true},
               {0xFFFFFF00u + 1500, false}, {0xFFFFFF00u + 2000, true}};
  for (const due_case& c : cases) EXPECT_EQ(world_report_due(s, c.now), c.due) << c.now;
}

TEST_F(WorldReport, AnAvatarIsReportedWhenNewOrChangedAndNotWhenItStaysAsItWas) {
  world_report_state s;
  std::vector<avatar_report_entry> scan = {avatar(7, 0x01008000), avatar(9, 0x01004000)};
  EXPECT_EQ(report_avatars(s, scan), 2);
  EXPECT_EQ(report_avatars(s, scan), 0);
  // Seated on object 1234 with one animation playing.
  scan[0] = avatar(7, 0x01008000, 1, 1234, 1);
  EXPECT_EQ(report_avatars(s, scan), 1);
  // Avatar 9 leaves, then comes back where it was: a fresh line.
  scan.pop_back();
  EXPECT_EQ(report_avatars(s, scan), 0);
  scan.push_back(avatar(9, 0x01004000));
  EXPECT_EQ(report_avatars(s, scan), 1);
  std::vector<std::string> want = {
      "info: avatar 7 at 16809984 33554688 83886848 heading 16384 seated 0 on 0 animations 0",
      "info: avatar 9 at 16793600 33554688 83886848 heading 16384 seated 0 on 0 animations 0",
      "info: avatar 7 at 16809984 33554688 83886848 heading 16384 seated 1 on 1234 animations 1",
      "info: avatar 9 at 16793600 33554688 83886848 heading 16384 seated 0 on 0 animations 0",
  };
  EXPECT_EQ(lines(), want);
}

TEST_F(WorldReport, APlayingObjectIsReportedWithTheServerClockWhileItMoves) {
  world_report_state s;
  object_report_entry o{5000, {65536 + 1000, 2 * 65536 + 2000, 3 * 65536 + 40}};
  EXPECT_EQ(report_objects(s, 133000000000000000LL, {&o, 1}), 1);
  EXPECT_EQ(report_objects(s, 133000000010000000LL, {&o, 1}), 0) << "it did not move";
  o.position[0] += 167;
  EXPECT_EQ(report_objects(s, 133000000020000000LL, {&o, 1}), 1);
  // Its move ends: no more lines; a new move is reported from its first scan.
  EXPECT_EQ(report_objects(s, 133000000030000000LL, {}), 0);
  EXPECT_EQ(report_objects(s, 133000000040000000LL, {&o, 1}), 1);
  std::vector<std::string> want = {
      "info: object 5000 clock 133000000000000000 at 66536 133072 196648",
      "info: object 5000 clock 133000000020000000 at 66703 133072 196648",
      "info: object 5000 clock 133000000040000000 at 66703 133072 196648",
  };
  EXPECT_EQ(lines(), want);
}

TEST_F(WorldReport, TheCountOfReceivedMovesIsReportedWhenItGrew) {
  world_report_state s;
  EXPECT_EQ(report_moves_received(s, 0), 0);
  EXPECT_EQ(report_moves_received(s, 3), 1);
  EXPECT_EQ(report_moves_received(s, 3), 0);
  EXPECT_EQ(report_moves_received(s, 5), 1);
  std::vector<std::string> want = {"info: avatar moves received 3",
                                   "info: avatar moves received 5"};
  EXPECT_EQ(lines(), want);
}

TEST_F(WorldReport, ALoadedAvatarsLooksAndTheCameraFocusAreReportedWhenTheyChange) {
  world_report_state s;
  avatar_looks_entry l;
  l.avatar_id = 7;
  l.body = 1;
  for (int k = 0; k < 6; ++k) l.skin_states[k] = k == 5 ? 1 : 2;
  l.atlas_level = 1;
  for (int k = 0; k < 6; ++k) l.atlas_colours[k] = 0x102030u * uint32_t(k + 1);
  l.shape_scale = 1.25f;
  l.attachments = 1;
  l.parts = 3;
  EXPECT_EQ(report_avatar_looks(s, {&l, 1}), 1);
  EXPECT_EQ(report_avatar_looks(s, {&l, 1}), 0) << "nothing changed";
  l.skin_states[5] = 2;
  EXPECT_EQ(report_avatar_looks(s, {&l, 1}), 1);
  // Unloaded, then loaded again: reported afresh.
  EXPECT_EQ(report_avatar_looks(s, {}), 0);
  EXPECT_EQ(report_avatar_looks(s, {&l, 1}), 1);
  EXPECT_EQ(report_camera_focus(s, 0xFFFF), 1);
  EXPECT_EQ(report_camera_focus(s, 0xFFFF), 0);
  EXPECT_EQ(report_camera_focus(s, 7), 1);
  std::string looks = "info: avatar 7 looks body 1 skin 2 2 2 2 2 2 level 1 atlas 102030 204060 "
                      "306090 4080c0 50a0f0 60c120 shape 1.250 attachments 1 parts 3";
  std::vector<std::string> want = {
      "info: avatar 7 looks body 1 skin 2 2 2 2 2 1 level 1 atlas 102030 204060 306090 4080c0 50a0f0 "
      "60c120 shape 1.250 attachments 1 parts 3",
      looks, looks, "info: camera focus 65535", "info: camera focus 7"};
  EXPECT_EQ(lines(), want);
}

TEST_F(WorldReport, TheDrawnFramesEmittersAndTransparentListAreReportedWhenTheyChange) {
  world_report_state s;
  // The first scan says both at once, zeros included.
  EXPECT_EQ(report_frame_drawing(s, {}), 2);
  EXPECT_EQ(report_frame_drawing(s, {}), 0);
  struct drawing_case {
    frame_drawing_entry frame;
    int lines;
  } cases[] = {
      {{1, 0, 0, 0}, 1},     // an emitter, nothing drawn yet
      {{1, 45, 3, 1}, 2},    // its particles, their batch beside two parts
      {{1, 45, 3, 1}, 0},    // the same frame again
      {{1, 50, 3, 1}, 1},    // more particles in the same batch
      {{1, 50, 2, 1}, 1},    // a part less in the list
      {{0, 0, 2, 0}, 2},     // the emitter gone
  };
  for (const drawing_case& c : cases)
    EXPECT_EQ(report_frame_drawing(s, c.frame), c.lines) << c.frame.particles_drawn;
  std::vector<std::string> want = {
      "info: emitters 0 active, 0 particles drawn",
      "info: transparent list 0 entries, 0 particle batches",
      "info: emitters 1 active, 0 particles drawn",
      "info: emitters 1 active, 45 particles drawn",
      "info: transparent list 3 entries, 1 particle batches",
      "info: emitters 1 active, 50 particles drawn",
      "info: transparent list 2 entries, 1 particle batches",
      "info: emitters 0 active, 0 particles drawn",
      "info: transparent list 2 entries, 0 particle batches",
  };
  EXPECT_EQ(lines(), want);
  // A world start's fresh state reports both afresh.
  world_report_state fresh;
  EXPECT_EQ(report_frame_drawing(fresh, {0, 0, 2, 0}), 2);
}

}  // namespace
