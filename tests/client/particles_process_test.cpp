// End to end on loopback: an object of our server stands where the avatars
// arrive, and its script starts a continuous particle emission on its mesh
// when a test client touches it. The full client (null renderer) watching
// the area takes the mesh's new particle container, asks the server for
// it, and its world report shows the emitter in its table with particles
// drawn, and their batch in the transparent list of the frame it drew.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/job_types.h"
#include "script_fixture.h"
#include "tables/schema_server.h"
#include "test_client.h"
#include "tests/client/client_process.h"
#include "tests/client/watched_moves.h"
#include "tests/client/world_builder.h"
#include "tests/net/job_builder.h"

namespace {

using steady = std::chrono::steady_clock;

// Five particles every 200 ms that live two seconds each: about fifty
// alive at once, well inside the default budget and range.
const char* const emitter_script =
    "particule_parameters p;\n"
    "event touch() { p.mesh_nr = 1; p.nb_particles = 5; p.pause = 200;\n"
    "  p.life[0].durations[0] = 2000; p.life[0].durations[1] = 2000;\n"
    "  p.life[0].begin_size[0][0] = 0.3; p.life[0].begin_size[0][1] = 0.3;\n"
    "  p.life[0].begin_size[1][0] = 0.3; p.life[0].begin_size[1][1] = 0.3;\n"
    "  p.life[0].end_size[0][0] = 0.1; p.life[0].end_size[0][1] = 0.1;\n"
    "  p.life[0].end_size[1][0] = 0.1; p.life[0].end_size[1][1] = 0.1;\n"
    "  p.life[0].begin_color[0] = -1; p.life[0].begin_color[1] = -1;\n"
    "  p.life[0].end_color[0] = -1; p.life[0].end_color[1] = -1;\n"
    "  p.life[0].begin_velocity[0].z = 0.5; p.life[0].begin_velocity[1].z = 1.0;\n"
    "  generate_particles(p); }\n";

struct drawing_lines {
  bool emitters_seen = false, list_seen = false;
  unsigned active = 0, drawn = 0;     // the last emitters line
  unsigned entries = 0, batches = 0;  // the last transparent list line
  unsigned most_drawn = 0, most_batches = 0;
};

// The client's emitter and transparent list lines so far.
drawing_lines read_drawing_lines(const std::string& trace) {
  drawing_lines d;
  for (size_t at = trace.find("info: emitters "); at != std::string::npos;
       at = trace.find("info: emitters ", at + 1)) {
    unsigned active = 0, drawn = 0;
    if (std::sscanf(trace.c_str() + at, "info: emitters %u active, %u particles drawn", &active,
                    &drawn) != 2)
      continue;
    d.emitters_seen = true;
    d.active = active, d.drawn = drawn;
    if (active >= 1 && drawn > d.most_drawn) d.most_drawn = drawn;
  }
  for (size_t at = trace.find("info: transparent list "); at != std::string::npos;
       at = trace.find("info: transparent list ", at + 1)) {
    unsigned entries = 0, batches = 0;
    if (std::sscanf(trace.c_str() + at, "info: transparent list %u entries, %u particle batches",
                    &entries, &batches) != 2)
      continue;
    d.list_seen = true;
    d.entries = entries, d.batches = batches;
    if (batches > d.most_batches) d.most_batches = batches;
  }
  return d;
}

login_answer toucher_answer(int login) {
  login_answer a = answer(uint8_t(40 + login));
  a.wanted_name = u"Toucher";
  a.machine_identifier[0] = 0x54;
  return a;
}

}  // namespace

