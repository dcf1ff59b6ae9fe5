// The server's day: once a day, at an hour derived from the UDP port, the
// main thread makes a backup copy of the database and prints the area map.
// With h = (port mod 1000) mod 24 it waits for hour h + 4, then h + 5, backs
// up, prints the map and rests until hour h.
#pragma once

#include <cstdint>
#include <string>

inline constexpr char daily_backup_suffix[] = ".BACKUP";
inline constexpr char daily_old_backup_suffix[] = ".OLD-BACKUP";

// The hour h of a port.
int daily_base_hour(uint16_t port);

// The minutes to sleep from the local time hour:minute until minute m of
// the day (any m, taken modulo 1440): 0 when the clock already shows m.
int minutes_until_minute_of_day(int m, int hour, int minute);

// Sleeps until the local clock shows minute m of the day (seconds ignored).
void sleep_until_minute_of_day(int m);

// The copy names: the backup_folder text (no separator added) in front of
// the database file name and its suffix.
std::string daily_backup_name(const std::string& folder);
std::string daily_old_backup_name(const std::string& folder);

// The daily backup of the open server database: the previous copy moves to
// the old-backup name first; a failed copy leaves no partial file. A stop
// during its first waits skips it.
void make_daily_backup();

// One day of the loop (both waits, backup, map, the rest until hour h); it
// returns early, at the next step, once a stop signal has come.
void run_daily_schedule_once(uint16_t port);
// The loop, until a stop signal: returns the signal's number.
int run_daily_schedule(uint16_t port);
// A stop signal has come (core/stop_signals.h).
bool server_stop_requested();

// How the main thread sleeps; tests put a hook that moves a manual clock.
using server_sleep_function = void (*)(uint32_t milliseconds);
void set_server_sleep_function(server_sleep_function sleep);
void server_sleep_ms(uint32_t milliseconds);
