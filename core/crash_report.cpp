// The report file outside the handler: other parts' diagnostic texts
// appended to it, and the server's folder of clients' reports.
#include <atomic>
#include <cstdarg>
#include <memory>
#include <string>

#include "core/crash.h"
#include "core/format.h"
#include "core/little_endian.h"
#include "core/text_file.h"
#include "core/time.h"
#include "platform/files.h"

namespace {

constexpr const char* reports_folder = "CRASH-REPORTS";

std::atomic<bool> keeping_reports{false};
// Only the server's channel-6 thread stores reports; atomic all the same.
std::atomic<int> report_counter{0};

}  // namespace

int append_crash_report_text(const char* format, ...) {
  auto file = std::make_unique<text_file>();
  int result = text_file_create(*file, crash_report_path(), TEXT_ENCODING_NONE);
  if (result < 0) return result;
  va_list args;
  va_start(args, format);
  result = text_file_vprintf(*file, format, args);
  va_end(args);
  int closed = text_file_close(*file);
  return result < 0 ? result : closed;
}

void create_crash_reports_folder() {
  file_create_directory(reports_folder);  // an existing folder is as good
  keeping_reports.store(true);
}

void reset_crash_reports_for_tests() {
  keeping_reports.store(false);
  report_counter.store(0);
}

int save_crash_report_file(std::span<const uint8_t> job, std::u16string_view user_name) {
  if (job.size() < 8) return -1;
  uint64_t n = load_u32(job.data() + 4);
  if (n + 8 != job.size()) return -1;
  if (!keeping_reports.load()) return 0;

  date_time_record now;
  get_local_date_time(now);
  int number = report_counter.fetch_add(1);
  std::string name = format_string("%s/%04d%02d%02d.%02d%02d%02d.%d.txt", reports_folder, now.year,
                                   now.month, now.day, now.hour, now.minute, now.second, number);
  os_file file;
  if (file_create(name, FILE_SHARE_READ_ACCESS, file) < 0) return 0;  // skipped
  std::u16string user(user_name);
  std::string head = format_string("userid=%S\r\n", user.c_str());
  file_write(file,
             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
  size_t text_length = n < crash_report_max_text ? static_cast<size_t>(n) : crash_report_max_text;
  file_write(file, job.subspan(8, text_length));
  file_close(file);
  return 0;
}
