// The object editor's helpers against a scratch cache, the world's area
// domain table, a recording user port and headless dialogs: part counts,
// the texture prefetch request, the footprint with its penalty and the
// shift search, the fields stored into the object and the mesh, the
// preview timing, and the windows' list, undo and field answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client/cache/cache_store.h"
#include "client/cache/container_replies.h"
#include "client/cache/editor_helpers.h"
#include "client/ui/edit_object_state.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "scene/mesh_placement.h"
#include "scene/quaternions.h"
#include "tests/client/ui/window_test_util.h"
#include "tests/gui/gui_test_support.h"
#include "tests/world/mesh_builder.h"

namespace {

using call = recording_user_port::window_call;

std::map<uint32_t, uint8_t> ranks;  // domain id -> the user's member rank byte
std::vector<std::vector<uint8_t>> put_jobs;

std::array<uint8_t, 16> sign_of(uint8_t seed) {
  std::array<uint8_t, 16> s{};
  for (int i = 0; i < 16; ++i) s[size_t(i)] = uint8_t(seed + 3 * i + 1);
  return s;
}

struct mesh_place {
  std::array<uint8_t, 16> sign{};
  int16_t x = 0, y = 0, z = 0;
};

class editor_helpers_test : public window_scratch_test {
 protected:
  void SetUp() override {
    window_scratch_test::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    set_ui_scale(1);
    gui_start({100, 50, 900, 650}, {8, 8, 23});
    recorded_events().clear();
    clear_world_tables();
    ranks.clear();
    put_jobs.clear();
    placement_member_rank = [](uint32_t id) {
      auto found = ranks.find(id);
      return found == ranks.end() ? uint8_t(0) : found->second;
    };
    editor_put_job = [](std::span<const uint8_t> j) { put_jobs.emplace_back(j.begin(), j.end()); };
    editor_helpers = editor_helper_state{};
    set_mesh_editor_open(false);
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    edit_object_state.object_record.fill(0);
    edit_object_state.object_meshes.fill(0);
    edit_object_state.selected_mesh = 0;
    edit_object_state.script_object_id = 0;
    edit_object_state.script_item_number = 0;
  }
  void TearDown() override {
    gui_reset();
    build_step() = nullptr;
    event_step() = nullptr;
    set_clock_source(nullptr);
    clear_world_tables();
    placement_member_rank = get_domain_flag_byte;
    editor_helpers = editor_helper_state{};
    set_mesh_editor_open(false);
    window_scratch_test::TearDown();
  }

