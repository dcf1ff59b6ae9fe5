// One frame of the own avatar's motion (update_avatar_movement with the
// forward walk key held) among 500 candidate parts and 50 other avatars,
// next to Bullet's kinematic character (btKinematicCharacterController:
// penetration recovery, step up, forward sweeps with sliding, step down)
// in a btCollisionWorld holding the same scene. The scene: 16 objects of
// up to 32 box pillars (500 parts) strewn around a walkway, each object's
// box spanning the walker so that every part is a candidate of every step,
// and 50 standing avatars beside the walkway; the walker goes 100 frames
// of 1/60 s down it. The second case strews the same pillars as objects
// of one part each, for the broad phase to sort out. Bullet gets the same
// pillars as box children of one compound per object and the avatars as
// capsules, in metres.
//
// One round is 100 frames on each side, interleaved (interleaved_rounds.h);
// ratio = ours / Bullet's time, below 1 when ours is faster. frame_share is
// our median frame step as a share of a 60 Hz frame (16.67 ms).
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/Character/btKinematicCharacterController.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "client/world/body_sweeps.h"
#include "client/world/own_motion.h"
#include "gui/client_input.h"
#include "interleaved_rounds.h"
#include "scene/positions.h"
#include "tests/client/world/physics_world.h"

namespace {

constexpr int FRAMES = 100;
constexpr int PART_COUNT = 500;
constexpr int AVATAR_COUNT = 50;
constexpr uint16_t OWN_AVATAR = 1;
constexpr world_area CENTRE{40, 40};
constexpr float START[3] = {32768.0f, 900.0f, 28000.0f};  // walking along +z
constexpr double FRAME_SECONDS = 1.0 / 60.0;

uint32_t clock_ms = 1000000;
uint32_t now() { return clock_ms; }

struct pillar {
  float x, y, z;     // centre, mm in the centre area
  float hx, hy, hz;  // half sizes, mm
};
struct scene {
  std::vector<std::vector<pillar>> objects;
  std::vector<std::array<float, 3>> avatars;  // feet-centred positions, mm
};

// Pillars of 0.1 to 0.4 m across and 0.5 to 3 m high outside a 2.4 m
// walkway from z 24 m to 40 m. Spanning: 16 objects of up to 32 pillars,
// each with one pillar on each side of the walkway's far ends, so that its
// box spans the walker and all 500 parts are candidates of every step.
// Apart: the same count of pillars, one object each, which the broad
// phase sorts out.
scene make_scene(bool spanning) {
  std::mt19937 rng(116);
  auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  scene s;
  const int per_object = spanning ? int(CACHED_MESH_ENTRIES) : 1;
  const int objects = (PART_COUNT + per_object - 1) / per_object;
  int left = PART_COUNT;
  for (int o = 0; o < objects; ++o) {
    std::vector<pillar> parts;
    const int count = std::min(left, per_object);
    left -= count;
    if (spanning) {
      parts.push_back({START[0] - 2000, 1500, 24000, 200, 1500, 200});
      parts.push_back({START[0] + 2000, 1500, 40000, 200, 1500, 200});
    }
    for (int p = int(parts.size()); p < count; ++p) {
      const float side = ((o + p) % 2) ? 1.0f : -1.0f;
      const float x = START[0] + side * uni(1400, 9000);
      const float h = uni(250, 1500);
      parts.push_back({x, h, uni(24000, 40000), uni(50, 200), h, uni(50, 200)});
    }
    s.objects.push_back(std::move(parts));
  }
  for (int a = 0; a < AVATAR_COUNT; ++a) {
    const float side = (a % 2) ? 1.0f : -1.0f;
    s.avatars.push_back({START[0] + side * uni(1500, 6000), 900.0f, uni(24000, 40000)});
  }
  return s;
}

// ---- ours ------------------------------------------------------------------------

world_position at(float x, float y, float z) {
  world_position p{};
  p.x = x, p.y = y, p.z = z;
  p.orientation = {0, 0, 0, 1};
  p.orientation_matrix = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  p.area_x = CENTRE.area_x, p.area_z = CENTRE.area_z;
  return p;
}

void place_ours(const scene& s) {
  own_motion_hooks m;
  m.tick = now;
  m.frame_clock = now;
  m.own_avatar_id = [](uint16_t& out) {
    out = OWN_AVATAR;
    return true;
  };
  m.read_input = [](own_motion_input& out) {
    const move_key_state w = move_key_snapshot();
    out.forward = w.forward;
    out.direction = w.direction;
  };
  set_own_motion_hooks(m);
  body_sweep_hooks b;
  b.own_avatar_id = [](uint16_t& out) {
    out = OWN_AVATAR;
    return true;
  };
  set_body_sweep_hooks(b);
  client_input_hooks i;
  i.frame_clock = now;
  i.tick_count = now;
  set_client_input_hooks(i);

  physics_world_spec spec;
  spec.centre = CENTRE;
  for (const std::vector<pillar>& parts : s.objects) {
    physics_object o;
    o.origin[0] = 32768, o.origin[1] = 0, o.origin[2] = 32768;
    for (const pillar& p : parts)
      o.parts.push_back({{int16_t(p.x - 32768), int16_t(p.y), int16_t(p.z - 32768)},
                         {int32_t(p.hx), int32_t(p.hy), int32_t(p.hz)},
                         0});
    spec.objects.push_back(std::move(o));
  }
  build_physics_world(spec);
  clear_avatar_bodies();
  const float still[3] = {0, 0, 0};
  for (size_t a = 0; a < s.avatars.size(); ++a) {
    packed_position packed;
    pack_area_position(at(s.avatars[a][0], s.avatars[a][1], s.avatars[a][2]), packed);
    uint8_t block[36] = {};
    store_packed_position(packed, block);
    (void)register_avatar_body(uint16_t(OWN_AVATAR + 1 + a), still, block);
  }
}

// ---- Bullet ------------------------------------------------------------------------

// The world goes before the objects, shapes and callback it refers to.
struct bullet_scene {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btGhostPairCallback ghost_pairs;
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  btCapsuleShape walker_shape{0.3f, 1.2f};
  btPairCachingGhostObject walker;
  btCollisionWorld world{&dispatcher, &broadphase, &configuration};
  std::unique_ptr<btKinematicCharacterController> character;

