// What the object item tests share: sessions A (a member who builds) and B
// (a watcher) on the fake transport, a real server database, an object of
// A's, stored script sources, and a snapshot of every row a request could
// touch.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "server/dispatch.h"
#include "server/script_slots.h"
#include "server/sessions.h"
#include "tables/area_quotas_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "world/world.h"
#include "script_fixture.h"
#include "server_test_util.h"

namespace item_tests {

constexpr int32_t A = 5, B = 6;  // A builds (a member), B watches

struct item_server {
  private_folder here;
  item_server() {
    use_fake_transport();
    EXPECT_EQ(open_server_database(server_database_file_name), 0);
    create_script_tables();
    set_object_item_stopper(stop_and_deallocate_object_item);
    for (int32_t s : {A, B}) {
      fake().in_use[s] = true;
      session_records[s].state.store(SESSION_LOGGED_IN);
      std::memset(session_records[s].user_signature, 0x10 + s, 16);
    }
    uint8_t row[area_quotas_table::row_size] = {};
    row[0] = 10;
    row[1] = 20;
    store_u32(row + 2, 7);
    row[10] = 1;
    EXPECT_EQ(db_insert(server_tables[server_row::AREA_QUOTAS], row), 0);
    uint8_t m[members2_table::row_size] = {};
    store_u32(m, 7);
    std::memcpy(m + 4, session_records[A].user_signature, 16);
    m[20] = 2;
    EXPECT_EQ(db_insert(server_tables[server_row::MEMBERS2], m), 0);
  }
  ~item_server() {
    set_object_item_stopper(nullptr);
    create_script_tables();
    (void)close_server_database();
    restore_transport();
    for (int32_t s : {A, B}) session_records[s].state.store(0);
  }
};

inline int run(int32_t s, std::vector<uint8_t> job) {
  uint8_t flags = 0;
  fake().put.clear();
  return dispatch_job(6, s, job, flags);
}

inline std::vector<std::vector<uint8_t>> jobs_to(int32_t s, uint32_t type) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& p : fake().put)
    if (p.session == uint32_t(s) && load_u32(p.job.data()) == type) out.push_back(p.job);
  return out;
}

// An object of A's in area (10, 20), watched by A and B; its id.
inline uint32_t make_object() {
  {
    db_transaction t;
    EXPECT_EQ(t.begin(server_database), 0);
    subscribe_session_to_area({10, 20}, A);
    subscribe_session_to_area({10, 20}, B);
    EXPECT_EQ(t.commit(), 0);
  }
  std::vector<uint8_t> j(21, 0);
  store_u32(j.data(), REQUEST_TYPE_CREATE_OBJECT);
  j[4] = 10;
  j[5] = 20;
  store_u16(j.data() + 6, 1000);
  EXPECT_EQ(run(A, j), 0);
  for (const auto& p : fake().put)
    if (load_u32(p.job.data()) == EVENT_TYPE_LOAD_OBJECTS_FIXED_PART) return load_u32(p.job.data() + 8);
  ADD_FAILURE() << "no object made";
  return 0;
}

// A script source stored as the server stores uploads; its signature.
inline std::vector<uint8_t> store_source(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (char c : text) {
    bytes.push_back(uint8_t(c));
    bytes.push_back(0);
  }
  std::vector<uint8_t> sign(16);
  sha256_of_buffer(bytes, sign.data());
  db_transaction t;
  EXPECT_EQ(t.begin(server_database), 0);
  store_container(CONTAINER_SCRIPT, sign.data(), 0, bytes);
  EXPECT_EQ(t.commit(), 0);
  return sign;
}

inline std::vector<uint8_t> stored_row(uint32_t object, uint32_t nr) {
  db_transaction t;
  EXPECT_EQ(t.begin(server_database), 0);
  std::vector<uint8_t> row = read_item_row(object, nr);
  EXPECT_EQ(t.commit(), 0);
  return row;
}

// Every item row and container reference count that a request could touch.
inline std::vector<std::vector<uint8_t>> snapshot() {
  std::vector<std::vector<uint8_t>> out;
  db_transaction t;
  EXPECT_EQ(t.begin(server_database), 0);
  const std::pair<int, const char*> tables[] = {
      {server_row::OBJECT_ITEM2, "key1"}, {server_row::CONTAINER2, "PRIMARY"},
      {server_row::SCRIPT_QUEUE3, "key1"}, {server_row::LISTENERS2, "pid"},
      {server_row::OBJECT4, "id"},        {server_row::AREA_QUOTAS, "area"}};
  for (const auto& [row_number, index] : tables) {
    int table = server_tables[row_number];
    std::vector<uint8_t> row(size_t(db_query_record_length(table)), 0);
    uint16_t mode = db_first;
    while (db_retrieve(table, row, mode, index) == 0) {
      out.push_back(row);
      mode = db_greater;
    }
  }
  EXPECT_EQ(t.commit(), 0);
  return out;
}

}  // namespace item_tests