  // The edited object in area (ax, az) at (x, y, z) of level, unturned,
  // with its meshes.
  static void edit_object(uint8_t ax, uint8_t az, uint16_t x, uint16_t y, uint16_t z, int8_t level,
                          const std::vector<mesh_place>& meshes = {}) {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    uint8_t* r = edit_object_state.object_record.data();
    r[4] = ax;
    r[5] = az;
    store_u16(r + 13, x);
    store_u16(r + 15, y);
    store_u16(r + 17, z);
    quaternion identity{0, 0, 0, 1};
    uint64_t code;
    quaternion_compress(identity, code);
    store_u64(r + 19, code);
    r[27] = uint8_t(level);
    r[187] = uint8_t(meshes.size());
    for (size_t i = 0; i < meshes.size(); ++i) {
      uint8_t* m = edit_object_state.object_meshes.data() + 96 * i;
      store_i16(m, meshes[i].x);
      store_i16(m + 2, meshes[i].y);
      store_i16(m + 4, meshes[i].z);
      store_u64(m + 6, code);
      std::memcpy(m + 64, meshes[i].sign.data(), 16);
    }
  }
  static void cache_container(uint8_t kind, const std::array<uint8_t, 16>& sign,
                              const std::vector<uint8_t>& content) {
    with_transaction([&] { ASSERT_TRUE(store_container_pages(kind, sign.data(), 0, content)); });
  }
  // As a received container: with the references its content holds.
  static void receive_container(uint8_t kind, const std::array<uint8_t, 16>& sign,
                                const std::vector<uint8_t>& content) {
    with_transaction([&] { ASSERT_TRUE(fetch_container_content(kind, sign.data(), content)); });
  }
  // A texture blob at its top level: complete in the cache.
  static std::vector<uint8_t> texture_blob() {
    std::vector<uint8_t> b(13 + 16, 0);
    b[0] = 1;
    store_u16(b.data() + 2, 2);
    store_u16(b.data() + 4, 2);
    return b;
  }
  static void land(uint8_t x, uint8_t z, uint32_t domain, uint8_t land_flag = 1) {
    put_area_domain_key(world_area{x, z}, domain_key{domain, domain, land_flag});
  }
  void in_dialog(const std::function<void()>& build, const std::function<void()>& check) {
    run_in_open_dialog(7, [build] {
      set_dialog_size(400, 400);
      build();
    }, check);
  }
};

TEST_F(editor_helpers_test, seconds_become_whole_milliseconds) {
  const struct {
    float seconds, milliseconds;
  } cases[] = {{1.5f, 1500}, {0, 0}, {2.0004f, 2000}, {0.0126f, 13}, {-0.25f, -250}, {3.0007f, 3001}};
  for (const auto& c : cases) EXPECT_EQ(seconds_to_milliseconds(c.seconds), c.milliseconds) << c.seconds;
}

TEST_F(editor_helpers_test, part_count_reads_the_cached_header) {
  const uint8_t zero[16] = {};
  EXPECT_EQ(mesh_part_count(zero), 1u);
  std::vector<uint8_t> mesh = make_test_mesh({std::vector<uint8_t>(96, 0)});
  auto none = sign_of(1), seven = sign_of(2), short_one = sign_of(3);
  store_u32(mesh.data() + 5, 0);
  cache_container(0, none, mesh);
  store_u32(mesh.data() + 5, 7);
  cache_container(0, seven, mesh);
  // Stored from the server's data: too short for a header.
  cache_container(0, short_one, std::vector<uint8_t>(20, 1));
  EXPECT_EQ(mesh_part_count(none.data()), 1u);
  EXPECT_EQ(mesh_part_count(seven.data()), 7u);
  EXPECT_EQ(mesh_part_count(short_one.data()), 1u);
}

TEST_F(editor_helpers_test, part_count_of_a_mesh_the_cache_lacks_stops) {
  auto missing = sign_of(9);
  EXPECT_DEATH(mesh_part_count(missing.data()), "mesh not in the client cache");
}

TEST_F(editor_helpers_test, prefetch_asks_once_for_the_missing_textures_of_slots_2_to_4) {
  // Two parts, six slots each; part 0 slot 3 cached, part 1 slot 4 zero.
  std::vector<std::vector<uint8_t>> parts(2, std::vector<uint8_t>(96, 0));
  for (int p = 0; p < 2; ++p)
    for (int slot = 0; slot < 6; ++slot) {
      auto s = sign_of(uint8_t(40 * p + 5 * slot + 7));
      std::memcpy(parts[size_t(p)].data() + 16 * slot, s.data(), 16);
    }
  std::memset(parts[1].data() + 16 * 4, 0, 16);
  auto cached = sign_of(uint8_t(0 + 5 * 3 + 7));
  receive_container(1, cached, texture_blob());
  std::vector<uint8_t> mesh = make_test_mesh(parts, true);
  auto mesh_sign = sign_of(200);
  receive_container(0, mesh_sign, mesh);

  prefetch_mesh_textures(mesh_sign.data());
  ASSERT_EQ(put_jobs.size(), 1u);
  const std::vector<uint8_t>& j = put_jobs[0];
  const std::vector<std::pair<int, int>> expected = {{0, 2}, {0, 4}, {1, 2}, {1, 3}};
  ASSERT_EQ(j.size(), 5 + 18 * expected.size());
  EXPECT_EQ(load_u32(j.data()), REQUEST_TYPE_LOAD_CONTAINERS);
  EXPECT_EQ(j[4], 16);
  for (size_t i = 0; i < expected.size(); ++i) {
    const uint8_t* e = j.data() + 5 + 18 * i;
    EXPECT_EQ(e[0], 1);
    EXPECT_EQ(e[1], 255);
    auto s = sign_of(uint8_t(40 * expected[i].first + 5 * expected[i].second + 7));
    EXPECT_EQ(std::memcmp(e + 2, s.data(), 16), 0) << i;
  }
  EXPECT_TRUE(container_class_requested(16));

  // Nothing for a mesh the cache lacks, a zero signature, or a mesh whose
  // textures are all there.
  put_jobs.clear();
  auto absent = sign_of(201);
  const uint8_t zero[16] = {};
  prefetch_mesh_textures(absent.data());
  prefetch_mesh_textures(zero);
  std::vector<std::vector<uint8_t>> plain(1, std::vector<uint8_t>(96, 0));
  std::memcpy(plain[0].data() + 32, cached.data(), 16);
  auto plain_sign = sign_of(202);
  receive_container(0, plain_sign, make_test_mesh(plain, true));
  prefetch_mesh_textures(plain_sign.data());
  EXPECT_TRUE(put_jobs.empty());
}

TEST_F(editor_helpers_test, footprint_joins_the_boxes_of_the_cached_meshes) {
  auto a = sign_of(10), b = sign_of(11), c = sign_of(12), absent = sign_of(13);
  const test_part part{0, {{{0, 1, 2}}}};
  cache_container(0, a, make_mesh({part}, {{-500, 0, -200}, {700, 300, 900}, {0, 0, 0}}, true));
  cache_container(0, b, make_mesh({part}, {{0, 0, 0}, {100, 0, 50}, {12345, 0, -12399}}, false));
  cache_container(0, c, std::vector<uint8_t>(30, 7));  // no mesh: left out
  edit_object(10, 20, 30000, 1000, 40000, 0,
              {{a, 0, 0, 0}, {b, 2000, 0, 10}, {absent, -9000, 0, 0}, {{}, -9000, 0, 0}, {c, -9000, 0, 0}});
  area_footprint f;
  compute_object_footprint(f);
  // Mesh b: 123.45 and -123.99 mm cut toward zero after the offset.
  EXPECT_EQ(f, (area_footprint{29500, 32123, 39800, 40900}));
  edit_object(10, 20, 30000, 1000, 40000, 0, {{absent, 0, 0, 0}});
  compute_object_footprint(f);
  EXPECT_EQ(f, area_footprint{});
}

TEST_F(editor_helpers_test, footprint_is_not_taken_with_the_mesh_window_open) {
  set_mesh_editor_open(true);
  area_footprint f;
  EXPECT_DEATH(compute_object_footprint(f), "the Edit Mesh window is open");
}

TEST_F(editor_helpers_test, penalty_counts_how_far_the_footprint_reaches_onto_forbidden_areas) {
  edit_object(10, 20, 30000, 0, 40000, 0);
  const uint32_t member = 7, banned = 8, unknown_info = 9;
  ranks[member] = 1;
  ranks[banned] = 0xFF;  // rank -1
  const area_footprint inside{1000, 2000, 3000, 4000};
  const uint32_t first_both = (65536 - 1000) + (65536 - 3000);
  struct penalty_case {
    const char* what;
    std::vector<std::array<uint32_t, 4>> areas;  // x, z, domain, land flag
    area_footprint f;
    int32_t dx, dz;
    uint32_t penalty;
  } cases[] = {
      {"member", {{10, 20, member, 1}}, inside, 0, 0, 0},
      {"free land", {{10, 20, 0, 1}}, inside, 0, 0, first_both},
      {"sea", {{10, 20, 0, 0}}, inside, 0, 0, 0},
      {"banned", {{10, 20, banned, 1}}, inside, 0, 0, first_both},
      {"info not arrived", {{10, 20, unknown_info, 1}}, inside, 0, 0, first_both},
      {"unknown area", {}, inside, 0, 0, first_both},
      {"next area forbidden", {{10, 20, member, 1}, {11, 20, 0, 1}}, {65000, 66000, 3000, 4000}, 0, 0,
       464 + (65536 - 3000)},
      {"this area forbidden", {{10, 20, 0, 1}, {11, 20, member, 1}}, {65000, 66000, 3000, 4000}, 0, 0,
       536 + (65536 - 3000)},
      {"three areas", {{10, 20, member, 1}}, {65000, 131172, 3000, 4000}, 0, 0,
       (65536 + 62536) + (100 + 62536)},
      {"shifted onto free land", {{10, 20, member, 1}, {11, 20, 0, 1}}, inside, 65536, 0, first_both},
      {"shifted onto a member's land", {{11, 20, member, 1}}, inside, 65536, 0, 0},
      {"z into the next area", {{10, 20, member, 1}}, {1000, 2000, 65000, 66000}, 0, 0,
       (464) + (65536 - 1000)},
      {"a point", {{10, 20, 0, 1}}, {500, 500, 700, 700}, 0, 0, (65536 - 500) + (65536 - 700)},
  };
  for (const penalty_case& c : cases) {
    clear_world_tables();
    for (const auto& a : c.areas) land(uint8_t(a[0]), uint8_t(a[1]), a[2], uint8_t(a[3]));
    EXPECT_EQ(placement_penalty(c.f, c.dx, c.dz), c.penalty) << c.what;
  }
  // Area indexes wrap as bytes: past area 255 lies area 0.
  clear_world_tables();
  edit_object(255, 20, 30000, 0, 40000, 0);
  land(255, 20, member);
  land(0, 20, member);
  EXPECT_EQ(placement_penalty({65000, 66000, 3000, 4000}, 0, 0), 0u);
  remove_area_domain_key(world_area{0, 20});
  EXPECT_EQ(placement_penalty({65000, 66000, 3000, 4000}, 0, 0), 464u + (65536 - 3000));
}

TEST_F(editor_helpers_test, current_penalty_takes_the_object_footprint) {
  auto a = sign_of(30);
  cache_container(0, a, make_mesh({test_part{0, {{{0, 1, 2}}}}}, {{0, 0, 0}, {1000, 0, 0}, {0, 0, 1000}}, true));
  edit_object(10, 20, 64800, 0, 1000, 0, {{a, 0, 0, 0}});
  ranks[7] = 1;
  land(10, 20, 7);
  // x 64800..65800: 264 mm on area 11, which is unknown.
  EXPECT_EQ(current_placement_penalty(), 264u + (65536 - 1000));
  land(11, 20, 7);
  EXPECT_EQ(current_placement_penalty(), 0u);
}

TEST_F(editor_helpers_test, shift_search_takes_the_cheapest_allowed_push_past_a_border) {
  ranks[7] = 1;
  // x reaches 536 mm short of area 11 and 599 mm into it.
  const area_footprint f{65000, 65536 + 599, 1000, 2000};
  int32_t dx = 1, dz = 1;
  edit_object(10, 20, 30000, 0, 1500, 0);
  land(10, 20, 7);
  land(11, 20, 7);
  ASSERT_TRUE(find_allowed_shift(f, dx, dz));
  EXPECT_EQ(dx, 536);
  EXPECT_EQ(dz, 0);
  // Area 11 forbidden: back into area 10.
  remove_area_domain_key(world_area{11, 20});
  ASSERT_TRUE(find_allowed_shift(f, dx, dz));
  EXPECT_EQ(dx, -600);
  EXPECT_EQ(dz, 0);
  // The object's x would leave its area with +536: -600 it is.
  land(11, 20, 7);
  edit_object(10, 20, 65100, 0, 1500, 0);
  ASSERT_TRUE(find_allowed_shift(f, dx, dz));
  EXPECT_EQ(dx, -600);
  // Every candidate forbidden.
  clear_world_tables();
  edit_object(10, 20, 30000, 0, 1500, 0);
  dx = dz = 5;
  EXPECT_FALSE(find_allowed_shift(f, dx, dz));
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dz, 0);
  // Equal costs: the earlier candidate (x before z).
  land(10, 20, 7);
  land(11, 20, 7);
  land(10, 21, 7);
  const area_footprint corner{65000, 65100, 65000, 65100};
  ASSERT_TRUE(find_allowed_shift(corner, dx, dz));
  EXPECT_EQ(dx, 536);
  EXPECT_EQ(dz, 0);
  // The z candidate alone allowed.
  remove_area_domain_key(world_area{11, 20});
  ASSERT_TRUE(find_allowed_shift(corner, dx, dz));
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dz, 536);
}

