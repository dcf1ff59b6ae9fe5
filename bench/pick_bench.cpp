// One pick on a mesh part of 100,352 triangles (a rolling 224 x 224 grid of
// quads stored as triangles, int32 vertices): ours is pick_mesh_triangles
// on the stored container, checks and decoding included; Embree gets the
// decoded float corners and builds its device, scene and geometry, commits
// and traces one rtcIntersect1 (with its own thread pool, and with one
// thread), then releases them, as a pick that starts from nothing would.
#include <benchmark/benchmark.h>

#include <embree3/rtcore.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "scene/picking_tests.h"
#include "scene/positions.h"
#include "tests/client/world/mesh_builder.h"

namespace {

constexpr int SIDE = 224;

struct grid_part {
  std::vector<uint8_t> container;
  std::vector<float> vertices;  // x, y, z in millimetres
  std::vector<uint32_t> indices;
  picking_ray ray{};
};

const grid_part& grid() {
  static const grid_part g = [] {
    grid_part p;
    mesh_builder b;
    for (int z = 0; z <= SIDE; ++z) {
      for (int x = 0; x <= SIDE; ++x) {
        const int32_t h[3] = {x * 10000, int32_t(50000 * std::sin(x * 0.05) * std::cos(z * 0.07)),
                              z * 10000};
        b.vertices_32.push_back({h[0], h[1], h[2]});
        vector3 v;
        hundredths_to_position(h, v);
        p.vertices.insert(p.vertices.end(), {v.x, v.y, v.z});
      }
    }
    b.parts.push_back({});
    auto at = [](int x, int z) { return uint32_t(z * (SIDE + 1) + x); };
    for (int z = 0; z < SIDE; ++z) {
      for (int x = 0; x < SIDE; ++x) {
        // Both triangles face up.
        const uint32_t t[2][3] = {{at(x, z), at(x, z + 1), at(x + 1, z)},
                                  {at(x + 1, z), at(x, z + 1), at(x + 1, z + 1)}};
        for (const auto& c : t) {
          b.parts[0].polygons.push_back({{c[0], c[1], c[2]}});
          p.indices.insert(p.indices.end(), {c[0], c[1], c[2]});
        }
      }
    }
    p.container = b.build();
    // Down onto the middle of the grid, slanting a little.
    const vector3 start{1117, 3000, 1123}, end{1130, -3000, 1101};
    p.ray.start = start;
    p.ray.end = end;
    const vector3 d{end.x - start.x, end.y - start.y, end.z - start.z};
    p.ray.length = vector_length(d);
    normalize_vector_to(d, p.ray.direction);
    return p;
  }();
  return g;
}

void BM_PickMeshTriangles(benchmark::State& state) {
  const grid_part& g = grid();
  for (auto _ : state) {
    float nearest;
    bool hit;
    if (pick_mesh_triangles(g.container, g.ray, nearest, hit) < 0 || !hit) {
      state.SkipWithError("no hit");
      break;
    }
    benchmark::DoNotOptimize(nearest);
  }
  state.counters["triangles"] = double(g.indices.size() / 3);
}
BENCHMARK(BM_PickMeshTriangles)->Unit(benchmark::kMillisecond);

void embree_pick(benchmark::State& state, const char* config) {
  const grid_part& g = grid();
  for (auto _ : state) {
    RTCDevice device = rtcNewDevice(config);
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    void* v = rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                      3 * sizeof(float), g.vertices.size() / 3);
    std::memcpy(v, g.vertices.data(), g.vertices.size() * sizeof(float));
    void* ix = rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                       3 * sizeof(uint32_t), g.indices.size() / 3);
    std::memcpy(ix, g.indices.data(), g.indices.size() * sizeof(uint32_t));
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh{};
    rh.ray.org_x = g.ray.start.x;
    rh.ray.org_y = g.ray.start.y;
    rh.ray.org_z = g.ray.start.z;
    rh.ray.dir_x = g.ray.direction.x;
    rh.ray.dir_y = g.ray.direction.y;
    rh.ray.dir_z = g.ray.direction.z;
    rh.ray.tfar = g.ray.length;
    rh.ray.mask = 0xFFFFFFFFu;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &context, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) {
      state.SkipWithError("no hit");
      break;
    }
    benchmark::DoNotOptimize(rh.ray.tfar);
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
}
void BM_EmbreeBuildAndRay(benchmark::State& state) { embree_pick(state, nullptr); }
void BM_EmbreeBuildAndRayOneThread(benchmark::State& state) { embree_pick(state, "threads=1"); }
BENCHMARK(BM_EmbreeBuildAndRay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbreeBuildAndRayOneThread)->Unit(benchmark::kMillisecond);

}  // namespace
