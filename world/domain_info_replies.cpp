// The land and domain information replies and the domain settings change.
#include "world/domain_info_replies.h"

#include <algorithm>
#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "core/user_name.h"
#include "core/format.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "net/job_types.h"
#include "tables/area_quotas_table.h"
#include "tables/ext2_dom_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "tables/signature2_table.h"
#include "world/area_reads.h"
#include "world/container_references.h"
#include "world/domain_membership.h"
#include "world/domain_reads.h"
#include "world/domain_search.h"
#include "world/land_map.h"

namespace {

constexpr uint32_t QUOTA_LIMIT_BASE = 1000;

uint32_t remaining_rent(const uint8_t* record, uint32_t now) {
  uint32_t rent = domain5_table::rent_of(record);
  return rent > now ? rent - now : 0;
}

int area_table() { return server_tables[server_row::AREA_QUOTAS]; }

// The domain's areas in (x, y) order from (x, y) on, while visit says go on.
template <typename Visit>
void walk_domain_areas(uint32_t domain, uint8_t x, uint8_t y, Visit visit) {
  uint8_t row[area_quotas_table::row_size] = {};
  area_quotas_table::set_domain_id(row, domain);
  area_quotas_table::set_x(row, x);
  area_quotas_table::set_y(row, y);
  int r = db_retrieve(area_table(), row, db_greater_or_equal, "list");
  while (db_found(r, "walk_domain_areas() : db_retrieve(AREA_QUOTAS)") &&
         area_quotas_table::domain_id_of(row) == domain && visit(row))
    r = db_retrieve(area_table(), row, db_greater, "list");
}

void read_domain_record_of_area(uint32_t domain, uint8_t record[domain5_table::row_size]) {
  // An area or member row naming a domain without a record breaks the tables.
  fatal_check(read_domain_row(domain, record), "read_domain_record() : no DOMAIN5 row");
}

// The wallpaper a client shows: the picture of its own, else the photo.
const uint8_t* shown_wallpaper(const uint8_t* record) {
  const uint8_t* w = record + domain5_table::wallpaper;
  return signature_is_zero(w) ? record + domain5_table::photo : w;
}

}  // namespace

float get_area_activity_score(uint8_t x, uint8_t y, uint32_t now) {
  uint8_t row[area_quotas_table::row_size];
  if (!read_area_row(x, y, row)) return 0.0f;
  return decay_score(area_quotas_table::popularity_of(row),
                     area_quotas_table::popularity_time_of(row), now);
}

float get_domain_activity_score(const uint8_t record[domain5_table::row_size], uint32_t now) {
  return decay_score(domain5_table::score_of(record), domain5_table::score_clock_of(record), now);
}

uint32_t area_rent_price(uint8_t land_neighbours) { return 240 - 10 * uint32_t(land_neighbours); }

int32_t count_domain_days_left(const uint8_t signature[16], uint32_t domain, uint32_t day) {
  if (get_member_rank(signature, domain) == RANK_LAND_OWNER) return 732;
  int members = server_tables[server_row::MEMBERS2];
  uint8_t m[members2_table::row_size] = {};
  members2_table::set_domain_id(m, domain);
  members2_table::set_rank(m, RANK_LAND_OWNER);
  uint32_t latest = 0;
  int r = db_retrieve(members, m, db_greater_or_equal, "owners");
  while (db_found(r, "count_domain_days_left() : db_retrieve(MEMBERS2)") &&
         members2_table::domain_id_of(m) == domain &&
         members2_table::rank_of(m) == RANK_LAND_OWNER) {
    uint8_t s[signature2_table::row_size] = {};
    std::memcpy(s + signature2_table::signature, m + members2_table::signature, 16);
    if (db_found(db_retrieve(server_tables[server_row::SIGNATURE2], s, db_equal, "signature"),
                 "count_domain_days_left() : db_retrieve(SIGNATURE2)"))
      latest = std::max(latest, signature2_table::day_number_last_login_of(s));
    r = db_retrieve(members, m, db_greater, "owners");
  }
  int64_t d = std::clamp<int64_t>(int64_t(day) - int64_t(latest), 0, 366);
  return int32_t(366 - d);
}

