// The server list against a real server on loopback: the list the server
// sends at login reaches the client, which merges it and answers with the
// entries the server lacks; the server takes the answer. The roles come
// back and are stored.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/app/user_port.h"
#include "client/channels/client_channels.h"
#include "client/session/server_connection.h"
#include "client/session/server_list.h"
#include "client/ui/my_roles.h"
#include "client/ui/window_results.h"
#include "core/checksums.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "tables/client_db.h"
#include "tables/inventory_server_url2_table.h"
#include "tables/schema_client.h"
#include "test_client.h"
#include "tests/client/world_builder.h"

namespace {

constexpr int32_t our_session = 5;
test_client* our_connection = nullptr;

// An entry the server accepts: its checksum is the MD5 of host and port.
std::vector<uint8_t> known_server(const std::string& host, uint16_t port) {
  std::vector<uint8_t> row(inventory_server_url2_table::row_size, 0);
  std::memcpy(row.data() + server_list_entry::host, host.data(), host.size());
  store_u16(row.data() + server_list_entry::port, port);
  row[server_list_entry::id] = 0x5E;
  row[server_list_entry::id + 1] = 0x77;
  store_u32(row.data() + server_list_entry::stamp, five_minute_units(clock_read_stamp()));
  md5_context md5;
  md5_init(md5);
  md5_update(md5, {row.data() + server_list_entry::host, 258});
  md5_final(md5, row.data());
  return row;
}

TEST(WindowResultsProcess, TheServerListGoesBothWaysAndTheRolesComeBack) {
  server_world w;
  w.write_settings();
  ASSERT_TRUE(w.start()) << w.trace();
  test_client connection;
  ASSERT_TRUE(connection.connect(w.port));
  ASSERT_TRUE(connection.log_in(test_key(2), answer(2)));
  our_connection = &connection;

  (void)db_delete_database(inventory_database_file_name);
  (void)db_delete_database(cache_database_file_name);
  ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
  ASSERT_EQ(open_cache_database(cache_database_file_name), 0);
  std::vector<uint8_t> ours = known_server("far-server.test", 13100);
  ASSERT_EQ(db_insert(inventory_tables[inventory_row::SERVER_URL2], ours), 0);
  server_connection.connection_id = our_session;
  auto saved_put_job = window_put_job;
  window_put_job = [](uint8_t ch, int32_t, std::span<const uint8_t> j) {
    our_connection->send(ch, j);
  };
  trace_open("client.tra", trace_size_limit, true, true, true);

  // The server's list, as it sent it at the login.
  std::vector<uint8_t> list = connection.receive_type(7, EVENT_TYPE_URL_LIST, 30000);
  ASSERT_GE(list.size(), 8u) << w.trace();
  ASSERT_EQ(list.size(), 8 + 630 * size_t(load_u32(list.data() + 4)));
  ASSERT_EQ(dispatch_client_job(7, our_session, list), 0);
  // Our entry went back and the server read it.
  EXPECT_TRUE(
      w.wait_for_trace("treat_request_url_list() : receive host far-server.test port 13100", 30))
      << w.trace();
  EXPECT_EQ(w.count_in_trace("checksum does not match host far-server.test"), 0u);

  // The roles: none for this user, stored as none, the open window told.
  uint8_t ask[8] = {};
  store_u32(ask, REQUEST_TYPE_GET_MY_ROLES);
  connection.send(4, ask);
  std::vector<uint8_t> roles = connection.receive_type(4, EVENT_TYPE_GET_MY_ROLES, 30000);
  ASSERT_GE(roles.size(), 20u) << w.trace();
  {
    checked_lock g(roles_window_lock);
    roles_window = {};
    roles_window.window_open = true;
  }
  recording_user_port port;
  set_user_port(&port);
  EXPECT_EQ(dispatch_client_job(4, our_session, roles), 0);
  set_user_port(nullptr);
  EXPECT_EQ(port.posted_to(14), (std::vector<int32_t>{100}));
  uint8_t row[inventory_my_rls_table::row_size] = {};
  EXPECT_EQ(db_retrieve(inventory_tables[inventory_row::MY_RLS], row, db_first, "PRIMARY") == 0,
            load_u32(roles.data() + 16) > 0);

  window_put_job = saved_put_job;
  (void)close_cache_database();
  (void)close_inventory_database();
  (void)connection.leave(w);
  server_connection.connection_id = -1;
  trace_reset_for_tests();
}

}  // namespace
