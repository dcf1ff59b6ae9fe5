// Renting, paying rent, abandoning and reassigning areas, and rent expiry.
#include "server/rent.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/db_util.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/land_domain_requests.h"
#include "server/members.h"
#include "server/area_abandon.h"
#include "server/rent_land.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "tables/area_quotas_table.h"
#include "tables/cheatout_table.h"
#include "tables/domain5_table.h"
#include "tables/members2_table.h"
#include "tables/nlq_table.h"
#include "tables/signature2_table.h"

namespace {

constexpr uint32_t ACTIVITY_RENT_PAID = 1u << 3;
constexpr uint32_t ACTIVITY_AREA_RENTED = 1u << 16;
constexpr uint32_t OWNER_PREPAID_DAYS = 732;
constexpr uint32_t OTHERS_PREPAID_DAYS = 366;
constexpr uint32_t PREPAY_BASE_DAYS = 100;
// u32 join time in MEMBERS2's filler1, on the 288-a-day clock.
constexpr size_t MEMBER_JOIN_TIME = members2_table::filler1.offset;
constexpr size_t DOMAIN_NAME_CHARS = domain5_table::name.size / 2;

int table(int row) { return server_tables[row]; }

bool read_member(uint32_t domain, const uint8_t user[16], uint8_t m[members2_table::row_size]) {
  std::memset(m, 0, members2_table::row_size);
  members2_table::set_domain_id(m, domain);
  std::memcpy(m + members2_table::signature.offset, user, 16);
  return db_found(db_retrieve(table(server_row::MEMBERS2), {m, members2_table::row_size},
                              db_equal, "primary"),
                  "rent : db_retrieve(MEMBERS2)");
}

bool is_land_owner(uint32_t domain, const uint8_t user[16]) {
  uint8_t m[members2_table::row_size];
  return read_member(domain, user, m) && members2_table::rank_of(m) == RANK_LAND_OWNER;
}

bool read_area(uint8_t x, uint8_t y, uint8_t row[area_quotas_table::row_size]) {
  std::memset(row, 0, area_quotas_table::row_size);
  area_quotas_table::set_x(row, x);
  area_quotas_table::set_y(row, y);
  return db_found(db_retrieve(table(server_row::AREA_QUOTAS), {row, area_quotas_table::row_size},
                              db_equal, "area"),
                  "rent : db_retrieve(AREA_QUOTAS)");
}

// The machine's allowance row; a logged-in computer has one (made at login).
void read_allowance(const uint8_t machine[16], uint8_t row[nlq_table::row_size]) {
  std::memset(row, 0, nlq_table::row_size);
  std::memcpy(row, machine, 16);
  db_expect(db_retrieve(table(server_row::NLQ), {row, nlq_table::row_size}, db_equal, "PRIMARY"),
            "rent : db_retrieve(NLQ)");
}

void write_allowance(const uint8_t row[nlq_table::row_size], int32_t count) {
  uint8_t copy[nlq_table::row_size];
  std::memcpy(copy, row, sizeof copy);
  store_i32(copy + nlq_table::area_count.offset, count);
  db_expect(db_update(table(server_row::NLQ), copy, "PRIMARY"), "rent : db_update(NLQ)");
}

// The channel-6 output held for the life of the object.
struct channel6_output_hold {
  channel6_output_hold() { server_port().hold_channel_output(6); }
  ~channel6_output_hold() { server_port().release_channel_output(6); }
  channel6_output_hold(const channel6_output_hold&) = delete;
  channel6_output_hold& operator=(const channel6_output_hold&) = delete;
};

// A new domain of the session's user, paid for one day: its id.
uint32_t create_domain(int32_t session, uint32_t now) {
  const session_record& r = session_at(session);
  uint8_t d[domain5_table::row_size] = {};
  uint32_t id = 1;
  if (db_found(db_retrieve(table(server_row::DOMAIN5), d, db_last, "primary"),
               "create_domain() : db_retrieve(DOMAIN5)"))
    id = domain5_table::domain_id_of(d) + 1;
  std::memset(d, 0, sizeof d);
  domain5_table::set_domain_id(d, id);
  domain5_table::set_rent(d, now + RENT_UNITS_PER_DAY);
  // "%.24S's land" from the current name.
  size_t n = 0;
  uint8_t* name = d + domain5_table::name.offset;
  for (; n < 24; n++) {
    uint16_t c = load_u16(r.name_block + 2 * n);
    if (!c) break;
    store_u16(name + 2 * n, c);
  }
  for (char c : std::string_view("'s land"))
    if (n < DOMAIN_NAME_CHARS) store_u16(name + 2 * n++, uint16_t(c));
  db_expect(db_insert(table(server_row::DOMAIN5), d), "create_domain() : db_insert(DOMAIN5)");
  uint8_t m[members2_table::row_size] = {};
  members2_table::set_domain_id(m, id);
  std::memcpy(m + members2_table::signature.offset, r.user_signature, 16);
  members2_table::set_rank(m, RANK_LAND_OWNER);
  store_u32(m + MEMBER_JOIN_TIME, now);
  db_expect(db_insert(table(server_row::MEMBERS2), m), "create_domain() : db_insert(MEMBERS2)");
  return id;
}

// Every step of renting inside the caller's transaction; a result other
// than RENT_DONE leaves the transaction to be rolled back.
uint32_t rent_area(int32_t session, uint8_t x, uint8_t y, uint32_t domain) {
  const session_record& r = session_at(session);
  uint32_t now = get_server_day_clock(RENT_UNITS_PER_DAY);
  if (domain == 0) domain = create_domain(session, now);
  uint8_t d[domain5_table::row_size] = {};
  domain5_table::set_domain_id(d, domain);
  // A domain that does not exist has no land owner either.
  if (!db_found(db_retrieve(table(server_row::DOMAIN5), d, db_equal, "primary"),
                "treat_request_rent_area() : db_retrieve(DOMAIN5)") ||
      !is_land_owner(domain, r.user_signature))
    return RENT_NOT_LAND_OWNER;
  uint8_t area[area_quotas_table::row_size];
  if (!read_area(x, y, area) || area_quotas_table::domain_id_of(area) != 0 ||
      area_quotas_table::rentable_of(area) == 0)
    return RENT_AREA_NOT_FREE;
  if (r.ban_flags.load() & BAN_NO_RENTING) return RENT_REFUSED;
  uint8_t nlq[nlq_table::row_size];
  read_allowance(r.machine_identifier, nlq);
  int32_t left = load_i32(nlq + nlq_table::area_count.offset);
  if (left <= 0) return RENT_REFUSED;
  write_allowance(nlq, left - 1);
  area_quotas_table::set_domain_id(area, domain);
  db_expect(db_update(table(server_row::AREA_QUOTAS), area, "area"),
            "treat_request_rent_area() : db_update(AREA_QUOTAS)");
  area_changed_hands(x, y, domain);
  (void)send_role_entry(domain, session);  // 1: nothing to send
  return RENT_DONE;
}

}  // namespace

