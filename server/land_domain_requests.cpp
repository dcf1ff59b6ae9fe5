// The land and domain requests of channels 2, 4 and 6: area and domain
// information, the free land, domain settings, searches and listings, and
// the domains a session enters. The world builds the replies inside each
// request's transaction (world/domain_info_replies.h); this file checks the
// session, takes the clocks and the session's facts, and sends.
//
// Events to other sessions that a request makes inside its transaction go
// out only after the commit: their channel is held until then.
#include <cstring>
#include <vector>

#include "core/trace.h"
#include "core/user_name.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/address.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/event_log.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/login.h"
#include "server/land_domain_requests.h"

#include "server/members.h"
#include "server/positions.h"
#include "server/server_database_link.h"
#include "server/server_state.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "world/world.h"

namespace {

uint32_t day_clock() { return get_server_day_clock(288); }

void add_activity(int32_t session, uint32_t bits) { session_records[session].activity_bits |= bits; }

void put(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  server_put_job(channel, uint32_t(session), job);
}

// Holds a channel's output for a scope: what a transaction puts leaves
// after its commit, or never when it rolls back.
struct held_output {
  int channel;
  explicit held_output(int c) : channel(c) { server_port().hold_channel_output(c); }
  ~held_output() { server_port().release_channel_output(channel); }
};

}  // namespace

void send_area_info(uint8_t x, uint8_t y, int32_t session, uint8_t channel) {
  uint8_t out[AREA_INFO_EVENT_SIZE];
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "send_area_info()");
  build_area_info_event(x, y, day_clock(), out);
  transaction.commit_or_stop("send_area_info()");
  put(channel, session, out);
}

void notify_domain_enter_info(uint32_t domain) {
  uint8_t event[DOMAIN_ENTER_INFO_EVENT_SIZE];
  store_u32(event, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
  for (int32_t s : sessions_in_domain(domain)) {
    if (s < 0 || s >= SESSION_COUNT) continue;
    build_domain_enter_info(event + 4, domain, session_records[s].user_signature);
    put(6, s, event);
  }
}

int treat_request_get_area_info(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  send_area_info(job[4], job[5], session, channel);
  add_activity(session, ACTIVITY_AREA_INFO);
  return 0;
}

int treat_request_get_my_domains(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  std::vector<uint8_t> out(MY_DOMAINS_EVENT_SIZE);
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"treat_request_get_my_domains()"});
  build_my_domains_event(session_records[session].user_signature, load_u32(job.data() + 4),
                         load_u32(job.data() + 8), day_clock(), out.data());
  transaction.commit_or_stop(traced_as{"treat_request_get_my_domains()"});
  put(channel, session, out);
  add_activity(session, ACTIVITY_DOMAIN_INFO);
  return 0;
}

int treat_request_get_domain_info(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  uint8_t out[DOMAIN_INFO_EVENT_SIZE];
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"treat_request_get_domain_info()"});
  bool found = build_domain_info_event(session_records[session].user_signature,
                                       load_u32(job.data() + 4), load_u32(job.data() + 8),
                                       day_clock(), get_server_day_clock(1), out);
  transaction.commit_or_stop(traced_as{"treat_request_get_domain_info()"});
  if (found) put(channel, session, out);
  add_activity(session, ACTIVITY_DOMAIN_INFO);
  return 0;
}

int treat_request_put_domain_info(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  session_record& me = session_records[session];
  uint8_t position[16];
  get_session_position(position, session);
  domain_requester requester{me.user_signature, me.administrator != 0, position};
  domain_change_outcome o;
  {
    held_output hold(6);
    held_output hold_roles(4);
    db_transaction transaction;
    transaction.begin_or_stop(server_database, traced_as{"treat_request_put_domain_info()"});
    o = apply_put_domain_info(job, requester, server_identifier);
    if (o.refused) {
      trace_printf("warning: treat_request_put_domain_info() : picture not stored, refused\n");
      add_activity(session, ACTIVITY_DOMAIN_CHANGE);
      return 0;  // rolled back: nothing changed
    }
    if (o.block_changed) {
      char16_t admin[user_name_max + 1];
      format_user_name(admin, std::span<const uint8_t, user_names_block_size>(me.name_block));
      append_event_log_line(u"SERVER_ADMIN %S %s domain '%S' (domain_id=%u)", admin,
                            o.new_block ? "blocks" : "unblocks", o.domain_name,
                            unsigned(load_u32(job.data() + 4)));
    }
    if (o.found && o.notify_enter_info) notify_domain_enter_info(load_u32(job.data() + 4));
    if (o.found) (void)send_role_entry(load_u32(job.data() + 4), session);
    transaction.commit_or_stop(traced_as{"treat_request_put_domain_info()"});
  }
  add_activity(session, ACTIVITY_DOMAIN_CHANGE);
  if (o.wallpaper_changed) {
    uint8_t event[WALLPAPER_CHANGED_EVENT_SIZE];
    store_u32(event, EVENT_TYPE_WALLPAPER_CHANGED);
    std::memcpy(event + 4, job.data() + 4, 4);
    std::memcpy(event + 8, o.wallpaper, 16);
    uint32_t used = server_port().slots_used_so_far();
    for (uint32_t s = 0; s < used && s < uint32_t(SESSION_COUNT); s++)
      if (session_is_logged_in(int32_t(s)) && session_records[s].client_kind == 2)
        put(4, int32_t(s), event);
  }
  return 0;
}

