// EVENT_TYPE_GET_CRASH_REPORT: a client's crash report, kept in
// "CRASH-REPORTS" when the server keeps them, under the user's name.
#include "core/crash.h"
#include "core/user_name.h"
#include "server/handlers.h"
#include "server/sessions.h"

int treat_event_get_crash_report(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  char16_t name[user_name_max + 1];
  const session_record& r = session_at(session);
  size_t n = format_user_name(
      name, std::span<const uint8_t, user_names_block_size>(r.name_block, user_names_block_size));
  return save_crash_report_file(job, std::u16string_view(name, n));
}
