// Weather of a domain for scripts, on the world thread inside the tick's
// transaction.
#include "server/script_weather.h"

#include <cstring>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "server/db_util.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/positions.h"
#include "server/sessions.h"
#include "tables/domain5_table.h"
#include "tables/parameter_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

constexpr size_t settings_size = domain5_table::settings.size;

void read_domain_weather(void*, uint32_t domain, uint8_t bytes[settings_size],
                         uint8_t block[DOMAIN_ENVIRONMENT_BLOCK_SIZE]) {
  uint8_t row[domain5_table::row_size] = {};
  store_u32(row, domain);
  if (!db_found(db_retrieve(server_tables[server_row::DOMAIN5], row, db_equal, "primary"),
                "read_domain_weather() : db_retrieve()"))
    std::memset(row, 0, sizeof row);
  std::memcpy(bytes, row + domain5_table::settings.offset, settings_size);
  std::memcpy(block, row + DOMAIN_ENVIRONMENT_OFFSET, DOMAIN_ENVIRONMENT_BLOCK_SIZE);
}

// The kerova's own environment block lies in the first bytes of the
// defaults; all zero (the clients' own sky) while none is stored.
void default_weather(void*, uint8_t block[DOMAIN_ENVIRONMENT_BLOCK_SIZE]) {
  std::memset(block, 0, DOMAIN_ENVIRONMENT_BLOCK_SIZE);
  uint8_t row[parameter_table::row_size] = {};
  parameter_table::set_kind(row, parameter_table::kind_world);
  if (db_found(db_retrieve(server_tables[server_row::PARAMETER], row, db_equal, "PRIMARY"),
               "default_weather() : db_retrieve()"))
    std::memcpy(block, row + parameter_table::environment.offset, parameter_table::environment.size);
}

int store_domain_weather(void*, const uint8_t bytes[settings_size],
                         const uint8_t block[DOMAIN_ENVIRONMENT_BLOCK_SIZE], uint32_t domain) {
  return write_domain_colors(domain, block, bytes);
}

void send_to_domain_sessions(void*, uint32_t domain, uint8_t channel, const uint8_t* job,
                             uint32_t length) {
  for (int32_t s = 0; s < SESSION_COUNT; ++s) {
    if (!session_is_logged_in(s)) continue;
    uint8_t p[16];
    get_session_position(p, s);
    if (get_area_domain(uint8_t(load_u32(p) >> 24), uint8_t(load_u32(p + 4) >> 24)) != domain)
      continue;
    server_put_job(channel, uint32_t(s), {job, length});
  }
}

}  // namespace

void add_script_weather_services(script_world_services& w) {
  w.read_domain_weather = read_domain_weather;
  w.default_weather = default_weather;
  w.store_domain_weather = store_domain_weather;
  w.send_to_domain_sessions = send_to_domain_sessions;
}
