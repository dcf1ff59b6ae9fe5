// Bans and the land allowance of computers.
#include "server/bans.h"

#include <cstring>
#include <limits>

#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_errors.h"
#include "db/transaction_guard.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "tables/nlq_table.h"
#include "tables/signature2_table.h"

namespace {
// REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED.
namespace ban_at {
constexpr size_t user = 4, set_count = 20, count = 21, set_ban = 25, flags = 26, days = 30;
constexpr size_t size = 34;
}  // namespace ban_at

// now + days, held within the stamp's range: an administrator's count of
// days could otherwise overflow it.
int64_t ban_end(int64_t now, int32_t days) {
  __int128 end = __int128(now) + __int128(days) * BAN_DAY_UNITS;
  if (end > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (end < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(end);
}
}  // namespace

bool set_machine_area_allowance(const uint8_t machine[16], int32_t count) {
  int table = server_tables[server_row::NLQ];
  uint8_t row[nlq_table::row_size] = {};
  std::memcpy(row + nlq_table::sn, machine, 16);
  if (!db_found(db_retrieve(table, row, db_equal, "PRIMARY"),
                "set_machine_area_allowance() : db_retrieve(NLQ)"))
    return false;
  nlq_table::set_area_count(row, uint32_t(count));
  db_expect(db_update(table, row, "PRIMARY"), "set_machine_area_allowance() : db_update(NLQ)");
  return true;
}

void kick_banned_user_sessions(const uint8_t ban[ban_table::row_size]) {
  uint32_t flags = ban_table::flags_of(ban);
  if (get_unique_time_stamp() > ban_table::expiry_of(ban)) flags = 0;
  const uint32_t used = server_port().slots_used_so_far();
  for (uint32_t i = 0; i < used && i < uint32_t(SESSION_COUNT); i++) {
    const int32_t s = int32_t(i);
    if (!session_is_logged_in(s)) continue;
    session_record& r = session_records[s];
    if (std::memcmp(r.machine_identifier, ban + ban_table::serial, 16) != 0) continue;
    if (r.privileged_flags[PRIVILEGE_OBSERVER] || r.privileged_flags[PRIVILEGE_ADMINISTRATOR])
      continue;
    r.ban_flags = flags;
    if (flags & BAN_NO_LOGIN) {
      trace_printf("info: session %d : banned computer - close connection\n", s);
      schedule_session_close(0, s);
    }
  }
}

int treat_request_set_ban_and_nb_areas_allowed(std::span<const uint8_t> job, int32_t s,
                                               uint8_t channel) {
  if (!session_is_logged_in(s)) return -1;
  if (job.size() != ban_at::size) return -1;
  if (!session_at(s).privileged_flags[PRIVILEGE_ADMINISTRATOR]) {
    trace_printf(
        "channel=%u  session=%d : warning: ban request from a session that is no "
        "administrator - disconnect\n",
        unsigned(channel), s);
    return -1;
  }
  const uint8_t* j = job.data();
  const bool set_count = j[ban_at::set_count] != 0;
  const int32_t count = int32_t(load_u32(j + ban_at::count));
  const bool set_ban = j[ban_at::set_ban] != 0;
  const uint32_t flags = load_u32(j + ban_at::flags);
  const int32_t days = int32_t(load_u32(j + ban_at::days));

  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_set_ban_and_nb_areas_allowed()");
  // 1, 2.
  uint8_t user[signature2_table::row_size] = {};
  std::memcpy(user, j + ban_at::user, 16);
  if (!db_found(db_retrieve(server_tables[server_row::SIGNATURE2], user, db_equal, "signature"),
                "treat_request_set_ban_and_nb_areas_allowed() : db_retrieve(SIGNATURE2)"))
    return 0;
  const uint8_t* machine = user + signature2_table::machine_identifier;
  // 3.
  if (set_count) (void)set_machine_area_allowance(machine, count);
  // 4.
  if (set_ban) {
    const int64_t now = get_unique_time_stamp();
    uint8_t row[ban_table::row_size] = {};
    std::memcpy(row + ban_table::serial, machine, 16);
    int table = server_tables[server_row::Ban];
    uint8_t old[ban_table::row_size];
    std::memcpy(old, row, sizeof old);
    bool exists = db_found(db_retrieve(table, old, db_equal, "PRIMARY"),
                           "treat_request_set_ban_and_nb_areas_allowed() : db_retrieve(Ban)");
    ban_table::set_set_time(row, now);
    ban_table::set_expiry(row, ban_end(now, days));
    ban_table::set_flags(row, flags);
    if (exists) {
      db_expect(db_update(table, row, "PRIMARY"),
                "treat_request_set_ban_and_nb_areas_allowed() : db_update(Ban)");
      kick_banned_user_sessions(row);
    } else if (flags != 0 && days != 0) {
      db_expect(db_insert(table, row),
                "treat_request_set_ban_and_nb_areas_allowed() : db_insert(Ban)");
      kick_banned_user_sessions(row);
    }
  }
  // 5.
  transaction.commit_or_stop("treat_request_set_ban_and_nb_areas_allowed()");
  return 0;
}
