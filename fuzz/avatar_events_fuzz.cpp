// The avatar, seat and vehicle events from the server: arbitrary bytes cut
// into jobs of the rows' lengths (any length for the blocking list) and fed
// to their handlers. Every handler returns 0, nothing reads past its job,
// and the records stay sound: at most 8 blockings whose flags word is the
// OR of theirs, finite push sums, driving only while seated, slots and
// parts of the posted messages inside their tables. The input: per job
//   byte 0     the handler (mod the row count)
//   bytes 1-2  for the blocking list, its length (the type's 4 bytes and
//              at most 8 + 40 x 9 more)
//   then the job's bytes after its type (zero-filled where the input ends).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/world/avatar_events.h"
#include "client/world/avatar_messages.h"
#include "client/world/own_moves.h"
#include "core/little_endian.h"

namespace {

using handler = int (*)(uint8_t, int32_t, avatar_event_job);
struct row {
  handler treat;
  size_t size;  // 0: the blocking list
};
const row rows[] = {
    {treat_event_push_avatar, PUSH_AVATAR_SIZE},
    {treat_event_push_vehicle, PUSH_VEHICLE_SIZE},
    {treat_event_get_area_info, GET_AREA_INFO_SIZE},
    {treat_event_start_stop_attachment_animation, START_STOP_ATTACHMENT_ANIMATION_SIZE},
    {treat_event_sit, SIT_SIZE},
    {treat_event_control_vehicle, CONTROL_VEHICLE_SIZE},
    {treat_event_set_camera_stability, SET_CAMERA_STABILITY_SIZE},
    {treat_event_unsit, UNSIT_SIZE},
    {treat_event_new_skin, NEW_SKIN_SIZE},
    {treat_event_new_shape, NEW_SHAPE_SIZE},
    {treat_event_new_animation_override, NEW_ANIMATION_OVERRIDE_SIZE},
    {treat_event_new_attachment, NEW_ATTACHMENT_SIZE},
    {treat_event_attachment_change, ATTACHMENT_CHANGE_SIZE},
    {treat_event_blockings, 0},
    {treat_event_avatar_disconnected, AVATAR_DISCONNECTED_SIZE},
    {treat_event_start_earthquake, START_EARTHQUAKE_SIZE},
    {treat_event_teleport, TELEPORT_SIZE},
};
constexpr size_t row_count = sizeof rows / sizeof rows[0];

uint8_t published[POSITION_AND_HEADING_SIZE];
bool dialog_open = false;

void install_hooks() {
  avatar_event_hooks h;
  h.is_user_blocked = [](const uint8_t u[16]) { return (u[0] ^ u[15]) == 0x5A; };
  h.published_position = [](uint8_t out[POSITION_AND_HEADING_SIZE]) {
    std::memcpy(out, published, POSITION_AND_HEADING_SIZE);
  };
  h.set_teleport_target = [](const uint8_t p[POSITION_AND_HEADING_SIZE]) {
    std::memcpy(published, p, POSITION_AND_HEADING_SIZE);
  };
  h.is_dialog_open = [](int32_t) { return dialog_open; };
  h.open_dialog = [](int32_t) { dialog_open = true; };
  h.tick = [] { return 12345u; };
  set_avatar_event_hooks(h);
}

void check_messages() {
  avatar_message m;
  while (take_avatar_message(m)) {
    switch (m.kind) {
      case AVATAR_MESSAGE_SKIN:
        if (m.slot >= SKIN_PARTS) std::abort();
        break;
      case AVATAR_MESSAGE_ANIMATION_OVERRIDE:
        if (m.slot >= ANIMATION_OVERRIDE_SLOTS) std::abort();
        break;
      case AVATAR_MESSAGE_ATTACHMENT:
        if (m.slot >= ATTACHMENT_SLOTS) std::abort();
        break;
      case AVATAR_MESSAGE_ATTACHMENT_CHANGE:
        if (m.slot >= ATTACHMENT_SLOTS || m.extra.size() != ATTACHMENT_ATTRIBUTES_SIZE) std::abort();
        break;
      case AVATAR_MESSAGE_ATTACHMENT_ANIMATIONS:
        if (m.slot >= ATTACHMENT_SLOTS || m.extra.size() != ATTACHMENT_ANIMATION_KEYS_SIZE)
          std::abort();
        break;
      case AVATAR_MESSAGE_SHAPE:
        break;
      default:
        std::abort();  // no other kind comes from these events
    }
  }
  std::vector<uint8_t> command;
  while (pop_avatar_command(command))
    if (load_u32(command.data()) != AVATAR_QUEUE_REMOVE) std::abort();
}

void check_records() {
  std::shared_ptr<const blocking_list> list = current_blockings();
  if (list) {
    if (list->size() > BLOCKING_ENTRIES_MAX) std::abort();
    uint32_t flags = 0;
    for (const blocking_entry& e : *list) flags |= e.flags;
    if (flags != current_blocking_flags()) std::abort();
  }
  float v[3], linear[3], angular[3];
  uint8_t clamp;
  take_own_push(v, clamp);
  take_vehicle_push(linear, angular);
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(v[i]) || !std::isfinite(linear[i]) || !std::isfinite(angular[i]))
      std::abort();
  checked_lock hold(seat_state_lock);
  if (seat.seat.driving && !seat.seat.seated) std::abort();
  if (seat.seat.seated > 1 || seat.seat.driving > 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool installed = (install_hooks(), true);
  (void)installed;
  clear_own_moves();
  clear_avatar_events();
  size_t at = 0;
  std::vector<uint8_t> job;
  while (at < size) {
    const row& r = rows[data[at++] % row_count];
    size_t length = r.size;
    if (length == 0) {
      uint16_t wanted = 0;
      if (at + 2 <= size) wanted = load_u16(data + at);
      at += 2;
      length = 4 + wanted % (BLOCKINGS_HEADER_SIZE + 9 * BLOCKING_ENTRY_SIZE + 1);
    }
    job.assign(length, 0);
    size_t body = length - 4;
    size_t have = at < size ? std::min(body, size - at) : 0;
    if (have) std::memcpy(job.data() + 4, data + at, have);
    at += body;
    // An exact-size copy, so that a read past the job is caught.
    std::vector<uint8_t> exact(job);
    if (r.treat(2, 5, exact) != 0) std::abort();
    check_messages();
  }
  check_records();
  return 0;
}
