// The daily loop of the main thread and the daily backup.
#include "server/daily_schedule.h"

#include <atomic>

#include "core/os_services.h"
#include "core/settings.h"
#include "core/stop_signals.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "server/server_database_link.h"
#include "platform/files.h"
#include "server/server_state.h"
#include "world/world.h"

namespace {
// The main thread's sleeps end early on a stop signal.
void system_sleep(uint32_t ms) { (void)wait_for_stop_signal(ms); }
std::atomic<server_sleep_function> sleep_function{system_sleep};
}  // namespace

void set_server_sleep_function(server_sleep_function sleep) {
  sleep_function = sleep ? sleep : system_sleep;
}
void server_sleep_ms(uint32_t milliseconds) { sleep_function.load()(milliseconds); }

int daily_base_hour(uint16_t port) { return (port % 1000) % 24; }

int minutes_until_minute_of_day(int m, int hour, int minute) {
  int d = m - (hour * 60 + minute);
  while (d < 0) d += 1440;
  while (d >= 1440) d -= 1440;
  return d;
}

void sleep_until_minute_of_day(int m) {
  date_time_record now{};
  get_local_date_time(now);
  int d = minutes_until_minute_of_day(m, now.hour, now.minute);
  if (d > 0) server_sleep_ms(uint32_t(d) * 60000u);
}

std::string daily_backup_name(const std::string& folder) {
  return folder + server_database_file_name + daily_backup_suffix;
}

std::string daily_old_backup_name(const std::string& folder) {
  return folder + server_database_file_name + daily_old_backup_suffix;
}

bool server_stop_requested() { return stop_signal_taken() != 0; }

void make_daily_backup() {
  daily_backup_running = 1;
  server_sleep_ms(30000);
  while (backup_stream_active.load() && !server_stop_requested()) server_sleep_ms(10000);
  // A stop during the waits leaves yesterday's copy as it is.
  if (server_stop_requested()) {
    daily_backup_running = 0;
    return;
  }
  drop_settings_cache();
  std::string folder;
  read_setting(settings_keys::server_backup_folder, folder);
  std::string fresh = daily_backup_name(folder), old = daily_old_backup_name(folder);
  trace_printf("info: db_backup_database(%s) ...\n", fresh.c_str());
  if (file_exists(fresh)) {
    file_delete(old);
    trace_printf("info: rename %s to %s\n", fresh.c_str(), old.c_str());
    file_rename(fresh, old);
  }
  int r = db_backup_database(server_database, fresh, nullptr);
  if (r < 0) file_delete(fresh);
  trace_printf("info: db_backup_database() returned %d\n", r);
  daily_backup_running = 0;
}

void run_daily_schedule_once(uint16_t port) {
  int h = daily_base_hour(port);
  sleep_until_minute_of_day((h + 4) * 60);
  if (server_stop_requested()) return;
  sleep_until_minute_of_day((h + 5) * 60);
  if (server_stop_requested()) return;
  make_daily_backup();
  if (server_stop_requested()) return;
  display_map();
  sleep_until_minute_of_day(h * 60);
}

int run_daily_schedule(uint16_t port) {
  while (!server_stop_requested()) run_daily_schedule_once(port);
  return stop_signal_taken();
}
