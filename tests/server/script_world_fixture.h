// A scratch server database with the script tables, compiled scripts
// installed as running items, and avatars placed in the world: the
// fixture of the tests of the built-ins that act on the server world.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "platform/clock.h"
#include "server/positions.h"
#include "server/script_item.h"
#include "server/script_scheduler.h"
#include "server/script_slots.h"
#include "server/script_timers.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server_test_util.h"
#include "script_fixture.h"
#include "world/stored_containers.h"
#include "world/world.h"

namespace si = script_item;
constexpr int64_t start_stamp = 134168295000000000LL;

class script_world_test : public ::testing::Test {
 protected:
  scratch_trace trace{"script_world"};
  std::unique_ptr<scratch_server_database> db;

  void SetUp() override {
    use_fake_transport();
    use_manual_clock(start_stamp, 700000, 0);
    forget_server_day_clock();
    forget_script_clock_for_tests();
    for (auto& r : session_records) zero_session_record(r);
    reset_proximity_table();
    db = std::make_unique<scratch_server_database>("script_world");
    create_script_tables();
    ASSERT_GE(db_begin_transaction(server_database), 0);
  }
  void TearDown() override {
    EXPECT_GE(db_end_transaction(server_database), 0);
    db.reset();
    reset_proximity_table();
    restore_transport();
  }
  void add(const script_item_spec& s) {
    std::string error;
    (void)compile_for_test(s.source, &error);
    ASSERT_TRUE(install_script_item(s)) << s.source << " : " << error;
    std::vector<uint8_t> row = read_item_row(s.object_id, s.item_nr);
    std::vector<uint8_t> image =
        retrieve_container(CONTAINER_BINARY, si::field(row.data(), si::image), 0);
    uint16_t weight = 0;
    ASSERT_GE(allocate_running_script(weight, nullptr, image, row.data()), 0);
  }
  void start(uint32_t object, uint32_t item = 1, std::vector<uint8_t> data = std::vector<uint8_t>(16, 0)) {
    uint8_t id[8];
    make_script_id(id, object, item);
    ASSERT_TRUE(queue_script_event(id, 0, SCRIPT_EVENT_START, data, false, false));
    while (run_next_script_event()) {
    }
  }
  // A logged-in avatar east of area 3,4's corner, metres away.
  void avatar(int32_t s, uint8_t sig0, float metres, uint8_t area_x = 3) {
    fake().in_use[s] = true;
    if (fake().slots_used < uint32_t(s) + 1) fake().slots_used = uint32_t(s) + 1;
    session_records[s].state = SESSION_LOGGED_IN;
    session_records[s].user_signature[0] = sig0;
    uint8_t p[16] = {};
    store_u32(p, uint32_t(area_x) << 24 | uint32_t(metres * 1000) << 8);
    store_u32(p + 4, 4u << 24);
    set_arrival_position(p, s);
  }
  std::vector<fake_transport::sent> jobs_on(uint8_t channel) {
    std::vector<fake_transport::sent> out;
    for (const auto& j : fake().put)
      if (j.channel == channel) out.push_back(j);
    return out;
  }
  // The first global of a running script holds a key beginning with sig0.
  void set_key_global(uint32_t object, uint32_t item, uint8_t sig0) {
    uint8_t id[8];
    make_script_id(id, object, item);
    int slot = find_running_script_index(id);
    ASSERT_GE(slot, 0);
    std::vector<uint8_t>& g = get_script_globals(running_slot(uint32_t(slot)).globals_index);
    ASSERT_GE(g.size(), 16u);
    std::memset(g.data(), 0, 16);
    g[0] = sig0;
  }
  uint8_t state_of(uint32_t object, uint32_t item = 1) {
    return si::state_of(read_item_row(object, item).data());
  }
};

