// The server's side of scripts on a scratch database: slots, queues and the
// scheduler's order, suspension through the container store, timers, the
// trigger requests, the script lock and the start and stop of slots. The
// scripts are compiled by our compiler.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_lock.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/dispatch.h"
#include "server/handlers.h"
#include "server/movement.h"
#include "server/script_item.h"
#include "server/script_scheduler.h"
#include "server/script_slots.h"
#include "server/script_timers.h"
#include "server/script_hooks.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server_test_util.h"
#include "script_fixture.h"
#include "tables/area_notif_table.h"
#include "tables/listeners2_table.h"
#include "tables/members2_table.h"
#include "tables/olg2_table.h"
#include "tables/area_quotas_table.h"
#include "tables/blocking_table.h"
#include "tables/cheatout_table.h"
#include "server/object_deletion_hooks.h"
#include "tables/pausedt_table.h"
#include "tables/schema_server.h"
#include "tables/timer_queue_table.h"
#include "world/stored_containers.h"
#include "world/world.h"

namespace {

namespace si = script_item;

constexpr int64_t start_stamp = 134168295000000000LL;

class Scripts : public ::testing::Test {
 protected:
  scratch_trace trace{"scripts"};
  std::unique_ptr<scratch_server_database> db;

  void SetUp() override {
    use_fake_transport();
    use_manual_clock(start_stamp, 700000, 0);
    forget_server_day_clock();
    forget_script_clock_for_tests();
    for (auto& r : session_records) zero_session_record(r);
    db = std::make_unique<scratch_server_database>("scripts");
    create_script_tables();
    set_scheduler_pass_counter_for_tests(0);
    begin();
  }
  void TearDown() override {
    if (open) end();
    set_script_loop_clock_for_tests(nullptr);
    db.reset();
    restore_transport();
  }
  bool open = false;
  void begin() {
    ASSERT_GE(db_begin_transaction(server_database), 0);
    open = true;
  }
  void end() {
    ASSERT_GE(db_end_transaction(server_database), 0);
    open = false;
  }
  // Installs and makes the slot as a start does.
  void add(const script_item_spec& s) {
    ASSERT_TRUE(install_script_item(s)) << s.source;
    std::vector<uint8_t> row = read_item_row(s.object_id, s.item_nr);
    std::vector<uint8_t> image =
        retrieve_container(CONTAINER_BINARY, si::field(row.data(), si::image), 0);
    uint16_t weight = 0;
    ASSERT_GE(allocate_running_script(weight, nullptr, image, row.data()), 0);
  }
  void queue(uint32_t object, uint32_t item, uint32_t event, float priority = 0,
             std::vector<uint8_t> data = std::vector<uint8_t>(16, 0), bool limited = false) {
    uint8_t id[8];
    make_script_id(id, object, item);
    ASSERT_TRUE(queue_script_event(id, priority, event, data, limited, false));
  }
  int run_all(int limit = 100000) {
    int n = 0;
    while (n < limit && run_next_script_event()) n++;
    return n;
  }
  void log_in(int32_t s, uint8_t sig0) {
    fake().in_use[s] = true;
    if (fake().slots_used < uint32_t(s) + 1) fake().slots_used = uint32_t(s) + 1;
    session_records[s].state = SESSION_LOGGED_IN;
    session_records[s].user_signature[0] = sig0;
  }
};

// ---- Slots -------------------------------------------------------------------

TEST(ScriptSlots, WeightRule) {
  struct {
    uint32_t image, globals;
    uint16_t weight;
  } cases[] = {{300, 100, 4}, {256, 64, 2}, {257, 65, 4}, {49, 0, 1}, {65536, 0, 256}};
  for (auto& c : cases) EXPECT_EQ(script_size_weight(c.image, c.globals), c.weight);
}

TEST_F(Scripts, SameImageSharedByReferenceAndFreedEntriesReused) {
  const std::string source = "int g; event touch() { g = g + 1; }";
  add({.object_id = 100, .item_nr = 1, .source = source});
  add({.object_id = 101, .item_nr = 1, .source = source});
  script_table_counts c = get_script_table_counts();
  EXPECT_EQ(c.images, 1u);
  EXPECT_EQ(c.globals, 2u);
  EXPECT_EQ(c.slots, 2u);
  EXPECT_EQ(code_image_references(0), 2u);
  std::vector<uint8_t> first = read_item_row(100, 1);
  stop_and_deallocate_object_item(first.data());
  EXPECT_EQ(code_image_references(0), 1u);
  EXPECT_EQ(get_script_table_counts().slots, 1u);
  std::vector<uint8_t> second = read_item_row(101, 1);
  stop_and_deallocate_object_item(second.data());
  c = get_script_table_counts();
  EXPECT_EQ(c.images, 0u);
  EXPECT_EQ(c.image_bytes, 0u);
  EXPECT_EQ(c.slots, 0u);
  add({.object_id = 102, .item_nr = 1, .source = "event start() {}"});
  uint8_t id[8];
  make_script_id(id, 102, 1);
  EXPECT_EQ(running_slot(uint32_t(find_running_script_index(id))).code_index, 0u);
}

TEST_F(Scripts, DamagedImagesAndSavedGlobalsAreRefusedWithoutASlot) {
  std::vector<uint8_t> good = compile_for_test("int g; event start() { g = 1; }");
  ASSERT_FALSE(good.empty());
  std::vector<uint8_t> version = good, length = good;
  store_u32(version.data(), 2);
  store_u32(length.data() + 4, uint32_t(length.size() + 1));
  uint8_t id[8];
  make_script_id(id, 7, 1);
  uint16_t w = 0;
  EXPECT_EQ(allocate_running_script(w, nullptr, version, id), -1);
  EXPECT_EQ(allocate_running_script(w, nullptr, length, id), -1);
  EXPECT_EQ(allocate_running_script(w, nullptr, std::vector<uint8_t>(48, 0), id), -1);
  std::vector<uint8_t> globals(3, 0);
  EXPECT_EQ(allocate_running_script(w, &globals, good, id), -1);
  EXPECT_EQ(get_script_table_counts().slots, 0u);
  EXPECT_EQ(get_script_table_counts().images, 0u);
  EXPECT_NE(trace.read().find("error: allocate_running_script() : script 7/1 : image refused"),
            std::string::npos);
}

// ---- Queues and the scheduler -------------------------------------------------

TEST_F(Scripts, SequenceNumbersFrontInsertionAndOneSchedulerRow) {
  uint8_t id[8];
  make_script_id(id, 100, 1);
  std::vector<uint8_t> data(16, 0);
  ASSERT_TRUE(queue_script_event(id, 5.0f, 2, data, false, true));  // front of an empty queue
  EXPECT_EQ(queued_events(100, 1)[0].seq, 0u);
  EXPECT_TRUE(queued_events(100, 1)[0].continuation);
  ASSERT_TRUE(queue_script_event(id, 9.0f, 2, data, false, false));
  EXPECT_EQ(queued_events(100, 1)[1].seq, 1u);
  EXPECT_EQ(scheduled_priority(100, 1), 5.0f);  // the second event leaves the row alone
  make_script_id(id, 200, 1);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue_script_event(id, 1, 2, data, false, false));
  current_script_event e;
  // Take the 200/1 events until its first is 5, then insert in front.
  for (int i = 0; i < 4; ++i) {
    std::vector<queued_event> q = queued_events(200, 1);
    ASSERT_FALSE(q.empty());
  }
  // Drop 100/1 so that 200/1 is taken.
  uint8_t other[8];
  make_script_id(other, 100, 1);
  while (take_next_script_event(e) && std::memcmp(e.script_id, other, 8) == 0) {
  }
  // 200/1 has lost its event 1; three more takes bring its first to 5.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(take_next_script_event(e));
  EXPECT_EQ(queued_events(200, 1).front().seq, 5u);
  ASSERT_TRUE(queue_script_event(id, 1, 2, data, false, true));
  EXPECT_EQ(queued_events(200, 1).front().seq, 4u);
}

