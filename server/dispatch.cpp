// Table look-up and size rules of the channel threads.
#include "server/dispatch.h"

#include "core/little_endian.h"
#include "core/trace.h"
#include "net/job_types.h"

const dispatch_row* find_dispatch_row(const dispatch_table& table, uint32_t type) {
  return find_dispatch_row(table.rows, type);
}

uint32_t job_type_of(std::span<const uint8_t> job) {
  if (job.size() < 4) return 0;
  return load_u32(job.data());
}

int dispatch_job(uint8_t channel, int32_t session, std::span<const uint8_t> job,
                 uint8_t& flags_out) {
  flags_out = 0;
  uint32_t type = job_type_of(job);
  const dispatch_row* row = find_dispatch_row(channel_dispatch_table(channel), type);
  if (!row) {
    trace_printf("channel=%u  session=%d : received illegal job type %u - disconnect\n",
                 unsigned(channel), session, type);
    return -1;
  }
  flags_out = row->flags;
  if (!job_size_allowed(*row, job.size())) return -1;
  int result = row->handler(job, session, channel);
  if (row->flags & DISPATCH_RESULT_IGNORED) return 0;
  if (row->flags & DISPATCH_ALWAYS_DISCONNECT) return -1;
  return result;
}