TEST_F(editor_helpers_test, object_fields_store_position_level_and_rotation) {
  edit_object(10, 20, 1, 2, 3, 0);
  edit_placement_fields& fields = editor_helpers.fields;
  const struct {
    double x, y, z;
    uint16_t stored_x, stored_y, stored_z;
    int8_t level;
  } cases[] = {
      {1234.4, 131072 + 500, 40000.5, 1234, 500, 40001, 2},
      {0.2, 65535.6, 65535.4, 0, 0, 65535, 1},
      {17, -100, 9, 17, 65436, 9, -1},
      {70000, 1e12, -5, 65535, 65535, 0, 127},  // held to the area and the level byte
  };
  for (const auto& c : cases) {
    fields.object_position[0].value = c.x;
    fields.object_position[1].value = c.y;
    fields.object_position[2].value = c.z;
    fields.object_angles[0].value = 30000;   // x
    fields.object_angles[1].value = -45000;  // y
    fields.object_angles[2].value = 120500;  // z
    store_object_placement_fields();
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    const uint8_t* r = edit_object_state.object_record.data();
    EXPECT_EQ(load_u16(r + 13), c.stored_x) << c.x;
    EXPECT_EQ(load_u16(r + 15), c.stored_y) << c.y;
    EXPECT_EQ(load_u16(r + 17), c.stored_z) << c.z;
    EXPECT_EQ(int8_t(r[27]), c.level) << c.y;
    EXPECT_EQ(r[4], 10);
    quaternion q;
    quaternion_from_euler(120500 * 1.7453292519943296e-05, 30000 * 1.7453292519943296e-05,
                          -45000 * 1.7453292519943296e-05, q);
    uint64_t code;
    quaternion_compress(q, code);
    EXPECT_EQ(load_u64(r + 19), code);
  }
}