TEST_F(Scripts, LimitedProducersStopAtTheBoundOthersNever) {
  uint8_t id[8];
  make_script_id(id, 100, 1);
  std::vector<uint8_t> data(16, 0);
  int accepted = 0;
  while (queue_script_event(id, 1, 2, data, true, false) && accepted < 1000) accepted++;
  EXPECT_EQ(accepted, 102);  // 101 waiting accept one more
  EXPECT_TRUE(queue_script_event(id, 1, 1, data, false, false));
  EXPECT_TRUE(queue_script_event(id, 1, 1, data, false, true));
  EXPECT_EQ(queued_events(100, 1).size(), 104u);
}

TEST(ScriptScheduler, ThrottleBitsRoundWithTiesToEven) {
  struct {
    float p;
    int k;
  } cases[] = {{0, 0}, {1024.0f, 0}, {1024.5f, 1}, {1448.0f, 1}, {1449.0f, 2},
               {2048.0f, 2}, {999999.9f, 11}};
  for (auto& c : cases) EXPECT_EQ(scheduler_throttle_bits(c.p), c.k) << c.p;
}

TEST_F(Scripts, ThrottledAndParkedScriptsWaitForTheirPasses) {
  queue(100, 1, 2, 1024.5f);
  current_script_event e;
  set_scheduler_pass_counter_for_tests(1);
  EXPECT_FALSE(take_next_script_event(e));
  set_scheduler_pass_counter_for_tests(2);
  EXPECT_TRUE(take_next_script_event(e));
  queue(100, 1, 2, 999999.9f);
  set_scheduler_pass_counter_for_tests(1024);
  EXPECT_FALSE(take_next_script_event(e));
  set_scheduler_pass_counter_for_tests(2048);
  EXPECT_TRUE(take_next_script_event(e));
  queue(100, 1, 2, parked_priority);
  set_scheduler_pass_counter_for_tests(0);
  EXPECT_FALSE(take_next_script_event(e));
}

TEST_F(Scripts, ThreeEventsRunAtRisingPrioritiesThenTheRowGoes) {
  for (int i = 0; i < 3; ++i) queue(100, 1, 2, 7.0f);
  current_script_event e;
  std::vector<float> seen;
  for (int i = 0; i < 3; ++i) {
    seen.push_back(scheduled_priority(100, 1));
    ASSERT_TRUE(take_next_script_event(e));
  }
  EXPECT_EQ(seen, (std::vector<float>{7, 8, 9}));
  EXPECT_EQ(scheduled_priority(100, 1), -1.0f);
  EXPECT_FALSE(take_next_script_event(e));
}

TEST_F(Scripts, BestPriorityFirstTiesByScriptId) {
  queue(300, 1, 2, 4.0f);
  queue(200, 1, 2, 4.0f);
  queue(100, 1, 2, 9.0f);
  current_script_event e;
  std::vector<uint32_t> order;
  while (take_next_script_event(e)) order.push_back(script_object_id(e.script_id));
  EXPECT_EQ(order, (std::vector<uint32_t>{200, 300, 100}));
}

TEST_F(Scripts, StartPassesUnparkAndDropTcpEvents) {
  queue(100, 1, 2, parked_priority + 12.0f);
  uint8_t p[pausedt_table::row_size] = {};
  make_script_id(p, 100, 1);
  ASSERT_EQ(db_insert(server_tables[server_row::PAUSEdt], p), 0);
  make_script_id(p, 555, 1);  // no scheduler row
  ASSERT_EQ(db_insert(server_tables[server_row::PAUSEdt], p), 0);
  queue(200, 1, SCRIPT_EVENT_TCP_RECEIVED);
  queue(300, 1, SCRIPT_EVENT_TCP_RECEIVED);
  queue(300, 1, 2);
  queue(300, 1, SCRIPT_EVENT_TCP_DISCONNECTED);
  end();
  resume_parked_scripts();
  drop_stale_tcp_events();
  begin();
  EXPECT_EQ(scheduled_priority(100, 1), 12.0f);
  EXPECT_EQ(count_script_rows(server_row::PAUSEdt, 0, 100, 1), 0u);
  EXPECT_EQ(count_script_rows(server_row::PAUSEdt, 0, 555, 1), 0u);
  EXPECT_TRUE(queued_events(200, 1).empty());
  EXPECT_EQ(scheduled_priority(200, 1), -1.0f);
  ASSERT_EQ(queued_events(300, 1).size(), 1u);
  EXPECT_EQ(queued_events(300, 1)[0].event, 2u);
  EXPECT_GE(scheduled_priority(300, 1), 0.0f);
}