  explicit bullet_scene(const scene& s) {
    broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghost_pairs);
    auto add = [&](btCollisionShape* shape, const btVector3& origin) {
      auto o = std::make_unique<btCollisionObject>();
      o->setCollisionShape(shape);
      o->setWorldTransform(btTransform(btQuaternion::getIdentity(), origin));
      world.addCollisionObject(o.get(), btBroadphaseProxy::StaticFilter,
                               btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
      objects.push_back(std::move(o));
    };
    // The ground, as our free land has it.
    shapes.push_back(std::make_unique<btStaticPlaneShape>(btVector3(0, 1, 0), 0.0f));
    add(shapes.back().get(), btVector3(0, 0, 0));
    for (const std::vector<pillar>& parts : s.objects) {
      auto compound = std::make_unique<btCompoundShape>();
      for (const pillar& p : parts) {
        shapes.push_back(std::make_unique<btBoxShape>(btVector3(p.hx, p.hy, p.hz) * 0.001f));
        compound->addChildShape(
            btTransform(btQuaternion::getIdentity(), btVector3(p.x, p.y, p.z) * 0.001f),
            shapes.back().get());
      }
      shapes.push_back(std::move(compound));
      add(shapes.back().get(), btVector3(0, 0, 0));
    }
    for (const std::array<float, 3>& a : s.avatars) {
      shapes.push_back(std::make_unique<btCapsuleShape>(0.3f, 1.2f));
      add(shapes.back().get(), btVector3(a[0], a[1], a[2]) * 0.001f);
    }
    walker.setCollisionShape(&walker_shape);
    walker.setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
    world.addCollisionObject(&walker, btBroadphaseProxy::CharacterFilter,
                             btBroadphaseProxy::StaticFilter | btBroadphaseProxy::DefaultFilter);
    character = std::make_unique<btKinematicCharacterController>(&walker, &walker_shape, 0.35f,
                                                                 btVector3(0, 1, 0));
    character->setGravity(btVector3(0, -9.81f, 0));
    reset();
  }

  void reset() {
    walker.setWorldTransform(
        btTransform(btQuaternion::getIdentity(), btVector3(START[0], START[1], START[2]) * 0.001f));
    character->reset(&world);
    character->warp(btVector3(START[0], START[1], START[2]) * 0.001f);
    world.updateSingleAabb(&walker);
    broadphase.calculateOverlappingPairs(&dispatcher);
  }

  // One frame: the walk at 3.2 m/s, the character's step, its box updated.
  void step() {
    character->setWalkDirection(btVector3(0, 0, btScalar(3.2 * FRAME_SECONDS)));
    character->updateAction(&world, btScalar(FRAME_SECONDS));
    world.updateSingleAabb(&walker);
    broadphase.calculateOverlappingPairs(&dispatcher);
  }
};

void run_avatar_steps(benchmark::State& state, bool spanning) {
  const scene s = make_scene(spanning);
  place_ours(s);
  bullet_scene bullet(s);
  std::vector<double> frame_seconds;
  double ours_walked = 0, bullet_walked = 0;
  auto ours = [&] {
    place_own_avatar(at(START[0], START[1], START[2]));
    treat_move_key(KEY_IS_KEY | 0x26);
    clock_ms += 16;
    update_avatar_movement();  // placed: the step begins at rest
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < FRAMES; ++f) {
      clock_ms += 16 + (f % 3 == 0);  // 16.67 ms on average
      update_avatar_movement();
    }
    const double t = seconds_since(start);
    frame_seconds.push_back(t / FRAMES);
    ours_walked += own_motion().working.z - START[2];
    treat_move_key(0);
    return t;
  };
  auto peer = [&] {
    bullet.reset();
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < FRAMES; ++f) bullet.step();
    const double t = seconds_since(start);
    bullet_walked += bullet.walker.getWorldTransform().getOrigin().z() * 1000.0 - START[2];
    return t;
  };
  run_interleaved(state, ours, peer);
  const double rounds = double(state.iterations());
  state.counters["frame_share"] = median_of(frame_seconds) / FRAME_SECONDS;
  state.counters["ours_frame_us"] = median_of(frame_seconds) * 1e6;
  // Both walkers cover about 5.3 m in a round (100 frames at 3.2 m/s).
  state.counters["ours_walked_mm"] = ours_walked / rounds;
  state.counters["bullet_walked_mm"] = bullet_walked / rounds;
}

// Every one of the 500 parts a candidate of every step.
void BM_avatar_step_among_candidates_vs_bullet(benchmark::State& state) {
  run_avatar_steps(state, true);
}
// The same pillars apart, one object each.
void BM_avatar_step_parts_apart_vs_bullet(benchmark::State& state) {
  run_avatar_steps(state, false);
}

}  // namespace

BENCHMARK(BM_avatar_step_among_candidates_vs_bullet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_avatar_step_parts_apart_vs_bullet)->Unit(benchmark::kMillisecond);
