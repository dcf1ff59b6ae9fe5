// The pending event-log lines and their move into LLG.
#include "server/event_log.h"

#include <cstdarg>
#include <mutex>

#include "core/format.h"
#include "core/thread_owner.h"
#include "core/time.h"
#include "db/db.h"
#include "server/server_database_link.h"
#include "server/db_util.h"
#include "tables/llg_table.h"

namespace {
checked_mutex event_log_lock;
std::vector<std::u16string> pending_lines KEROVA_GUARDED_BY(event_log_lock);
// A batch of expired rows ended at its limit: the next call goes on, lines or not.
bool expired_rows_left = false;  // the world thread's

std::u16string format_line_v(const char* prefix, const char16_t* format, va_list args) {
  date_time_record now{};
  get_local_date_time(now);
  std::u16string line =
      format_wide_string(u"[%02d:%02d] %s", int(now.hour), int(now.minute), prefix);
  line += format_wide_string_v(format, args);
  if (line.size() > EVENT_LOG_LINE_MAX) line.resize(EVENT_LOG_LINE_MAX);
  return line;
}

day_number local_day_number() {
  date_time_record now{};
  get_local_date_time(now);
  return date_to_day_number(now.day, now.month, now.year);
}

// Deletes rows older than 30 days from the oldest on, at most limit of
// them; true when the limit stopped the walk.
bool delete_expired_rows(day_number today, size_t limit) {
  int table = server_tables[server_row::LLG];
  for (size_t n = 0; n < limit; n++) {
    uint8_t row[llg_table::row_size] = {};
    int r = db_retrieve(table, row, db_first, "PRIMARY");
    db_expect(r, "store_event_log_lines() : db_retrieve(first)", db_err_no_record);
    if (r < 0 || today - llg_table::dy_of(row) <= EVENT_LOG_KEEP_DAYS) return false;
    db_expect(db_delete(table, row, "PRIMARY"), "store_event_log_lines() : db_delete()");
  }
  return true;
}

void store_line(const std::u16string& line, day_number today) {
  int table = server_tables[server_row::LLG];
  // One row per line let a table that took several rows per line, or came
  // back after a pause, keep its old rows for ever: a bounded batch per
  // line always takes more than the line adds.
  if (delete_expired_rows(today, EVENT_LOG_EXPIRY_BATCH)) expired_rows_left = true;

  uint8_t key[llg_table::row_size] = {};
  llg_table::set_dy(key, today);
  llg_table::set_seq(key, 0xFFFFFFFFu);
  uint32_t seq = 0;
  int r = db_retrieve(table, key, db_less_or_equal, "PRIMARY");
  db_expect(r, "store_event_log_lines() : db_retrieve(last)", db_err_no_record);
  if (r >= 0 && llg_table::dy_of(key) == today) seq = llg_table::seq_of(key) + 1;

  size_t done = 0;
  bool first = true;
  do {
    size_t n = std::min(EVENT_LOG_ROW_CHARACTERS, line.size() - done);
    uint8_t out[llg_table::row_size] = {};
    llg_table::set_dy(out, today);
    llg_table::set_seq(out, seq++);
    out[8] = first ? 0 : 1;
    out[9] = done + n < line.size() ? 1 : 0;
    llg_table::set_length(out, uint32_t(n));
    for (size_t i = 0; i < n; i++)
      store_u16(out + llg_table::text + 2 * i, uint16_t(line[done + i]));
    db_expect(db_insert(table, out), "store_event_log_lines() : db_insert()");
    done += n;
    first = false;
  } while (done < line.size());
}
}  // namespace

std::u16string format_event_log_line(const char* prefix, const char16_t* format, va_list args) {
  return format_line_v(prefix, format, args);
}

void event_log(std::u16string line) {
  checked_lock g(event_log_lock);
  pending_lines.push_back(std::move(line));
}

void add_event_log_line(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string line = format_line_v("", format, args);
  va_end(args);
  event_log(std::move(line));
}

void append_event_log_line(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string line = format_line_v("", format, args);
  va_end(args);
  event_log(std::move(line));
  store_event_log_lines();
}

void store_event_log_lines() {
  std::vector<std::u16string> taken;
  {
    checked_lock g(event_log_lock);
    taken.swap(pending_lines);
  }
  if (taken.empty() && !expired_rows_left) return;
  day_number today = local_day_number();
  expired_rows_left = false;
  for (const std::u16string& line : taken) store_line(line, today);
  if (taken.empty()) expired_rows_left = delete_expired_rows(today, EVENT_LOG_EXPIRY_BATCH);
}

std::vector<std::u16string> pending_event_log_lines() {
  checked_lock g(event_log_lock);
  return pending_lines;
}

void drop_pending_event_log_lines_for_tests() {
  checked_lock g(event_log_lock);
  pending_lines.clear();
}
