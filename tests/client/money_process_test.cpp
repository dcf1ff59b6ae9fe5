// Two users pay each other on a real server process: each keeps its own
// INVENTORY.DB, into which the client core journals the EVENT_TYPE_PAY_MONEY
// events its connection receives (through the channel-6 table, one event
// twice). Afterwards each journal holds the server's records of that user,
// each period total equals the server's slot summary byte for byte, and
// each local balance is the server's change of that user's balance.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/inventory_check.h"
#include "client/cache/money_journal.h"
#include "client/channels/channel6.h"
#include "client/session/server_connection.h"
#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "net/login_jobs.h"
#include "server/server_database_link.h"
#include "tables/inventory_cl_trans_table.h"
#include "tables/inventory_cli_tri_table.h"
#include "tables/inventory_keys_table.h"
#include "tables/object4_table.h"
#include "tables/schema_client.h"
#include "tables/signature2_table.h"
#include "tables/srv_trans_table.h"
#include "tables/srv_tri_table.h"
#include "test_client.h"
#include "tests/client/world_builder.h"
#include "tests/net/job_builder.h"

namespace {

constexpr int64_t start_balance = 100000;  // 1000 units
constexpr int user_keys[2] = {31, 32};
constexpr uint32_t object_ids[2] = {5001, 5002};

struct user_side {
  std::unique_ptr<test_client> c = std::make_unique<test_client>();
  std::string folder;
  uint8_t signature[16];
  uint8_t pid[8];
  std::vector<std::vector<uint8_t>> events;  // EVENT_TYPE_PAY_MONEY as received
};

bool log_in_user(user_side& u, const server_world& w, int k, int round) {
  if (!u.c->connect(w.port)) return false;
  login_answer a = answer(uint8_t(k + round * 40));
  a.wanted_name = k == user_keys[0] ? u"Anna" : u"Bruno";
  a.machine_identifier[0] = uint8_t(k);
  std::vector<uint8_t> proceed;
  if (!u.c->log_in(test_key(k), a, nullptr, &proceed)) return false;
  if (proceed.size() < proceed_at::pid + 8) return false;
  std::memcpy(u.pid, proceed.data() + proceed_at::pid, 8);
  std::memcpy(u.signature, test_key(k).signature, 16);
  return true;
}

std::vector<uint8_t> pays(uint32_t object_id, int32_t amount, const std::string& text) {
  auto j = job_of(REQUEST_TYPE_USER_PAYS, 48);
  store_u32(j.data() + 4, object_id);
  store_i32(j.data() + 12, amount);
  std::memcpy(j.data() + 16, text.data(), text.size());
  return j;
}

// The client core of one user: its INVENTORY.DB with its key, its server.
void become(user_side& u, int32_t session) {
  std::filesystem::create_directories(u.folder);
  ASSERT_EQ(open_inventory_database((u.folder + "/" + inventory_database_file_name).c_str()), 0);
  db_transaction t;
  ASSERT_EQ(t.begin(inventory_database), 0);
  std::vector<uint8_t> keys(inventory_keys_table::row_size, 0);
  std::memcpy(keys.data() + keys.size() - 16, u.signature, 16);
  int rc = db_insert(inventory_tables[inventory_row::KEYS], keys);
  ASSERT_TRUE(rc == 0 || rc == db_err_duplicate) << rc;
  ASSERT_EQ(t.commit(), 0);
  std::memcpy(server_connection.pid, u.pid, 8);
  server_connection.connection_id = session;
}

struct journal_copy {
  std::vector<std::vector<uint8_t>> records;     // the 80 bytes, by seq
  std::vector<int64_t> seqs;
  std::map<int32_t, std::vector<uint8_t>> totals;  // tri -> count and sums
};

journal_copy read_journal(const uint8_t pid[8]) {
  journal_copy j;
  db_transaction t;
  EXPECT_EQ(t.begin(inventory_database), 0);
  std::vector<uint8_t> row(inventory_cl_trans_table::row_size, 0);
  int rc = db_retrieve(inventory_tables[inventory_row::CL_TRANS], row, db_first, "seq");
  for (; rc == 0; rc = db_retrieve(inventory_tables[inventory_row::CL_TRANS], row, db_greater, "seq")) {
    EXPECT_EQ(std::memcmp(row.data(), pid, 8), 0);
    j.seqs.push_back(inventory_cl_trans_table::seq_of(row.data()));
    j.records.emplace_back(row.begin() + 16, row.end());
  }
  std::vector<uint8_t> tri(inventory_cli_tri_table::row_size, 0);
  rc = db_retrieve(inventory_tables[inventory_row::CLI_TRI], tri, db_first, "PRIMARY");
  for (; rc == 0; rc = db_retrieve(inventory_tables[inventory_row::CLI_TRI], tri, db_greater, "PRIMARY"))
    j.totals[inventory_cli_tri_table::tri_of(tri.data())] = std::vector<uint8_t>(tri.begin() + 12, tri.end());
  EXPECT_EQ(t.commit(), 0);
  return j;
}

TEST(MoneyProcess, TwoClientsPayEachOtherAndTheirJournalsAgreeWithTheServer) {
  server_world w;  // its folder is the current one from here on
  ASSERT_TRUE(w.start()) << w.trace();
  user_side users[2];
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(log_in_user(users[i], w, user_keys[i], 0)) << w.trace();
  w.kill_now();

  // Money for both, and an object of each to pay.
  ASSERT_TRUE(w.open_database());
  ASSERT_EQ(db_begin_transaction(server_database), 0);
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> u(signature2_table::row_size, 0);
    std::memcpy(u.data(), users[i].signature, 16);
    ASSERT_EQ(db_retrieve(server_tables[server_row::SIGNATURE2], u, db_equal, "signature"), 0);
    store_i64(u.data() + signature2_table::balance.offset, start_balance);
    ASSERT_EQ(db_update(server_tables[server_row::SIGNATURE2], u, "signature"), 0);
    std::vector<uint8_t> o(object4_table::row_size, 0);
    object4_table::set_x(o.data(), uint8_t(10 + i));
    object4_table::set_y(o.data(), 20);
    object4_table::set_exists(o.data(), 1);
    object4_table::set_nr(o.data(), uint16_t(i + 1));
    object4_table::set_id(o.data(), object_ids[i]);
    std::memcpy(o.data() + object4_table::owner.offset, users[i].signature, 16);
    ASSERT_EQ(db_insert(server_tables[server_row::OBJECT4], o), 0);
  }
  ASSERT_EQ(db_end_transaction(server_database), 0);
  w.close_database();

