// The colour and environment blocks on channel 6: the kerova's, written by
// server administrators and sent to everyone, and each domain's, read by
// anyone and written by its managers (rank 5 and above). A block naming a
// texture the server does not store is refused with a trace line and
// changes nothing.
#include <cstring>

#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/land_domain_requests.h"
#include "server/sessions.h"
#include "tables/domain5_table.h"
#include "tables/members2_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

constexpr uint32_t domain_colors_event_size = 179;
constexpr uint32_t asked_colors_activity_bit = 0x20;
constexpr int8_t domain_colors_rank = 5;

bool read_domain(uint32_t domain, uint8_t row[domain5_table::row_size], const char* what) {
  std::memset(row, 0, domain5_table::row_size);
  store_u32(row, domain);
  return db_found(db_retrieve(server_tables[server_row::DOMAIN5], {row, domain5_table::row_size},
                              db_equal, "primary"),
                  what);
}

}  // namespace

int write_domain_colors(uint32_t domain, const uint8_t block[DOMAIN_ENVIRONMENT_BLOCK_SIZE],
                        const uint8_t settings[11]) {
  uint8_t row[domain5_table::row_size];
  if (!read_domain(domain, row, "write_domain_colors() : db_retrieve()")) return 1;
  move_environment_references(row + DOMAIN_ENVIRONMENT_OFFSET, block);
  std::memmove(row + DOMAIN_ENVIRONMENT_OFFSET, block, DOMAIN_ENVIRONMENT_BLOCK_SIZE);
  std::memmove(row + domain5_table::settings.offset, settings, domain5_table::settings.size);
  db_expect(db_update(server_tables[server_row::DOMAIN5], {row, domain5_table::row_size}, "primary"),
            "write_domain_colors() : db_update()");
  notify_domain_enter_info(domain);
  return 0;
}

int treat_request_put_kerova_colors(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session) || !session_records[session].administrator) return 0;
  const uint8_t* block = job.data() + 4;
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_put_kerova_colors()");
  if (!environment_textures_stored(block)) {
    trace_printf("session %d : warning: treat_request_put_kerova_colors() : texture not stored\n",
                 session);
    return 0;
  }
  store_kerova_colors(block);
  uint8_t event[KEROVA_COLORS_EVENT_SIZE];
  build_kerova_colors_event(event);
  channel_output_hold hold(channel);
  for (int32_t s = 0; s < SESSION_COUNT; ++s)
    if (session_is_logged_in(s)) server_put_job(channel, uint32_t(s), event);
  t.commit_or_stop("treat_request_put_kerova_colors()");
  return 0;
}

int treat_request_get_domain_colors(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  uint32_t domain = load_u32(job.data() + 4);
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_get_domain_colors()");
  uint8_t row[domain5_table::row_size];
  if (read_domain(domain, row, "treat_request_get_domain_colors() : db_retrieve()")) {
    uint8_t e[domain_colors_event_size];
    store_u32(e, EVENT_TYPE_GET_DOMAIN_COLORS);
    store_u32(e + 4, domain);
    std::memcpy(e + 8, row + DOMAIN_ENVIRONMENT_OFFSET, DOMAIN_ENVIRONMENT_BLOCK_SIZE);
    std::memcpy(e + 175, job.data() + 8, 4);
    server_put_job(channel, uint32_t(session), e);
  }
  t.commit_or_stop("treat_request_get_domain_colors()");
  session_records[session].activity_bits.fetch_or(asked_colors_activity_bit);
  return 0;
}

int treat_request_put_domain_colors(job_bytes job, int32_t session, uint8_t channel) {
  (void)channel;
  if (!session_is_logged_in(session)) return -1;
  uint32_t domain = load_u32(job.data() + 4);
  const uint8_t* block = job.data() + 8;
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_put_domain_colors()");
  uint8_t row[domain5_table::row_size];
  if (!read_domain(domain, row, "treat_request_put_domain_colors() : db_retrieve()")) return 0;
  uint8_t member[members2_table::row_size] = {};
  store_u32(member, domain);
  std::memcpy(member + members2_table::signature.offset, session_records[session].user_signature, 16);
  if (!db_found(db_retrieve(server_tables[server_row::MEMBERS2], member, db_equal, "primary"),
                "treat_request_put_domain_colors() : db_retrieve(MEMBERS2)") ||
      int8_t(member[members2_table::rank.offset]) < domain_colors_rank)
    return 0;
  if (!environment_textures_stored(block)) {
    trace_printf("session %d : warning: treat_request_put_domain_colors() : texture not stored\n",
                 session);
    return 0;
  }
  uint8_t settings[11];
  std::memcpy(settings, row + domain5_table::settings.offset, sizeof settings);
  (void)write_domain_colors(domain, block, settings);
  t.commit_or_stop("treat_request_put_domain_colors()");
  return 0;
}
