// The full client (null renderer) logs in to our server on loopback and, in
// the world, runs the world-update frame with its 21 steps every frame: its
// trace reports the frames and the steps they ran, and the world tables
// fill with the areas the server confirms.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "test_client.h"
#include "tests/client/client_process.h"

namespace {

TEST(full_client_world_frame_process_test, every_in_world_frame_runs_the_21_world_steps) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  std::string folder = make_chat_folder("kerova");
  std::string link = "kerova://127.0.0.1:" + std::to_string(w.port);
  chat_process full(folder, "kerova");
  full.start(link, "Anna\n");
  ASSERT_TRUE(full.wait_for_trace("info: state IN_WORLD", 1, 30)) << full.trace() << w.trace();
  ASSERT_TRUE(full.wait_for_trace("info: in-world frames 100, world steps ", 1, 90)) << full.trace();
  std::string t = full.trace();
  size_t at = t.find("info: in-world frames 100, world steps ");
  unsigned long long steps = 0;
  size_t collision = 0, scene = 0;
  ASSERT_EQ(std::sscanf(t.c_str() + at, "info: in-world frames 100, world steps %llu, areas %zu "
                                        "collision %zu scene", &steps, &collision, &scene), 3)
      << t.substr(at, 120);
  EXPECT_EQ(steps, 2100u);
  // The server confirms the areas around the avatar; the frame's drains
  // enter them in both worlds.
  ASSERT_TRUE(full.wait_for_trace("info: world tables hold ", 1, 90)) << full.trace();
  t = full.trace();
  at = t.find("info: world tables hold ");
  unsigned frames = 0;
  ASSERT_EQ(std::sscanf(t.c_str() + at, "info: world tables hold %zu collision and %zu scene "
                                        "areas after %u frames", &collision, &scene, &frames), 3);
  EXPECT_GE(collision, 1u);
  EXPECT_GE(scene, 1u);
  EXPECT_GE(frames, 1u);
  kill(full.pid, SIGTERM);
  ASSERT_TRUE(full.wait_end());
  EXPECT_EQ(full.trace().find("- disconnect"), std::string::npos) << full.trace();
  EXPECT_EQ(full.trace().find("render call"), std::string::npos) << full.trace();
  // Without a display the client keeps its headless window and null renderer.
  EXPECT_EQ(full.trace().find("info: main window on the display"), std::string::npos);
  EXPECT_EQ(full.trace().find("info: gpu supports dynamic arrays"), std::string::npos);
  std::filesystem::remove_all(folder);
}

}  // namespace