bool area_belongs_to_domain(uint32_t domain, const uint8_t position[16]) {
  return area_names_domain(area_column_of(load_u32(position)), area_row_of(load_u32(position + 4)),
                           domain);
}

void build_area_info_event(uint8_t x, uint8_t y, uint32_t now,
                           uint8_t out[AREA_INFO_EVENT_SIZE]) {
  std::memset(out, 0, AREA_INFO_EVENT_SIZE);
  store_u32(out, EVENT_TYPE_GET_AREA_INFO);
  out[4] = x;
  out[5] = y;
  uint8_t row[area_quotas_table::row_size];
  bool found = read_area_row(x, y, row);
  uint32_t domain = found ? area_quotas_table::domain_id_of(row) : 0;
  store_u32(out + 6, domain);
  if (domain != 0) {
    uint8_t record[domain5_table::row_size];
    read_domain_record_of_area(domain, record);
    std::memcpy(out + 10, record + domain5_table::name, 64);
    store_u32(out + 84, remaining_rent(record, now));
  }
  store_u32(out + 74, found ? load_u32(row + area_quotas_table::used_quota) : 0);
  store_u32(out + 78, (found ? load_u32(row + area_quotas_table::quota_limit) : 0) +
                          QUOTA_LIMIT_BASE);
  out[82] = found ? area_quotas_table::state_of(row) : 0;
  out[83] = found ? area_quotas_table::rentable_of(row) : 0;
  out[88] = found ? area_quotas_table::land_neighbours_of(row) : 0;
  store_f32(out + 89, get_area_activity_score(x, y, now));
}

void build_my_domains_event(const uint8_t signature[16], uint32_t a, uint32_t b, uint32_t now,
                            uint8_t out[MY_DOMAINS_EVENT_SIZE]) {
  std::memset(out, 0, MY_DOMAINS_EVENT_SIZE);
  store_u32(out, EVENT_TYPE_GET_MY_DOMAINS);
  store_u32(out + 4, a);
  store_u32(out + 8, b);
  int members = server_tables[server_row::MEMBERS2];
  uint8_t m[members2_table::row_size] = {};
  std::memcpy(m + members2_table::signature, signature, 16);
  members2_table::set_rank(m, RANK_LAND_OWNER);
  uint32_t n = 0;
  int r = db_retrieve(members, m, db_greater, "groups");
  while (n < MY_DOMAINS_MAX && db_found(r, "build_my_domains_event() : db_retrieve(MEMBERS2)") &&
         std::memcmp(m + members2_table::signature, signature, 16) == 0 &&
         members2_table::rank_of(m) == RANK_LAND_OWNER) {
    uint8_t record[domain5_table::row_size];
    uint32_t domain = members2_table::domain_id_of(m);
    read_domain_record_of_area(domain, record);
    uint8_t* e = out + 16 + 72 * n;
    store_u32(e, domain);
    std::memcpy(e + 4, record + domain5_table::name, 64);
    store_u32(e + 68, remaining_rent(record, now));
    n++;
    r = db_retrieve(members, m, db_greater, "groups");
  }
  store_u32(out + 12, n);
}

