// The server's start sequence and its hand-over to the daily schedule.
#include "server/server_main.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/crash.h"
#include "core/fatal.h"
#include "core/message_box.h"
#include "core/os_services.h"
#include "core/settings.h"
#include "core/stop_signals.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/block_hook.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "emoticons/emoticons.h"
#include "net/crypto/scrambler.h"
#include "net/frames.h"
#include "net/transport.h"
#include "platform/files.h"
#include "script/script_tcp.h"
#include "server/money.h"
#include "server/channel_threads.h"
#include "server/daily_schedule.h"
#include "server/db_util.h"
#include "server/event_log.h"
#include "server/server_database_link.h"
#include "server/server_state.h"
#include "server/server_steps.h"
#include "server/server_stop.h"
#include "server/statistics.h"
#include "server/web_hooks.h"
#include "tables/area_notif_table.h"
#include "tables/domain_notif_table.h"
#include "tables/parameter_table.h"
#include "tables/server_url2_table.h"
#include "web/web.h"
#include "world/world.h"

namespace {

constexpr uint64_t DEFRAG_THRESHOLD = 50000000;

// The scrambler's constants from section "settings" (empty: built in); a
// malformed text must not let the server write blocks nobody can read.
void install_scrambler_from_settings() {
  std::string b, a;
  read_setting(settings_keys::server_scrambler_base, b);
  read_setting(settings_keys::server_scrambler_addend, a);
  if (set_scrambler_constants_from_text(b, a) != 0) {
    show_message_box("Settings Error",
                     "scrambler_base or scrambler_addend in kerova_server.ini is malformed");
    exit_start_failed();
  }
  install_block_scrambler();
}

// The frame-header key from section "settings" (empty: built in); peers
// must share it, so a malformed text stops the start like the scrambler's.
void install_frame_key_from_settings() {
  std::string k;
  read_setting(settings_keys::server_frame_key, k);
  if (k.empty()) return;
  uint8_t key[FRAME_KEY_SIZE];
  // A value that fills the whole buffer was cut: malformed.
  if (k.size() >= settings_keys::server_frame_key.buffer_size ||
      parse_frame_key(k.c_str(), key) != 0) {
    show_message_box("Settings Error", "frame_key in kerova_server.ini is malformed");
    exit_start_failed();
  }
  set_frame_key(key);
}

bool setting_starts_with(const settings_key& key, bool any_case) {
  std::string v;
  read_setting(key, v);
  if (v.empty()) return false;
  return v[0] == 'y' || (any_case && v[0] == 'Y');
}

void clear_whole_table(int row, uint32_t size, const char* index, const char* what) {
  int table = server_tables[row];
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{what});
  std::string buf(size, '\0');
  std::span<uint8_t> rec(reinterpret_cast<uint8_t*>(buf.data()), size);
  while (db_expect(db_retrieve(table, rec, db_first, index), what, db_err_no_record) >= 0)
    db_expect(db_delete(table, rec, index), what);
  transaction.commit_or_stop(traced_as{what});
}

}  // namespace

void defragment_when_due(uint64_t transactions) {
  if (transactions <= DEFRAG_THRESHOLD) return;
  std::array<char, 32> computer{};
  get_computer_name(computer);
  std::string skip;
  read_setting(settings_keys::server_no_defrag_computer, skip);
  if (!skip.empty() && skip == std::string_view(computer.data())) return;
  int r = db_defragment_locked(server_database_file_name);
  trace_printf("defrag %s : %d\n", server_database_file_name, r);
}

void clear_area_subscriptions() {
  clear_whole_table(server_row::AREA_NOTIF, area_notif_table::row_size, "area",
                    "clear_area_subscriptions()");
}

void clear_domain_subscriptions() {
  clear_whole_table(server_row::DOMAIN_NOTIF, domain_notif_table::row_size, "domain",
                    "clear_domain_subscriptions()");
}

void ensure_texture_parameter() {
  int table = server_tables[server_row::PARAMETER];
  uint8_t rec[parameter_table::row_size] = {};
  parameter_table::set_kind(rec, parameter_table::kind_texture_levels);
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"ensure_texture_parameter()"});
  db_expect(db_insert(table, rec), "ensure_texture_parameter() : db_insert()", db_err_duplicate);
  db_expect(db_retrieve(table, rec, db_equal, "PRIMARY"),
            "ensure_texture_parameter() : db_retrieve()");
  transaction.commit_or_stop(traced_as{"ensure_texture_parameter()"});
  if (parameter_table::texture_rebuild_due_of(rec))
    world_rebuild_texture_levels(parameter_table::texture_rebuild_level_of(rec),
                                 rec + parameter_table::texture_rebuild_signature);
}

