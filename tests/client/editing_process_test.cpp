// The object editor's requests against a real server on loopback. The
// client under test owns the domain of area 5,6 and walks in on its own
// connection; its cnet6 loop runs as on its thread, with a recording user
// port in place of the windows. It asks to open an object that does not
// exist (the server's OBJECT_ERROR shows its text), creates one (the
// server's EDIT_OBJECT opens the Edit Object window on the object the cache
// now holds), opens it again, and lists the area (ALL_OBJECT_ATTRIBUTES_LOADED
// opens List Objects and stamps the area's row).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/area_interest.h"
#include "client/cache/cache_check.h"
#include "client/cache/cache_objects.h"
#include "client/cache/cache_store.h"
#include "client/cache/editing_replies.h"
#include "client/cache/object_requests.h"
#include "client/channels/channel6.h"
#include "client/session/server_connection.h"
#include "client/ui/edit_object_state.h"
#include "client/world/command_queues.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "platform/clock.h"
#include "tables/cache_area_changes_table.h"
#include "tables/cache_cached_object4_table.h"
#include "tables/client_db.h"
#include "tables/schema_client.h"
#include "test_client.h"
#include "tests/client/world_builder.h"

namespace {

namespace ac = cache_area_changes_table;
constexpr int32_t our_session = 5;
test_client* our_connection = nullptr;
uint16_t our_area = 0;
recording_user_port* port = nullptr;

// One pass of the client's cnet6 loop: a channel-6 job (or the time-out
// notice), the periodic steps, and the client world's drain of both
// queues (nothing draws here).
void loop_pass(int wait_ms) {
  std::vector<uint8_t> j = our_connection->receive(6, wait_ms);
  if (!j.empty())
    cnet6_treat_job(our_session, std::move(j));
  else
    cnet6_treat_notice(GET_JOB_TIME_OUT, -1);
  area_inputs.frame += 10;
  cnet6_periodic_steps(clock_read_tick());
  while (area_command_queue().pop()) {
  }
  while (object_command_queue().pop()) {
  }
  // The channel-7 fetches are not this test's concern.
  while (!our_connection->receive(7, 3).empty()) {
  }
}

template <typename F>
bool pass_until(F done, uint32_t ms) {
  uint32_t deadline = clock_read_tick() + ms;
  while (!done() && int32_t(clock_read_tick() - deadline) < 0) loop_pass(20);
  return done();
}

std::string read_trace(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool area_row(uint16_t area, uint8_t row[ac::row_size]) {
  std::memset(row, 0, ac::row_size);
  ac::set_server_id(row, cache_server_id());
  ac::set_x(row, area_x(area));
  ac::set_y(row, area_z(area));
  return db_retrieve(cache_table(cache_row::AREA_CHANGES), {row, ac::row_size}, db_equal,
                     "PRIMARY") == 0;
}

size_t opened(int32_t dialog) {
  size_t n = 0;
  for (const recording_user_port::window_call& c : port->window_calls())
    if (c.kind == recording_user_port::OPENED && c.dialog == dialog) ++n;
  return n;
}

uint32_t awaited() {
  std::lock_guard<std::mutex> hold(edit_object_state.lock);
  return edit_object_state.awaited_request;
}

TEST(EditingProcess, TheServersAnswersOpenTheEditorsWindowsOrShowTheError) {
  server_world w;  // its folder is the current one from here on
  const test_user_key& owner = test_key(0);
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.add_building_area(5, 6, 42, owner.signature));
  ASSERT_TRUE(w.start()) << w.trace();

  test_client connection;
  ASSERT_TRUE(connection.connect(w.port));
  ASSERT_TRUE(connection.log_in(owner, answer(1)));
  our_connection = &connection;
  recording_user_port recording;
  port = &recording;
  set_user_port(&recording);
  int language = interface_language;
  interface_language = 1;
  (void)db_delete_database(cache_database_file_name);
  ASSERT_EQ(open_cache_database(cache_database_file_name), 0);
  server_connection.connection_id = our_session;
  server_connection.local_server_id = 1;
  cnet6_disconnect = [](int32_t, bool) { ADD_FAILURE() << "the loop disconnected the server"; };
  send_area_request = [](std::span<const uint8_t> j) { our_connection->send(6, j); };
  auto* previous_put_job = object_request_put_job;
  object_request_put_job = [](uint8_t channel, std::span<const uint8_t> j) {
    our_connection->send(channel, j);
  };
  trace_open("editor.tra", trace_size_limit, true, true, true);
  {
    std::lock_guard<std::mutex> hold(edit_object_state.lock);
    edit_object_state.awaited_request = 0;
    edit_object_state.edit_object_open = 0;
  }
  clear_world_command_queues();
  area_interest = {};
  our_area = make_area_key(5, 6);
  area_inputs.read_areas = [](uint16_t& own, uint16_t& camera) { own = camera = our_area; };
  area_inputs.view_area_radius = 0;
  create_area_interest_tables();
  reset_area_loading(false);
  area_inputs.frame = 100;

  // The client enters the area: the server's answer writes its row.
  uint8_t row[ac::row_size];
  ASSERT_TRUE(pass_until([&] { return area_row(our_area, row); }, 30000))
      << read_trace("editor.tra");

  // An object the server does not know: its error, in a message box.
  ASSERT_EQ(request_open_object(987654, 0, 0), 0);
  ASSERT_TRUE(pass_until([] { return !port->messages.empty(); }, 15000)) << w.trace();
  EXPECT_EQ(port->messages[0].title, "Edit Object");
  EXPECT_EQ(port->messages[0].text, "object id was not found");
  EXPECT_EQ(awaited(), 0u);
  EXPECT_EQ(opened(DIALOG_EDIT_OBJECT), 0u);

  // A new object at (1000, 500, 2000): the server's EDIT_OBJECT finds it in
  // the cache, loaded by the events before it.
  world_position target{};
  target.x = 1000, target.y = 500, target.z = 2000;
  target.area_x = 5, target.area_z = 6;
  ASSERT_EQ(request_create_object(target), 0);
  EXPECT_EQ(request_open_object(1, 0, 0), -1);  // one request at a time
  ASSERT_TRUE(pass_until([] { return opened(DIALOG_EDIT_OBJECT) == 1; }, 15000))
      << read_trace("editor.tra");
  EXPECT_EQ(awaited(), 0u);
  EXPECT_EQ(edit_object_state.edit_object_open, 1);
  uint32_t id = edit_object_state.edited_object_id;
  EXPECT_NE(id, 0u);
  EXPECT_EQ(edit_object_state.edited_area, our_area);
  namespace co = cache_cached_object4_table;
  const uint8_t* record = edit_object_state.object_record.data();
  EXPECT_EQ(load_u16(record + co::position.offset), 1000);
  EXPECT_EQ(load_u16(record + co::position.offset + 4), 2000);
  uint8_t page0[object_row_size];
  ASSERT_TRUE(read_object_page(our_area, load_u16(record + co::nr.offset), 0, page0));
  EXPECT_EQ(std::memcmp(page0, record, object_row_size), 0);
  EXPECT_TRUE(port->messages.size() == 1) << port->messages.back().text;

  // Opened again by its id: the window opens on the same object.
  edit_object_state.edit_object_open = 0;
  ASSERT_EQ(request_open_object(id, 0, 0), 0);
  ASSERT_TRUE(pass_until([] { return opened(DIALOG_EDIT_OBJECT) == 2; }, 15000));
  EXPECT_EQ(edit_object_state.edited_object_id, id);
  EXPECT_EQ(awaited(), 0u);

  // The area's objects with their attributes: List Objects opens, the row
  // keeps the server's stamp for the next request.
  request_area_object_list(our_area, 6);
  ASSERT_TRUE(pass_until([] { return opened(DIALOG_LIST_OBJECTS) == 1; }, 15000))
      << read_trace("editor.tra");
  ASSERT_TRUE(area_row(our_area, row));
  EXPECT_NE(ac::attributes_stamp_of(row), 0);
  {
    std::lock_guard<std::mutex> hold(editing_answers.lock);
    EXPECT_EQ(editing_answers.list_objects_area, our_area);
    EXPECT_GT(editing_answers.list_objects_weight_limit, 0u);
  }
  EXPECT_EQ(awaited(), 0u);
  for (int i = 0; i < 5; ++i) loop_pass(5);
  EXPECT_EQ(check_client_cache(), "");
  EXPECT_NE(w.trace().find("REQUEST_TYPE_CREATE_OBJECT"), std::string::npos);

  set_user_port(nullptr);
  object_request_put_job = previous_put_job;
  interface_language = language;
  clear_world_command_queues();
  (void)close_cache_database();
  (void)connection.leave(w);
  server_connection.connection_id = -1;
  cnet6_disconnect = [](int32_t, bool) {};
  {
    std::lock_guard<std::mutex> hold(editing_answers.lock);
    editing_answers.list_objects_open = 0;
  }
  trace_reset_for_tests();
}

}  // namespace