bool build_domain_info_event(const uint8_t signature[16], uint32_t domain, uint32_t tag,
                             uint32_t now, uint32_t day, uint8_t out[DOMAIN_INFO_EVENT_SIZE]) {
  uint8_t record[domain5_table::row_size];
  if (!read_domain_row(domain, record)) return false;
  std::memset(out, 0, DOMAIN_INFO_EVENT_SIZE);
  store_u32(out, EVENT_TYPE_GET_DOMAIN_INFO);
  store_u32(out + 4, domain);
  std::memcpy(out + 8, record + domain5_table::name, 64);
  std::memcpy(out + 72, record + domain5_table::text, 256);
  std::memcpy(out + 328, record + domain5_table::photo, 16);
  std::memcpy(out + 344, shown_wallpaper(record), 16);
  out[360] = domain5_table::listed_of(record);
  out[361] = domain5_table::has_landing_of(record);
  std::memcpy(out + 362, record + domain5_table::landing, 14);
  store_u32(out + 376, remaining_rent(record, now));
  uint32_t areas = 0, price = 0;
  walk_domain_areas(domain, 0, 0, [&](const uint8_t* row) {
    areas++;
    price += area_rent_price(area_quotas_table::land_neighbours_of(row));
    return true;
  });
  store_u32(out + 380, areas);
  store_f32(out + 384, get_domain_activity_score(record, now));
  store_u32(out + 388, price);
  uint8_t m[members2_table::row_size];
  if (read_member_row(domain, signature, m)) {
    out[392] = uint8_t(members2_table::rank_of(m));
    out[393] = 1;
    std::memcpy(out + 394, m + members2_table::join_time, 4);
  }
  std::memcpy(out + 398, record + domain5_table::settings, 11);
  store_i32(out + 409, count_domain_days_left(signature, domain, day));
  if (domain5_table::blocked_of(record) != 0) {
    uint8_t s[signature2_table::row_size] = {};
    std::memcpy(s + signature2_table::signature, record + domain5_table::admin_signature, 16);
    if (db_found(db_retrieve(server_tables[server_row::SIGNATURE2], s, db_equal, "signature"),
                 "build_domain_info_event() : db_retrieve(SIGNATURE2)")) {
      char16_t name[user_name_max + 1];
      format_user_name(name, std::span<const uint8_t, user_names_block_size>(
                                 s + signature2_table::current, user_names_block_size));
      char text[4 * 32 + 1] = {};
      format_text(text, sizeof text, "%.32S", name);
      std::memcpy(out + 413, text, std::min<size_t>(32, std::strlen(text)));
    }
  }
  store_u32(out + 445, tag);
  return true;
}

std::vector<uint8_t> build_areas_event(uint32_t domain, uint8_t x, uint8_t y, uint32_t tag,
                                       uint32_t now) {
  std::vector<uint8_t> out(16, 0);
  store_u32(out.data(), EVENT_TYPE_GET_AREAS);
  store_u32(out.data() + 4, domain);
  store_u32(out.data() + 8, tag);
  uint32_t n = 0;
  walk_domain_areas(domain, x, y, [&](const uint8_t* row) {
    uint8_t e[AREAS_ENTRY_SIZE];
    e[0] = area_quotas_table::x_of(row);
    e[1] = area_quotas_table::y_of(row);
    store_u32(e + 2, load_u32(row + area_quotas_table::used_quota));
    store_u32(e + 6, load_u32(row + area_quotas_table::quota_limit) + QUOTA_LIMIT_BASE);
    e[10] = area_quotas_table::land_neighbours_of(row);
    store_f32(e + 11, decay_score(area_quotas_table::popularity_of(row),
                                  area_quotas_table::popularity_time_of(row), now));
    out.insert(out.end(), e, e + AREAS_ENTRY_SIZE);
    return ++n < AREAS_EVENT_MAX;
  });
  store_u32(out.data() + 12, n);
  return out;
}

std::vector<uint8_t> build_free_area_list_event() {
  std::vector<uint8_t> list = get_free_area_list();
  std::vector<uint8_t> out(4 + list.size(), 0);
  store_u32(out.data(), EVENT_TYPE_GET_FREE_AREA_LIST);
  std::copy(list.begin(), list.end(), out.begin() + 4);
  return out;
}

