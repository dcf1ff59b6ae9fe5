#include "community_fixture.h"

#include "db/db_errors.h"
#include "tables/nlq_table.h"
#include "tables/signature2_table.h"

void Community::SetUp() {
  file_delete(name);
  ASSERT_EQ(open_server_database(name.c_str()), 0);
  use_fake_transport();
  use_manual_clock(COMMUNITY_DAY_START + 12 * COMMUNITY_HOUR, 100000, 0);
  forget_server_day_clock();
  reset_movement_state();
  reset_chat_flood_records();
  drop_pending_event_log_lines_for_tests();
  std::vector<heard_chat_line_record> old;
  take_heard_chat_lines(old);
  for (auto& r : session_records) zero_session_record(r);
}

void Community::TearDown() {
  for (auto& r : session_records) zero_session_record(r);
  reset_movement_state();
  drop_pending_event_log_lines_for_tests();
  set_clock_source(nullptr);
  restore_transport();
  (void)close_server_database();
  file_delete(name);
  forget_server_day_clock();
}

void Community::log_in(int32_t s, const std::u16string& user_name, uint8_t machine) {
  fake().in_use[s] = true;
  if (fake().slots_used < uint32_t(s) + 1) fake().slots_used = uint32_t(s) + 1;
  session_record& r = session_records[s];
  r.user_signature[0] = uint8_t(s + 1);
  r.user_signature[15] = 0x5A;
  std::memset(r.machine_identifier, 0, 16);
  r.machine_identifier[0] = machine ? machine : uint8_t(s + 1);
  std::memset(r.name_block, 0, 104);
  for (size_t i = 0; i < user_name.size() && i < 24; i++)
    store_u16(r.name_block + 2 * i, user_name[i]);
  r.state = SESSION_LOGGED_IN;
  std::vector<uint8_t> user(signature2_table::row_size, 0);
  std::memcpy(user.data(), r.user_signature, 16);
  std::memcpy(user.data() + signature2_table::current, r.name_block, 104);
  std::memcpy(user.data() + signature2_table::machine_identifier, r.machine_identifier, 16);
  signature2_table::set_last_login_day(user.data(), 45000 + uint32_t(s));
  std::vector<uint8_t> old = user;
  if (!read(server_row::SIGNATURE2, old, "signature")) insert(server_row::SIGNATURE2, user);
  std::vector<uint8_t> nlq(nlq_table::row_size, 0);
  std::memcpy(nlq.data(), r.machine_identifier, 16);
  nlq_table::set_area_count(nlq.data(), 4);
  old = nlq;
  if (!read(server_row::NLQ, old, "PRIMARY")) insert(server_row::NLQ, nlq);
}

std::vector<uint8_t> Community::position_of(double x, double z) const {
  std::vector<uint8_t> p(16, 0);
  store_u32(p.data(), uint32_t(128u << 24) + uint32_t(int64_t(x * METRE)) + 0x800000u);
  store_u32(p.data() + 4, uint32_t(128u << 24) + uint32_t(int64_t(z * METRE)) + 0x800000u);
  store_u32(p.data() + 8, 2097152);
  return p;
}

void Community::place(int32_t s, double x, double z) {
  std::vector<uint8_t> p = position_of(x, z);
  set_arrival_position(p.data(), s);
}

int Community::send(uint8_t channel, int32_t s, const std::vector<uint8_t>& job) {
  uint8_t flags = 0;
  return dispatch_job(channel, s, job, flags);
}

std::vector<std::vector<uint8_t>> Community::jobs_to(int32_t s, uint32_t type) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& p : fake().put)
    if (p.session == uint32_t(s) && p.job.size() >= 4 && load_u32(p.job.data()) == type)
      out.push_back(p.job);
  return out;
}

void Community::insert(int row_number, const std::vector<uint8_t>& row) {
  ASSERT_GE(db_begin_transaction(server_database), 0);
  EXPECT_EQ(db_insert(server_tables[row_number], row), 0);
  ASSERT_GE(db_end_transaction(server_database), 0);
}

bool Community::read(int row_number, std::vector<uint8_t>& row, const char* index) {
  EXPECT_GE(db_begin_transaction(server_database), 0);
  int r = db_retrieve(server_tables[row_number], row, db_equal, index);
  EXPECT_GE(db_end_transaction(server_database), 0);
  return r >= 0;
}

size_t Community::count_rows(int row_number, const char* index) {
  int table = server_tables[row_number];
  std::vector<uint8_t> row(size_t(db_query_record_length(table)), 0);
  size_t n = 0;
  EXPECT_GE(db_begin_transaction(server_database), 0);
  int r = db_retrieve(table, row, db_first, index);
  while (r >= 0) {
    n++;
    r = db_retrieve(table, row, db_greater, index);
  }
  EXPECT_GE(db_end_transaction(server_database), 0);
  return n;
}

std::vector<uint8_t> u16_bytes(const std::u16string& s) {
  std::vector<uint8_t> out(2 * s.size());
  for (size_t i = 0; i < s.size(); i++) store_u16(out.data() + 2 * i, s[i]);
  return out;
}

std::vector<uint8_t> chat_line(const std::vector<uint8_t>& position, uint32_t kind,
                               const std::u16string& text, uint32_t style) {
  std::vector<uint8_t> job(24);
  store_u32(job.data(), REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE);
  std::memcpy(job.data() + 4, position.data(), 12);
  store_u32(job.data() + 16, style);
  store_u32(job.data() + 20, kind);
  std::vector<uint8_t> t = u16_bytes(text);
  job.insert(job.end(), t.begin(), t.end());
  return job;
}