void ensure_server_identifier() {
  int table = server_tables[server_row::PARAMETER];
  uint8_t rec[parameter_table::row_size] = {};
  parameter_table::set_kind(rec, parameter_table::kind_server_identifier);
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"ensure_server_identifier()"});
  int r = db_expect(db_retrieve(table, rec, db_equal, "PRIMARY"),
                    "ensure_server_identifier() : db_retrieve()", db_err_no_record);
  if (r >= 0) {
    std::memcpy(server_identifier, rec + parameter_table::server_identifier, 8);
  } else {
    std::memset(rec, 0, sizeof rec);
    parameter_table::set_kind(rec, parameter_table::kind_server_identifier);
    random_bytes(rec + parameter_table::server_identifier, 8);
    std::memcpy(server_identifier, rec + parameter_table::server_identifier, 8);
    db_expect(db_insert(table, rec), "ensure_server_identifier() : db_insert()");
  }
  transaction.commit_or_stop(traced_as{"ensure_server_identifier()"});
}

// Our own address records are the SERVER_URL2 rows of our identifier with
// the own-address flag; their host text tells the family: IPv6 texts carry
// a ':' ("[::1]", "2001:db8::1"), IPv4 ones do not.
void load_server_identity(uint16_t port) {
  std::strcpy(own_ipv4_address_text, "127.0.0.1");
  std::strcpy(own_ipv6_address_text, "[::1]");
  server_udp_port = port;
  int table = server_tables[server_row::SERVER_URL2];
  uint8_t rec[server_url2_table::row_size] = {};
  std::memcpy(rec + server_url2_table::id, server_identifier, 8);
  bool have4 = false, have6 = false;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"load_server_identity()"});
  int r = db_retrieve(table, rec, db_greater_or_equal, "ID");
  while (db_expect(r, "load_server_identity() : db_retrieve()", db_err_no_record) >= 0 &&
         std::memcmp(rec + server_url2_table::id, server_identifier, 8) == 0) {
    if (server_url2_table::own_address_of(rec) == 1) {
      const char* host = reinterpret_cast<const char*>(rec + server_url2_table::host);
      size_t len = strnlen(host, server_url2_table::host.size);
      bool v6 = std::memchr(host, ':', len) != nullptr;
      char* into = v6 ? own_ipv6_address_text : own_ipv4_address_text;
      bool& have = v6 ? have6 : have4;
      if (!have && len > 0) {
        std::memset(into, 0, 256);
        std::memcpy(into, host, std::min<size_t>(len, 255));
        have = true;
      }
    }
    r = db_retrieve(table, rec, db_greater, "ID");
  }
  transaction.commit_or_stop(traced_as{"load_server_identity()"});
}

void count_server_start() {
  date_time_record now{};
  get_utc_date_time(now);
  int table = server_tables[server_row::PARAMETER];
  uint8_t rec[parameter_table::row_size] = {};
  parameter_table::set_kind(rec, statistics_record_kind(now.year, now.month));
  db_transaction transaction;
  transaction.begin_or_stop(server_database, traced_as{"count_server_start()"});
  int r = db_expect(db_retrieve(table, rec, db_equal, "PRIMARY"),
                    "count_server_start() : db_retrieve()", db_err_no_record);
  if (r < 0) {
    std::memset(rec, 0, sizeof rec);
    parameter_table::set_kind(rec, statistics_record_kind(now.year, now.month));
  }
  uint8_t& count = rec[statistics_day_slot(now.day)];
  if (count != 200) count = uint8_t(count - 1);
  if (r >= 0)
    db_expect(db_update(table, rec, "PRIMARY"), "count_server_start() : db_update()");
  else
    db_expect(db_insert(table, rec), "count_server_start() : db_insert()");
  transaction.commit_or_stop(traced_as{"count_server_start()"});
}

const char* program_version_text() {
  static const std::string text =
      std::to_string(SERVER_VERSION_MAJOR) + "." + std::to_string(SERVER_VERSION_MINOR);
  return text.c_str();
}