uint32_t rent_prepay_limit(uint32_t experience) {
  int l = std::bit_width(uint64_t(experience) + 1) - 1;  // integer part of log2
  uint32_t limit = RENT_UNITS_PER_DAY * PREPAY_BASE_DAYS;
  if (l >= 15) limit *= 2;
  if (l >= 16) limit *= 2;
  return limit;
}

uint32_t max_prepaid_days(int32_t session, uint32_t domain) {
  const uint8_t* user = session_at(session).user_signature;
  if (is_land_owner(domain, user)) return OWNER_PREPAID_DAYS;
  uint32_t last = 0;
  uint8_t m[members2_table::row_size] = {};
  members2_table::set_domain_id(m, domain);
  members2_table::set_rank(m, RANK_LAND_OWNER);
  int members = table(server_row::MEMBERS2);
  int rc = db_retrieve(members, m, db_greater_or_equal, "owners");
  while (db_found(rc, "max_prepaid_days() : db_retrieve(MEMBERS2)") &&
         members2_table::domain_id_of(m) == domain &&
         members2_table::rank_of(m) == RANK_LAND_OWNER) {
    uint8_t u[signature2_table::row_size] = {};
    std::memcpy(u, m + members2_table::signature.offset, 16);
    if (db_found(db_retrieve(table(server_row::SIGNATURE2), u, db_equal, "signature"),
                 "max_prepaid_days() : db_retrieve(SIGNATURE2)"))
      last = std::max(last, signature2_table::day_number_last_login_of(u));
    rc = db_retrieve(members, m, db_greater, "owners");
  }
  int64_t d = int64_t(get_server_day_clock(1)) - int64_t(last);
  d = std::clamp<int64_t>(d, 0, OTHERS_PREPAID_DAYS);
  return OTHERS_PREPAID_DAYS - uint32_t(d);
}

