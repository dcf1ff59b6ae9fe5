// Areas leaving their domains, and the domains that lose them.
#include "server/rent_land.h"

#include <cstring>

#include "core/fatal.h"
#include "db/db.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/server_database_link.h"
#include "server/sessions.h"
#include "tables/area_notif_table.h"
#include "world/world.h"

namespace {

constexpr size_t AREA_SHORT_INFO_CHANGED_SIZE = 6 + AREA_SHORT_INFO_SIZE;

}  // namespace

void send_area_changed_to_watchers(uint8_t x, uint8_t y) {
  uint8_t event[AREA_SHORT_INFO_CHANGED_SIZE] = {};
  store_u32(event, EVENT_TYPE_AREA_SHORT_INFO_CHANGED);
  event[4] = x;
  event[5] = y;
  uint8_t w[area_notif_table::row_size] = {};
  w[area_notif_table::x.offset] = x;
  w[area_notif_table::y.offset] = y;
  int watchers = server_tables[server_row::AREA_NOTIF];
  int rc = db_retrieve(watchers, w, db_greater_or_equal, "area");
  while (db_found(rc, "send_area_changed_to_watchers() : db_retrieve(AREA_NOTIF)") &&
         area_notif_table::x_of(w) == x && area_notif_table::y_of(w) == y) {
    // The zone domain on a tie depends on the watcher's ranks.
    int32_t s = area_notif_table::cs_of(w);
    const uint8_t* who = session_is_logged_in(s) ? session_at(s).user_signature : nullptr;
    get_area_short_info(x, y, who, event + 6);
    server_put_job(6, uint32_t(s), event);
    rc = db_retrieve(watchers, w, db_greater, "area");
  }
}

void area_changed_hands(uint8_t x, uint8_t y, uint32_t new_domain) {
  send_area_changed_to_watchers(x, y);
  uint8_t keys[ZONE_DIAMOND_CELLS][2];
  size_t n = update_zone_grid_for_area(keys, new_domain, x, y);
  for (size_t i = 0; i < n; i++) send_area_changed_to_watchers(keys[i][0], keys[i][1]);
}
