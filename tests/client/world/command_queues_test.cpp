// The world command queues: push order kept across producer threads, the
// budgeted drain, the vehicle record order and the world start's release of
// every record with what it owns; the world-job queue's bound.
#include "client/world/command_queues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct queues_test : ::testing::Test {
  void SetUp() override { clear_world_command_queues(); }
  void TearDown() override { clear_world_command_queues(); }
};

std::vector<object_command> applied_objects;
std::vector<area_command> applied_areas;

void keep_object(object_command& c) {
  object_command copy{};
  copy.kind = c.kind;
  copy.area = c.area;
  copy.range = c.range;
  copy.vehicle_object_id = c.vehicle_object_id;
  copy.vehicle = c.vehicle;
  applied_objects.push_back(std::move(copy));
}
void keep_area(area_command& c) {
  area_command copy{};
  copy.kind = c.kind;
  copy.area = c.area;
  copy.range = c.range;
  applied_areas.push_back(std::move(copy));
}

std::atomic<uint32_t> fake_tick{0};
uint32_t step_tick() { return fake_tick += 10; }

TEST_F(queues_test, OrderKeptAcrossProducerThreads) {
  constexpr int PRODUCERS = 4, EACH = 3000;
  std::atomic<bool> done{false};
  std::vector<std::vector<uint16_t>> seen(PRODUCERS);
  std::thread consumer([&] {
    for (;;) {
      bool finished = done.load();
      while (auto r = object_command_queue().pop()) seen[r->range.area.area_x].push_back(r->range.first_object);
      if (finished) break;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < PRODUCERS; ++p) {
    producers.emplace_back([p] {
      for (int i = 0; i < EACH; ++i) post_remove_objects({{uint8_t(p), 0}, uint16_t(i), 1});
    });
  }
  for (auto& t : producers) t.join();
  done = true;
  consumer.join();
  for (int p = 0; p < PRODUCERS; ++p) {
    ASSERT_EQ(seen[p].size(), size_t(EACH)) << p;
    for (int i = 0; i < EACH; ++i) ASSERT_EQ(seen[p][i], i) << p;
  }
  // The area queue got the same records, each producer's in its order.
  std::vector<int> next(PRODUCERS, 0);
  while (auto r = area_command_queue().pop()) {
    ASSERT_EQ(r->kind, uint32_t(AREA_REMOVE_OBJECTS));
    ASSERT_EQ(r->range.first_object, next[r->area.area_x]++);
  }
  for (int p = 0; p < PRODUCERS; ++p) EXPECT_EQ(next[p], EACH);
}

TEST_F(queues_test, DrainStopsPastTheBudgetYetAppliesOne) {
  for (int i = 0; i < 10; ++i) post_remove_objects({{1, 2}, uint16_t(i), 1});
  applied_areas.clear();
  fake_tick = 1000;
  // Each record costs 10 ticks: past 25 after the third.
  EXPECT_EQ(3, process_area_commands(keep_area, step_tick, 1000, 25));
  EXPECT_EQ(area_command_queue().size(), 7u);
  // A budget already spent still applies one record.
  fake_tick = 5000;
  EXPECT_EQ(1, process_area_commands(keep_area, step_tick, 1000, 25));
  // Across the tick's wrap the difference is unsigned.
  fake_tick = 0xFFFFFFF0u;
  EXPECT_EQ(2, process_area_commands(keep_area, step_tick, 0xFFFFFFF0u, 15));
  ASSERT_EQ(applied_areas.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(applied_areas[i].range.first_object, i);
  // The scene world's ten copies: a budget of 0 applies exactly one.
  EXPECT_EQ(1, process_object_commands(keep_object, step_tick, fake_tick, 0));
  EXPECT_EQ(object_command_queue().size(), 9u);
}

TEST_F(queues_test, AreaEnteringAndLeavingInOneFrameAppliesInOrder) {
  applied_objects.clear();
  post_enter_area(64, {7, 8, 1}, {3, 4});
  cached_object object{};
  object.row[0] = 42;
  post_object_loaded(object, nullptr);
  post_remove_objects({{3, 4}, 0, 1});
  post_leave_area({3, 4});
  fake_tick = 0;
  EXPECT_EQ(4, process_object_commands(keep_object, step_tick, 0, 1000));
  ASSERT_EQ(applied_objects.size(), 4u);
  EXPECT_EQ(applied_objects[0].kind, uint32_t(OBJECT_ENTER_AREA));
  EXPECT_EQ(applied_objects[1].kind, uint32_t(OBJECT_LOADED));
  EXPECT_EQ(applied_objects[2].kind, uint32_t(OBJECT_REMOVE_OBJECTS));
  EXPECT_EQ(applied_objects[3].kind, uint32_t(OBJECT_LEAVE_AREA));
  EXPECT_EQ(area_command_queue().size(), 4u);  // the collision world's copies
}

TEST_F(queues_test, VehicleWithANewIdClearsThePreviousFirst) {
  applied_objects.clear();
  uint8_t vehicle[VEHICLE_RECORD_SIZE];
  std::fill(vehicle, vehicle + VEHICLE_RECORD_SIZE, 0x5C);
  post_vehicle_render_command(0, 77, vehicle);
  post_vehicle_render_command(77, 77, vehicle);
  post_vehicle_render_command(77, 90, vehicle);
  EXPECT_EQ(4, process_object_commands(keep_object, step_tick, fake_tick, 1u << 30));
  ASSERT_EQ(applied_objects.size(), 4u);
  EXPECT_EQ(applied_objects[0].vehicle_object_id, 77u);
  EXPECT_EQ(applied_objects[1].vehicle_object_id, 77u);
  EXPECT_EQ(applied_objects[2].vehicle_object_id, 77u);  // the previous id, all zero
  EXPECT_EQ(applied_objects[2].vehicle[100], 0);
  EXPECT_EQ(applied_objects[3].vehicle_object_id, 90u);
  EXPECT_EQ(applied_objects[3].vehicle[100], 0x5C);
}

TEST_F(queues_test, WorldStartReleasesEveryPayload) {
  pixel_image image;
  image.width = image.height = 2;
  image.pixels = std::shared_ptr<uint8_t[]>(new uint8_t[16]());
  container_signature s{};
  auto mesh = std::make_unique<drawn_mesh>();
  mesh->static_vertices.resize(300);
  post_mesh_ready(s, std::move(mesh));
  post_texture_ready(s, 1, 7, 1, image);
  post_move_buffer_ready(s, std::make_unique<decoded_move>());
  post_particle_data_ready(s, std::vector<uint8_t>(680, 1));
  cached_object object{};
  uint8_t shape[OBJECT_SHAPE_ROW_SIZE] = {};
  post_object_loaded(object, shape);
  EXPECT_EQ(image.pixels.use_count(), 2);
  EXPECT_EQ(object_command_queue().size(), 5u);
  clear_world_command_queues();
  EXPECT_EQ(object_command_queue().size(), 0u);
  EXPECT_EQ(area_command_queue().size(), 0u);
  EXPECT_EQ(image.pixels.use_count(), 1);  // the queued copy is gone; the rest ASan checks
}

// Full, the world-job queue drops its oldest job and counts it; the drain
// hands the rest over oldest first and leaves the queue empty.
TEST(world_jobs, BoundedOldestDroppedAndCountedThenHandedOverInOrder) {
  (void)take_world_jobs();
  const uint64_t dropped_before = dropped_world_jobs();
  const size_t extra = 5;
  for (size_t i = 0; i < world_job_queue_capacity + extra; ++i) {
    uint8_t job[8] = {};
    job[4] = uint8_t(i), job[5] = uint8_t(i >> 8);
    queue_world_job(uint8_t(i % 8), int32_t(i), job);
  }
  EXPECT_EQ(dropped_world_jobs() - dropped_before, extra);
  static std::vector<int32_t> sessions;
  sessions.clear();
  EXPECT_EQ(process_world_jobs([](world_job& j) {
              EXPECT_EQ(j.bytes.size(), 8u);
              EXPECT_EQ(j.bytes[4] | j.bytes[5] << 8, j.session & 0xFFFF);
              sessions.push_back(j.session);
            }),
            int(world_job_queue_capacity));
  ASSERT_EQ(sessions.size(), world_job_queue_capacity);
  for (size_t i = 0; i < sessions.size(); ++i) ASSERT_EQ(sessions[i], int32_t(i + extra));
  EXPECT_TRUE(take_world_jobs().empty());
  queue_world_job(1, 2, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(process_world_jobs(nullptr), 1);  // released unhandled
  EXPECT_TRUE(take_world_jobs().empty());
}

}  // namespace