domain_change_outcome apply_put_domain_info(std::span<const uint8_t> job, const domain_requester& r,
                                            const uint8_t own_id[8]) {
  domain_change_outcome o;
  uint32_t domain = load_u32(job.data() + 4), mask = load_u32(job.data() + 8);
  uint8_t record[domain5_table::row_size];
  if (!read_domain_row(domain, record)) return o;
  o.found = true;
  uint8_t m[members2_table::row_size];
  bool manager = read_member_row(domain, r.signature, m) &&
                 members2_table::rank_of(m) >= RANK_DOMAIN_MANAGER;
  const uint8_t* photo = job.data() + 332;
  const uint8_t* wallpaper = job.data() + 348;
  if (manager && (mask & DOMAIN_SET_PICTURES) &&
      (!container_is_stored(PHOTO_CONTAINER_TYPE, photo) ||
       !container_is_stored(PHOTO_CONTAINER_TYPE, wallpaper))) {
    // A picture that was never uploaded would be a reference to nothing.
    o.refused = true;
    return o;
  }
  if (manager) {
    if (mask & DOMAIN_SET_NAME) std::memcpy(record + domain5_table::name, job.data() + 12, 64);
    if (mask & DOMAIN_SET_KEYWORDS) std::memcpy(record + domain5_table::text, job.data() + 76, 256);
    if (mask & DOMAIN_SET_PICTURES) {
      update_server_container_references(PHOTO_CONTAINER_TYPE, record + domain5_table::photo,
                                         false);
      std::memcpy(record + domain5_table::photo, photo, 16);
      update_server_container_references(PHOTO_CONTAINER_TYPE, photo, true);
      update_server_container_references(PHOTO_CONTAINER_TYPE, record + domain5_table::wallpaper,
                                         false);
      o.wallpaper_changed = std::memcmp(record + domain5_table::wallpaper, wallpaper, 16) != 0;
      std::memcpy(record + domain5_table::wallpaper, wallpaper, 16);
      std::memcpy(o.wallpaper, wallpaper, 16);
      update_server_container_references(PHOTO_CONTAINER_TYPE, wallpaper, true);
    }
    if (mask & DOMAIN_SET_LISTED) domain5_table::set_listed(record, job[364]);
    if ((mask & DOMAIN_SET_LANDING) && area_belongs_to_domain(domain, r.position)) {
      domain5_table::set_has_landing(record, 1);
      std::memcpy(record + domain5_table::landing, r.position, 14);
    }
    if (mask & DOMAIN_SET_SETTINGS) {
      uint8_t block = domain5_table::blocked_of(record);
      std::memcpy(record + domain5_table::settings, job.data() + 365, 11);
      domain5_table::set_blocked(record, block);
    }
  }
  if (r.administrator && (mask & DOMAIN_SET_BLOCK) && job[374] != domain5_table::blocked_of(record)) {
    domain5_table::set_blocked(record, job[374]);
    std::memcpy(record + domain5_table::admin_signature, r.signature, 16);
    o.block_changed = true;
    o.new_block = job[374];
    for (int i = 0; i < 32; i++)
      o.domain_name[i] = char16_t(load_u16(record + domain5_table::name + 2 * i));
  }
  store_i64(record + domain5_table::change_time, get_unique_time_stamp());
  db_expect(db_update(server_tables[server_row::DOMAIN5], record, "primary"),
            "treat_request_put_domain_info() : db_update(DOMAIN5)");
  reindex_domain(search_index(), own_id, record);
  o.notify_enter_info = (mask & (DOMAIN_SET_NAME | DOMAIN_SET_SETTINGS | DOMAIN_SET_BLOCK)) != 0;
  return o;
}

std::vector<uint8_t> build_search_domains_event(std::span<const uint8_t> job,
                                                const uint8_t own_id[8]) {
  uint8_t request[6 + 2 * SEARCH_QUERY_UNITS] = {};
  std::memcpy(request, job.data(), std::min(job.size(), sizeof request));
  char16_t query[SEARCH_QUERY_UNITS];
  for (size_t i = 0; i < SEARCH_QUERY_UNITS; i++) query[i] = char16_t(load_u16(request + 6 + 2 * i));
  std::vector<domain_search_result> found =
      search_domains(search_index(), query, request[4] != 0, request[5] != 0, own_id);
  std::vector<uint8_t> out(8 + 12 * found.size(), 0);
  store_u32(out.data(), EVENT_TYPE_SEARCH_DOMAINS);
  store_u32(out.data() + 4, uint32_t(found.size()));
  for (size_t i = 0; i < found.size(); i++) {
    std::memcpy(out.data() + 8 + 12 * i, found[i].kerova_id, 8);
    store_u32(out.data() + 16 + 12 * i, found[i].domain);
  }
  return out;
}