TEST_F(editor_helpers_test, mesh_fields_store_the_selected_mesh) {
  edit_object(10, 20, 1, 2, 3, 0, {{sign_of(1)}, {sign_of(2)}, {sign_of(3)}, {sign_of(4)}});
  {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    edit_object_state.selected_mesh = 3;
  }
  edit_placement_fields& fields = editor_helpers.fields;
  fields.mesh_position[0].value = -5.5;
  fields.mesh_position[1].value = 40000;
  fields.mesh_position[2].value = 12.49;
  fields.mesh_angles[0].value = -90000;
  fields.mesh_angles[1].value = 10;
  fields.mesh_angles[2].value = 5000;
  std::array<uint8_t, 3072> before;
  {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    before = edit_object_state.object_meshes;
  }
  store_mesh_placement_fields();
  std::lock_guard<std::mutex> hold(edit_object_state.lock);
  const uint8_t* m = edit_object_state.object_meshes.data() + 3 * 96;
  EXPECT_EQ(load_i16(m), -6);
  EXPECT_EQ(load_i16(m + 2), 32767);
  EXPECT_EQ(load_i16(m + 4), 12);
  quaternion q;
  quaternion_from_euler(5000 * 1.7453292519943296e-05, -90000 * 1.7453292519943296e-05,
                        10 * 1.7453292519943296e-05, q);
  uint64_t code;
  quaternion_compress(q, code);
  EXPECT_EQ(load_u64(m + 6), code);
  EXPECT_EQ(std::memcmp(m + 14, before.data() + 3 * 96 + 14, 82), 0) << "the rest of the entry stays";
  EXPECT_EQ(std::memcmp(edit_object_state.object_meshes.data(), before.data(), 3 * 96), 0);
}