  ASSERT_TRUE(w.start()) << w.trace();
  for (int i = 0; i < 2; ++i) {
    users[i].c = std::make_unique<test_client>();
    ASSERT_TRUE(log_in_user(users[i], w, user_keys[i], 1)) << w.trace();
    users[i].folder = (std::filesystem::current_path() / ("user" + std::to_string(i))).string();
  }

  // Anna pays Bruno's object twice, Bruno pays Anna's, Anna pays the system.
  struct payment {
    int from;
    uint32_t object;
    int32_t amount;
  } payments[] = {{0, object_ids[1], 7}, {1, object_ids[0], 3}, {0, object_ids[1], 120},
                  {0, 0, 5}, {1, object_ids[0], 40}};
  size_t due[2] = {0, 0};
  for (const payment& p : payments) {
    users[p.from].c->send(6, pays(p.object, p.amount, "payment of " + std::to_string(p.amount)));
    due[p.from]++;
    if (p.object != 0) due[p.from == 0 ? 1 : 0]++;
    // One at a time: each has its own time stamp order on both sides.
    for (int i = 0; i < 2; ++i)
      while (users[i].events.size() < due[i]) {
        auto e = users[i].c->receive_type(6, EVENT_TYPE_PAY_MONEY, 30000);
        ASSERT_EQ(e.size(), 84u) << "user " << i << w.trace();
        users[i].events.push_back(e);
      }
  }
  EXPECT_EQ(users[0].events.size(), 5u);
  EXPECT_EQ(users[1].events.size(), 4u);

