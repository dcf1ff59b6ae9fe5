// Periodic session upkeep.
#include "server/upkeep.h"

#include <cmath>
#include <cstring>

#include "core/little_endian.h"
#include "core/time.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "db/db_errors.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/positions.h"
#include "server/server_database_link.h"
#include "server/server_state.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "tables/area_quotas_table.h"
#include "tables/ban_table.h"
#include "tables/domain5_table.h"
#include "tables/nlq_table.h"
#include "tables/signature2_table.h"
#include "world/world.h"

namespace {
uint32_t accumulator = 0;
uint32_t next_session = 0;

// popularity x 0.5^((t - last) / 288) + 1, and the new time.
void add_presence(uint8_t* popularity, uint8_t* time, uint32_t t) {
  double age = double(uint32_t(t - load_u32(time)));
  store_f32(popularity, float(load_f32(popularity) * std::pow(0.5, age / 288.0) + 1.0));
  store_u32(time, t);
}
}  // namespace

void credit_activity(uint32_t bits, uint32_t day, int32_t s) {
  session_record& r = session_at(s);
  float w = bits >= (1u << 24)   ? 24.0f
            : bits >= (1u << 16) ? 12.0f
            : bits >= (1u << 8)  ? 6.0f
                                 : 3.0f;
  w = w * 0.0833333358f;
  bool strong = bits >= (1u << 16);

  uint8_t user[signature2_table::row_size] = {};
  std::memcpy(user, r.user_signature, 16);
  int users = server_tables[server_row::SIGNATURE2];
  db_expect(db_retrieve(users, user, db_equal, "signature"),
            "credit_activity() : db_retrieve(SIGNATURE2)");
  store_f32(user + signature2_table::activity_score,
            load_f32(user + signature2_table::activity_score) + w);
  uint32_t experience = load_u32(user + signature2_table::experience) + 1;
  store_u32(user + signature2_table::experience, experience);
  db_expect(db_update(users, user, "signature"), "credit_activity() : db_update(SIGNATURE2)");

  uint8_t nlq[nlq_table::row_size] = {};
  std::memcpy(nlq, r.machine_identifier, 16);
  int machines = server_tables[server_row::NLQ];
  db_expect(db_retrieve(machines, nlq, db_equal, "PRIMARY"),
            "credit_activity() : db_retrieve(NLQ)");
  uint32_t credit = load_u32(nlq + nlq_table::credit);
  if (load_u32(nlq + nlq_table::last_day) != day) {
    store_u32(nlq + nlq_table::last_day, day);
    if (credit >= 6) {
      credit -= 6;
      int32_t areas = int32_t(load_u32(nlq + nlq_table::area_count));
      if (areas < 128) {
        areas += (rented_area_fraction.load() < 0.5f && experience >= 32768) ? 2 : 1;
        store_u32(nlq + nlq_table::area_count, uint32_t(areas));
      }
    }
  }
  if (strong && credit < NLQ_CREDIT_MAX) credit++;
  store_u32(nlq + nlq_table::credit, credit);
  db_expect(db_update(machines, nlq, "PRIMARY"), "credit_activity() : db_update(NLQ)");
}

void refresh_ban_flags(int32_t s) {
  session_login_thread.assert_held();
  session_record& r = session_at(s);
  if (r.ban_flags == 0) return;
  uint8_t ban[ban_table::row_size] = {};
  std::memcpy(ban, r.machine_identifier, 16);
  int found = db_expect(db_retrieve(server_tables[server_row::Ban], ban, db_equal, "PRIMARY"),
                        "refresh_ban_flags() : db_retrieve(Ban)", db_err_no_record);
  if (found >= 0 && ban_table::expiry_of(ban) < clock_read_stamp()) r.ban_flags = 0;
}

void count_area_presence(uint32_t t, uint8_t x, uint8_t y) {
  uint8_t area[area_quotas_table::row_size] = {};
  area_quotas_table::set_x(area, x);
  area_quotas_table::set_y(area, y);
  int areas = server_tables[server_row::AREA_QUOTAS];
  int found = db_expect(db_retrieve(areas, area, db_equal, "area"),
                        "count_area_presence() : db_retrieve(AREA_QUOTAS)", db_err_no_record);
  if (found < 0) return;
  add_presence(area + area_quotas_table::popularity, area + area_quotas_table::popularity_time, t);
  db_expect(db_update(areas, area, "area"), "count_area_presence() : db_update(AREA_QUOTAS)");
  uint32_t domain = area_quotas_table::domain_id_of(area);
  if (domain == 0) return;
  uint8_t d[domain5_table::row_size] = {};
  domain5_table::set_domain_id(d, domain);
  int domains = server_tables[server_row::DOMAIN5];
  db_expect(db_retrieve(domains, d, db_equal, "primary"),
            "count_area_presence() : db_retrieve(DOMAIN5)");
  add_presence(d + domain5_table::score, d + domain5_table::score_clock, t);
  db_expect(db_update(domains, d, "primary"), "count_area_presence() : db_update(DOMAIN5)");
  reposition_domain_in_index(search_index(), server_identifier, d);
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

  db_transaction transaction;
  transaction.begin_or_stop(server_database, "periodic_session_upkeep()");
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
    store_u32(job, EVENT_TYPE_ADD_EXPERIENCE_TO_PROFILE);
    store_u64(job + 4, uint64_t(get_unique_time_stamp()));
    server_put_job(4, uint32_t(s), job);
    refresh_ban_flags(s);
    uint8_t base[12];
    get_session_base_position(base, s);
    count_area_presence(t, base[3], base[7]);
    r.activity_bits = 0;
  }
  transaction.commit_or_stop("periodic_session_upkeep()");
}

void reset_upkeep_cursor() {
  accumulator = 0;
  next_session = 0;
}
