// What the rent, money and clean-up tests share: a fresh server database,
// the fake transport behind the job port, a manual clock, logged-in
// sessions with their user and machine rows, and small row helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "server/dispatch.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server_test_util.h"
#include "tables/nlq_table.h"
#include "tables/parameter_table.h"
#include "tables/signature2_table.h"

// 2026-12-26 12:00:00 UTC in 100-ns units since 1601.
constexpr int64_t LAND_MONEY_NOON = (int64_t(1798243200) * 10000000LL) + unix_epoch_stamp +
                                    12 * 36000000000LL;
constexpr int64_t ONE_DAY = 864000000000LL;

struct user_key {
  uint8_t b[16] = {};
};
inline user_key user_sig(int n) {
  user_key k;
  for (int i = 0; i < 16; i++) k.b[i] = uint8_t(0x40 + n * 3 + i);
  return k;
}
inline user_key machine_sig(int n) {
  user_key k;
  for (int i = 0; i < 16; i++) k.b[i] = uint8_t(0xC0 - n * 5 + i);
  return k;
}

class land_money_test : public ::testing::Test {
 protected:
  std::string name = scratch_name("land_money") + ".db";
  scratch_trace tr{"land_money"};
  void SetUp() override {
    file_delete(name);
    ASSERT_EQ(open_server_database(name.c_str()), 0);
    use_fake_transport();
    use_manual_clock(LAND_MONEY_NOON, 100000, 0);
    forget_server_day_clock();
    reset_movement_state();
    for (auto& r : session_records) zero_session_record(r);
  }
  void TearDown() override {
    for (auto& r : session_records) zero_session_record(r);
    reset_movement_state();
    set_clock_source(nullptr);
    restore_transport();
    (void)close_server_database();
    file_delete(name);
    forget_server_day_clock();
  }
  int tbl(int row) const { return server_tables[row]; }
  void begin() { ASSERT_GE(db_begin_transaction(server_database), 0); }
  void end() { ASSERT_GE(db_end_transaction(server_database), 0); }
  int dispatch(uint8_t channel, int32_t s, const std::vector<uint8_t>& job) {
    uint8_t flags = 0;
    return dispatch_job(channel, s, job, flags);
  }
  // The server day counter made `counter` today (the clock reads it again).
  void set_day_counter(uint32_t counter) {
    begin();
    uint32_t today = get_server_day_clock(1);
    (void)today;
    std::vector<uint8_t> p(parameter_table::row_size, 0);
    parameter_table::set_kind(p.data(), parameter_table::kind_day_clock);
    ASSERT_GE(db_retrieve(tbl(server_row::PARAMETER), p, db_equal, "PRIMARY"), 0);
    parameter_table::set_day_clock_counter(p.data(), counter);
    ASSERT_GE(db_update(tbl(server_row::PARAMETER), p, "PRIMARY"), 0);
    end();
    forget_server_day_clock();
  }
  uint32_t day_clock(uint32_t units) {
    begin();
    uint32_t v = get_server_day_clock(units);
    end();
    return v;
  }
  // A user row (no session).
  void add_user(const user_key& u, uint32_t last_login_day, int64_t balance = 0,
                uint32_t experience = 0, const user_key* machine = nullptr) {
    std::vector<uint8_t> row(signature2_table::row_size, 0);
    std::memcpy(row.data(), u.b, 16);
    store_u32(row.data() + signature2_table::day_number_last_login.offset, last_login_day);
    store_i64(row.data() + signature2_table::balance.offset, balance);
    store_u32(row.data() + signature2_table::experience.offset, experience);
    if (machine) std::memcpy(row.data() + signature2_table::machine_identifier.offset, machine->b, 16);
    begin();
    ASSERT_EQ(db_insert(tbl(server_row::SIGNATURE2), row), 0);
    end();
  }
  void add_allowance(const user_key& machine, int32_t count) {
    std::vector<uint8_t> nlq(nlq_table::row_size, 0);
    std::memcpy(nlq.data(), machine.b, 16);
    store_i32(nlq.data() + nlq_table::area_count.offset, count);
    begin();
    ASSERT_EQ(db_insert(tbl(server_row::NLQ), nlq), 0);
    end();
  }
  // A logged-in session s of user n on machine m with count areas allowed.
  void log_in(int32_t s, int n, int m, int32_t allowance = 4, int64_t balance = 0,
              uint32_t experience = 0, const char16_t* name = u"Ann") {
    fake().in_use[s] = true;
    if (fake().slots_used < uint32_t(s) + 1) fake().slots_used = uint32_t(s) + 1;
    session_record& r = session_records[s];
    r.state = SESSION_LOGGED_IN;
    user_key u = user_sig(n), mk = machine_sig(m);
    std::memcpy(r.user_signature, u.b, 16);
    std::memcpy(r.machine_identifier, mk.b, 16);
    std::memset(r.name_block, 0, sizeof r.name_block);
    for (int i = 0; name[i] && i < 24; i++) store_u16(r.name_block + 2 * i, name[i]);
    if (!has_row(server_row::SIGNATURE2, u.b, 16, "signature"))
      add_user(u, day_clock(1), balance, experience, &mk);
    if (!has_row(server_row::NLQ, mk.b, 16, "PRIMARY")) add_allowance(mk, allowance);
    uint8_t p[16] = {};
    store_u32(p, uint32_t(3) << 24);
    store_u32(p + 4, uint32_t(4) << 24);
    set_arrival_position(p, s);
  }
  std::vector<uint8_t> row(int row_number, const void* key, size_t key_size, const char* index,
                           size_t at = 0) {
    std::vector<uint8_t> r(size_t(db_query_record_length(tbl(row_number))), 0);
    std::memcpy(r.data() + at, key, key_size);
    begin();
    int rc = db_retrieve(tbl(row_number), r, db_equal, index);
    end();
    if (rc < 0) r.clear();
    return r;
  }
  bool has_row(int row_number, const void* key, size_t key_size, const char* index) {
    return !row(row_number, key, key_size, index).empty();
  }
  size_t count_rows(int row_number, const char* index) {
    int t = tbl(row_number);
    std::vector<uint8_t> r(size_t(db_query_record_length(t)), 0);
    size_t n = 0;
    begin();
    for (int rc = db_retrieve(t, r, db_first, index); rc >= 0;
         rc = db_retrieve(t, r, db_greater, index))
      n++;
    end();
    return n;
  }
  void insert(int row_number, const std::vector<uint8_t>& r) {
    begin();
    ASSERT_EQ(db_insert(tbl(row_number), r), 0);
    end();
  }
  int32_t allowance(int m) {
    user_key k = machine_sig(m);
    auto r = row(server_row::NLQ, k.b, 16, "PRIMARY");
    return r.empty() ? -999 : load_i32(r.data() + nlq_table::area_count.offset);
  }
  int64_t balance(int n) {
    user_key k = user_sig(n);
    auto r = row(server_row::SIGNATURE2, k.b, 16, "signature");
    return r.empty() ? -999 : load_i64(r.data() + signature2_table::balance.offset);
  }
  // The jobs put to a session on a channel with the given type.
  std::vector<std::vector<uint8_t>> sent(uint8_t channel, int32_t s, uint32_t type) {
    std::vector<std::vector<uint8_t>> out;
    for (auto& p : fake().put)
      if (p.channel == channel && p.session == uint32_t(s) && p.job.size() >= 4 &&
          load_u32(p.job.data()) == type)
        out.push_back(p.job);
    return out;
  }
};
