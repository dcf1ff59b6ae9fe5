// The transparent list: the back-to-front sort (axes, tolerance, distance,
// group key and footprint stages), an independent painter's check on
// random boxes, the storage's shrinking and the render calls of the draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "client/world/scene_world.h"
#include "client/world/transparent_list.h"
#include "render/lights.h"
#include "render/recording_renderer.h"
#include "render/render_ops.h"

namespace {

const matrix4 IDENTITY{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
const vector3 ORIGIN{0, 0, 0};

// An entry whose sort data the list's own step fills from a box seen from
// the camera at the origin.
transparent_entry boxed(vector3 lo, vector3 hi, int32_t key = 0) {
  transparent_entry e{};
  e.group_key = key;
  fill_transparent_sort_data(e, lo, hi, IDENTITY, ORIGIN);
  return e;
}

// The order sort_transparent gives, as indexes into entries.
std::vector<int> sorted_order(std::vector<transparent_entry>& entries) {
  std::vector<transparent_entry*> refs;
  for (transparent_entry& e : entries) refs.push_back(&e);
  sort_transparent(refs.data(), uint32_t(refs.size()), 0);
  std::vector<int> order;
  for (transparent_entry* r : refs) order.push_back(int(r - entries.data()));
  return order;
}

struct order_case {
  const char* name;
  std::vector<transparent_entry> entries;
  std::vector<int> expected;
};

TEST(TransparentSort, OrdersOfTheSeparationAndTheFallbacks) {
  // Boxes straddle y and z so that only x (or the fallbacks) can decide.
  auto on_x = [](float lo, float hi, float z_lo = -1000, float z_hi = 1000, int32_t key = 0) {
    return boxed({lo, -1000, z_lo}, {hi, 1000, z_hi}, key);
  };
  // Boxes over one another whose distances alone are apart (the entries
  // of a slice chained on every axis).
  auto at_distance = [](float near_distance, float far_distance, int32_t key) {
    transparent_entry e = boxed({-1000, -1000, -1000}, {1000, 1000, 1000}, key);
    e.near_distance = near_distance;
    e.far_distance = far_distance;
    return e;
  };
  std::vector<order_case> cases = {
      {"far box behind far box", {on_x(1000, 2000), on_x(3000, 4000)}, {1, 0}},
      // The first lies wholly farther on z, but x comes first: an overlap
      // under 0.5 mm still separates there, a larger one leaves it to z.
      {"overlap of 0.3 mm separates", {on_x(1000, 3000.3f, 2000, 90000), on_x(3000, 5000)}, {1, 0}},
      {"overlap of 0.6 mm joins", {on_x(1000, 3000.6f, 2000, 90000), on_x(3000, 5000)}, {0, 1}},
      {"far side, near side, straddling",
       {on_x(-500, 500), on_x(-2000, -1000), on_x(1000, 2000), on_x(-4000, -3000)},
       {2, 3, 1, 0}},
      {"distances before group keys",
       {at_distance(1000, 2000, -5), at_distance(3000, 4000, 5), at_distance(1800, 2900, 0)},
       {1, 0, 2}},
      {"different group keys, smaller first",
       {on_x(-500, 500, -1000, 1000, 5), on_x(-500, 500, -1000, 1000, -3),
        on_x(-500, 500, -1000, 1000, 2)},
       {1, 2, 0}},
  };
  for (order_case& c : cases) {
    EXPECT_EQ(sorted_order(c.entries), c.expected) << c.name;
  }
}

// Three panes across the view (each a thin box), given one common box and
// distance so that only the footprints can decide.
std::vector<transparent_entry> panes(const std::vector<std::array<float, 3>>& x_low_high_z) {
  std::vector<transparent_entry> out;
  for (const auto& p : x_low_high_z) {
    transparent_entry e = boxed({p[0], -500, p[2] - 1}, {p[1], 500, p[2] + 1});
    e.box_min = {-3000, -500, -9000};
    e.box_max = {3000, 500, 9000};
    e.near_distance = 0;
    e.far_distance = 9000;
    out.push_back(e);
  }
  return out;
}

TEST(TransparentSort, FootprintRayDecidesBetweenOverlappingEntries) {
  std::vector<order_case> cases = {
      {"in front of the camera",
       panes({{-1000, 1000, 3000}, {-800, 800, 5000}, {-900, 900, 4000}}),
       {1, 2, 0}},
      // Behind the camera the angles meet where they wrap: the pane at
      // x > 0 lies a whole turn from the others in its own numbers.
      {"across the wrap of the angles",
       panes({{-600, 600, -3000}, {-1000, -200, -4000}, {200, 1000, -6000}}),
       {2, 1, 0}},
  };
  for (order_case& c : cases) {
    EXPECT_EQ(sorted_order(c.entries), c.expected) << c.name;
  }
}

// The footprint stage as written, one place after the other with a plain
// walk over the rivals: the oracle of the sort's faster walk.
void plain_footprint_order(std::vector<transparent_entry*>& f, bool sort_by_angle = true) {
  if (sort_by_angle)
    std::sort(f.begin(), f.end(), [](auto* a, auto* b) { return a->angle_high > b->angle_high; });
  auto apart = [](const transparent_entry& a, const transparent_entry& b) {
    return a.angle_high < b.angle_low + 0.001f || b.angle_high < a.angle_low + 0.001f;
  };
  auto distance = [](const transparent_entry& e, float dx, float dz) {
    float ex = e.footprint[1][0] - e.footprint[0][0], ez = e.footprint[1][1] - e.footprint[0][1];
    float d = dx * ez - dz * ex;
    if (std::fabs(d) <= 1e-5f) return 0.0f;
    return std::fabs((e.footprint[0][0] * ez - e.footprint[0][1] * ex) / d);
  };
  for (size_t a = 0; a < f.size();) {
    float low = f[a]->angle_low;
    size_t b = a + 1;
    while (b < f.size() && f[b]->angle_high - 0.001f > low) low = std::min(low, f[b++]->angle_low);
    for (size_t i = a; i + 1 < b; ++i) {
      size_t end = b, k = i + 1;
      while (k < end) {
        if (apart(*f[i], *f[k])) {
          ++k;
          continue;
        }
        float mid = (std::max(f[i]->angle_low, f[k]->angle_low) +
                     std::min(f[i]->angle_high, f[k]->angle_high)) *
                    0.5f;
        float dx = -std::sin(mid), dz = std::cos(mid);
        if (distance(*f[i], dx, dz) > distance(*f[k], dx, dz)) {
          std::swap(f[k], f[--end]);
        } else {
          std::swap(f[i], f[k]);
          std::swap(f[k], f[--end]);
          k = i + 1;
        }
      }
    }
    a = b;
  }
}

// Parts of one glass hull around the camera: every angle interval is the
// whole turn, so the stage meets every pair on one ray. Their far
// distances differ, which fixes the order the stage starts from.
TEST(TransparentSort, HullAroundTheCameraMatchesThePlainWalk) {
  std::mt19937 rng(149);
  auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  for (int count : {2, 3, 9, 64, 500}) {
    std::vector<transparent_entry> entries(static_cast<size_t>(count));
    for (transparent_entry& e : entries) {
      fill_transparent_sort_data(e, {uni(-20000, -10000), uni(-5000, -1), uni(-20000, -10000)},
                                 {uni(10000, 20000), uni(1, 8000), uni(10000, 20000)}, IDENTITY,
                                 ORIGIN);
      ASSERT_EQ(e.angle_low, -float(M_PI));
      ASSERT_EQ(e.angle_high, float(M_PI));
    }
    std::vector<transparent_entry*> expected;
    for (transparent_entry& e : entries) expected.push_back(&e);
    std::sort(expected.begin(), expected.end(),
              [](auto* a, auto* b) { return a->far_distance > b->far_distance; });
    for (size_t i = 1; i < expected.size(); ++i)
      ASSERT_GT(expected[i - 1]->far_distance, expected[i]->far_distance);
    plain_footprint_order(expected, false);
    std::vector<transparent_entry*> refs;
    for (transparent_entry& e : entries) refs.push_back(&e);
    sort_transparent(refs.data(), uint32_t(refs.size()), 0);
    ASSERT_EQ(refs, expected) << count << " entries";
  }
}

TEST(TransparentSort, FootprintStageMatchesThePlainWalk) {
  std::mt19937 rng(10149);
  auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  for (int count : {2, 3, 7, 40, 300, 1500}) {
    for (int round = 0; round < 3; ++round) {
      std::vector<float> x, z, w;
      for (int i = 0; i < count; ++i) x.push_back(uni(-8000, 8000)), z.push_back(uni(1000, 30000));
      for (int i = 0; i < count; ++i) w.push_back(uni(50, round == 2 ? 300 : 4000));
      std::vector<std::array<float, 3>> placed;
      for (int i = 0; i < count; ++i)
        placed.push_back({x[size_t(i)], x[size_t(i)] + w[size_t(i)], z[size_t(i)]});
      std::vector<transparent_entry> entries = panes(placed);
      // One entry without usable angles, which overlaps every other.
      if (round == 1) entries[0].angle_low = NAN;
      std::vector<transparent_entry*> expected;
      for (transparent_entry& e : entries) expected.push_back(&e);
      plain_footprint_order(expected);
      std::vector<transparent_entry*> refs;
      for (transparent_entry& e : entries) refs.push_back(&e);
      sort_transparent(refs.data(), uint32_t(refs.size()), 0);
      ASSERT_EQ(refs, expected) << count << " entries, round " << round;
    }
  }
}

TEST(TransparentSortData, FootprintFollowsATurnedPane) {
  // A pane 2 m wide turned 45 degrees about y, 5 m ahead: the footprint is
  // the pane's own line, not the near edge of its box.
  const float c = std::sqrt(0.5f);
  matrix4 turn{{{c, 0, -c, 0}, {0, 1, 0, 0}, {c, 0, c, 0}, {0, 0, 6000, 1}}};
  transparent_entry e{};
  fill_transparent_sort_data(e, {-1000, -500, -1}, {1000, 500, 1}, turn, ORIGIN);
  auto near_point = [&](int end, float x, float z) {
    return std::hypot(e.footprint[end][0] - x, e.footprint[end][1] - z) < 2;
  };
  const float a = 1000 * c;
  EXPECT_TRUE((near_point(0, a, 6000 - a) && near_point(1, -a, 6000 + a)) ||
              (near_point(1, a, 6000 - a) && near_point(0, -a, 6000 + a)));
  EXPECT_NEAR(e.box_min.x, -a, 1);
  EXPECT_NEAR(e.box_max.z, 6000 + a, 1);
  EXPECT_GE(e.near_distance, 0);
  EXPECT_LE(e.near_distance, e.far_distance);
  // Behind the camera the interval starts within one turn and stays whole.
  transparent_entry back = boxed({-600, -1, -3001}, {600, 1, -2999});
  EXPECT_GE(back.angle_low, -float(M_PI));
  EXPECT_LT(back.angle_low, float(M_PI));
  EXPECT_NEAR(back.angle_high - back.angle_low, 2 * std::atan(600.0f / 2999), 1e-3);
  // The camera inside the box's footprint sees it all around.
  transparent_entry around = boxed({-10, 0, -10}, {10, 10, 10});
  EXPECT_FLOAT_EQ(around.angle_high - around.angle_low, float(2 * M_PI));
  EXPECT_FLOAT_EQ(around.near_distance, 0);
}

// Independent check: for each pair, every axis on which one box lies
// wholly beyond the other on the same side of the camera names the one to
// draw first; a pair on opposite sides of the camera's plane can never
// cover each other and needs no order. Where the named ones agree, the
// sort must follow them.
int painter_order(const transparent_entry& a, const transparent_entry& b) {
  int want = 0;
  for (int k = 0; k < 3; ++k) {
    auto lo = [k](const transparent_entry& e) {
      return k == 0 ? e.box_min.x : k == 1 ? e.box_min.y : e.box_min.z;
    };
    auto hi = [k](const transparent_entry& e) {
      return k == 0 ? e.box_max.x : k == 1 ? e.box_max.y : e.box_max.z;
    };
    if ((lo(a) >= 0 && hi(b) <= 0) || (lo(b) >= 0 && hi(a) <= 0)) return 0;
    int says = 0;
    if (lo(a) >= hi(b) && lo(a) >= 0)
      says = -1;  // a farther, far side
    else if (lo(b) >= hi(a) && lo(b) >= 0)
      says = 1;  // b farther, far side
    else if (hi(a) <= lo(b) && hi(a) <= 0)
      says = -1;  // a farther, near side
    else if (hi(b) <= lo(a) && hi(b) <= 0)
      says = 1;
    if (says == 0) continue;
    if (want != 0 && want != says) return 0;
    want = says;
  }
  return want;
}

TEST(TransparentSort, RandomScenesKeepThePaintersOrder) {
  // One box in each cell of a grid with random column, row and layer
  // borders (whole millimetres, cells apart by at least 1 mm), cells left
  // empty at random, the camera anywhere at half millimetres.
  std::mt19937 rng(149);
  int pairs_checked = 0;
  for (int scene = 0; scene < 60; ++scene) {
    auto borders = [&](int cells) {
      std::vector<int> b{-20000 + int(rng() % 4000)};
      for (int i = 0; i < cells; ++i) b.push_back(b.back() + 300 + int(rng() % 5000));
      return b;
    };
    std::vector<int> bx = borders(6), by = borders(3), bz = borders(6);
    float camera[3];
    for (float& c : camera) c = float(int(rng() % 30000) - 15000) + 0.5f;
    std::vector<transparent_entry> entries;
    for (size_t i = 0; i + 1 < bx.size(); ++i)
      for (size_t j = 0; j + 1 < by.size(); ++j)
        for (size_t l = 0; l + 1 < bz.size(); ++l) {
          if (rng() % 3 == 0) continue;
          float lo[3], hi[3];
          const int* cell[3][2] = {
              {&bx[i], &bx[i + 1]}, {&by[j], &by[j + 1]}, {&bz[l], &bz[l + 1]}};
          for (int k = 0; k < 3; ++k) {
            int a = *cell[k][0], b = *cell[k][1] - 1;
            int p = a + int(rng() % uint32_t(b - a)), q = a + int(rng() % uint32_t(b - a));
            if (p == q) q = p + 1;
            lo[k] = float(std::min(p, q)), hi[k] = float(std::max(p, q));
          }
          transparent_entry e{};
          e.group_key = int32_t(rng() % 3);
          fill_transparent_sort_data(e, {lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}, IDENTITY,
                                     {camera[0], camera[1], camera[2]});
          entries.push_back(e);
        }
    std::vector<int> order = sorted_order(entries);
    std::vector<int> place(entries.size());
    for (size_t p = 0; p < order.size(); ++p) place[size_t(order[p])] = int(p);
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> all(entries.size());
    std::iota(all.begin(), all.end(), 0);
    ASSERT_EQ(sorted, all) << "scene " << scene << ": not a permutation";
    for (size_t a = 0; a < entries.size(); ++a)
      for (size_t b = a + 1; b < entries.size(); ++b) {
        int want = painter_order(entries[a], entries[b]);
        if (want == 0) continue;
        ++pairs_checked;
        size_t first = want < 0 ? a : b, second = want < 0 ? b : a;
        ASSERT_LT(place[first], place[second])
            << "scene " << scene << ": " << first << " before " << second;
      }
  }
  EXPECT_GT(pairs_checked, 20000);
}

TEST(TransparentSort, AdversarialBoxesEndAndKeepEveryEntry) {
  // Many identical boxes; NaN boxes among normal ones; and a staircase in
  // which every slice gives up one box and passes the rest on to the next
  // level, alternately on x and on y, so the runs nest as deep as the list
  // is long (drawn in index order). On z they all chain, the later ones
  // reaching farther, so giving up on x and y too early would show.
  std::vector<transparent_entry> identical(3000, boxed({-10, -10, -10}, {10, 10, 10}));
  std::vector<transparent_entry> broken;
  for (int i = 0; i < 200; ++i) {
    float f = i % 3 ? float(i * 10) : NAN;
    broken.push_back(boxed({f, -5, 100}, {f + 20, 5, 200}));
    if (i % 5 == 0) broken.back().far_distance = NAN, broken.back().angle_high = NAN;
  }
  const int N = 2000;
  std::vector<transparent_entry> stairs(N);
  const float X0 = 1000 + 100.0f * N, Y = 1000 + 100.0f * N;
  for (int i = 0; i < N; ++i) {
    int m = i / 2;
    float x_at = X0 - 100.0f * m, z_far = 2000.0f + 1000.0f * float(i);
    stairs[size_t(i)] =
        i % 2 == 0
            ? boxed({x_at - 10, 10, 1000}, {x_at, Y - 100.0f * m + 80, z_far})
            : boxed({x_at - 250, Y - 100.0f * m - 10, 1000}, {x_at - 105, Y - 100.0f * m, z_far});
  }
  std::vector<int> in_index_order(N);
  std::iota(in_index_order.begin(), in_index_order.end(), 0);
  EXPECT_EQ(sorted_order(stairs), in_index_order);
  for (std::vector<transparent_entry>* list : {&identical, &broken}) {
    std::vector<int> order = sorted_order(*list);
    std::sort(order.begin(), order.end());
    std::vector<int> all(list->size());
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(order, all);
  }
}

class TransparentDraw : public ::testing::Test {
 protected:
  recording_renderer renderer;

  void SetUp() override {
    render_attach(&renderer);
    begin_transparent_list();
    set_transparent_frame_switches(1, 1);
    transparent_sorting_enabled = true;
  }
  void TearDown() override {
    release_transparent_resources();
    while (transparent_list().entries.size() > TRANSPARENT_FIRST_CAPACITY) {
      shrink_transparent_storage();
    }
    render_world_lights().count = 0;
    render_attach(nullptr);
  }
};

TEST_F(TransparentDraw, StorageHalvesFrameByFrame) {
  // Empty batches: nothing to draw, only the storage to watch.
  transparent_sorting_enabled = false;
  auto append_batch = [] {
    transparent_entry* e = append_transparent_entry();
    ASSERT_NE(e, nullptr);
    e->kind = 1;
  };
  for (int i = 0; i < 10000; ++i) append_batch();
  EXPECT_EQ(transparent_list().entries.size(), 16384u);
  draw_transparent_list();
  EXPECT_EQ(transparent_list().entries.size(), 16384u);  // 4 x 10,000 + 1024 is more
  std::vector<size_t> capacities;
  for (int frame = 0; frame < 6; ++frame) {
    begin_transparent_list();
    for (int i = 0; i < 10; ++i) append_batch();
    draw_transparent_list();
    capacities.push_back(transparent_list().entries.size());
    EXPECT_EQ(transparent_list().order.size(), capacities.back());
  }
  EXPECT_EQ(capacities, (std::vector<size_t>{8192, 4096, 2048, 1024, 1024, 1024}));
  EXPECT_LE(capacities.back(), 4u * 10 + 1024);
}

TEST_F(TransparentDraw, EmptyListSetsOnlyTheDepthMode) {
  draw_transparent_list();
  ASSERT_EQ(renderer.calls.size(), 2u);
  for (const recorded_call& c : renderer.calls) {
    EXPECT_EQ(c.name, "set_depth_mode");
    EXPECT_EQ(c.words, (std::vector<uint64_t>{1, 1}));
  }
}

TEST_F(TransparentDraw, MeshPartsAndBatchesInOrder) {
  // Three world lights: one beside the parts, two far away.
  world_light_array& lights = render_world_lights();
  lights.count = 3;
  for (uint32_t i = 0; i < 3; ++i) {
    lights.lights[i] = {};
    lights.lights[i].range = 1000;
    lights.lights[i].position[0] = i == 0 ? 100.0f : 900000.0f;
  }
  scene_mesh mesh{};
  mesh.vertex_buffer = 4242;
  mesh.parts.resize(2);
  mesh_part_record& p = mesh.parts[1].part;
  p = {};
  p.index_count = 36;
  p.first_vertex = 12;
  for (int c = 0; c < 4; ++c) p.color[c] = 0.5f;
  p.emissive[0] = 0.25f;
  p.light_flags = 0x80;  // the second switch off
  p.gloss_1 = 0.4f;

  // Appended back to front with the sort off, so the order stays.
  transparent_sorting_enabled = false;
  transparent_entry* glass = append_transparent_entry();
  glass->kind = 0;
  glass->depth_write = 1;
  glass->mesh = &mesh;
  glass->part_index = 1;
  glass->receive_shadow = 1;
  glass->part_state.tint = 0x80FF00FF;  // r 255, g 0, b 255, a 128
  glass->part_state.glow[1] = 51;
  glass->part_state.flags16 = 0x40;
  glass->part_state.uv = {0, 0, 1, 1, 0.5f, 0};
  glass->textures[0] = 77;
  glass->world = IDENTITY;
  glass->world.m[3][0] = 100;
  glass->light_position = {100, 0, 0};
  uint64_t batch_buffers[2];
  for (uint64_t& b : batch_buffers) {
    std::vector<static_vertex> quad(4);
    b = render_create_vertex_buffer(4, quad.data(), 0);
    particle_batch_record batch{};
    batch.vertex_buffer = b;
    batch.quad_count = 1;
    append_particle_batch(batch, 1, {0, 0, 0}, {1, 1, 1}, ORIGIN);
  }
  transparent_entry* water = append_transparent_entry();
  water->kind = 0;
  water->depth_write = 1;
  water->mesh = &mesh;
  water->part_index = 1;
  water->part_state.skinned = 1;
  water->part_state.bones = 99;
  water->world = IDENTITY;
  renderer.calls.clear();
  draw_transparent_list();

  std::vector<std::string> names;
  for (const recorded_call& c : renderer.calls) names.push_back(c.name);
  const std::vector<std::string> expected = {
      "set_depth_mode",        "set_world_matrix",    "set_lights",
      "set_material",          "set_uv_transform",    "set_stencil_mode",
      "draw_vertices",         "set_stencil_mode",    "set_uv_transform",
      "set_depth_mode",                       // batches write no depth
      "set_world_matrix",      "set_lights",  // once, before the first batch
      "set_material",          "create_index_buffer", "draw_indexed",
      "release_vertex_buffer", "set_material",        "draw_indexed",
      "release_vertex_buffer",
      "set_depth_mode",  // the last part writes depth again
      "set_world_matrix",      "set_lights",          "set_material",
      "draw_skinned_vertices", "set_depth_mode"};
  ASSERT_EQ(names, expected);
  const std::vector<recorded_call>& calls = renderer.calls;
  std::vector<std::vector<uint64_t>> depth;
  for (const recorded_call& c : renderer.named("set_depth_mode")) depth.push_back(c.words);
  EXPECT_EQ(depth, (std::vector<std::vector<uint64_t>>{{1, 1}, {1, 0}, {1, 1}, {1, 1}}));
  // The part: its lights near its place, tint x colour, glow added, the
  // switches from the flags and the frame, stencil and uv around the draw.
  EXPECT_EQ(calls[1].values[12], 100.0f);
  EXPECT_EQ(calls[2].values[0], 1.0f);
  const std::vector<float>& m = calls[3].values;
  EXPECT_FLOAT_EQ(m[0], 0.5f);
  EXPECT_FLOAT_EQ(m[1], 0.0f);
  EXPECT_FLOAT_EQ(m[2], 0.5f);
  EXPECT_NEAR(m[3], 0.5f * 128 / 255, 1e-6);
  EXPECT_FLOAT_EQ(m[4], 0.25f);
  EXPECT_NEAR(m[5], 0.2f, 1e-6);
  EXPECT_FLOAT_EQ(m[8], 0.4f);
  EXPECT_EQ(std::vector<float>(m.begin() + 11, m.end()), (std::vector<float>{1, 0, 1, 1}));
  EXPECT_EQ(calls[4].values, (std::vector<float>{0, 0, 1, 1, 0.5f, 0}));
  EXPECT_EQ(calls[5].words, (std::vector<uint64_t>{1, 0}));
  EXPECT_EQ(calls[6].words, (std::vector<uint64_t>{4242, 12, 36, 77, 0, 0, 0xFFFFFF}));
  EXPECT_EQ(calls[7].words, (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(calls[8].values, std::vector<float>(6, 0.0f));
  // The batches: identity matrix, all three lights, each buffer released
  // right after its own draw.
  EXPECT_EQ(calls[10].values, std::vector<float>(&IDENTITY.m[0][0], &IDENTITY.m[0][0] + 16));
  EXPECT_EQ(calls[11].values[0], 3.0f);
  EXPECT_EQ(calls[14].words[0], batch_buffers[0]);
  EXPECT_EQ(calls[15].words, (std::vector<uint64_t>{batch_buffers[0]}));
  EXPECT_EQ(calls[17].words[0], batch_buffers[1]);
  EXPECT_EQ(calls[18].words, (std::vector<uint64_t>{batch_buffers[1]}));
  // The skinned part with its bones; it receives no shadow.
  EXPECT_EQ(calls[22].values[14], 0.0f);
  EXPECT_EQ(calls[23].words, (std::vector<uint64_t>{4242, 12, 36, 99, 0, 0, 0, 0xFFFFFF}));
  const transparent_statistics drawn = last_transparent_statistics();
  EXPECT_EQ(drawn.entries, 2u);
  EXPECT_EQ(drawn.indices, 72u);
  // The switches of a frame whose objects turned them off.
  set_transparent_frame_switches(0, 0);
  begin_transparent_list();
  transparent_entry* dark = append_transparent_entry();
  dark->depth_write = 1;
  dark->mesh = &mesh;
  dark->part_index = 1;
  dark->receive_shadow = 1;
  renderer.calls.clear();
  draw_transparent_list();
  const std::vector<recorded_call> materials = renderer.named("set_material");
  ASSERT_EQ(materials.size(), 1u);
  EXPECT_EQ(std::vector<float>(materials[0].values.begin() + 11, materials[0].values.end()),
            (std::vector<float>{0, 0, 1, 0}));
}

TEST_F(TransparentDraw, SortedDrawTakesTheFartherBatchFirst) {
  uint64_t buffers[2];
  const float at[2] = {1000, 5000};
  for (int i = 0; i < 2; ++i) {
    std::vector<static_vertex> quad(4);
    buffers[i] = render_create_vertex_buffer(4, quad.data(), 0);
    particle_batch_record batch{};
    batch.vertex_buffer = buffers[i];
    batch.quad_count = 1;
    append_particle_batch(batch, 0, {at[i], -10, -10}, {at[i] + 100, 10, 10}, ORIGIN);
  }
  EXPECT_EQ(transparent_list().entries[0].group_key, -3);
  renderer.calls.clear();
  draw_transparent_list();
  const std::vector<recorded_call> draws = renderer.named("draw_indexed");
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].words[0], buffers[1]);
  EXPECT_EQ(draws[1].words[0], buffers[0]);
}

}  // namespace