// REQUEST_TYPE_RENT_AREA (10 bytes): u32 type; u8 x; u8 y; u32 domain (0: a new one).
int treat_request_rent_area(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  uint32_t result;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "treat_request_rent_area()");
    result = rent_area(session, job[4], job[5], load_u32(job.data() + 6));
    if (result == RENT_DONE) transaction.commit_or_stop("treat_request_rent_area()");
  }
  uint8_t answer[8];
  store_u32(answer, EVENT_TYPE_RENT_AREA);
  store_u32(answer + 4, result);
  server_put_job(channel, uint32_t(session), answer);
  if (result != RENT_DONE) return 0;
  send_area_info(job[4], job[5], session, channel);  // its own transaction
  session_at(session).activity_bits.fetch_or(ACTIVITY_AREA_RENTED);
  return 0;
}

// REQUEST_TYPE_PAY_RENT (12 bytes): u32 type; u32 domain; u32 days.
int treat_request_pay_rent(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  uint32_t domain = load_u32(job.data() + 4);
  uint64_t days = load_u32(job.data() + 8);
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "treat_request_pay_rent()");
    uint8_t d[domain5_table::row_size] = {};
    domain5_table::set_domain_id(d, domain);
    if (db_found(db_retrieve(table(server_row::DOMAIN5), d, db_equal, "primary"),
                 "treat_request_pay_rent() : db_retrieve(DOMAIN5)")) {
      uint32_t now = get_server_day_clock(RENT_UNITS_PER_DAY);
      uint32_t rent = domain5_table::rent_of(d);
      uint64_t remaining = rent > now ? rent - now : 0;
      uint8_t u[signature2_table::row_size] = {};
      std::memcpy(u, session_at(session).user_signature, 16);
      db_expect(db_retrieve(table(server_row::SIGNATURE2), u, db_equal, "signature"),
                "treat_request_pay_rent() : db_retrieve(SIGNATURE2)");
      uint64_t limit =
          std::min<uint64_t>(uint64_t(RENT_UNITS_PER_DAY) * max_prepaid_days(session, domain),
                             rent_prepay_limit(signature2_table::experience_of(u)));
      // 64-bit: a huge day count must not wrap below the limit.
      if (days * RENT_UNITS_PER_DAY + remaining < limit) {
        domain5_table::set_rent(d, rent + uint32_t(days * RENT_UNITS_PER_DAY));
        db_expect(db_update(table(server_row::DOMAIN5), d, "primary"),
                  "treat_request_pay_rent() : db_update(DOMAIN5)");
      }
    }
    transaction.commit_or_stop("treat_request_pay_rent()");
  }
  session_at(session).activity_bits.fetch_or(ACTIVITY_RENT_PAID);
  return 0;
}

