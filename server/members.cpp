// Members, ranks and roles.
#include "server/members.h"

#include <cstring>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "core/time.h"
#include "db/db.h"
#include "db/db_errors.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/positions.h"
#include "server/server_database_link.h"
#include "server/server_state.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "tables/signature2_table.h"
#include "world/world.h"

namespace {

constexpr uint32_t ACTIVITY_MEMBERS = 1u << 16;
constexpr uint32_t ACTIVITY_RANKS = 1u << 17;
constexpr size_t ROLE_ACCESS_BYTE = 398;  // DOMAIN5: settings byte 6, the access level

// Offsets in a member entry and a role entry.
namespace entry_at {
constexpr size_t names = 16, rank = 120, join = 121, last_login = 125;
}
namespace role_at {
constexpr size_t server = 0, domain = 8, rank = 12, access = 15, name = 16, text = 80, photo = 336,
                 teleport = 352, rent_end = 366;
}
// Offsets in the domain enter information.

bool logged_in_with_signature(int32_t s, const uint8_t signature[16]) {
  return session_is_logged_in(s) && std::memcmp(session_records[s].user_signature, signature, 16) == 0;
}

void add_activity(int32_t s, uint32_t bits) { session_at(s).activity_bits.fetch_or(bits); }

void store_unknown_name(uint8_t* name) {
  std::memset(name, 0, signature2_table::name_size);
  const char* text = "(unknown)";
  for (size_t i = 0; text[i]; i++) store_u16(name + 2 * i, uint16_t(uint8_t(text[i])));
}

// The 14-byte point lies in an area of the domain.
bool point_in_domain(const uint8_t point[14], uint32_t domain) {
  return area_names_domain(area_column_of(load_u32(point)), area_row_of(load_u32(point + 4)),
                           domain);
}

// The role entry of a membership; false when the domain has no land.
bool build_role_entry(uint8_t out[ROLE_ENTRY_SIZE], const uint8_t member[members2_table::row_size],
                      const uint8_t d[domain5_table::row_size]) {
  std::memset(out, 0, ROLE_ENTRY_SIZE);
  if (!role_teleport_point(out + role_at::teleport, member, d)) return false;
  std::memcpy(out + role_at::server, server_identifier, 8);
  store_u32(out + role_at::domain, domain5_table::domain_id_of(d));
  out[role_at::rank] = uint8_t(members2_table::rank_of(member));
  out[role_at::access] = d[ROLE_ACCESS_BYTE];
  std::memcpy(out + role_at::name, d + domain5_table::name, domain5_table::name.size);
  std::memcpy(out + role_at::text, d + domain5_table::text, domain5_table::text.size);
  std::memcpy(out + role_at::photo, d + domain5_table::photo, domain5_table::photo.size);
  date_time_record utc{};
  get_utc_date_time(utc);
  uint32_t first = uint32_t(date_to_day_number(utc.day, utc.month, utc.year)) * 288 +
                   uint32_t(utc.hour) * 12 + uint32_t(utc.minute) / 5;
  uint32_t now = get_server_day_clock(288);
  uint32_t rent = domain5_table::rent_of(d);
  store_u32(out + role_at::rent_end, rent < now ? first - 288 : first + (rent - now));
  return true;
}

// The caller's and the target's rows of the domain; false unless both exist.
bool read_both(uint32_t domain, const uint8_t caller[16], const uint8_t target[16],
               uint8_t caller_row[members2_table::row_size],
               uint8_t target_row[members2_table::row_size]) {
  return read_member_row(domain, caller, caller_row) && read_member_row(domain, target, target_row);
}

}  // namespace

bool member_outranks(int8_t actor_rank, uint32_t actor_join, int8_t target_rank,
                     uint32_t target_join) {
  if (target_rank == RANK_BANNED) return actor_rank >= RANK_SECURITY_OFFICER;
  if (actor_rank < RANK_MEMBER_MANAGER) return false;
  if (actor_rank != target_rank) return actor_rank > target_rank;
  return actor_join < target_join;
}

bool member_may_remove(const uint8_t target_signature[16], int8_t target_rank,
                       uint32_t target_join, const uint8_t actor_signature[16], int8_t actor_rank,
                       uint32_t actor_join) {
  if (member_outranks(actor_rank, actor_join, target_rank, target_join)) return true;
  return std::memcmp(target_signature, actor_signature, 16) == 0 && actor_rank >= RANK_VISITOR &&
         actor_rank <= RANK_DOMAIN_MANAGER;
}

uint32_t member_join_time(const uint8_t row[members2_table::row_size]) {
  return members2_table::join_time_of(row);
}