int treat_request_get_areas(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"treat_request_get_areas()"});
  std::vector<uint8_t> out = build_areas_event(load_u32(job.data() + 4), job[8], job[9],
                                               load_u32(job.data() + 10), day_clock());
  transaction.commit_or_stop(traced_as{"treat_request_get_areas()"});
  put(channel, session, out);
  return 0;
}

int treat_request_get_free_area_list(job_bytes, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  put(channel, session, build_free_area_list_event());
  add_activity(session, ACTIVITY_FREE_AREA_LIST);
  return 0;
}

int treat_request_search_domains(job_bytes job, int32_t session, uint8_t channel) {
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"treat_request_search_domains()"});
  std::vector<uint8_t> out = build_search_domains_event(job, server_identifier);
  transaction.commit_or_stop(traced_as{"treat_request_search_domains()"});
  put(channel, session, out);
  return 0;
}

int treat_request_get_domains_short_info(job_bytes job, int32_t session, uint8_t channel) {
  std::vector<uint8_t> out;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"treat_request_get_domains_short_info()"});
  bool ok = build_domains_short_info_event(job, server_identifier, day_clock(), out);
  transaction.commit_or_stop(traced_as{"treat_request_get_domains_short_info()"});
  if (!ok) return -1;
  put(channel, session, out);
  return 0;
}

int treat_request_get_domain_information(job_bytes job, int32_t session, uint8_t channel) {
  // Any session may ask; one that has not logged in has no signature yet.
  static const uint8_t nobody[16] = {};
  const uint8_t* signature =
      session_is_logged_in(session) ? session_records[session].user_signature : nobody;
  uint8_t out[DOMAIN_INFORMATION_EVENT_SIZE];
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"treat_request_get_domain_information()"});
  bool found = build_domain_information_event(job, signature, server_identifier, day_clock(), out);
  transaction.commit_or_stop(traced_as{"treat_request_get_domain_information()"});
  if (found) put(channel, session, out);
  return 0;
}

int treat_request_extern_action(job_bytes job, int32_t session, uint8_t channel) {
  if (session < 0 || session >= SESSION_COUNT) return -1;
  // Any session may ask, logged in or not: its address comes from the
  // transport, not from the record the login fills.
  bool ipv4 = is_ipv4_address(login_peer_address(uint32_t(session)).ip);
  uint8_t out[EXTERN_ACTION_EVENT_SIZE];
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"treat_request_extern_action()"});
  bool found = build_extern_action_event(job, ipv4, out);
  transaction.commit_or_stop(traced_as{"treat_request_extern_action()"});
  if (found) put(channel, session, out);
  return 0;
}

int treat_request_set_teleport_position(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  uint8_t position[16];
  get_session_position(position, session);
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"treat_request_set_teleport_position()"});
  (void)set_teleport_position(load_u32(job.data() + 4), session_records[session].user_signature,
                              position);
  transaction.commit_or_stop(traced_as{"treat_request_set_teleport_position()"});
  add_activity(session, ACTIVITY_TELEPORT_POSITION);
  return 0;
}

int treat_request_enter_domain(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  uint32_t domain = load_u32(job.data() + 4);
  uint8_t event[DOMAIN_ENTER_INFO_EVENT_SIZE];
  store_u32(event, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED);
  held_output hold(channel);
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"treat_request_enter_domain()"});
  record_domain_entered(domain, session);
  build_domain_enter_info(event + 4, domain, session_records[session].user_signature);
  char16_t name[33] = {};
  for (int i = 0; i < 32; i++) name[i] = char16_t(load_u16(event + 4 + 183 + 2 * i));
  trace_printf("info: enter domain id=%u rank=%d name=%S\n", unsigned(domain),
               int(int8_t(event[4 + 4])), name);
  put(channel, session, event);
  transaction.commit_or_stop(traced_as{"treat_request_enter_domain()"});
  return 0;
}

int treat_request_leave_domain(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  // One delete: the engine's own implicit transaction is enough.
  forget_domain_entered(load_u32(job.data() + 4), session);
  return 0;
}
