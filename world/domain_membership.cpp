// Ranks, the domain of an area and the entered domains.
#include "world/domain_membership.h"

#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "tables/area_quotas_table.h"
#include "tables/domain5_table.h"
#include "tables/domain_notif_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "tables/script_queue3_table.h"
#include "world/area_reads.h"
#include "world/domain_reads.h"

int8_t get_member_rank(const uint8_t signature[16], uint32_t domain) {
  if (domain == 0) return 0;
  uint8_t row[members2_table::row_size];
  if (!read_member_row(domain, signature, row)) return 0;
  return members2_table::rank_of(row);
}

uint32_t get_area_domain(uint8_t x, uint8_t y) {
  uint8_t row[area_quotas_table::row_size];
  return read_area_row(x, y, row) ? area_quotas_table::domain_id_of(row) : 0;
}

int8_t get_member_rank_at_position(const uint8_t signature[16], uint8_t x, uint8_t y) {
  return get_member_rank(signature, get_area_domain(x, y));
}

bool domain_is_blocked(uint32_t domain) {
  uint8_t row[domain5_table::row_size];
  return read_domain_row(domain, row) && domain5_table::blocked_of(row) != 0;
}

int access_level_minimum_rank(uint8_t level) {
  static constexpr int minimum[7] = {127, 6, 4, 3, 1, 0, -1};
  return level < 7 ? minimum[level] : 127;
}

void build_domain_enter_info(uint8_t out[DOMAIN_ENTER_INFO_SIZE], uint32_t domain,
                             const uint8_t signature[16]) {
  std::memset(out, 0, DOMAIN_ENTER_INFO_SIZE);
  store_u32(out, domain);
  uint8_t row[domain5_table::row_size];
  if (!read_domain_row(domain, row)) return;
  out[4] = uint8_t(get_member_rank(signature, domain));
  std::memcpy(out + 5, row + domain5_table::settings, domain5_table::settings.size);
  std::memcpy(out + 16, row + domain5_table::environment, domain5_table::environment.size);
  std::memcpy(out + 183, row + domain5_table::name, domain5_table::name.size);
}

void record_domain_entered(uint32_t domain, int32_t session) {
  uint8_t row[domain_notif_table::row_size] = {};
  domain_notif_table::set_domain_id(row, domain);
  domain_notif_table::set_cs(row, session);
  db_expect(db_insert(server_tables[server_row::DOMAIN_NOTIF], row),
            "record_domain_entered() : db_insert(DOMAIN_NOTIF)", db_err_duplicate);
}

void forget_domain_entered(uint32_t domain, int32_t session) {
  uint8_t row[domain_notif_table::row_size] = {};
  domain_notif_table::set_domain_id(row, domain);
  domain_notif_table::set_cs(row, session);
  db_expect(db_delete(server_tables[server_row::DOMAIN_NOTIF], row, "domain"),
            "forget_domain_entered() : db_delete(DOMAIN_NOTIF)", db_err_no_record);
}

std::vector<int32_t> sessions_in_domain(uint32_t domain) {
  std::vector<int32_t> out;
  int table = server_tables[server_row::DOMAIN_NOTIF];
  uint8_t row[domain_notif_table::row_size] = {};
  domain_notif_table::set_domain_id(row, domain);
  int r = db_retrieve(table, row, db_greater_or_equal, "domain");
  while (db_found(r, "sessions_in_domain() : db_retrieve(DOMAIN_NOTIF)") &&
         domain_notif_table::domain_id_of(row) == domain) {
    out.push_back(domain_notif_table::cs_of(row));
    r = db_retrieve(table, row, db_greater, "domain");
  }
  return out;
}

int32_t get_last_queued_event_kind(uint64_t script_id) {
  uint8_t row[script_queue3_table::row_size] = {};
  store_u64(row + script_queue3_table::id, script_id);
  store_u64(row + script_queue3_table::seq_nr, 0x7FFFFFFFFFFFFFFFull);
  if (!db_found(db_retrieve(server_tables[server_row::SCRIPT_QUEUE3], row, db_less, "key1"),
                "get_last_queued_event_kind() : db_retrieve(SCRIPT_QUEUE3)"))
    return -1;
  if (load_u64(row + script_queue3_table::id) != script_id) return -1;
  return int32_t(load_u32(row + script_queue3_table::data));
}