// ---- Runs ------------------------------------------------------------------------

TEST_F(Scripts, EventsRunThroughTheMachineAndGlobalsAreSaved) {
  add({.source = "int g; event touch() { g = g + 10; } event start() { g = 1; }"});
  queue(100, 1, SCRIPT_EVENT_START);
  queue(100, 1, SCRIPT_EVENT_TOUCH);
  queue(100, 1, SCRIPT_EVENT_TOUCH);
  queue(100, 1, SCRIPT_EVENT_TIMER, 0, std::vector<uint8_t>(20, 0));  // no handler: dropped
  EXPECT_EQ(run_all(), 4);
  EXPECT_EQ(slot_global(100, 1, 0), 21);
  std::vector<uint8_t> row = read_item_row(100, 1);
  uint8_t sign[16];
  saved_run_signature(row.data(), SAVED_GLOBALS, sign);
  EXPECT_EQ(std::memcmp(si::field(row.data(), si::globals), sign, 16), 0);
  EXPECT_EQ(container_reference_count(CONTAINER_DATA, sign), 1);
  std::vector<uint8_t> saved = retrieve_container(CONTAINER_DATA, sign, 0);
  ASSERT_GE(saved.size(), 4u);
  EXPECT_EQ(load_u32(saved.data()), 21u);
}

TEST_F(Scripts, EventForAStoppedItemIsConsumedWithoutRunning) {
  add({.source = "int g; event touch() { g = g + 1; }"});
  std::vector<uint8_t> row = read_item_row(100, 1);
  si::set_state(row.data(), si::not_running);
  write_item_row(row);
  queue(100, 1, SCRIPT_EVENT_TOUCH);
  EXPECT_EQ(run_all(), 1);
  EXPECT_EQ(slot_global(100, 1, 0), 0);
  EXPECT_TRUE(queued_events(100, 1).empty());
}

// A long loop: every slice ends with the event back in front as a
// continuation, its segments in containers; the result equals the machine's
// own uninterrupted run.
TEST_F(Scripts, SuspendedRunsResumeThroughTheContainerStore) {
  const std::string source =
      "int g; int h; event touch() { int i; for (i = 0; i < 20000; i++) { g = g + i % 7; } h = 1; }";
  add({.source = source});
  queue(100, 1, SCRIPT_EVENT_TOUCH);
  ASSERT_TRUE(run_next_script_event());
  std::vector<queued_event> q = queued_events(100, 1);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_TRUE(q[0].continuation);
  EXPECT_EQ(q[0].seq, 0u);
  std::vector<uint8_t> row = read_item_row(100, 1);
  EXPECT_FALSE(signature_is_zero(si::field(row.data(), si::work)));
  EXPECT_FALSE(signature_is_zero(si::field(row.data(), si::parameters)));
  EXPECT_EQ(container_reference_count(CONTAINER_DATA, si::field(row.data(), si::work)), 1);
  EXPECT_EQ(slot_global(100, 1, 4), 0);
  // Another script's run in between spoils the shared segments.
  add({.object_id = 300, .source = "int x; event touch() { int i; for (i = 0; i < 50; i++) x = x + i; }"});
  queue(300, 1, SCRIPT_EVENT_TOUCH, 0.5f);
  int runs = run_all();
  EXPECT_GT(runs, 3);
  EXPECT_EQ(slot_global(100, 1, 4), 1);
  int32_t expected = 0;
  for (int i = 0; i < 20000; ++i) expected += i % 7;
  EXPECT_EQ(slot_global(100, 1, 0), expected);
  row = read_item_row(100, 1);
  EXPECT_TRUE(signature_is_zero(si::field(row.data(), si::work)));
  EXPECT_EQ(si::state_of(row.data()), si::running);
  EXPECT_TRUE(queued_events(100, 1).empty());
}

// Each save of a suspended run stores the whole segments, byte for byte as
// they stood when its slice ended, whatever ran or spoiled the shared
// segments between the slices (the same script alone, another script's
// slices, segments overwritten), and both runs end with their results.
TEST_F(Scripts, EverySavedRunHoldsTheWholeSegmentsItsSliceLeft) {
  add({.source = "int g; int h; event touch() { int i; for (i = 0; i < 3000; i++) "
                 "{ g = g + i % 5 + 1; } h = 1; }"});
  add({.object_id = 300,
       .source = "int x; event touch() { int i; for (i = 0; i < 2000; i++) { x = x + 1; } }"});
  struct saved {
    uint32_t object;
    std::vector<uint8_t> work, parameters;  // as its last slice left them
  } runs[] = {{100, {}, {}}, {300, {}, {}}};
  auto stored = [](uint32_t object, const table_column& field) {
    std::vector<uint8_t> row = read_item_row(object, 1);
    if (signature_is_zero(si::field(row.data(), field))) return std::vector<uint8_t>();
    return retrieve_container(CONTAINER_DATA, si::field(row.data(), field), 0);
  };
  queue(100, 1, SCRIPT_EVENT_TOUCH);
  int slices = 0, spoiled = 0;
  for (int step = 0; step < 1000; ++step) {
    if (step == 3) queue(300, 1, SCRIPT_EVENT_TOUCH);
    int32_t before[2] = {slot_global(100, 1, 0), slot_global(300, 1, 0)};
    if (step % 3 == 2) {
      // What another run leaves in the shared segments.
      for (uint8_t& b : shared_script_segments().work) b = uint8_t(b * 7 + 1);
      for (uint8_t& b : shared_script_segments().parameters) b = uint8_t(b + 3);
      spoiled++;
    }
    if (!run_next_script_event()) break;
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(runs[k].object);
      bool ran = slot_global(runs[k].object, 1, 0) != before[k];
      if (ran) {
        bool suspended = !stored(runs[k].object, si::work).empty();
        runs[k].work = suspended ? shared_script_segments().work : std::vector<uint8_t>();
        runs[k].parameters = suspended ? shared_script_segments().parameters : std::vector<uint8_t>();
        slices += suspended;
      }
      ASSERT_EQ(stored(runs[k].object, si::work), runs[k].work) << "step " << step;
      ASSERT_EQ(stored(runs[k].object, si::parameters), runs[k].parameters) << "step " << step;
    }
  }
  EXPECT_GT(slices, 6) << slices;
  EXPECT_GT(spoiled, 2);
  int32_t expected = 0;
  for (int i = 0; i < 3000; ++i) expected += i % 5 + 1;
  EXPECT_EQ(slot_global(100, 1, 0), expected);
  EXPECT_EQ(slot_global(100, 1, 4), 1);
  EXPECT_EQ(slot_global(300, 1, 0), 2000);
}

