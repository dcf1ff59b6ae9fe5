// Mesh attribute and particle built-ins on a scratch database: direct
// changes with their stamps and watchers, commands inside a move, the moves
// a direct change stops or keeps, particle records, their containers, rows
// and push, and the end of a burst emission on the world's tick.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/little_endian.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "server/script_meshes.h"
#include "script_world_fixture.h"
#include "tables/area_notif_table.h"
#include "tables/object4_table.h"
#include "tables/object_move_table.h"
#include "tables/particle_table.h"

namespace {

class ScriptMeshes : public script_world_test {
 protected:
  // The object gets n meshes, each with its options zero but active.
  void give_meshes(uint32_t id, uint32_t n) {
    uint8_t page0[object_record_size];
    ASSERT_TRUE(read_object_page(id, 0, page0));
    object4_table::set_mesh_count(page0, uint8_t(n));
    mesh_table meshes;
    for (uint32_t i = 0; i < n; ++i) meshes.at(i)[mesh_record::options + 11] = 1;
    write_meshes(page0, meshes);
    ASSERT_EQ(db_update(server_tables[server_row::OBJECT4], page0, "id"), 0);
  }
  void watch(uint8_t x, uint8_t y, int32_t session) {
    uint8_t w[area_notif_table::row_size] = {};
    area_notif_table::set_x(w, x);
    area_notif_table::set_y(w, y);
    area_notif_table::set_cs(w, session);
    ASSERT_EQ(db_insert(server_tables[server_row::AREA_NOTIF], w), 0);
  }
  mesh_table meshes_of(uint32_t id) {
    uint8_t page0[object_record_size];
    EXPECT_TRUE(read_object_page(id, 0, page0));
    mesh_table t;
    load_object_meshes(t, page0);
    return t;
  }
  std::string report_of(uint32_t object, uint32_t item) {
    std::vector<uint8_t> row = read_item_row(object, item);
    std::vector<uint8_t> text =
        retrieve_container(CONTAINER_SCRIPT, script_item::field(row.data(), script_item::report), 0);
    std::string s;
    for (size_t i = 0; i + 1 < text.size(); i += 2) s.push_back(char(load_u16(text.data() + i)));
    return s;
  }
  // Runs one start of a new item of object 100; its report ("" when it ran).
  std::string run(uint32_t item, const std::string& source) {
    add({.item_nr = item, .source = source});
    start(100, item);
    return state_of(100, item) == script_item::running ? "" : report_of(100, item);
  }
};

struct mesh_case {
  const char* body;
  const char* report;  // "" when accepted; else the start of the report
};

TEST_F(ScriptMeshes, ArgumentChecksAndTheirMessages) {
  add({.source = "event start() { }"});
  give_meshes(100, 2);
  const mesh_case cases[] = {
      {"v.x = 32.767; set_mesh_position(1, v);", ""},
      {"v.x = 32.768; set_mesh_position(1, v);", "error: bad position\n"},
      {"v.y = -32.7685; set_mesh_position(1, v);", "error: bad position\n"},
      {"v.z = 720.0; set_mesh_rotation(2, v);", ""},
      {"v.z = 720.5; set_mesh_rotation(2, v);", "error: bad rotation\n"},
      {"set_mesh_transparency(1, 1.01);", "error: transparency must be between 0.0 and 1.0\n"},
      {"set_mesh_glow(1, 16777216);", "error: bad color value\n"},
      {"set_mesh_light(1, 255, 0.5, 65.536);", "error: range must be between 0.0 and 65.535\n"},
      {"set_mesh_light(1, 255, 0.5, 10.0, 256);", "error: cone must be between 0 and 255\n"},
      {"set_mesh_lightning(1, true, true);", ""},
      {"set_mesh_uv(1, 0);", ""},
      {"set_mesh_uv(1, 0, 1.0, 2.0, true, true, true);", ""},
      {"set_mesh_uv(1, 2, 1.0, 2.0, true);", "E_BAD_ARGUMENT"},
      {"set_mesh_uv(1, 3, 1.0, 2.0, true, true);", ""},
      {"set_mesh_color(3, 1);", "error: bad mesh nr\n"},
      {"set_mesh_active(0, false);", "error: bad mesh nr\n"},
      {"set_mesh_texture(1, \"missing\");", "error: texture not found\n"},
      {"begin_move(); set_mesh_color(1, 5);", "error: missing move_job()\n"},
  };
  uint32_t item = 2;
  for (const mesh_case& c : cases) {
    std::string report = run(item++, std::string("vector v; event start() { ") + c.body + " }");
    if (*c.report == 0) {
      EXPECT_EQ(report, "") << c.body;
    } else if (c.report[0] == 'E') {  // refused without a message
      EXPECT_NE(report.find(c.report), std::string::npos) << c.body << " : " << report;
      EXPECT_EQ(report.find("error:"), std::string::npos) << c.body << " : " << report;
    } else {
      EXPECT_EQ(report.rfind(c.report, 0), 0u) << c.body << " : " << report;
    }
  }
}

TEST_F(ScriptMeshes, DirectChangesStoreTheValueWithItsStampAndTellTheWatchers) {
  add({.source = "event start() { }"});
  give_meshes(100, 2);
  watch(3, 4, 6);
  fake().put.clear();
  ASSERT_EQ(run(2, "vector v; event start() { set_mesh_color(2, 16909060); v.x = 1.5; v.z = -0.25; "
                   "set_mesh_position(1, v); set_mesh_transparency(2, 1.0); "
                   "set_mesh_light(2, 66051, 0.5, 1.5, 7); set_mesh_lightning(2, false, true); }"),
            "");
  mesh_table m = meshes_of(100);
  const uint8_t* o = m.at(1) + mesh_record::options;
  EXPECT_EQ(o[12], 0x04);
  EXPECT_EQ(o[13], 0x03);
  EXPECT_EQ(o[14], 0x02);
  EXPECT_EQ(o[15], 255);
  const uint8_t light[7] = {7, 0x03, 0x02, 0x01, 127, 0xDC, 0x05};  // 1500 mm
  EXPECT_EQ(std::memcmp(o + 16, light, 7), 0);
  EXPECT_EQ(o[0], 0x40) << "not lit by ambient light";
  EXPECT_NE(load_i64(m.at(1) + mesh_record::options_stamp), 0);
  EXPECT_EQ(int16_t(load_u16(m.at(0) + mesh_record::placement)), 1500);
  EXPECT_EQ(int16_t(load_u16(m.at(0) + mesh_record::placement + 2)), -250) << "vertical from z";
  EXPECT_NE(load_i64(m.at(0) + mesh_record::position_stamp), 0);
  size_t to6 = 0;
  for (const auto& j : fake().put)
    if (j.session == 6 && j.channel == 6) ++to6;
  EXPECT_EQ(to6, 5u) << "one state per change";
}

TEST_F(ScriptMeshes, InsideAMoveOnlyTheBufferGrowsAndDirectChangesStopOrKeepMoves) {
  add({.source = "event start() { }"});
  give_meshes(100, 3);
  ASSERT_EQ(run(2, "event start() { begin_move(); move_job(); set_mesh_color(3, 255); "
                   "job_duration(30000); set_mesh_color(3, 65280); end_move(); }"),
            "");
  mesh_table before = meshes_of(100);
  EXPECT_EQ(before.at(2)[mesh_record::options + 12], 0) << "the move changes nothing yet";
  uint8_t last[object_move_row::size];
  ASSERT_TRUE(get_object_move_record(100, last));
  std::vector<uint8_t> buffer = retrieve_container(CONTAINER_MOVE, last + 16, 0);
  // header, job header, colour, wait, colour
  ASSERT_EQ(buffer.size(), 32u + 6 + 8 + 8 + 8);
  EXPECT_EQ(load_u32(buffer.data() + 38), 5u);
  EXPECT_EQ(buffer[42], 3);
  EXPECT_EQ(buffer[43], 255);
  // Another attribute: the move stays and its final state takes the change.
  ASSERT_EQ(run(3, "event start() { set_mesh_transparency(3, 0.5); }"), "");
  ASSERT_TRUE(get_object_move_record(100, last));
  EXPECT_EQ(last[object_move_row::target + move_target::mesh_block(2) + move_target::mesh_options + 15],
            127);
  // The animated colour: the moves stop first, the object keeps their end.
  ASSERT_EQ(run(4, "event start() { set_mesh_color(3, 1); }"), "");
  EXPECT_FALSE(get_object_move_record(100, last));
  mesh_table after = meshes_of(100);
  EXPECT_EQ(after.at(2)[mesh_record::options + 12], 1);
  EXPECT_EQ(after.at(2)[mesh_record::options + 15], 127);
}

const char* particles =
    "particule_parameters p; event start() { p.mesh_nr = 1; p.nb_particles = 50; p.pause = -5; "
    "p.box[0].x = -30.0; p.box[1].x = 30.0; p.life[0].durations[0] = 100; "
    "p.life[0].durations[1] = 300; p.shininess = 2; p.shinysize = 3; p.specular = 5; ";

TEST_F(ScriptMeshes, BurstsGetTheirRowAndTheirContainerPushed) {
  add({.source = "event start() { }"});
  give_meshes(100, 2);
  watch(3, 4, 6);
  fake().put.clear();
  int64_t t = clock_read_stamp();
  ASSERT_EQ(run(2, std::string(particles) + "p.nb_bursts = 3; generate_particles(p); }"), "");
  mesh_table m = meshes_of(100);
  const uint8_t* sign = m.at(0) + mesh_record::particle;
  ASSERT_FALSE(signature_is_zero(sign));
  std::vector<uint8_t> record = retrieve_container(CONTAINER_PARTICLES, sign, 0);
  ASSERT_EQ(record.size(), 680u);
  uint8_t digest[16];
  sha256_of_buffer(record, digest);
  EXPECT_EQ(std::memcmp(digest, sign, 16), 0);
  EXPECT_EQ(load_u32(record.data()), 2u);
  EXPECT_EQ(load_u32(record.data() + 36), 66u) << "pause -5 becomes 66";
  EXPECT_EQ(record[99], 13) << "specular code from shininess 2 and shinysize 3";
  EXPECT_EQ(load_f32(record.data() + 52), -30000.0f);
  EXPECT_EQ(load_i64(record.data() + 44), t + 100000000);
  // 4096 * 66 / 200 = 1351: 50 particles stay.
  EXPECT_EQ(load_u32(record.data() + 32), 50u);
  uint8_t row[particle_table::row_size] = {};
  ASSERT_EQ(db_retrieve(server_tables[server_row::PARTICLE], row, db_first, "dtf"), 0);
  EXPECT_EQ(particle_table::id_of(row), 100u);
  EXPECT_EQ(particle_table::mesh_nr_of(row), 0);
  EXPECT_EQ(particle_table::dtf_of(row), t + 100000000 + (2 * 66 + 300) * 10000);
  const fake_transport::sent* push = nullptr;
  for (const auto& j : fake().put)
    if (load_u32(j.job.data()) == REPLY_TYPE_CONTAINERS) push = &j;
  ASSERT_NE(push, nullptr);
  ASSERT_EQ(push->job.size(), 707u);
  EXPECT_EQ(push->session, 6u);
  EXPECT_EQ(push->job[4], 10);
  EXPECT_EQ(push->job[5], 10);
  EXPECT_EQ(std::memcmp(push->job.data() + 7, sign, 16), 0);
  EXPECT_EQ(std::memcmp(push->job.data() + 27, record.data(), 680), 0);
  // The world's tick ends the emission once its row is due, also after a
  // restart that found the row stored.
  restart_particle_ends();
  use_manual_clock(particle_table::dtf_of(row) + 1, 800000, 0);
  process_due_particles();
  EXPECT_TRUE(signature_is_zero(meshes_of(100).at(0) + mesh_record::particle));
  EXPECT_NE(db_retrieve(server_tables[server_row::PARTICLE], row, db_first, "dtf"), 0);
}

TEST_F(ScriptMeshes, ContinuousEmissionStopsAndSharedContainers) {
  add({.source = "event start() { }"});
  give_meshes(100, 2);
  add({.object_id = 200, .item_nr = 1, .source = "event start() { }"});
  give_meshes(200, 1);
  watch(3, 4, 6);
  fake().put.clear();
  ASSERT_EQ(run(2, std::string(particles) + "generate_particles(p); p.mesh_nr = 2; generate_particles(p); }"), "");
  for (const auto& j : fake().put) EXPECT_NE(load_u32(j.job.data()), REPLY_TYPE_CONTAINERS);
  uint8_t row[particle_table::row_size] = {};
  EXPECT_NE(db_retrieve(server_tables[server_row::PARTICLE], row, db_first, "dtf"), 0);
  mesh_table m = meshes_of(100);
  EXPECT_EQ(std::memcmp(m.at(0) + mesh_record::particle, m.at(1) + mesh_record::particle, 16), 0);
  EXPECT_EQ(container_reference_count(CONTAINER_PARTICLES, m.at(0) + mesh_record::particle), 2);
  // mesh_nr 0 stops every mesh.
  ASSERT_EQ(run(3, "particule_parameters p; event start() { p.nb_particles = 9; generate_particles(p); }"), "");
  m = meshes_of(100);
  EXPECT_TRUE(signature_is_zero(m.at(0) + mesh_record::particle));
  EXPECT_TRUE(signature_is_zero(m.at(1) + mesh_record::particle));
  // A failing check still ends the mesh's emission.
  ASSERT_EQ(run(4, std::string(particles) + "generate_particles(p); }"), "");
  EXPECT_EQ(run(5, std::string(particles) + "p.pause = 86400001; generate_particles(p); }")
                .rfind("error: bad .pause\n", 0),
            0u);
  EXPECT_TRUE(signature_is_zero(meshes_of(100).at(0) + mesh_record::particle));
  const mesh_case cases[] = {
      {"p.box[0].x = -40.0; p.box[1].x = 0.0;", "error: bad .box\n"},
      {"p.shininess = 5;", "error: bad .shininess\n"},
      {"p.smooth = 0.995;", "error: bad .smooth\n"},
      {"p.life[2].orientation = 4;", "error: bad .orientation\n"},
      {"p.life[1].durations[0] = 5; p.life[1].durations[1] = 4;", "error: bad .durations\n"},
      {"p.leash_length = 1024.5;", "error: bad .leash_length\n"},
      {"p.mesh_nr = 3;", "error: bad mesh nr\n"},
      {"p.texture = \"nothing\";", "error: texture not found\n"},
  };
  uint32_t item = 6;
  for (const mesh_case& c : cases) {
    std::string report = run(item++, std::string(particles) + c.body + " generate_particles(p); }");
    EXPECT_EQ(report.rfind(c.report, 0), 0u) << c.body << " : " << report;
  }
}

}  // namespace