int server_main() {
  // 1. Process.
  install_crash_handler(true, true);
  // Before any thread starts, so that every thread inherits the blocked
  // signals and only the main thread takes them.
  if (install_stop_signals() != 0)
    server_console_line("kerova_server: warning: no orderly stop on SIGTERM and SIGINT");
  // Before the trace opens: on failure the files are those of the starting folder.
  (void)set_current_directory_to_exe_folder();
  install_scrambler_from_settings();
  install_frame_key_from_settings();
  bool after_update = server_self_update();

  // 2. Port.
  std::string port_text;
  read_setting(settings_keys::server_port, port_text);
  // The port's buffer keeps room for its terminator: one byte less is read.
  port_text.resize(std::min(port_text.size(), settings_keys::server_port.buffer_size - 1));
  uint16_t port = parse_server_port(port_text.c_str());
  server_udp_port = port;

  // 3. Trace and banner.
  if (setting_starts_with(settings_keys::server_trace, true)) {
    trace_open(server_trace_file_name, trace_size_limit, true, true, true);
    trace_printf("%s\n", std::string(83, '=').c_str());
    trace_printf("kerova_server version %u.%u\n", unsigned(SERVER_VERSION_MAJOR),
                 unsigned(SERVER_VERSION_MINOR));
    trace_printf("info: listening on udp %u\n", unsigned(port));
  }

  // 4. Crash reports and upgrade-only.
  if (setting_starts_with(settings_keys::server_crash_reports, false)) {
    create_crash_reports_folder();
    server_keeps_crash_reports = 1;
  }
  if (setting_starts_with(settings_keys::server_upgrade_only, false)) server_upgrade_only = 1;

  // 5. Count the transactions.
  const bool database_existed = file_exists(server_database_file_name);
  int r = open_server_database(server_database_file_name);
  if (r < 0) fatal_failed_call(r, "open_server_database()");
  uint64_t transactions = get_server_transaction_count();
  // The count is 64-bit: printed whole, where a 32-bit conversion would wrap.
  trace_printf("info: number of transactions so far : %llu\n",
               static_cast<unsigned long long>(transactions));
  r = close_server_database();
  if (r < 0) fatal_failed_call(r, "close_server_database()");

  // 6. Compact a long-used file.
  defragment_when_due(transactions);

  // 7. Open for good and bring the tables up to date.
  r = open_server_database(server_database_file_name);
  if (r < 0) fatal_failed_call(r, "open_server_database()");
  r = upgrade_server_database();
  if (r < 0) fatal_failed_call(r, "upgrade_server_database()");
  const uint16_t web_port = web_port_for(port);
  std::error_code ignored;
  std::string folder = std::filesystem::current_path(ignored).string();
  server_console_line("kerova_server %s in %s : UDP port %u, TCP port %u : database %s",
                      program_version_text(), folder.c_str(), unsigned(port), unsigned(web_port),
                      database_existed ? "opened" : "created");

  // 8. Transport.
  set_login_limit(NET_LOGIN_LIMIT_MS);
  r = init_net(port, false);
  if (r != 0) {
    trace_failed_call(r, "init_net()");
    report_udp_port_failure(port, r);
    exit_start_failed();
  }

  // 9. Start passes.
  world_create_keyed_tables();
  clear_area_subscriptions();
  clear_domain_subscriptions();
  clear_locked_meshes();
  reset_vehicles_at_start();
  ensure_texture_parameter();
  ensure_server_identifier();
  display_map();
  load_zone_grid();
  build_domain_search_index(search_index(), server_identifier, get_server_day_clock(288),
                            foreign_domains_searchable(port));
  world_load_areas_and_domains();                // the listed domains by server, with their traffic
  load_listed_domains(server_identifier, true);  // the arrival choices of the login, by score
  scripts_resume_parked_events();
  scripts_create_tables();
  scripts_start();
  remove_attachment_items_at_start();
  world_create_position_sets();
  load_server_identity(port);
  world_create_pending_change_tables();

  install_money_services();

  // 10. Channel threads.
  trace_printf("info: starting channel threads ..\n");
  start_channel_threads();

  // 11. Emoticons, minichat and web threads.
  int e = load_emoticon_sheet();
  if (e < 0) trace_printf("warning: load_emoticon_sheet() returned %d\n", e);
  build_emoticon_index();
  install_web_hooks();
  start_minichat_thread();
  set_script_tcp_site_port(web_port);
  r = start_web_server_thread();
  if (r < 0) report_tcp_port_failure(web_port, r);

  // 12. Statistics.
  if (!after_update) count_server_start();

  // 13. Event log.
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "server_main()");
  if (after_update) append_event_log_line(u"=== SERVER UPGRADE ===");
  append_event_log_line(u"=== SERVER VERSION %u STARTING ===", unsigned(SERVER_VERSION_MAJOR));
  transaction.commit_or_stop("server_main()");

  server_console_line("kerova_server: ready (UDP port %u%s%u)", unsigned(port),
                      r < 0 ? ", no web site on TCP port " : ", TCP port ", unsigned(web_port));

  // 14. The days, until a stop signal.
  int stop = run_daily_schedule(port);
  return stop_server(stop);
}
