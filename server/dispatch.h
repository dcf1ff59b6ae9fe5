// Dispatch of the jobs a channel thread takes: each channel has a table of
// accepted job types, sorted by type, with a size rule and a handler. An
// unknown type is traced and disconnects its session; a size that breaks
// the rule disconnects without a message; a negative handler result
// disconnects too (the handler traces its own reason).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/fatal.h"
#include "net/dispatch_row.h"
#include "net/jobs.h"

enum : uint8_t {
  DISPATCH_RESULT_IGNORED = 1,     // the handler's result counts as 0
  DISPATCH_ALWAYS_DISCONNECT = 2,  // the session is disconnected after the handler
  DISPATCH_TRIGGERS_SCRIPTS = 4,   // channel 2: the world tick runs at the next turn
  DISPATCH_EVENTS_PENDING = 8,     // channel 6: the script events run at the next pass
};

using job_handler = int (*)(std::span<const uint8_t> job, int32_t session, uint8_t channel);

// The flags are the DISPATCH_ ones above.
using dispatch_row = dispatch_row_of<job_handler>;

struct dispatch_table {
  std::span<const dispatch_row> rows;  // ascending by type
};

// The table of a channel 0..7 (channel 5's is empty).
const dispatch_table& channel_dispatch_table(uint8_t channel);

// The row of a type, or null.
const dispatch_row* find_dispatch_row(const dispatch_table& table, uint32_t type);

// The type of a job: its first four bytes, or 0 for a job shorter than that.
uint32_t job_type_of(std::span<const uint8_t> job);

// What a channel thread does with one job: the handler's result after the
// table's rules (negative: disconnect), and the row's flags in flags_out
// (0 for an unknown type). Traces an illegal type.
[[nodiscard]] int dispatch_job(uint8_t channel, int32_t session, std::span<const uint8_t> job,
                               uint8_t& flags_out);
