// Escapes from blockings: all of a user's blockings end at once (the
// cheat-out request, the end of a domain's rent), each remembered as a
// cheat-out in the domain of the blocking object when asked to.
#include <cstdio>
#include <cstring>

#include "core/time.h"
#include "db/db.h"
#include "server/db_util.h"
#include "server/login.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "tables/area_quotas_table.h"
#include "tables/blocking_table.h"
#include "tables/cheatout_table.h"
#include "tables/object4_table.h"
#include "world/world.h"

namespace {}  // namespace

int32_t find_session_by_signature(const uint8_t signature[16]) {
  for (int32_t s = 0; s < SESSION_COUNT; s++)
    if (session_is_logged_in(s) &&
        std::memcmp(session_records[s].user_signature, signature, 16) == 0)
      return s;
  return -1;
}

void send_blockings_to_user(const uint8_t signature[16]) {
  int32_t s = find_session_by_signature(signature);
  if (s >= 0) send_blockings(false, s);
}

void log_cheat_out(uint32_t object_id, const uint8_t object_row[object4_table::row_size],
                   const uint8_t signature[16]) {
  log_cheat_out_in_area(object_id, object4_table::x_of(object_row), object4_table::y_of(object_row),
                        signature);
}

void log_cheat_out_in_area(uint32_t object_id, uint8_t x, uint8_t y, const uint8_t signature[16]) {
  uint8_t area[area_quotas_table::row_size];
  if (!read_area_row(x, y, area)) return;
  uint32_t domain = load_u32(area + area_quotas_table::domain_id);
  if (domain == 0) return;
  date_time_record now{};
  get_local_date_time(now);
  char when[15];
  std::snprintf(when, sizeof when, "%04d%02d%02d%02d%02d%02d", now.year % 10000, now.month % 100,
                now.day % 100, now.hour % 100, now.minute % 100, now.second % 100);
  uint8_t row[cheatout_table::row_size] = {};
  cheatout_table::set_domain_id(row, domain);
  int64_t dtf = get_unique_time_stamp();
  cheatout_table::set_object_id(row, object_id);
  std::memcpy(row + cheatout_table::local_time, when, cheatout_table::local_time.size);
  std::memcpy(row + cheatout_table::avatar, signature, cheatout_table::avatar.size);
  for (;;) {
    cheatout_table::set_dtf(row, dtf);
    int r = db_expect(db_insert(server_tables[server_row::CHEATOUT], row),
                      "log_cheat_out_in_area() : db_insert()", db_err_duplicate);
    if (r >= 0) return;
    dtf++;
  }
}

void cancel_user_blockings(bool log, const uint8_t signature[16]) {
  int table = server_tables[server_row::BLOCKING];
  bool deleted = false;
  for (;;) {
    uint8_t row[blocking_table::row_size] = {};
    std::memcpy(row, signature, 16);
    int r = db_expect(db_retrieve(table, row, db_greater_or_equal, "avatar"),
                      "cancel_user_blockings() : db_retrieve()", db_err_no_record);
    if (r < 0 || std::memcmp(row, signature, 16) != 0) break;
    db_expect(db_delete(table, row, "avatar"), "cancel_user_blockings() : db_delete()");
    deleted = true;
    if (!log) continue;
    uint32_t object_id = blocking_table::object_id_of(row);
    uint8_t object[object4_table::row_size] = {};
    object4_table::set_id(object, object_id);  // index "id" = (id, page 0)
    if (db_expect(db_retrieve(server_tables[server_row::OBJECT4], object, db_equal, "id"),
                  "cancel_user_blockings() : db_retrieve(OBJECT4)", db_err_no_record) >= 0 &&
        object4_table::exists_of(object) != 0)
      log_cheat_out(object_id, object, signature);
  }
  if (deleted) send_blockings_to_user(signature);
}
