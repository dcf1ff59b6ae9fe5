// The loader of an area's cached objects: what it posts to the two worlds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/cache/area_interest.h"
#include "client/cache/cache_objects.h"
#include "client/world/command_queues.h"
#include "db/db.h"
#include "net/jobs.h"
#include "tables/cache_cached_object4_table.h"
#include "tests/client/cache_test_util.h"

namespace {

std::vector<uint32_t> area_kinds() {
  std::vector<uint32_t> kinds;
  while (std::unique_ptr<area_command> c = area_command_queue().pop()) kinds.push_back(c->kind);
  return kinds;
}

std::vector<uint32_t> object_kinds() {
  std::vector<uint32_t> kinds;
  while (std::unique_ptr<object_command> c = object_command_queue().pop()) kinds.push_back(c->kind);
  return kinds;
}

void set_mesh_count(std::vector<uint8_t> row, uint8_t count) {
  row[cache_cached_object4_table::mesh_count.offset] = count;
  ASSERT_EQ(db_update(cache_tables[cache_row::CACHED_OBJECT4], row, "nr"), 0);
}

}  // namespace

using cache_loader = cache_scratch_test;

TEST_F(cache_loader, an_area_without_cached_objects_posts_only_area_listed) {
  uint16_t area = make_area_key(3, 4);
  ASSERT_GE(add_area_entry(area), 0);
  load_area_objects_from_cache(area, AREA_VISIBLE, false);
  EXPECT_EQ(area_kinds(), std::vector<uint32_t>{AREA_LISTED});
  EXPECT_TRUE(object_kinds().empty());
  // The scene world alone: nothing.
  load_area_objects_from_cache(area, AREA_OBJECTS_LOADED, false);
  EXPECT_TRUE(area_kinds().empty());
  EXPECT_TRUE(object_kinds().empty());
}

TEST_F(cache_loader, the_objects_come_first_then_area_listed) {
  uint16_t area = make_area_key(1, 0);
  ASSERT_GE(add_area_entry(area), 0);
  cnet6_treat_job(server_session, load_objects(area, {0, 1, 2}));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  clear_world_command_queues();
  load_area_objects_from_cache(area, AREA_VISIBLE | AREA_OBJECTS_LOADED, false);
  EXPECT_EQ(area_kinds(), (std::vector<uint32_t>{AREA_OBJECT_LOADED, AREA_OBJECT_LOADED,
                                                 AREA_OBJECT_LOADED, AREA_LISTED}));
  EXPECT_EQ(object_kinds(), (std::vector<uint32_t>{OBJECT_LOADED, OBJECT_LOADED, OBJECT_LOADED}));
}

TEST_F(cache_loader, a_row_of_more_than_32_meshes_is_dropped_and_traced) {
  uint16_t area = make_area_key(2, 0);
  ASSERT_GE(add_area_entry(area), 0);
  cnet6_treat_job(server_session, load_objects(area, {0, 1}));
  cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  clear_world_command_queues();
  std::vector<std::vector<uint8_t>> rows = object_rows(area);
  ASSERT_EQ(rows.size(), 2u);
  set_mesh_count(rows[0], 33);
  load_area_objects_from_cache(area, AREA_VISIBLE | AREA_OBJECTS_LOADED, false);
  EXPECT_EQ(area_kinds(), (std::vector<uint32_t>{AREA_OBJECT_LOADED, AREA_LISTED}));
  EXPECT_EQ(object_kinds(), std::vector<uint32_t>{OBJECT_LOADED});
  EXPECT_NE(trace_text().find("error: cobjloader.c : object 0 of 33 meshes dropped"),
            std::string::npos);
  // 32 is whole.
  set_mesh_count(object_rows(area)[0], 32);
  load_area_objects_from_cache(area, AREA_VISIBLE, false);
  EXPECT_EQ(area_kinds(), (std::vector<uint32_t>{AREA_OBJECT_LOADED, AREA_OBJECT_LOADED,
                                                 AREA_LISTED}));
  set_mesh_count(object_rows(area)[0], 0);
}