// A continuation whose saved run is gone (or damaged) stops that script only.
TEST_F(Scripts, ContinuationWithoutAUsableSavedRunStopsOnlyThatScript) {
  add({.source = "event touch() { while (true) { } }"});
  add({.object_id = 101, .source = "int g; event touch() { g = 7; }"});
  uint8_t id[8];
  make_script_id(id, 100, 1);
  std::vector<uint8_t> data(16, 0);
  ASSERT_TRUE(queue_script_event(id, 0, SCRIPT_EVENT_TOUCH, data, false, true));
  queue(101, 1, SCRIPT_EVENT_TOUCH, 1);
  run_all();
  EXPECT_EQ(si::state_of(read_item_row(100, 1).data()), si::stopped);
  EXPECT_EQ(slot_global(101, 1, 0), 7);
  EXPECT_NE(trace.read().find("error: script 100/1 stopped : continuation without its saved run"),
            std::string::npos);
  // A saved work part of the wrong size is refused the same way.
  add({.object_id = 102, .source = "event touch() { while (true) { } }"});
  queue(102, 1, SCRIPT_EVENT_TOUCH);
  ASSERT_TRUE(run_next_script_event());
  std::vector<uint8_t> row = read_item_row(102, 1);
  update_container(CONTAINER_DATA, si::field(row.data(), si::work), std::vector<uint8_t>(5, 1));
  run_all();
  EXPECT_EQ(si::state_of(read_item_row(102, 1).data()), si::stopped);
  EXPECT_NE(trace.read().find("error: script 102/1 stopped : saved run unusable"), std::string::npos);
}

TEST_F(Scripts, ALoopingScriptRunsOneSliceAtATime) {
  add({.source = "event touch() { while (true) { } }"});
  queue(100, 1, SCRIPT_EVENT_TOUCH);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(run_next_script_event());
    std::vector<queued_event> q = queued_events(100, 1);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_TRUE(q[0].continuation);
  }
}

TEST_F(Scripts, RuntimeErrorStopsTheScriptWithItsReport) {
  add({.source = "int g; int d; event touch() { g = 5 / d; } event start() { g = 2; }"});
  uint8_t listener[listeners2_table::row_size] = {};
  make_script_id(listener + listeners2_table::id.offset, 100, 1);
  ASSERT_EQ(db_insert(server_tables[server_row::LISTENERS2], listener), 0);
  queue(100, 1, SCRIPT_EVENT_TOUCH);
  queue(100, 1, SCRIPT_EVENT_START);
  EXPECT_EQ(run_all(), 2);
  EXPECT_EQ(slot_global(100, 1, 0), 0);  // the start after the error never ran
  std::vector<uint8_t> row = read_item_row(100, 1);
  EXPECT_EQ(si::state_of(row.data()), si::stopped);
  ASSERT_FALSE(signature_is_zero(si::field(row.data(), si::report)));
  std::vector<uint8_t> report = retrieve_container(CONTAINER_SCRIPT, si::field(row.data(), si::report), 0);
  std::string text;
  for (size_t i = 0; i + 1 < report.size(); i += 2) text.push_back(char(report[i]));
  EXPECT_NE(text.find("E_DIVISION_BY_ZERO"), std::string::npos) << text;
  EXPECT_EQ(count_script_rows(server_row::LISTENERS2, listeners2_table::id.offset, 100, 1), 0u);
}

// The avatars the failed script's object blocked are free again and told
// so; another object's blockings and cheat-outs stay.
TEST_F(Scripts, RuntimeErrorLiftsTheBlockingsOfTheObject) {
  add({.source = "int d; event touch() { d = 5 / d; }"});
  set_object_deletion_hooks(&server_object_deletion_hooks);
  log_in(3, 0x61);
  struct {
    uint8_t avatar;
    uint32_t object;
  } blockings[] = {{0x61, 100}, {0x62, 100}, {0x61, 101}};
  for (const auto& b : blockings) {
    uint8_t row[blocking_table::row_size] = {};
    row[0] = b.avatar;
    blocking_table::set_object_id(row, b.object);
    ASSERT_EQ(db_insert(server_tables[server_row::BLOCKING], row), 0);
  }
  for (uint32_t object : {100u, 101u}) {
    uint8_t row[cheatout_table::row_size] = {};
    store_u32(row + cheatout_table::object_id.offset, object);
    store_i64(row + cheatout_table::dtf.offset, int64_t(object));
    ASSERT_EQ(db_insert(server_tables[server_row::CHEATOUT], row), 0);
  }
  queue(100, 1, SCRIPT_EVENT_TOUCH);
  run_all();
  set_object_deletion_hooks(nullptr);
  ASSERT_EQ(si::state_of(read_item_row(100, 1).data()), si::stopped);
  std::vector<uint32_t> left;
  uint8_t row[blocking_table::row_size] = {};
  uint16_t mode = db_greater_or_equal;
  while (db_retrieve(server_tables[server_row::BLOCKING], row, mode, "id") == 0) {
    mode = db_greater;
    left.push_back(blocking_table::object_id_of(row) << 8 | row[0]);
  }
  EXPECT_EQ(left, (std::vector<uint32_t>{101u << 8 | 0x61}));
  uint8_t c[cheatout_table::row_size] = {};
  ASSERT_EQ(db_retrieve(server_tables[server_row::CHEATOUT], c, db_first, "id"), 0);
  EXPECT_EQ(load_u32(c + cheatout_table::object_id.offset), 101u);
  EXPECT_EQ(db_retrieve(server_tables[server_row::CHEATOUT], c, db_greater, "id"), db_err_no_record);
  // The logged-in avatar gets its new list: only the other object's entry.
  std::vector<fake_transport::sent> lists;
  for (const fake_transport::sent& j : fake().put)
    if (load_u32(j.job.data()) == EVENT_TYPE_BLOCKINGS) lists.push_back(j);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].session, 3u);
  ASSERT_EQ(lists[0].job.size(), 8u + 40u);
  EXPECT_EQ(load_u32(lists[0].job.data() + 4), 1u);
  EXPECT_EQ(load_u32(lists[0].job.data() + 8), 101u);
}