// REQUEST_TYPE_ABANDON_AREA (6 bytes): u32 type; u8 x; u8 y.
int treat_request_abandon_area(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  const session_record& r = session_at(session);
  uint8_t x = job[4], y = job[5];
  channel6_output_hold hold;  // released after the transaction has ended
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_abandon_area()");
  uint8_t area[area_quotas_table::row_size];
  if (!read_area(x, y, area)) return 0;
  uint32_t domain = area_quotas_table::domain_id_of(area);
  if (domain == 0 || !is_land_owner(domain, r.user_signature)) return 0;
  abandon_area_objects(area_key{x, y});
  uint8_t nlq[nlq_table::row_size];
  read_allowance(r.machine_identifier, nlq);
  int32_t left = load_i32(nlq + nlq_table::area_count.offset);
  if (left < AREA_ALLOWANCE_GIVEN_BACK_MAX) write_allowance(nlq, left + 1);
  transaction.commit_or_stop("treat_request_abandon_area()");
  return 0;
}

// REQUEST_TYPE_REASSIGN_AREA (10 bytes): u32 type; u8 x; u8 y; u32 target domain.
int treat_request_reassign_area(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  const session_record& r = session_at(session);
  uint8_t x = job[4], y = job[5];
  uint32_t target = load_u32(job.data() + 6);
  channel6_output_hold hold;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_reassign_area()");
  uint8_t area[area_quotas_table::row_size];
  if (!read_area(x, y, area)) return 0;
  uint32_t old = area_quotas_table::domain_id_of(area);
  if (old == 0 || target == old || !is_land_owner(old, r.user_signature) ||
      !is_land_owner(target, r.user_signature))
    return 0;
  area_quotas_table::set_domain_id(area, target);
  db_expect(db_update(table(server_row::AREA_QUOTAS), area, "area"),
            "treat_request_reassign_area() : db_update(AREA_QUOTAS)");
  area_changed_hands(x, y, target);
  update_domain_after_area_loss(area_key{x, y}, old);
  transaction.commit_or_stop("treat_request_reassign_area()");
  return 0;
}

void release_domain_land(uint32_t domain) {
  for (;;) {
    uint8_t area[area_quotas_table::row_size] = {};
    area_quotas_table::set_domain_id(area, domain);
    if (!db_found(db_retrieve(table(server_row::AREA_QUOTAS), area, db_greater_or_equal, "list"),
                  "release_domain_land() : db_retrieve(AREA_QUOTAS)") ||
        area_quotas_table::domain_id_of(area) != domain)
      break;
    abandon_area_objects(area_key{area_quotas_table::x_of(area), area_quotas_table::y_of(area)});
  }
  int cheatouts = table(server_row::CHEATOUT);
  for (;;) {
    uint8_t c[cheatout_table::row_size] = {};
    store_u32(c + cheatout_table::domain_id.offset, domain);
    store_i64(c + cheatout_table::dtf.offset, INT64_MIN);
    if (!db_found(db_retrieve(cheatouts, c, db_greater_or_equal, "domain"),
                  "release_domain_land() : db_retrieve(CHEATOUT)") ||
        cheatout_table::domain_id_of(c) != domain)
      break;
    db_expect(db_delete(cheatouts, c, "domain"), "release_domain_land() : db_delete(CHEATOUT)");
  }
  // A domain that had no area left at all would otherwise stay expired
  // at the head of the rent index for good.
  delete_domain_without_areas(domain);
}

bool expire_unpaid_domains(uint32_t deadline) {
  for (;;) {
    uint32_t now = get_server_day_clock(RENT_UNITS_PER_DAY);
    uint8_t d[domain5_table::row_size] = {};
    if (!db_found(db_retrieve(table(server_row::DOMAIN5), d, db_first, "rent"),
                  "expire_unpaid_domains() : db_retrieve(DOMAIN5)") ||
        domain5_table::rent_of(d) >= now)
      return true;
    release_domain_land(domain5_table::domain_id_of(d));
    if (int32_t(clock_read_tick() - deadline) > 0) return false;
  }
}