void build_member_entry(uint8_t out[MEMBER_ENTRY_SIZE], const uint8_t signature[16], int8_t rank,
                        uint32_t join_time) {
  std::memset(out, 0, MEMBER_ENTRY_SIZE);
  std::memcpy(out, signature, 16);
  uint8_t user[signature2_table::row_size] = {};
  std::memcpy(user, signature, 16);
  if (db_found(db_retrieve(server_tables[server_row::SIGNATURE2], user, db_equal, "signature"),
               "build_member_entry() : db_retrieve(SIGNATURE2)")) {
    std::memcpy(out + entry_at::names, user + signature2_table::current, 104);
    store_u32(out + entry_at::last_login, signature2_table::last_login_day_of(user));
  } else {
    store_unknown_name(out + entry_at::names);
    store_unknown_name(out + entry_at::names + signature2_table::name_size);
  }
  out[entry_at::rank] = uint8_t(rank);
  store_u32(out + entry_at::join, join_time);
}

void notify_member_sessions(uint32_t domain, const uint8_t signature[16]) {
  uint8_t event[4 + DOMAIN_ENTER_INFO_SIZE];
  bool built = false;
  for (int32_t s = 0; s < SESSION_COUNT; s++) {
    if (!logged_in_with_signature(s, signature)) continue;
    if (!built) {
      store_u32(event, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
      build_domain_enter_info(event + 4, domain, signature);
      built = true;
    }
    server_put_job(6, uint32_t(s), event);
  }
}

bool role_teleport_point(uint8_t out[14], const uint8_t member[members2_table::row_size],
                         const uint8_t d[domain5_table::row_size]) {
  uint32_t domain = domain5_table::domain_id_of(d);
  if (members2_table::has_arrival_of(member) && point_in_domain(member + members2_table::arrival, domain)) {
    std::memcpy(out, member + members2_table::arrival, 14);
    return true;
  }
  if (domain5_table::has_landing_of(d) && point_in_domain(d + domain5_table::landing, domain)) {
    std::memcpy(out, d + domain5_table::landing, 14);
    return true;
  }
  uint8_t x = 0, y = 0;
  if (!first_area_of_domain(domain, x, y)) return false;
  store_u32(out, uint32_t(x) << 24 | 0x800000);
  store_u32(out + 4, uint32_t(y) << 24 | 0x800000);
  store_u32(out + 8, 0xFD8400);
  store_u16(out + 12, 0);
  return true;
}

int send_role_entry(uint32_t domain, int32_t s) {
  uint8_t d[domain5_table::row_size];
  if (!read_domain_row(domain, d)) return 1;
  uint8_t m[members2_table::row_size];
  if (!read_member_row(domain, session_at(s).user_signature, m) ||
      members2_table::rank_of(m) < RANK_VISITOR)
    return 1;
  uint8_t event[20 + ROLE_ENTRY_SIZE];
  if (!build_role_entry(event + 20, m, d)) return 1;
  store_u32(event, EVENT_TYPE_GET_MY_ROLES);
  store_u32(event + 4, 2);
  std::memcpy(event + 8, server_identifier, 8);
  store_u32(event + 16, 1);
  server_put_job(4, uint32_t(s), event);
  return 0;
}

int treat_request_change_member_rank(std::span<const uint8_t> job, int32_t s, uint8_t) {
  if (!session_is_logged_in(s)) return -1;
  if (job.size() != 25) return -1;
  const uint32_t domain = load_u32(job.data() + 4);
  const uint8_t* target = job.data() + 8;
  const int8_t rank = int8_t(job[24]);
  session_record& r = session_at(s);
  // Ranks outside -1..6 are refused for everybody: the ban walk and the
  // role lists rely on that range.
  if (rank < RANK_BANNED || rank > RANK_LAND_OWNER) return 0;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_change_member_rank()");
  uint8_t caller[members2_table::row_size], row[members2_table::row_size];
  if (!read_both(domain, r.user_signature, target, caller, row)) return 0;
  if (!r.privileged_flags[PRIVILEGE_ADMINISTRATOR]) {
    const int8_t own = members2_table::rank_of(caller);
    if (!member_outranks(own, member_join_time(caller), members2_table::rank_of(row),
                         member_join_time(row)))
      return 0;
    if (rank > own) return 0;
  }
  members2_table::set_rank(row, rank);
  uint32_t now = get_server_day_clock(288);
  if (rank == RANK_BANNED && members2_table::expire_of(row) < now)
    members2_table::set_expire(row, now + DOMAIN_BAN_UNITS);
  db_expect(db_update(server_tables[server_row::MEMBERS2], row, "primary"),
            "treat_request_change_member_rank() : db_update()");
  notify_member_sessions(domain, target);
  transaction.commit_or_stop("treat_request_change_member_rank()");
  add_activity(s, ACTIVITY_RANKS);
  return 0;
}

int treat_request_add_member(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  if (!session_is_logged_in(s)) return -1;
  if (job.size() != 28) return -1;
  const uint32_t domain = load_u32(job.data() + 4);
  const uint8_t* signature = job.data() + 8;
  const uint32_t tag = load_u32(job.data() + 24);
  session_record& r = session_at(s);
  uint8_t event[12 + MEMBER_ENTRY_SIZE];
  bool inserted = false;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "treat_request_add_member()");
    uint8_t d[domain5_table::row_size];
    if (!read_domain_row(domain, d)) return 0;
    if (std::memcmp(signature, r.user_signature, 16) != 0) {
      uint8_t caller[members2_table::row_size];
      int8_t own = read_member_row(domain, r.user_signature, caller) ? members2_table::rank_of(caller)
                                                                     : int8_t(RANK_VISITOR);
      if (own < RANK_MEMBER_MANAGER) return 0;
    }
    uint8_t row[members2_table::row_size] = {};
    members2_table::set_domain_id(row, domain);
    std::memcpy(row + members2_table::signature, signature, 16);
    members2_table::set_rank(row, RANK_VISITOR);
    const uint32_t now = get_server_day_clock(288);
    members2_table::set_join_time(row, now);
    members2_table::set_has_arrival(row, domain5_table::has_landing_of(d));
    std::memcpy(row + members2_table::arrival, d + domain5_table::landing, 14);
    inserted = db_expect(db_insert(server_tables[server_row::MEMBERS2], row),
                         "treat_request_add_member() : db_insert()", db_err_duplicate) >= 0;
    if (inserted) {
      store_u32(event, EVENT_TYPE_MEMBER_ADDED);
      store_u32(event + 4, domain);
      store_u32(event + 8, tag);
      build_member_entry(event + 12, signature, RANK_VISITOR, now);
    }
    transaction.commit_or_stop("treat_request_add_member()");
  }
  if (inserted) server_put_job(channel, uint32_t(s), event);
  add_activity(s, ACTIVITY_MEMBERS);
  return 0;
}