TEST_F(editor_helpers_test, the_windows_open_once) {
  std::array<uint8_t, 80> item{};
  store_u32(item.data(), 44);
  item[4] = 4;
  open_script_window(900, item);
  std::array<uint8_t, 80> other{};
  store_u32(other.data(), 45);
  open_script_window(901, other);
  open_edit_mesh_window();
  open_edit_mesh_window();
  EXPECT_TRUE(is_mesh_editor_open());
  EXPECT_EQ(port.window_calls(), (std::vector<call>{{recording_user_port::OPENED, 17, 0},
                                                    {recording_user_port::OPENED, 8, 0}}));
  EXPECT_TRUE(editor_helpers.script_window_open);
  EXPECT_EQ(editor_helpers.script_object_id, 900u);
  EXPECT_EQ(editor_helpers.script_item, item);
  std::lock_guard<std::mutex> hold(edit_object_state.lock);
  EXPECT_EQ(edit_object_state.script_object_id, 900u);
  EXPECT_EQ(edit_object_state.script_item_number, 44u);
}

TEST_F(editor_helpers_test, mesh_window_shows_the_selected_mesh_placement) {
  edit_object(10, 20, 30000, 500, 40000, -3, {{sign_of(1), 0, 0, 0}, {sign_of(2), 100, -20, 300}});
  quaternion turn;
  quaternion_from_euler(0.5, -0.2, 1.1, turn);
  uint64_t code;
  quaternion_compress(turn, code);
  {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    store_u64(edit_object_state.object_meshes.data() + 96 + 6, code);
    edit_object_state.selected_mesh = 1;
  }
  show_selected_mesh_placement();
  const mesh_display_record& d = editor_helpers.mesh_display;
  EXPECT_EQ(d.level, -3);
  EXPECT_NEAR(d.placement.origin.x, 30100, 0.01);
  EXPECT_NEAR(d.placement.origin.y, 480, 0.01);
  EXPECT_NEAR(d.placement.origin.z, 40300, 0.01);
  quaternion stored;
  unpack_rotation(code, stored);
  // The conjugate of the rotation, up to the quaternion's sign.
  const float dot = -stored.x * d.rotation.x - stored.y * d.rotation.y - stored.z * d.rotation.z +
                    stored.w * d.rotation.w;
  EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5);
  EXPECT_EQ(port.posted_to(8), (std::vector<int32_t>{300}));
}