  // Each client core journals what its connection brought, the first event twice.
  recording_user_port port;
  set_user_port(&port);
  for (int i = 0; i < 2; ++i) {
    become(users[i], users[i].c->session());
    for (auto e : users[i].events) cnet6_treat_job(users[i].c->session(), std::move(e));
    cnet6_treat_job(users[i].c->session(), std::vector<uint8_t>(users[i].events[0]));
    (void)close_inventory_database();
  }
  set_user_port(nullptr);
  server_connection.connection_id = -1;
  for (int i = 0; i < 2; ++i) (void)users[i].c->leave(w);
  w.kill_now();

  // The server's books.
  ASSERT_TRUE(w.open_database());
  ASSERT_EQ(db_begin_transaction(server_database), 0);
  int64_t server_balance[2];
  std::vector<std::vector<uint8_t>> server_records[2];
  std::map<int32_t, std::vector<uint8_t>> server_totals[2];
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> u(signature2_table::row_size, 0);
    std::memcpy(u.data(), users[i].signature, 16);
    ASSERT_EQ(db_retrieve(server_tables[server_row::SIGNATURE2], u, db_equal, "signature"), 0);
    server_balance[i] = load_i64(u.data() + signature2_table::balance.offset);
    std::vector<uint8_t> s(srv_tri_table::row_size, 0);
    std::memcpy(s.data(), users[i].signature, 16);
    srv_tri_table::set_tri(s.data(), INT32_MIN);
    int rc = db_retrieve(server_tables[server_row::SRV_TRI], s, db_greater_or_equal, "PRIMARY");
    for (; rc == 0 && std::memcmp(s.data(), users[i].signature, 16) == 0;
         rc = db_retrieve(server_tables[server_row::SRV_TRI], s, db_greater, "PRIMARY"))
      server_totals[i][srv_tri_table::tri_of(s.data())] =
          std::vector<uint8_t>(s.begin() + srv_tri_table::count.offset, s.end());
  }
  std::vector<uint8_t> r(srv_trans_table::row_size, 0);
  int rc = db_retrieve(server_tables[server_row::SRV_TRANS], r, db_first, "dtf");
  for (; rc == 0; rc = db_retrieve(server_tables[server_row::SRV_TRANS], r, db_greater, "dtf"))
    for (int i = 0; i < 2; ++i)
      if (std::memcmp(r.data() + srv_trans_table::debit.offset, users[i].signature, 16) == 0 ||
          std::memcmp(r.data() + srv_trans_table::credit.offset, users[i].signature, 16) == 0)
        server_records[i].push_back(r);
  ASSERT_EQ(db_end_transaction(server_database), 0);
  w.close_database();

  // Anna: -7 -120 -5 -(nothing) +3*0.95 +40*0.95; Bruno: the other side.
  EXPECT_EQ(server_balance[0], start_balance - 700 - 12000 - 500 + 285 + 3800);
  EXPECT_EQ(server_balance[1], start_balance + 665 + 11400 - 300 - 4000);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("user " + std::to_string(i));
    ASSERT_EQ(open_inventory_database((users[i].folder + "/" + inventory_database_file_name).c_str()), 0);
    journal_copy j = read_journal(users[i].pid);
    EXPECT_EQ(read_balance(), server_balance[i] - start_balance);
    EXPECT_EQ(check_inventory_database(), "");
    (void)close_inventory_database();
    ASSERT_EQ(j.records.size(), server_records[i].size());
    for (size_t k = 0; k < j.seqs.size(); ++k) EXPECT_EQ(j.seqs[k], int64_t(k + 1));
    // The journal in arrival order is the server's in time stamp order.
    EXPECT_EQ(j.records, server_records[i]);
    ASSERT_FALSE(j.totals.empty());
    EXPECT_EQ(j.totals, server_totals[i]);
  }
  std::memset(server_connection.pid, 0, 8);
}

}  // namespace
