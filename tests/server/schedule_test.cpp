// The port rule, the daily schedule's hours on a manual clock, and the
// daily backup with its two names.
#include <gtest/gtest.h>

#include <fstream>

#include "core/os_services.h"
#include "core/settings.h"
#include "core/time.h"
#include "platform/clock.h"
#include "server/daily_schedule.h"
#include "server/server_state.h"
#include "server_test_util.h"

namespace {

TEST(ServerPort, Rule) {
  struct port_case {
    const char* text;
    uint16_t port;
  };
  const port_case cases[] = {{"13000", 13000},  {"15999", 15999},      {"16000", 13000},
                             {"12999", 13000},  {"A", 13000},          {"", 13000},
                             {"abc", 13000},    {" 14000", 14000},     {"14000x", 14000},
                             {"-14000", 13000}, {"4294967296", 13000}, {"13023", 13023}};
  for (const port_case& c : cases)
    EXPECT_EQ(parse_server_port(c.text), c.port) << '"' << c.text << '"';
}

TEST(DailySchedule, BaseHourFromThePort) {
  EXPECT_EQ(daily_base_hour(13000), 0);
  EXPECT_EQ(daily_base_hour(13023), 23);
  EXPECT_EQ(daily_base_hour(13024), 0);
  EXPECT_EQ(daily_base_hour(13001), 1);
  EXPECT_EQ(daily_base_hour(14048), 0);  // 48 mod 24: shares the hour of 13000
  EXPECT_EQ(daily_base_hour(15999), 999 % 24);
}

TEST(DailySchedule, MinutesUntilAMinuteOfTheDay) {
  EXPECT_EQ(minutes_until_minute_of_day(27 * 60, 12, 0), 15 * 60);  // 03:00 folded
  EXPECT_EQ(minutes_until_minute_of_day(300, 5, 0), 0);             // already there
  EXPECT_EQ(minutes_until_minute_of_day(300, 5, 1), 1439);
  EXPECT_EQ(minutes_until_minute_of_day(-60, 0, 0), 1380);
  EXPECT_EQ(minutes_until_minute_of_day(2880 + 61, 1, 0), 1);
}

std::vector<uint32_t> sleeps;
void advance_sleep(uint32_t ms) {
  sleeps.push_back(ms);
  manual_clock_advance_ms(ms);
}

// 2026-06-10 12:00:30 UTC, local time = UTC + 120 minutes.
constexpr int64_t june_tenth_noon = 134255664000000000LL + 30 * 10000000LL;

std::string local_time_text() {
  date_time_record d{};
  get_local_date_time(d);
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(d.hour), unsigned(d.minute),
                unsigned(d.second));
  return text;
}

TEST(DailySchedule, WaitsForItsHoursOnThePortOf13023) {
  private_folder here;
  scratch_server_database db("schedule");
  ASSERT_GE(server_database, 0);
  use_manual_clock(june_tenth_noon, 1000, 120);
  EXPECT_EQ(local_time_text(), "14:00:30");
  sleeps.clear();
  set_server_sleep_function(advance_sleep);
  std::vector<std::string> woke;
  // 03:00 (27 x 60 folded), 04:00, the backup's 30 s, then 23:00.
  run_daily_schedule_once(13023);
  ASSERT_EQ(sleeps.size(), 4u);
  EXPECT_EQ(sleeps[0], 13u * 3600000u);
  EXPECT_EQ(sleeps[1], 1u * 3600000u);
  EXPECT_EQ(sleeps[2], 30000u);
  // From 04:00:30 + 30 s to 23:00: the minute ends the wait, seconds stay.
  EXPECT_EQ(sleeps[3], (19u * 60u - 1u) * 60000u);
  EXPECT_EQ(local_time_text(), "23:00:00");
  set_server_sleep_function(nullptr);
  set_clock_source(nullptr);
  file_delete(daily_backup_name(""));
  file_delete(daily_old_backup_name(""));
}

TEST(DailySchedule, BackupNames) {
  EXPECT_EQ(daily_backup_name(""), "kerova_server_database.db.BACKUP");
  EXPECT_EQ(daily_old_backup_name(""), "kerova_server_database.db.OLD-BACKUP");
  EXPECT_EQ(daily_backup_name("D:\\bak"), "D:\\bakkerova_server_database.db.BACKUP");
  EXPECT_EQ(daily_backup_name("bak/"), "bak/kerova_server_database.db.BACKUP");
}

std::string file_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& name) { return file_exists(name); }

void write_ini(const std::string& text) {
  std::ofstream(settings_keys::server_file, std::ios::binary) << text;
  drop_settings_cache();
}

TEST(DailySchedule, BackupMovesTheLastCopyAside) {
  private_folder here;
  scratch_server_database db("backup");
  ASSERT_GE(server_database, 0);
  scratch_trace trace("backup");
  set_server_sleep_function([](uint32_t) {});
  std::string folder = scratch_name("bak") + "/";
  file_create_directory(folder.substr(0, folder.size() - 1));
  write_ini("[settings]\nbackup_folder=" + folder + "\n");
  std::string fresh = folder + "kerova_server_database.db.BACKUP";
  std::string old = folder + "kerova_server_database.db.OLD-BACKUP";

  make_daily_backup();
  ASSERT_TRUE(exists(fresh));
  EXPECT_FALSE(exists(old));
  EXPECT_EQ(daily_backup_running.load(), 0);
  // The copy is a database that opens.
  int copy = db_open_database(fresh);
  EXPECT_GE(copy, 0);
  if (copy >= 0) (void)db_close_database(copy);
  std::string first = file_text(fresh);

  // A marker in the old copy shows it is the one replaced.
  std::ofstream(old, std::ios::binary) << "older";
  make_daily_backup();
  EXPECT_TRUE(exists(fresh));
  EXPECT_EQ(file_text(old), first);

  std::string t = trace.read();
  EXPECT_NE(t.find("info: db_backup_database(" + fresh + ") ...\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("info: rename " + fresh + " to " + old + "\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("info: db_backup_database() returned 0\r\n"), std::string::npos) << t;

  // A copy that cannot be written leaves no file; the old copy stays.
  write_ini("[settings]\nbackup_folder=" + folder + "missing/\n");
  make_daily_backup();
  EXPECT_FALSE(exists(folder + "missing/kerova_server_database.db.BACKUP"));
  EXPECT_NE(trace.read().find("info: db_backup_database() returned -"), std::string::npos);

  file_delete(fresh);
  file_delete(old);
  rmdir(folder.c_str());
  file_delete(settings_keys::server_file);
  drop_settings_cache();
  set_server_sleep_function(nullptr);
}

TEST(DailySchedule, BackupWaitsForAStream) {
  private_folder here;
  scratch_server_database db("stream");
  static int waits;
  waits = 0;
  backup_stream_active = 1;
  set_server_sleep_function([](uint32_t ms) {
    if (ms == 10000 && ++waits == 3) backup_stream_active = 0;
    EXPECT_EQ(daily_backup_running.load(), 1);
  });
  make_daily_backup();
  EXPECT_EQ(waits, 3);
  set_server_sleep_function(nullptr);
  file_delete(daily_backup_name(""));
  file_delete(daily_old_backup_name(""));
}

}  // namespace