bool build_domains_short_info_event(std::span<const uint8_t> job, const uint8_t own_id[8],
                                    uint32_t now, std::vector<uint8_t>& out) {
  auto at = [&](size_t i) -> uint8_t { return i < job.size() ? job[i] : 0; };
  uint8_t head[12];
  for (size_t i = 0; i < 12; i++) head[i] = at(i);
  uint32_t n = load_u32(head + 8);
  if (n > DOMAINS_SHORT_INFO_MAX) return false;
  out.assign(12 + 80 * size_t(n), 0);
  store_u32(out.data(), EVENT_TYPE_GET_DOMAINS_SHORT_INFO);
  std::memcpy(out.data() + 4, head + 4, 4);
  store_u32(out.data() + 8, n);
  for (uint32_t k = 0; k < n; k++) {
    uint8_t asked[12];
    for (size_t i = 0; i < 12; i++) asked[i] = at(12 + 12 * size_t(k) + i);
    uint32_t domain = load_u32(asked + 8);
    uint8_t* e = out.data() + 12 + 80 * size_t(k);
    std::memcpy(e, asked, 12);
    if (std::memcmp(asked, own_id, 8) == 0) {
      uint8_t record[domain5_table::row_size];
      if (read_domain_row(domain, record)) {
        std::memcpy(e + 12, record + domain5_table::name, 64);
        store_f32(e + 76, get_domain_activity_score(record, now));
      }
    } else {
      uint8_t row[ext2_dom_table::row_size] = {};
      std::memcpy(row, asked, 8);
      ext2_dom_table::set_did(row, domain);
      if (db_found(db_retrieve(server_tables[server_row::EXT2_DOM], row, db_equal, "PRIMARY"),
                   "build_domains_short_info_event() : db_retrieve(EXT2_DOM)")) {
        std::memcpy(e + 12, row + ext2_dom_table::name, 64);
        std::memcpy(e + 76, row + ext2_dom_table::traffic, 4);
      }
    }
  }
  return true;
}

bool build_domain_information_event(std::span<const uint8_t> job, const uint8_t signature[16],
                                    const uint8_t own_id[8], uint32_t now,
                                    uint8_t out[DOMAIN_INFORMATION_EVENT_SIZE]) {
  uint32_t purpose = load_u32(job.data() + 4), domain = load_u32(job.data() + 16);
  const uint8_t* kerova = job.data() + 8;
  std::memset(out, 0, DOMAIN_INFORMATION_EVENT_SIZE);
  store_u32(out, EVENT_TYPE_GET_DOMAIN_INFORMATION);
  store_u32(out + 4, purpose);
  std::memcpy(out + 8, kerova, 8);
  store_u32(out + 16, domain);
  if (std::memcmp(kerova, own_id, 8) != 0) {
    uint8_t row[ext2_dom_table::row_size] = {};
    std::memcpy(row, kerova, 8);
    ext2_dom_table::set_did(row, domain);
    if (!db_found(db_retrieve(server_tables[server_row::EXT2_DOM], row, db_equal, "PRIMARY"),
                  "build_domain_information_event() : db_retrieve(EXT2_DOM)"))
      return false;
    std::memcpy(out + 20, row + ext2_dom_table::name, 64);
    std::memcpy(out + 84, row + ext2_dom_table::text, 256);
    out[341] = purpose == 1 ? row[ext2_dom_table::has_landing.offset] : 1;
    std::memcpy(out + 356, row + ext2_dom_table::traffic, 4);
    out[360] = row[ext2_dom_table::access.offset];
    std::memcpy(out + 364, row + ext2_dom_table::photo, 16);
    return true;
  }
  uint8_t record[domain5_table::row_size];
  if (!read_domain_row(domain, record)) return false;
  uint8_t m[members2_table::row_size];
  bool member = read_member_row(domain, signature, m);
  int8_t rank = member ? members2_table::rank_of(m) : 0;
  std::memcpy(out + 20, record + domain5_table::name, 64);
  std::memcpy(out + 84, record + domain5_table::text, 256);
  out[340] = uint8_t(rank);
  bool landing = domain5_table::has_landing_of(record) != 0;
  if (purpose == 1) {
    out[341] = domain5_table::listed_of(record) && landing && rank >= 0;
    std::memcpy(out + 342, record + domain5_table::landing, 14);
  } else {
    out[341] = 1;
    // The member's own arrival, else the domain's landing, else the middle
    // of its first area; a stored position counts only on the domain's land.
    uint8_t personal[16] = {}, landing_at[16] = {};
    if (member) std::memcpy(personal, m + members2_table::arrival, 14);
    std::memcpy(landing_at, record + domain5_table::landing, 14);
    uint8_t ax, ay;
    if (member && members2_table::has_arrival_of(m) && area_belongs_to_domain(domain, personal)) {
      std::memcpy(out + 342, personal, 14);
    } else if (landing && area_belongs_to_domain(domain, landing_at)) {
      std::memcpy(out + 342, landing_at, 14);
    } else if (first_area_of_domain(domain, ax, ay)) {
      store_u32(out + 342, uint32_t(ax) << 24 | 0x800000);
      store_u32(out + 346, uint32_t(ay) << 24 | 0x800000);
      store_u32(out + 350, 0x00FD8400);
    }
  }
  store_f32(out + 356, get_domain_activity_score(record, now));
  out[360] = record[domain5_table::settings.offset + 6];
  if (domain5_table::blocked_of(record) == 0) {
    std::memcpy(out + 364, record + domain5_table::photo, 16);
    std::memcpy(out + 380, shown_wallpaper(record), 16);
  }
  return true;
}

