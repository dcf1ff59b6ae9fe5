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
#include "tables/area_quotas_table.h"
#include "tables/domain5_table.h"
#include "tables/members2_table.h"
#include "world/world.h"

namespace {

constexpr size_t AREA_SHORT_INFO_CHANGED_SIZE = 6 + AREA_SHORT_INFO_SIZE;

int areas() { return server_tables[server_row::AREA_QUOTAS]; }
int domains() { return server_tables[server_row::DOMAIN5]; }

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

void delete_domain_with_members(uint32_t domain) {
  uint8_t d[domain5_table::row_size] = {};
  domain5_table::set_domain_id(d, domain);
  if (db_found(db_retrieve(domains(), d, db_equal, "primary"),
               "delete_domain_with_members() : db_retrieve(DOMAIN5)"))
    db_expect(db_delete(domains(), d, "primary"), "delete_domain_with_members() : db_delete()");
  int members = server_tables[server_row::MEMBERS2];
  for (;;) {
    uint8_t m[members2_table::row_size] = {};
    members2_table::set_domain_id(m, domain);
    if (!db_found(db_retrieve(members, m, db_greater_or_equal, "primary"),
                  "delete_domain_with_members() : db_retrieve(MEMBERS2)") ||
        members2_table::domain_id_of(m) != domain)
      return;
    db_expect(db_delete(members, m, "primary"), "delete_domain_with_members() : db_delete()");
  }
}

void area_left_domain(uint32_t domain, uint8_t x, uint8_t y) {
  uint8_t other[area_quotas_table::row_size] = {};
  area_quotas_table::set_domain_id(other, domain);
  bool more = db_found(db_retrieve(areas(), other, db_greater_or_equal, "list"),
                       "area_left_domain() : db_retrieve(AREA_QUOTAS)") &&
              area_quotas_table::domain_id_of(other) == domain;
  if (!more) {
    delete_domain_with_members(domain);
    return;
  }
  uint8_t d[domain5_table::row_size] = {};
  domain5_table::set_domain_id(d, domain);
  if (!db_found(db_retrieve(domains(), d, db_equal, "primary"),
                "area_left_domain() : db_retrieve(DOMAIN5)"))
    return;
  // The landing point's x and z carry the area in their top bytes.
  const uint8_t* landing = d + domain5_table::landing.offset;
  if (domain5_table::has_landing_of(d) && uint8_t(load_u32(landing) >> 24) == x &&
      uint8_t(load_u32(landing + 4) >> 24) == y) {
    domain5_table::set_listed(d, 0);
    domain5_table::set_has_landing(d, 0);
    db_expect(db_update(domains(), d, "primary"), "area_left_domain() : db_update(DOMAIN5)");
  }
}

void release_rented_area(uint8_t x, uint8_t y) {
  uint8_t area[area_quotas_table::row_size] = {};
  area_quotas_table::set_x(area, x);
  area_quotas_table::set_y(area, y);
  db_expect(db_retrieve(areas(), area, db_equal, "area"),
            "release_rented_area() : db_retrieve(AREA_QUOTAS)");
  uint32_t domain = area_quotas_table::domain_id_of(area);
  if (domain == 0) fatal_check_failed("release_rented_area: the area is free");
  area_quotas_table::set_domain_id(area, 0);
  // What went with the domain: score and its clock, quota limit. The used
  // quota stays: the area's objects are not deleted here, so their weight
  // is still counted.
  area_quotas_table::set_popularity(area, 0.0f);
  area_quotas_table::set_popularity_time(area, 0);
  store_u32(area + area_quota_row::limit, 0);
  db_expect(db_update(areas(), area, "area"), "release_rented_area() : db_update(AREA_QUOTAS)");
  area_changed_hands(x, y, 0);
  area_left_domain(domain, x, y);
}
