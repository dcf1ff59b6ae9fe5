// The blocking spaces the server holds the own avatar to. A space with
// bit 0 keeps the avatar inside; any other space restricts it (no rising,
// no teleport, no jumping) only while it is inside: once outside, the
// restriction is cancelled here and the server is told.
//
// The list arrives whole and is never changed (avatar_events.h); the
// entries cancelled from it are kept beside it here, on the render thread,
// and forgotten when another list replaces it.
#include <cstring>
#include <memory>

#include "client/world/avatar_events.h"
#include "client/world/own_motion.h"
#include "client/world/own_motion_internal.h"
#include "core/little_endian.h"
#include "net/job_types.h"

namespace {

std::shared_ptr<const blocking_list> seen_list;
bool cancelled[BLOCKING_ENTRIES_MAX] = {};

// The current list with the cancellations that belong to it.
std::shared_ptr<const blocking_list> current_list() {
  std::shared_ptr<const blocking_list> list = current_blockings();
  if (list != seen_list) {
    seen_list = list;
    std::memset(cancelled, 0, sizeof cancelled);
  }
  return list;
}

uint32_t flags_of(const blocking_list& list, size_t i) {
  return i < BLOCKING_ENTRIES_MAX && cancelled[i] ? 0 : list[i].flags;
}

void send_cancel(uint32_t id) {
  uint8_t job[CANCEL_BLOCKING_JOB_SIZE];
  store_u32(job, REQUEST_TYPE_CANCEL_BLOCKING);
  store_u32(job + 4, id);
  own_motion_detail::send_job(2, job, sizeof job);
}

}  // namespace

uint32_t own_blocking_flags() {
  std::shared_ptr<const blocking_list> list = current_list();
  if (!list) return 0;
  uint32_t flags = 0;
  for (size_t i = 0; i < list->size(); ++i) flags |= flags_of(*list, i);
  return flags;
}

void check_blockings(world_position& current, const world_position& start) {
  std::shared_ptr<const blocking_list> list = current_list();
  if (!list || list->empty()) return;
  for (size_t n = list->size(); n-- > 0;) {
    const blocking_entry& e = (*list)[n];
    if (is_inside_blocking(e, current)) continue;
    const uint32_t flags = flags_of(*list, n);
    if (flags & blocking_flag::HOLD_INSIDE) {
      if (is_inside_blocking(e, start)) {
        current = start;
      } else {
        blocking_centre(e, current);
      }
      leave_seat_locally();
    } else if (flags != 0 && n < BLOCKING_ENTRIES_MAX) {
      cancelled[n] = true;
      send_cancel(e.object_id);
    }
  }
}