TEST_F(Scripts, AStoppedItemIsShownToTheViewersOfItsArea) {
  add({.source = "int d; event touch() { d = 1 / d; }"});
  uint8_t watch[area_notif_table::row_size] = {};
  area_notif_table::set_x(watch, 3);
  area_notif_table::set_y(watch, 4);
  area_notif_table::set_cs(watch, 6);
  ASSERT_EQ(db_insert(server_tables[server_row::AREA_NOTIF], watch), 0);
  queue(100, 1, SCRIPT_EVENT_TOUCH);
  fake().put.clear();
  EXPECT_EQ(run_all(), 1);
  ASSERT_EQ(fake().put.size(), 1u);
  const std::vector<uint8_t>& j = fake().put[0].job;
  EXPECT_EQ(fake().put[0].session, 6u);
  EXPECT_EQ(fake().put[0].channel, 6);
  ASSERT_EQ(j.size(), 88u);
  std::vector<uint8_t> row = read_item_row(100, 1);
  EXPECT_EQ(load_u32(j.data()), EVENT_TYPE_OBJECT_ITEM_UPDATED);
  EXPECT_EQ(load_u32(j.data() + 4), 100u);
  EXPECT_EQ(load_u32(j.data() + 8), 1u);
  EXPECT_EQ(j[12], 4);
  EXPECT_EQ(j[13], 3);
  EXPECT_EQ(std::memcmp(j.data() + 14, "script1", 8), 0);
  EXPECT_EQ(std::memcmp(j.data() + 48, si::field(row.data(), si::content), 16), 0);
  EXPECT_EQ(load_u32(j.data() + 84), 0u);
}

TEST_F(Scripts, LoopGivesWayAfter48MillisecondsWithItsTraceLine) {
  add({.source = "int g; event touch() { g = g + 1; }"});
  for (int i = 0; i < 5; ++i) queue(100, 1, SCRIPT_EVENT_TOUCH);
  static uint32_t fake_ms;
  fake_ms = 0;
  set_script_loop_clock_for_tests([] { return fake_ms += 25; });
  treat_some_events();
  EXPECT_EQ(slot_global(100, 1, 0), 2);
  EXPECT_NE(trace.read().find("info: treat_some_events () : give up time slice because 48 msec elapsed"),
            std::string::npos);
  EXPECT_EQ(scheduler_pass_counter(), 1u);
}

TEST_F(Scripts, LoopGivesWayWhenAnotherThreadWaitsForTheDatabase) {
  add({.source = "int g; event touch() { g = g + 1; }"});
  for (int i = 0; i < 5; ++i) queue(100, 1, SCRIPT_EVENT_TOUCH);
  // Our open transaction holds the lock: the other thread's call waits.
  std::thread other([] { (void)db_query_record_length(server_tables[server_row::PARAMETER]); });
  for (int i = 0; i < 100000 && get_db_waiter_count() < 2; ++i) std::this_thread::yield();
  while (get_db_waiter_count() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  treat_some_events();
  end();
  other.join();
  begin();
  EXPECT_EQ(slot_global(100, 1, 0), 1);
  EXPECT_NE(trace.read().find("info: treat_some_events () : give up time slice because other thread wants the db"),
            std::string::npos);
}

// ---- Timers and the clock ----------------------------------------------------------

TEST_F(Scripts, TimersFireEarliestFirstAndReplaceTheirNumber) {
  add({.source = "int last; int count; event timer(int nr) { last = nr; count++; }"});
  start_script_clock();
  int64_t now = get_script_clock();
  uint8_t id[8];
  make_script_id(id, 100, 1);
  set_script_timer(id, 7, now + 100);
  set_script_timer(id, 7, now + 15000000);  // replaces the first
  set_script_timer(id, 2, now + 10000000);
  ASSERT_EQ(script_timers_of(100, 1).size(), 2u);
  treat_elapsed_timers();
  EXPECT_TRUE(queued_events(100, 1).empty());
  use_manual_clock(start_stamp + 15000000, 701500, 0);
  treat_elapsed_timers();
  std::vector<queued_event> q = queued_events(100, 1);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(load_u32(q[0].data.data() + 16), 2u);
  EXPECT_EQ(load_u32(q[1].data.data() + 16), 7u);
  EXPECT_EQ(q[0].data.size(), 20u);
  EXPECT_TRUE(script_timers_of(100, 1).empty());
  run_all();
  EXPECT_EQ(slot_global(100, 1, 0), 7);
  EXPECT_EQ(slot_global(100, 1, 4), 2);
  // The activity value counts the two events.
  EXPECT_FLOAT_EQ(si::activity_of(read_item_row(100, 1).data()), 2.0f);
}

TEST_F(Scripts, StartTimerBuiltInWritesTheTimerRow) {
  add({.source = "event start() { start_timer(3, 1.5); }"});
  start_script_clock();
  queue(100, 1, SCRIPT_EVENT_START);
  run_all();
  auto t = script_timers_of(100, 1);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].second, 3u);
  EXPECT_EQ(t[0].first, get_script_clock() + 15000000);
}

