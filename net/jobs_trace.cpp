// The job trace line: one line per job put, and a begin and an end line per
// job a channel thread handles, named by the job type table.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/process_role.h"
#include "core/format.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "net/job_types.h"
#include "net/jobs.h"

namespace {

// Frequent jobs whose lines would drown the trace.
constexpr uint32_t untraced_job_types[] = {
    REQUEST_TYPE_VOICE_DATA,      EVENT_TYPE_VOICE_DATA,        EVENT_TYPE_VOICE_DATA_DETAIL,
    REQUEST_TYPE_WEBCAM_IMAGE,    REPLY_TYPE_WEBCAM_IMAGE,      REQUEST_TYPE_ASK_RELAY_IMAGE,
    REPLY_TYPE_ASK_RELAY_IMAGE,   REQUEST_TYPE_RELAY_IMAGE,     REPLY_TYPE_RELAY_IMAGE,
    REQUEST_TYPE_ENTER_AREA,      EVENT_TYPE_AREA_OPEN,         EVENT_TYPE_AREAS_ENTERED,
    REQUEST_TYPE_MY_AVATAR_MOVE,  EVENT_TYPE_AVATAR_MOVED,      REQUEST_TYPE_GET_LOD_CHALLENGE,
    REPLY_TYPE_GET_LOD_CHALLENGE, REQUEST_TYPE_GET_LODS,        REPLY_TYPE_GET_LODS,
    REQUEST_TYPE_MY_VEHICLE_MOVE, REQUEST_TYPE_AVATAR_MOVE_ACK, EVENT_TYPE_VEHICLE_MOVED,
};
static_assert(std::size(untraced_job_types) == 21);

bool is_untraced_job_type(uint32_t type) {
  for (uint32_t t : untraced_job_types)
    if (t == type) return true;
  return false;
}

}  // namespace

void trace_job(uint8_t begin, uint8_t put, int32_t session, uint32_t channel,
               std::span<const uint8_t> job, uint32_t ms) {
  if (!trace_switched_on.load(std::memory_order_relaxed)) return;
  uint32_t size = uint32_t(job.size());
  if (size < 4) {
    trace_printf("channel=%u  session=%d  size=%-4u  %s\n", channel, session, size,
                 put ? "put_job" : "receive_job");
    trace_printf("error: job has size < 4\n");
    return;
  }
  uint32_t type = load_u32(job.data());
  if (is_untraced_job_type(type)) return;
  const job_type_row* row = find_job_type(type);
  if (row == nullptr) {
    trace_printf("error: job with untranslated type %u\n", type);
    return;
  }
  char session_text[24] = "";
  if (!(process_role != PROCESS_ROLE_SERVER && session == 0))
    format_text(session_text, sizeof session_text, "  session=%d", session);
  char size_text[24];
  if (put || begin)
    format_text(size_text, sizeof size_text, "  size=%-6u", size);
  else
    format_text(size_text, sizeof size_text, "%13s", "");
  const char* word = put ? "  put_job" : begin ? "begin  " : "end    ";
  char name[65];
  size_t name_length = std::min<size_t>(row->name_length, 64);
  memcpy(name, row->name, name_length);
  name[name_length] = 0;
  if (put)
    for (size_t i = 0; i < name_length; i++)
      if (name[i] >= 'A' && name[i] <= 'Z') name[i] = char(name[i] - 'A' + 'a');
  char ms_text[32] = "";
  if (!put && !begin) format_text(ms_text, sizeof ms_text, "  (%u msecs)", ms);
  trace_printf("channel=%u%s%s %s %s%s\n", channel, session_text, size_text, word, name, ms_text);
}