TEST(ParticlesProcess, AScriptsEmitterIsInTheFullClientsTableAndItsBatchesInTheTransparentList) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  uint8_t arrival[16];
  {
    test_client first;
    ASSERT_TRUE(first.connect(w.port));
    std::vector<uint8_t> proceed;
    ASSERT_TRUE(first.log_in(test_key(71), toucher_answer(1), nullptr, &proceed)) << w.trace();
    ASSERT_GE(proceed.size(), 124u);
    std::memcpy(arrival, proceed.data() + 108, 16);
  }
  w.kill_now();
  // The object stands where every avatar arrives, its script ready.
  ASSERT_TRUE(w.open_database());
  ASSERT_GE(db_begin_transaction(server_database), 0);
  script_item_spec spec;
  spec.source = emitter_script;
  spec.area_x = uint8_t(load_u32(arrival) >> 24);
  spec.area_y = uint8_t(load_u32(arrival + 4) >> 24);
  std::string error;
  ASSERT_FALSE(compile_for_test(spec.source, &error).empty()) << error;
  ASSERT_TRUE(install_script_item_at(spec, arrival));
  // Stamped, so that a client entering the area afresh receives it.
  ASSERT_TRUE(stamp_script_item_for_clients(spec.object_id));
  ASSERT_GE(db_end_transaction(server_database), 0);
  w.close_database();
  ASSERT_TRUE(w.start()) << w.trace();

  // The full client arrives and loads the area with the object.
  std::string folder = make_chat_folder("kerova");
  chat_process full(folder, "kerova");
  full.keep_input_open = true;
  full.start("kerova://127.0.0.1:" + std::to_string(w.port), "Anna\n");
  ASSERT_TRUE(full.wait_for_trace("info: state IN_WORLD", 1, 3 * watch_seconds))
      << full.trace() << w.trace();
  char complete[80];
  std::snprintf(complete, sizeof complete, "info: collision world : area %u,%u complete",
                unsigned(spec.area_x), unsigned(spec.area_y));
  ASSERT_TRUE(full.wait_for_trace(complete, 1, 2 * watch_seconds)) << full.trace();
  // Nothing emits yet: the table is empty, no batch is drawn.
  ASSERT_TRUE(full.wait_for_trace("info: emitters ", 1, watch_seconds)) << full.trace();
  drawing_lines before = read_drawing_lines(full.trace());
  EXPECT_EQ(before.active, 0u) << full.trace();
  EXPECT_EQ(before.most_batches, 0u) << full.trace();

  // Another user touches the object: its script starts the emission.
  test_client toucher;
  ASSERT_TRUE(toucher.connect(w.port));
  ASSERT_TRUE(toucher.log_in(test_key(71), toucher_answer(2))) << w.trace();
  enter_builder_area(toucher, spec.area_x, spec.area_y);
  std::vector<uint8_t> touch(33, 0);
  store_u32(touch.data(), REQUEST_TYPE_EVENT_TOUCH);
  store_u32(touch.data() + 4, spec.object_id);
  toucher.send(2, touch);

  // The full client's emitter table holds it, particles are drawn, and the
  // frame's transparent list holds their batch.
  drawing_lines d;
  auto until = steady::now() + std::chrono::seconds(2 * watch_seconds);
  do {
    d = read_drawing_lines(full.trace());
    if (d.active >= 1 && d.most_drawn > 0 && d.most_batches > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (steady::now() < until);
  ASSERT_GE(d.active, 1u) << full.trace() << w.trace();
  EXPECT_GT(d.most_drawn, 0u) << full.trace();
  EXPECT_GE(d.most_batches, 1u) << full.trace();
  EXPECT_GE(d.entries, d.batches);
  // It asked the server for the particle container it lacked.
  EXPECT_GE(count_of(w.trace(), "REQUEST_TYPE_LOAD_CONTAINERS"), 1u) << w.trace();

  kill(full.pid, SIGTERM);
  ASSERT_TRUE(full.wait_end(watch_seconds));
  std::string t = full.trace();
  EXPECT_EQ(t.find("- disconnect"), std::string::npos) << t;
  std::string errors = read_all(folder + "/stderr.txt");
  EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
  (void)toucher.leave(w);
}