TEST_F(Scripts, ScriptClockSkipsDowntimeAndJumps) {
  start_script_clock();
  EXPECT_EQ(get_script_clock(), 0);
  use_manual_clock(start_stamp + 650000000, 0, 0);  // 65 s: stored
  EXPECT_EQ(get_script_clock(), 650000000);
  EXPECT_EQ(read_stored_script_clock(), 650000000);
  use_manual_clock(start_stamp + 650000000 + 36000000000LL, 0, 0);  // an hour's jump
  EXPECT_EQ(get_script_clock(), 650000000);
  use_manual_clock(start_stamp + 650000000 + 36000000000LL + 10000000, 0, 0);
  EXPECT_EQ(get_script_clock(), 660000000);
  // A restart continues from the stored value.
  forget_script_clock_for_tests();
  start_script_clock();
  EXPECT_EQ(get_script_clock(), 650000000);
}

// ---- Start and stop ------------------------------------------------------------------

TEST_F(Scripts, StartRebuildsSlotsWithRestartAndOwnerLogoutEvents) {
  ASSERT_TRUE(install_script_item({.object_id = 100,
                                   .source = "int g; event server_restart() { g = 3; } "
                                             "event owner_login(bool on) { g = g + 10; }",
                                   .activity = 4.0f}));
  ASSERT_TRUE(install_script_item({.object_id = 101, .source = "event server_restart() { }", .state = 1}));
  ASSERT_TRUE(install_script_item({.object_id = worn_attachment_first + 0x105,
                                   .source = "event owner_login(bool on) { }"}));
  std::vector<uint8_t> damaged = compile_for_test("event start() { }");
  store_u32(damaged.data(), 9);
  install_script_item_image({.object_id = 102, .source = "event start() { }"}, damaged);
  allocate_all_running_scripts();
  EXPECT_EQ(get_script_table_counts().slots, 2u);
  std::vector<queued_event> q = queued_events(100, 1);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].event, 3u);
  EXPECT_EQ(q[1].event, 20u);
  EXPECT_EQ(q[1].data.size(), 17u);
  EXPECT_EQ(q[1].data[0], 0xAA);
  EXPECT_EQ(q[1].data[16], 0);
  EXPECT_EQ(scheduled_priority(100, 1), 4.0f);
  EXPECT_TRUE(queued_events(101, 1).empty());
  EXPECT_TRUE(queued_events(worn_attachment_first + 0x105, 1).empty());
  EXPECT_EQ(si::state_of(read_item_row(102, 1).data()), si::stopped);
  // The OLG2 row now says logged out: a second start queues no OWNER_LOGIN.
  run_all();
  EXPECT_EQ(slot_global(100, 1, 0), 13);
  create_script_tables();
  allocate_all_running_scripts();
  q = queued_events(100, 1);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].event, 3u);
  // The slot came back with the saved globals.
  EXPECT_EQ(slot_global(100, 1, 0), 13);
}

TEST_F(Scripts, StopRemovesEveryRowOfTheScript) {
  add({.source = "event touch() { } event start() { start_timer(1, 5.0); start_timer(2, 6.0); }"});
  add({.object_id = 101, .source = "event touch() { }"});
  start_script_clock();
  queue(100, 1, SCRIPT_EVENT_START);
  run_all();
  queue(100, 1, SCRIPT_EVENT_TOUCH);
  queue(100, 1, SCRIPT_EVENT_TOUCH);
  queue(101, 1, SCRIPT_EVENT_TOUCH);
  uint8_t row[pausedt_table::row_size] = {};
  make_script_id(row, 100, 1);
  ASSERT_EQ(db_insert(server_tables[server_row::PAUSEdt], row), 0);
  uint8_t olg[olg2_table::row_size] = {};
  make_script_id(olg + olg2_table::obj.offset, 100, 1);
  ASSERT_EQ(db_insert(server_tables[server_row::OLG2], olg), 0);
  uint8_t listener[listeners2_table::row_size] = {};
  make_script_id(listener + listeners2_table::id.offset, 100, 1);
  ASSERT_EQ(db_insert(server_tables[server_row::LISTENERS2], listener), 0);
  std::vector<uint8_t> item = read_item_row(100, 1);
  uint8_t globals[16];
  std::memcpy(globals, si::field(item.data(), si::globals), 16);
  ASSERT_EQ(container_reference_count(CONTAINER_DATA, globals), 1);
  stop_and_deallocate_object_item(item.data());
  EXPECT_TRUE(script_timers_of(100, 1).empty());
  EXPECT_TRUE(queued_events(100, 1).empty());
  EXPECT_EQ(scheduled_priority(100, 1), -1.0f);
  EXPECT_EQ(count_script_rows(server_row::PAUSEdt, 0, 100, 1), 0u);
  EXPECT_EQ(count_script_rows(server_row::OLG2, olg2_table::obj.offset, 100, 1), 0u);
  EXPECT_EQ(count_script_rows(server_row::LISTENERS2, listeners2_table::id.offset, 100, 1), 0u);
  EXPECT_EQ(container_reference_count(CONTAINER_DATA, globals), 0);
  EXPECT_EQ(container_reference_count(CONTAINER_BINARY, si::field(item.data(), si::image)), 0);
  uint8_t id[8];
  make_script_id(id, 100, 1);
  EXPECT_EQ(find_running_script_index(id), -1);
  // The other script keeps its event.
  EXPECT_EQ(queued_events(101, 1).size(), 1u);
}

