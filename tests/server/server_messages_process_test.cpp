// Two real servers on loopback: a login at one of them that drops the other
// from the user's home servers sends it command 1 over a connection of its
// own, numbered 1, and the other forgets the user's registrations.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "core/time.h"
#include "db/db.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/server_database_link.h"
#include "tables/appif_table.h"
#include "tables/rhs_table.h"
#include "tables/server_url2_table.h"
#include "test_client.h"

namespace {

// Servers on 15000 and above exchange no messages: a free port below.
uint16_t free_port_below_15000(uint16_t avoid) {
  static std::atomic<uint32_t> next{0};
  return reserve_test_port(14000, 1000, avoid, next);
}

std::array<uint8_t, 8> identifier_of(server_world& w) {
  std::array<uint8_t, 8> id{};
  EXPECT_TRUE(w.open_database());
  std::vector<uint8_t> p(462, 0);
  store_u32(p.data(), 4);
  EXPECT_EQ(db_retrieve(server_tables[server_row::PARAMETER], p, db_equal, "PRIMARY"), 0);
  std::memcpy(id.data(), p.data() + 24, 8);
  return id;
}

void insert_server_record(const std::array<uint8_t, 8>& id, uint16_t port) {
  std::vector<uint8_t> row(server_url2_table::row_size, 0);
  row[0] = 0xC5;
  row[1] = id[0];
  std::memcpy(row.data() + server_url2_table::id, id.data(), 8);
  std::memcpy(row.data() + server_url2_table::host, "127.0.0.1", 9);
  server_url2_table::set_port(row.data(), port);
  ASSERT_EQ(db_insert(server_tables[server_row::SERVER_URL2], row), 0);
}

std::vector<uint8_t> server_record(const std::array<uint8_t, 8>& id) {
  std::vector<uint8_t> row(server_url2_table::row_size, 0);
  std::memcpy(row.data() + server_url2_table::id, id.data(), 8);
  EXPECT_GE(db_retrieve(server_tables[server_row::SERVER_URL2], row, db_greater_or_equal, "ID"),
            0);
  return row;
}

TEST(ServerMessagesProcess, ALoginSendsTheDroppedHomeServerItsForgetMessage) {
  server_world a, b;
  a.port = free_port_below_15000(0);
  b.port = free_port_below_15000(a.port);
  ASSERT_NE(a.port, 0);
  ASSERT_NE(b.port, 0);
  a.write_settings();
  b.write_settings();
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  a.kill_now();
  b.kill_now();
  const test_user_key& key = test_key(0);
  std::array<uint8_t, 32> app{};
  std::memcpy(app.data(), "chess", 5);

  const auto id_b = identifier_of(b);
  std::vector<uint8_t> reg(appif_table::row_size, 0);
  std::memcpy(reg.data(), key.signature, 16);
  std::memcpy(reg.data() + 16, app.data(), 32);
  appif_table::set_dtf(reg.data(), 1);
  ASSERT_EQ(db_insert(server_tables[server_row::APPIF], reg), 0);
  b.close_database();

  const auto id_a = identifier_of(a);
  insert_server_record(id_b, b.port);
  std::vector<uint8_t> rhs(rhs_table::row_size, 0);
  std::memcpy(rhs.data(), key.signature, 16);
  std::memcpy(rhs.data() + rhs_table::home_servers, id_b.data(), 8);
  // Recent: home-server rows older than a year go with the next exchange.
  rhs_table::set_dtf(rhs.data(), get_unique_time_stamp());
  ASSERT_EQ(db_insert(server_tables[server_row::RHS], rhs), 0);
  a.close_database();

  ASSERT_TRUE(b.open_database());
  insert_server_record(id_a, a.port);
  b.close_database();

  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  {
    test_client c;
    ASSERT_TRUE(c.connect(a.port));
    login_answer ans;
    for (int i = 0; i < 16; i++) ans.new_token[i] = uint8_t(0x31 + i);
    for (int i = 0; i < 16; i++) ans.machine_identifier[i] = uint8_t(0xB0 + i);
    std::memcpy(ans.home_servers, id_a.data(), 8);
    ASSERT_TRUE(c.log_in(key, ans));
    // The handler has committed when its end is traced.
    ASSERT_TRUE(b.wait_for_trace("end     REQUEST_TYPE_INTERKEROVA_MESSAGE", 90))
        << "A:\n" << a.trace() << "B:\n" << b.trace();
  }
  EXPECT_EQ(a.trace().find("not sent"), std::string::npos);
  b.kill_now();
  a.kill_now();
  ASSERT_TRUE(b.open_database());
  std::vector<uint8_t> row = reg;
  EXPECT_EQ(db_retrieve(server_tables[server_row::APPIF], row, db_equal, "user"), db_err_no_record);
  EXPECT_EQ(load_u32(server_record(id_a).data() + server_url2_table::received_sequence.offset), 1u);
  b.close_database();
  ASSERT_TRUE(a.open_database());
  EXPECT_EQ(load_u32(server_record(id_b).data() + server_url2_table::sent_sequence.offset), 1u);
  a.close_database();
}

}  // namespace
