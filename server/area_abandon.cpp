// Abandoned and reassigned areas, and the domains that lose them.
#include "server/area_abandon.h"

#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "platform/clock.h"
#include "db/db.h"
#include "server/db_util.h"
#include "server/rent_land.h"
#include "server/server_database_link.h"
#include "server/server_state.h"
#include "tables/area_quotas_table.h"
#include "tables/domain5_table.h"
#include "tables/members2_table.h"
#include "tables/object4_table.h"
#include "world/world.h"

namespace {

int areas() { return server_tables[server_row::AREA_QUOTAS]; }
int domains() { return server_tables[server_row::DOMAIN5]; }

// Live objects of the area through index "nr", each deleted with stamp t.
void delete_area_objects(area_key area, int64_t t) {
  uint8_t row[object_record_size] = {};
  row[object4_table::x.offset] = area.x;
  row[object4_table::y.offset] = area.y;
  row[object4_table::exists.offset] = 1;
  uint16_t mode = db_greater_or_equal;
  while (db_found(db_retrieve(server_tables[server_row::OBJECT4], {row, object_record_size}, mode,
                              "nr"),
                  "abandon_area_objects() : db_retrieve(OBJECT4)")) {
    // The key read stays the cursor: the deleted object's page 0 becomes a
    // marker, which sorts before the live rows.
    mode = db_greater;
    if (object4_table::x_of(row) != area.x || object4_table::y_of(row) != area.y ||
        object4_table::exists_of(row) != 1)
      return;
    if (object4_table::page_of(row) != 0) continue;
    uint8_t page0[object_record_size];
    std::memcpy(page0, row, object_record_size);
    delete_object_rows(t, page0);
  }
}

void read_domain(uint32_t domain, uint8_t d[domain5_table::row_size], const char* what) {
  std::memset(d, 0, domain5_table::row_size);
  domain5_table::set_domain_id(d, domain);
  if (!db_found(db_retrieve(domains(), {d, domain5_table::row_size}, db_equal, "primary"), what))
    fatal_check_failed("a domain that loses an area has no record");
}

}  // namespace

void abandon_area_objects(area_key area) {
  int64_t t = get_unique_time_stamp();
  delete_area_objects(area, t);
  const deleted_run everything[] = {{0, 65535}};
  std::vector<uint8_t> gone = make_delete_objects_event(area, everything);
  send_job_to_area_watchers(6, area, gone);

  uint8_t row[area_quotas_table::row_size] = {};
  area_quotas_table::set_x(row, area.x);
  area_quotas_table::set_y(row, area.y);
  if (!db_found(db_retrieve(areas(), row, db_equal, "area"),
                "abandon_area_objects() : db_retrieve(AREA_QUOTAS)"))
    fatal_check_failed("abandon_area_objects: the area has no row");
  uint32_t domain = area_quotas_table::domain_id_of(row);
  if (domain == 0) fatal_check_failed("abandon_area_objects: the area is free");
  // Land, rentable and neighbour bytes stay: the area can be rented again.
  area_quotas_table::set_domain_id(row, 0);
  store_u32(row + area_quota_row::used, 0);
  area_quotas_table::set_popularity(row, 0.0f);
  area_quotas_table::set_popularity_time(row, 0);
  store_u32(row + area_quota_row::limit, 0);
  db_expect(db_update(areas(), row, "area"), "abandon_area_objects() : db_update(AREA_QUOTAS)");
  area_changed_hands(area.x, area.y, 0);
  update_domain_after_area_loss(area, domain);
}

void update_domain_after_area_loss(area_key area, uint32_t domain) {
  uint8_t other[area_quotas_table::row_size] = {};
  area_quotas_table::set_domain_id(other, domain);
  bool more = db_found(db_retrieve(areas(), other, db_greater_or_equal, "list"),
                       "update_domain_after_area_loss() : db_retrieve(AREA_QUOTAS)") &&
              area_quotas_table::domain_id_of(other) == domain;
  uint8_t d[domain5_table::row_size];
  read_domain(domain, d, "update_domain_after_area_loss() : db_retrieve(DOMAIN5)");
  if (!more) {
    delete_domain_without_areas(domain);
    return;
  }
  // The landing position's x and z carry the area in their top bytes.
  const uint8_t* landing = d + domain5_table::landing.offset;
  if (uint8_t(load_u32(landing) >> 24) != area.x || uint8_t(load_u32(landing + 4) >> 24) != area.y)
    return;
  domain5_table::set_listed(d, 0);
  domain5_table::set_has_landing(d, 0);
  store_i64(d + domain5_table::change_time.offset, clock_read_stamp());
  db_expect(db_update(domains(), d, "primary"),
            "update_domain_after_area_loss() : db_update(DOMAIN5)");
  reindex_domain(search_index(), server_identifier, d);
}

void delete_domain_without_areas(uint32_t domain) {
  uint8_t d[domain5_table::row_size] = {};
  domain5_table::set_domain_id(d, domain);
  if (db_found(db_retrieve(domains(), d, db_equal, "primary"),
               "delete_domain_without_areas() : db_retrieve(DOMAIN5)")) {
    update_server_container_references(CONTAINER_PHOTO, d + domain5_table::photo.offset, false);
    update_server_container_references(CONTAINER_PHOTO, d + domain5_table::wallpaper.offset, false);
    update_server_container_references(CONTAINER_TEXTURE, d + DOMAIN_ENVIRONMENT_OFFSET, false);
    update_server_container_references(CONTAINER_TEXTURE, d + DOMAIN_ENVIRONMENT_OFFSET + 16, false);
    db_expect(db_delete(domains(), d, "primary"), "delete_domain_without_areas() : db_delete()");
    remove_domain_from_index(search_index(), server_identifier, domain);
  }
  int members = server_tables[server_row::MEMBERS2];
  for (;;) {
    uint8_t m[members2_table::row_size] = {};
    members2_table::set_domain_id(m, domain);
    if (!db_found(db_retrieve(members, m, db_greater_or_equal, "primary"),
                  "delete_domain_without_areas() : db_retrieve(MEMBERS2)") ||
        members2_table::domain_id_of(m) != domain)
      break;
    db_expect(db_delete(members, m, "primary"),
              "delete_domain_without_areas() : db_delete(MEMBERS2)");
  }
  (void)delete_domain_forum(domain);
}