TEST_F(Scripts, OwnerLoginAndLogoutReachTheScriptsThatFollowTheOwner) {
  add({.source = "int on; event owner_login(bool b) { if (b) on = 1; else on = 2; }"});
  add({.object_id = 101, .source = "event start() { }"});  // follows, but has no handler
  uint8_t owner[16] = {0x77};
  for (uint32_t object : {100u, 101u}) {
    uint8_t olg[olg2_table::row_size] = {};
    std::memcpy(olg, owner, 16);
    make_script_id(olg + olg2_table::obj.offset, object, 1);
    ASSERT_EQ(db_insert(server_tables[server_row::OLG2], olg), 0);
  }
  notify_login_subscribers(true, owner);
  std::vector<queued_event> q = queued_events(100, 1);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].event, 20u);
  ASSERT_EQ(q[0].data.size(), 17u);
  EXPECT_EQ(q[0].data[0], 0x77);
  EXPECT_EQ(q[0].data[16], 1);
  run_all();
  EXPECT_EQ(slot_global(100, 1, 0), 1);
  notify_login_subscribers(false, owner);
  run_all();
  EXPECT_EQ(slot_global(100, 1, 0), 2);
  // The rows remember the last state for the next start.
  uint8_t olg[olg2_table::row_size] = {};
  make_script_id(olg + olg2_table::obj.offset, 100, 1);
  ASSERT_EQ(db_retrieve(server_tables[server_row::OLG2], olg, db_equal, "pid"), 0);
  EXPECT_EQ(olg[olg2_table::data.offset], 0);
}

// ---- Triggers --------------------------------------------------------------------------

std::vector<uint8_t> touch_job(uint32_t object, int8_t value) {
  std::vector<uint8_t> j(33, 0);
  store_u32(j.data(), REQUEST_TYPE_EVENT_TOUCH);
  store_u32(j.data() + 4, object);
  j[8] = uint8_t(value);
  for (int i = 9; i < 33; ++i) j[size_t(i)] = uint8_t(i);
  return j;
}

std::vector<uint8_t> collision_job(uint32_t object) {
  std::vector<uint8_t> j(21, 0);
  store_u32(j.data(), REQUEST_TYPE_EVENT_COLLISION);
  store_u32(j.data() + 4, object);
  j[8] = 3;
  return j;
}

TEST_F(Scripts, TouchReachesTheScriptsThatHandleIt) {
  add({.object_id = 100, .item_nr = 1, .source = "int g; event touch() { g = 1; }"});
  add({.object_id = 100, .item_nr = 2, .source = "event start() { }"});
  log_in(4, 0x44);
  end();
  uint8_t flags = 0;
  EXPECT_EQ(dispatch_job(2, 4, touch_job(100, -2), flags), 0);
  begin();
  std::vector<queued_event> q = queued_events(100, 1);
  ASSERT_EQ(q.size(), 1u);
  ASSERT_EQ(q[0].data.size(), 44u);
  EXPECT_EQ(q[0].data[0], 0x44);
  EXPECT_EQ(int32_t(load_u32(q[0].data.data() + 16)), -2);
  EXPECT_EQ(q[0].data[20], 9);
  EXPECT_EQ(q[0].data[43], 32);
  EXPECT_TRUE(queued_events(100, 2).empty());
  EXPECT_EQ(session_records[4].activity_bits.load() & 0x1000u, 0x1000u);
  EXPECT_NE(flags & DISPATCH_TRIGGERS_SCRIPTS, 0);
}

TEST_F(Scripts, CollisionsCoalesceWhileTheLastQueuedIsOne) {
  add({.source = "event collision() { } event touch() { }"});
  log_in(4, 0x44);
  end();
  uint8_t flags = 0;
  EXPECT_EQ(dispatch_job(2, 4, collision_job(100), flags), 0);
  EXPECT_EQ(dispatch_job(2, 4, collision_job(100), flags), 0);
  EXPECT_EQ(dispatch_job(2, 4, touch_job(100, 0), flags), 0);
  EXPECT_EQ(dispatch_job(2, 4, collision_job(100), flags), 0);
  begin();
  std::vector<queued_event> q = queued_events(100, 1);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].event, 6u);
  EXPECT_EQ(q[0].data.size(), 33u);
  EXPECT_EQ(q[1].event, 2u);
  EXPECT_EQ(q[2].event, 6u);
}

TEST_F(Scripts, BannedUsersTriggerNothingMembersWithoutRankDo) {
  add({.source = "event touch() { }"});
  uint8_t area[area_quotas_table::row_size] = {};
  area[0] = 3;
  area[1] = 4;
  store_u32(area + area_quotas_table::domain_id.offset, 77);
  area[area_quotas_table::state.offset] = 1;
  ASSERT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], area), 0);
  uint8_t member[members2_table::row_size] = {};
  store_u32(member, 77);
  member[4] = 0x55;
  member[members2_table::rank.offset] = uint8_t(int8_t(-1));
  ASSERT_EQ(db_insert(server_tables[server_row::MEMBERS2], member), 0);
  log_in(4, 0x55);
  log_in(5, 0x66);
  end();
  uint8_t flags = 0;
  EXPECT_EQ(dispatch_job(2, 4, touch_job(100, 0), flags), 0);
  begin();
  EXPECT_TRUE(queued_events(100, 1).empty());
  end();
  EXPECT_EQ(dispatch_job(2, 5, touch_job(100, 0), flags), 0);
  begin();
  EXPECT_EQ(queued_events(100, 1).size(), 1u);
}

TEST_F(Scripts, ClickingASeatedAvatarReachesTheSeatsScripts) {
  add({.source = "event click_avatar() { }"});
  log_in(4, 0x44);
  log_in(5, 0x55);
  session_records[5].sitting = 1;
  session_records[5].seat = 100;
  end();
  auto click = [](uint16_t login) {
    std::vector<uint8_t> j(9, 0);
    store_u32(j.data(), REQUEST_TYPE_EVENT_CLICK_AVATAR);
    store_u16(j.data() + 4, login);
    return j;
  };
  uint8_t flags = 0;
  uint16_t current = avatar_login_number(5);
  EXPECT_EQ(dispatch_job(2, 4, click(uint16_t(current + 1024)), flags), 0);  // stale login
  EXPECT_EQ(dispatch_job(2, 4, click(avatar_login_number(6)), flags), 0);     // nobody there
  begin();
  EXPECT_TRUE(queued_events(100, 1).empty());
  end();
  EXPECT_EQ(dispatch_job(2, 4, click(current), flags), 0);
  begin();
  std::vector<queued_event> q = queued_events(100, 1);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].event, 5u);
  ASSERT_EQ(q[0].data.size(), 32u);
  EXPECT_EQ(q[0].data[0], 0x44);
  EXPECT_EQ(q[0].data[16], 0x55);
}