int treat_request_delete_member(std::span<const uint8_t> job, int32_t s, uint8_t) {
  if (!session_is_logged_in(s)) return -1;
  if (job.size() != 28) return -1;
  const uint32_t domain = load_u32(job.data() + 4);
  const uint8_t* target = job.data() + 8;
  session_record& r = session_at(s);
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_delete_member()");
  uint8_t caller[members2_table::row_size], row[members2_table::row_size];
  if (!read_both(domain, r.user_signature, target, caller, row)) return 0;
  if (!member_may_remove(target, members2_table::rank_of(row), member_join_time(row),
                         r.user_signature, members2_table::rank_of(caller),
                         member_join_time(caller)))
    return 0;
  db_expect(db_delete(server_tables[server_row::MEMBERS2], row, "primary"),
            "treat_request_delete_member() : db_delete()");
  notify_member_sessions(domain, target);
  transaction.commit_or_stop("treat_request_delete_member()");
  add_activity(s, ACTIVITY_MEMBERS);
  return 0;
}

int treat_request_get_members(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  if (!session_is_logged_in(s)) return -1;
  if (job.size() != 28) return -1;
  const uint32_t domain = load_u32(job.data() + 4);
  std::vector<uint8_t> event(16);
  store_u32(event.data(), EVENT_TYPE_GET_MEMBERS);
  store_u32(event.data() + 4, domain);
  store_u32(event.data() + 8, load_u32(job.data() + 24));
  uint32_t n = 0;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "treat_request_get_members()");
    int table = server_tables[server_row::MEMBERS2];
    uint8_t row[members2_table::row_size] = {};
    members2_table::set_domain_id(row, domain);
    std::memcpy(row + members2_table::signature, job.data() + 8, 16);
    int rc = db_expect(db_retrieve(table, row, db_greater, "primary"),
                       "treat_request_get_members() : db_retrieve()", db_err_no_record);
    while (rc >= 0 && members2_table::domain_id_of(row) == domain && n < MEMBER_PAGE_MAX) {
      size_t at = event.size();
      event.resize(at + MEMBER_ENTRY_SIZE);
      build_member_entry(event.data() + at, row + members2_table::signature,
                         members2_table::rank_of(row), member_join_time(row));
      n++;
      rc = db_expect(db_retrieve(table, row, db_greater, "primary"),
                     "treat_request_get_members() : db_retrieve()", db_err_no_record);
    }
    transaction.commit_or_stop("treat_request_get_members()");
  }
  store_u32(event.data() + 12, n);
  server_put_job(channel, uint32_t(s), event);
  return 0;
}