TEST_F(editor_helpers_test, preview_runs_while_the_placement_was_touched_lately) {
  const uint32_t starts[] = {1000, 0xFFFFF000u};  // the second wraps the tick
  for (uint32_t start : starts) {
    edit_object(10, 20, 1000, 2000, 3000, 1);
    save_edited_placement();
    edit_object(12, 22, 5000, 6000, 7000, 2);
    use_manual_clock(1000000, start, 0);
    editor_helpers.last_placement_edit = start;
    editor_helpers.preview_wanted = true;
    editor_helpers.preview_running = false;
    manual_clock_set_tick(start + 6000);
    check_edit_preview();
    EXPECT_TRUE(editor_helpers.preview_running);
    EXPECT_EQ(editor_helpers.preview_countdown, 360);
    {
      std::lock_guard<std::mutex> hold(edit_object_state.lock);
      EXPECT_EQ(load_u16(edit_object_state.object_record.data() + 13), 5000) << "not restored yet";
    }
    manual_clock_set_tick(start + 6001);
    check_edit_preview();
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    const uint8_t* r = edit_object_state.object_record.data();
    EXPECT_EQ(r[4], 10);
    EXPECT_EQ(r[5], 20);
    EXPECT_EQ(load_u16(r + 13), 1000);
    EXPECT_EQ(load_u16(r + 15), 2000);
    EXPECT_EQ(r[27], 1);
    EXPECT_EQ(editor_helpers.fields.object_position[1].value, 65536 + 2000);
  }
  // No preview wanted: back at once.
  edit_object(12, 22, 5000, 6000, 7000, 2);
  editor_helpers.last_placement_edit = clock_read_tick();
  editor_helpers.preview_wanted = false;
  check_edit_preview();
  std::lock_guard<std::mutex> hold(edit_object_state.lock);
  EXPECT_EQ(load_u16(edit_object_state.object_record.data() + 13), 1000);
}

TEST_F(editor_helpers_test, record_u32_at_64) {
  std::vector<uint8_t> r(68, 0);
  store_u32(r.data() + 64, 0xA1B2C3D4);
  EXPECT_EQ(get_record_u32_64(r), 0xA1B2C3D4u);
}