TEST_F(Scripts, MenuControlsAndCameraGoToTheirScriptItem) {
  add({.item_nr = 3, .source = "event menu_selected(key k, int c) { } event control_keys(key k, "
                               "int a, int b, int c, string s) { } "
                               "event camera_focus(bool f, float a, int b, int c, int d) { }"});
  log_in(4, 0x44);
  end();
  std::vector<uint8_t> menu(16, 0), keys(28, 0), camera(32, 0);
  store_u32(menu.data(), REQUEST_TYPE_MENU_SELECTED);
  make_script_id(menu.data() + 4, 100, 3);
  store_u32(menu.data() + 12, 9);
  store_u32(keys.data(), REQUEST_TYPE_CONTROL_KEYS);
  make_script_id(keys.data() + 4, 100, 3);
  for (int i = 12; i < 28; ++i) keys[size_t(i)] = uint8_t(i);
  store_u32(camera.data(), REQUEST_TYPE_CAMERA_FOCUS);
  make_script_id(camera.data() + 4, 100, 3);
  camera[12] = 1;
  for (int i = 16; i < 32; ++i) camera[size_t(i)] = uint8_t(i);
  uint8_t flags = 0;
  EXPECT_EQ(dispatch_job(2, 4, menu, flags), 0);
  EXPECT_EQ(dispatch_job(2, 4, keys, flags), 0);
  EXPECT_EQ(dispatch_job(2, 4, camera, flags), 0);
  begin();
  std::vector<queued_event> q = queued_events(100, 3);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].data.size(), 20u);
  EXPECT_EQ(load_u32(q[0].data.data() + 16), 9u);
  EXPECT_EQ(q[1].data.size(), 29u);
  EXPECT_EQ(q[1].data[16], 12);
  EXPECT_EQ(q[1].data[28], 24);
  EXPECT_EQ(q[2].data.size(), 33u);
  EXPECT_EQ(q[2].data[16], 1);
  EXPECT_EQ(q[2].data[17], 16);
  EXPECT_EQ(q[2].data[32], 31);
  run_all();
  EXPECT_EQ(si::state_of(read_item_row(100, 3).data()), si::running);
}

TEST_F(Scripts, TriggerJobsRefuseBadSessionsAndSizesStoringNothing) {
  add({.source = "event touch() { }"});
  end();
  uint8_t flags = 0;
  // Not logged in: refused, the session goes.
  EXPECT_EQ(dispatch_job(2, 9, touch_job(100, 0), flags), -1);
  log_in(4, 0x44);
  std::vector<uint8_t> short_touch = touch_job(100, 0);
  short_touch.pop_back();
  EXPECT_LT(dispatch_job(2, 4, short_touch, flags), 0);
  std::vector<uint8_t> long_menu(17, 0);
  store_u32(long_menu.data(), REQUEST_TYPE_MENU_SELECTED);
  EXPECT_LT(dispatch_job(2, 4, long_menu, flags), 0);
  // A touch of an object that does not exist queues nothing.
  EXPECT_EQ(dispatch_job(2, 4, touch_job(999, 0), flags), 0);
  // A silent observer's touch changes nothing either.
  session_records[4].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  EXPECT_EQ(dispatch_job(2, 4, touch_job(100, 0), flags), 0);
  begin();
  EXPECT_TRUE(queued_events(100, 1).empty());
  EXPECT_EQ(scheduled_priority(100, 1), -1.0f);
}

TEST_F(Scripts, ScriptLockShowLockAndRelease) {
  log_in(4, 0x44);
  log_in(5, 0x55);
  log_in(6, 0x66);
  end();
  auto lock_job = [](uint32_t op) {
    std::vector<uint8_t> j(16, 0);
    store_u32(j.data(), REQUEST_TYPE_SCRIPT_LOCK);
    store_u32(j.data() + 4, op);
    store_u32(j.data() + 8, 100);
    store_u32(j.data() + 12, 1);
    return j;
  };
  uint8_t flags = 0;
  EXPECT_EQ(dispatch_job(6, 5, lock_job(0), flags), 0);  // 5 shows the item
  EXPECT_TRUE(fake().put.empty());
  EXPECT_EQ(dispatch_job(6, 4, lock_job(2), flags), 0);  // 4 edits: 5 hears
  ASSERT_EQ(fake().put.size(), 1u);
  EXPECT_EQ(fake().put[0].session, 5u);
  EXPECT_EQ(fake().put[0].job.size(), 13u);
  EXPECT_EQ(fake().put[0].job[12], 1);
  EXPECT_EQ(dispatch_job(6, 6, lock_job(0), flags), 0);  // 6 shows it: told it is locked
  ASSERT_EQ(fake().put.size(), 2u);
  EXPECT_EQ(fake().put[1].session, 6u);
  EXPECT_EQ(fake().put[1].job[12], 1);
  EXPECT_EQ(dispatch_job(6, 4, lock_job(1), flags), 0);  // released: 5 and 6 hear
  ASSERT_EQ(fake().put.size(), 4u);
  EXPECT_EQ(fake().put[2].job[12], 0);
  EXPECT_EQ(fake().put[3].job[12], 0);
  EXPECT_EQ(dispatch_job(6, 5, lock_job(1), flags), 0);  // never locked: nothing
  EXPECT_EQ(fake().put.size(), 4u);
  EXPECT_EQ(script_lock_of(5).object_id, 0u);
  begin();
}

}  // namespace