int treat_request_get_nearby_members(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  if (!session_is_logged_in(s)) return -1;
  if (job.size() != 12) return -1;
  const uint32_t domain = load_u32(job.data() + 4);
  std::vector<uint8_t> event(16);
  store_u32(event.data(), EVENT_TYPE_GET_NEARBY_MEMBERS);
  store_u32(event.data() + 4, domain);
  store_u32(event.data() + 8, load_u32(job.data() + 8));
  uint8_t own[12];
  get_session_base_position(own, s);
  uint32_t n = 0;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "treat_request_get_nearby_members()");
    const uint32_t used = server_port().slots_used_so_far();
    for (uint32_t i = 0; i < used && i < uint32_t(SESSION_COUNT) && n < NEARBY_MEMBERS_MAX; i++) {
      const int32_t o = int32_t(i);
      if (!session_is_logged_in(o) || session_records[o].privileged_flags[PRIVILEGE_OBSERVER])
        continue;
      uint8_t there[12];
      get_session_base_position(there, o);
      float centimetres = compute_position_distance(own, there) * 100.0f;
      if (!(centimetres <= float(NEARBY_MEMBER_CENTIMETRES))) continue;
      uint8_t m[members2_table::row_size];
      if (!read_member_row(domain, session_records[o].user_signature, m)) continue;
      size_t at = event.size();
      event.resize(at + NEARBY_MEMBER_ENTRY_SIZE);
      std::memcpy(event.data() + at, session_records[o].user_signature, 16);
      std::memcpy(event.data() + at + 16, session_records[o].name_block, 104);
      store_u32(event.data() + at + 120, uint32_t(centimetres));
      n++;
    }
    transaction.commit_or_stop("treat_request_get_nearby_members()");
  }
  store_u32(event.data() + 12, n);
  server_put_job(channel, uint32_t(s), event);
  return 0;
}

int treat_request_get_my_roles(std::span<const uint8_t> job, int32_t s, uint8_t channel) {
  if (!session_is_logged_in(s)) return -1;
  if (job.size() != 8) return -1;
  const uint8_t* signature = session_at(s).user_signature;
  std::vector<uint8_t> event(20);
  store_u32(event.data(), EVENT_TYPE_GET_MY_ROLES);
  store_u32(event.data() + 4, load_u32(job.data() + 4));
  std::memcpy(event.data() + 8, server_identifier, 8);
  uint32_t n = 0;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "treat_request_get_my_roles()");
    int table = server_tables[server_row::MEMBERS2];
    uint8_t row[members2_table::row_size] = {};
    std::memcpy(row + members2_table::signature, signature, 16);
    members2_table::set_rank(row, 127);
    members2_table::set_domain_id(row, 0xFFFFFFFFu);
    int rc = db_expect(db_retrieve(table, row, db_less_or_equal, "groups"),
                       "treat_request_get_my_roles() : db_retrieve()", db_err_no_record);
    while (rc >= 0 && n < ROLES_MAX &&
           std::memcmp(row + members2_table::signature, signature, 16) == 0 &&
           members2_table::rank_of(row) >= RANK_VISITOR) {
      uint8_t d[domain5_table::row_size];
      if (read_domain_row(members2_table::domain_id_of(row), d)) {
        size_t at = event.size();
        event.resize(at + ROLE_ENTRY_SIZE);
        if (build_role_entry(event.data() + at, row, d))
          n++;
        else
          event.resize(at);
      } else {
        // Memberships go with their domain; one left behind is no role.
        trace_printf("warning: treat_request_get_my_roles() : membership of domain %u without "
                     "its domain\n",
                     unsigned(members2_table::domain_id_of(row)));
      }
      rc = db_expect(db_retrieve(table, row, db_less, "groups"),
                     "treat_request_get_my_roles() : db_retrieve()", db_err_no_record);
    }
    transaction.commit_or_stop("treat_request_get_my_roles()");
  }
  store_u32(event.data() + 16, n);
  server_put_job(channel, uint32_t(s), event);
  return 0;
}

void expire_domain_bans() {
  const uint32_t now = get_server_day_clock(288);
  int table = server_tables[server_row::MEMBERS2];
  for (;;) {
    // From the first banned row on: rows of lower ranks are no bans.
    uint8_t row[members2_table::row_size] = {};
    members2_table::set_rank(row, RANK_BANNED);
    int rc = db_expect(db_retrieve(table, row, db_greater_or_equal, "expire"),
                       "expire_domain_bans() : db_retrieve()", db_err_no_record);
    if (rc < 0 || members2_table::rank_of(row) != RANK_BANNED ||
        members2_table::expire_of(row) > now)
      return;
    db_expect(db_delete(table, row, "primary"), "expire_domain_bans() : db_delete()");
    notify_member_sessions(members2_table::domain_id_of(row), row + members2_table::signature);
  }
}
