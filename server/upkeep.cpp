// Periodic session upkeep.
#include "server/upkeep.h"

#include <cmath>
#include <cstring>

#include "core/time.h"
#include "platform/clock.h"
#include "db/db.h"
#include "db/db_errors.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/positions.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "world/land_map.h"

namespace {
uint32_t accumulator = 0;
uint32_t next_session = 0;

float load_f32(const uint8_t* p) {
  uint32_t u = get_u32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
void store_f32(uint8_t* p, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  put_u32(p, u);
}

// popularity x 0.5^((t - last) / 288) + 1, and the new time.
void add_presence(uint8_t* popularity, uint8_t* time, uint32_t t) {
  double age = double(uint32_t(t - get_u32(time)));
  store_f32(popularity, float(load_f32(popularity) * std::pow(0.5, age / 288.0) + 1.0));
  put_u32(time, t);
}
}  // namespace

void credit_activity(uint32_t bits, uint32_t day, int32_t s) {
  session_record& r = session_at(s);
  float w = bits >= (1u << 24) ? 24.0f : bits >= (1u << 16) ? 12.0f : bits >= (1u << 8) ? 6.0f : 3.0f;
  w = w * 0.0833333358f;
  bool strong = bits >= (1u << 16);

  uint8_t user[USER_ROW_SIZE] = {};
  std::memcpy(user, r.user_signature, 16);
  int users = server_tables[server_row::SIGNATURE2];
  db_expect(db_retrieve(users, user, db_equal, "signature"), "credit_activity() : db_retrieve(SIGNATURE2)");
  store_f32(user + USER_ACTIVITY_SCORE, load_f32(user + USER_ACTIVITY_SCORE) + w);
  uint32_t experience = get_u32(user + USER_EXPERIENCE) + 1;
  put_u32(user + USER_EXPERIENCE, experience);
  db_expect(db_update(users, user, "signature"), "credit_activity() : db_update(SIGNATURE2)");

  uint8_t nlq[NLQ_ROW_SIZE] = {};
  std::memcpy(nlq, r.machine_identifier, 16);
  int machines = server_tables[server_row::NLQ];
  db_expect(db_retrieve(machines, nlq, db_equal, "PRIMARY"), "credit_activity() : db_retrieve(NLQ)");
  uint32_t credit = get_u32(nlq + NLQ_CREDIT);
  if (get_u32(nlq + NLQ_LAST_DAY) != day) {
    put_u32(nlq + NLQ_LAST_DAY, day);
    if (credit >= 6) {
      credit -= 6;
      int32_t areas = int32_t(get_u32(nlq + NLQ_AREA_COUNT));
      if (areas < 128) {
        areas += (rented_area_fraction.load() < 0.5f && experience >= 32768) ? 2 : 1;
        put_u32(nlq + NLQ_AREA_COUNT, uint32_t(areas));
      }
    }
  }
  if (strong && credit < NLQ_CREDIT_MAX) credit++;
  put_u32(nlq + NLQ_CREDIT, credit);
  db_expect(db_update(machines, nlq, "PRIMARY"), "credit_activity() : db_update(NLQ)");
}

void refresh_ban_flags(int32_t s) {
  assert(session_login_thread.held_here());
  session_record& r = session_at(s);
  if (r.ban_flags == 0) return;
  uint8_t ban[BAN_ROW_SIZE_BYTES] = {};
  std::memcpy(ban, r.machine_identifier, 16);
  int found = db_expect(db_retrieve(server_tables[server_row::Ban], ban, db_equal, "PRIMARY"),
                        "refresh_ban_flags() : db_retrieve(Ban)", db_err_no_record);
  if (found >= 0 && int64_t(get_u64(ban + BAN_EXPIRY)) < clock_read_stamp()) r.ban_flags = 0;
}

void count_area_presence(uint32_t t, uint8_t x, uint8_t y) {
  uint8_t area[AREA_ROW_SIZE] = {};
  area[0] = x;
  area[1] = y;
  int areas = server_tables[server_row::AREA_QUOTAS];
  int found = db_expect(db_retrieve(areas, area, db_equal, "area"), "count_area_presence() : db_retrieve(AREA_QUOTAS)",
                        db_err_no_record);
  if (found < 0) return;
  add_presence(area + AREA_POPULARITY, area + AREA_POPULARITY_TIME, t);
  db_expect(db_update(areas, area, "area"), "count_area_presence() : db_update(AREA_QUOTAS)");
  uint32_t domain = get_u32(area + AREA_DOMAIN);
  if (domain == 0) return;
  uint8_t d[DOMAIN_ROW_SIZE_BYTES] = {};
  put_u32(d, domain);
  int domains = server_tables[server_row::DOMAIN5];
  db_expect(db_retrieve(domains, d, db_equal, "primary"), "count_area_presence() : db_retrieve(DOMAIN5)");
  add_presence(d + DOMAIN_POPULARITY, d + DOMAIN_POPULARITY_TIME, t);
  db_expect(db_update(domains, d, "primary"), "count_area_presence() : db_update(DOMAIN5)");
}

void periodic_session_upkeep() {
  accumulator += 16;
  if (accumulator < 300) return;
  accumulator -= 300;
  uint32_t first = next_session;
  next_session += 64;
  if (next_session >= uint32_t(SESSION_COUNT)) next_session = 0;
  uint32_t used = server_port().slots_used_so_far();
  if (first >= used && next_session >= used) return;

  db_expect(db_begin_transaction(server_database), "periodic_session_upkeep() : db_begin_transaction()");
  uint32_t day = get_server_day_clock(1);
  uint32_t t = get_server_day_clock(288);
  uint32_t end = next_session == 0 ? uint32_t(SESSION_COUNT) : next_session;
  for (uint32_t i = first; i < end; i++) {
    int32_t s = int32_t(i);
    session_record& r = session_records[s];
    if (!session_is_logged_in(s) || r.privileged_flags[PRIVILEGE_OBSERVER]) continue;
    uint32_t bits = r.activity_bits.load();
    if (bits == 0) continue;
    credit_activity(bits, day, s);
    uint8_t job[12];
    put_u32(job, EVENT_TYPE_ADD_EXPERIENCE_TO_PROFILE);
    put_u64(job + 4, uint64_t(get_unique_time_stamp()));
    server_put_job(4, uint32_t(s), job);
    refresh_ban_flags(s);
    uint8_t base[12];
    get_session_base_position(base, s);
    count_area_presence(t, base[3], base[7]);
    r.activity_bits = 0;
  }
  db_expect(db_end_transaction(server_database), "periodic_session_upkeep() : db_end_transaction()");
}

void reset_upkeep_cursor() {
  accumulator = 0;
  next_session = 0;
}