bool find_server_url_by_id(uint8_t out[server_url2_table::row_size], int kind,
                           const uint8_t kerova_id[8]) {
  int table = server_tables[server_row::SERVER_URL2];
  std::memset(out, 0, server_url2_table::row_size);
  std::memcpy(out + server_url2_table::id, kerova_id, 8);
  int r = db_retrieve(table, {out, server_url2_table::row_size}, db_greater_or_equal, "ID");
  while (db_found(r, "find_server_url_by_id() : db_retrieve(SERVER_URL2)") &&
         std::memcmp(out + server_url2_table::id, kerova_id, 8) == 0) {
    const char* host = reinterpret_cast<const char*>(out + server_url2_table::host);
    size_t len = strnlen(host, server_url2_table::host.size);
    bool v6 = std::memchr(host, ':', len) != nullptr;
    if (len > 0 && v6 == (kind == 2)) return true;
    r = db_retrieve(table, {out, server_url2_table::row_size}, db_greater, "ID");
  }
  return false;
}

bool build_extern_action_event(std::span<const uint8_t> job, bool session_ipv4,
                               uint8_t out[EXTERN_ACTION_EVENT_SIZE]) {
  uint8_t url[server_url2_table::row_size];
  if (!find_server_url_by_id(url, session_ipv4 ? 1 : 2, job.data() + 8)) return false;
  std::memset(out, 0, EXTERN_ACTION_EVENT_SIZE);
  store_u32(out, EVENT_TYPE_EXTERN_ACTION);
  std::memcpy(out + 4, job.data() + 4, 16);
  std::memcpy(out + 20, url + server_url2_table::host, 256);
  std::memcpy(out + 276, url + server_url2_table::port, 2);
  return true;
}

bool set_teleport_position(uint32_t domain, const uint8_t signature[16],
                           const uint8_t position[16]) {
  uint8_t m[members2_table::row_size];
  if (!read_member_row(domain, signature, m) || members2_table::rank_of(m) < 0 ||
      !area_belongs_to_domain(domain, position))
    return false;
  members2_table::set_has_arrival(m, 1);
  std::memcpy(m + members2_table::arrival, position, 14);
  db_expect(db_update(server_tables[server_row::MEMBERS2], m, "primary"),
            "treat_request_set_teleport_position() : db_update(MEMBERS2)");
  return true;
}