TEST_F(editor_helpers_test, selected_lines_and_the_single_script) {
  auto items = std::make_shared<std::vector<uint8_t>>(4 + 4 * 80, 0);
  const uint8_t types[4] = {4, 1, 4, 7};
  store_u32(items->data(), 4);
  for (int i = 0; i < 4; ++i) (*items)[size_t(4 + 80 * i + 4)] = types[i];
  in_dialog(
      [] {
        create_listbox(0, 0, 200, 200, 14, 14, 40, ITEM_LIST_CONTROL);
        set_multiselection(ITEM_LIST_CONTROL);
        for (int i = 0; i < 5; ++i) insert_item(0, "line", item_attributes{}, ITEM_LIST_CONTROL);
      },
      [&] {
        EXPECT_FALSE(is_single_script_selected()) << "no item array";
        editor_helpers.items = items;
        const struct {
          std::vector<int32_t> lines;
          int32_t count;
          bool single_script;
        } cases[] = {
            {{}, 0, false},   {{1}, 1, true},      {{2}, 1, false},      {{1, 3}, 2, false},
            {{1, 2}, 2, true}, {{5}, 1, false},    {{3, 4, 5}, 3, true}, {{1, 2, 3, 4, 5}, 5, false},
        };
        for (const auto& c : cases) {
          for (int32_t i = 1; i <= 5; ++i) select_item(i, false, ITEM_LIST_CONTROL);
          for (int32_t i : c.lines) select_item(i, true, ITEM_LIST_CONTROL);
          EXPECT_EQ(count_selected_items(ITEM_LIST_CONTROL), c.count);
          EXPECT_EQ(is_single_script_selected(), c.single_script) << c.lines.size();
        }
      });
}

TEST_F(editor_helpers_test, position_texts_go_into_their_undo_histories) {
  in_dialog(
      [] {
        int32_t y = 0;
        for (int32_t id : placement_undo_controls) create_edit(0, (y += 24), 100, 20, 12, id);
      },
      [] {
        const char16_t* texts[3] = {u"123", u"-4.5", u"65535"};
        for (int i = 0; i < 3; ++i) set_edit_text(texts[i], placement_undo_controls[i]);
        std::vector<size_t> before;
        for (int32_t id : placement_undo_controls) before.push_back(find_control(id).undo.size());
        save_field_undo_states();
        for (int i = 0; i < 3; ++i) {
          const control_record& c = find_control(placement_undo_controls[i]);
          ASSERT_EQ(c.undo.size(), before[size_t(i)] + 1);
          EXPECT_EQ(c.undo.back().line.text, texts[i]);
        }
      });
}

TEST_F(editor_helpers_test, a_pending_field_takes_its_check_answer) {
  in_dialog([] { create_edit(0, 0, 100, 20, 12, 3011); },
            [] {
              const int32_t normal = assert_in_dialog_handler().default_colors[3];
              checked_number_field f;
              f.field = {3011, 0, 65535, 0, 0};
              f.value = 5;
              f.pending_value = 7;
              f.state = NUMBER_FIELD_PENDING;
              find_control(3011).colors[3] = 0x123456;
              complete_dialog_action(f, true);
              EXPECT_EQ(f.state, NUMBER_FIELD_SETTLED);
              EXPECT_EQ(f.value, 7);
              EXPECT_EQ(find_control(3011).colors[3], normal);

              f.pending_value = 9;
              f.state = NUMBER_FIELD_PENDING;
              complete_dialog_action(f, false);
              EXPECT_EQ(f.state, NUMBER_FIELD_REFUSED);
              EXPECT_EQ(f.value, 7);
              EXPECT_EQ(find_control(3011).colors[3], NUMBER_FIELD_INVALID_COLOR);

              // Only a pending field answers.
              complete_dialog_action(f, true);
              EXPECT_EQ(f.state, NUMBER_FIELD_REFUSED);
              EXPECT_EQ(f.value, 7);
              f.state = NUMBER_FIELD_SETTLED;
              complete_dialog_action(f, false);
              EXPECT_EQ(f.state, NUMBER_FIELD_SETTLED);
              EXPECT_EQ(find_control(3011).colors[3], NUMBER_FIELD_INVALID_COLOR);
            });
}

}  // namespace
