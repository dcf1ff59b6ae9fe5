// The four script-setting events from the server at their exact lengths
// with arbitrary contents: every handler returns 0, and what it stores is
// what the job said: a finite arm range (a NaN or infinity leaves the old
// one), the control-key target, the camera-focus fields or the check off,
// the sound queue in event order and within its bound. The input: per job
//   byte 0   the handler (mod 4)
//   then the job's bytes after its type (zero-filled where the input ends).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/channels/script_settings.h"
#include "core/little_endian.h"
#include "gui/client_input.h"
#include "net/job_types.h"

namespace {

using handler = int (*)(uint8_t, int32_t, std::span<const uint8_t>);
struct row {
  handler treat;
  uint32_t type;
  size_t size;
};
const row rows[] = {
    {treat_event_arm_range, EVENT_TYPE_ARM_RANGE, 8},
    {treat_event_enable_control_keys, EVENT_TYPE_ENABLE_CONTROL_KEYS, 12},
    {treat_event_enable_camera_focus_check, EVENT_TYPE_ENABLE_CAMERA_FOCUS_CHECK, 23},
    {treat_event_play_sound, EVENT_TYPE_PLAY_SOUND, 28},
};

uint32_t last_sound_object = 0;
bool sound_seen = false;

void check(const row& r, const std::vector<uint8_t>& job, float range_before) {
  switch (r.type) {
    case EVENT_TYPE_ARM_RANGE: {
      const float sent = load_f32(job.data() + 4);
      const float now = arm_range();
      if (std::isfinite(sent) ? std::memcmp(&now, &sent, 4) != 0 : std::memcmp(&now, &range_before, 4) != 0)
        std::abort();
      break;
    }
    case EVENT_TYPE_ENABLE_CONTROL_KEYS: {
      uint8_t t[8];
      if (!control_keys_target(t) || std::memcmp(t, job.data() + 4, 8) != 0) std::abort();
      break;
    }
    case EVENT_TYPE_ENABLE_CAMERA_FOCUS_CHECK: {
      std::optional<camera_focus_check> c = camera_focus_check_snapshot();
      if (job[12] == 0) {
        if (c || camera_focus_check_enabled) std::abort();
        break;
      }
      if (!c || c->target_avatar != load_u16(job.data() + 13) || c->bone != load_u32(job.data() + 15) ||
          std::memcmp(c->script, job.data() + 4, 8) != 0 || c->worn_slot != load_u32(job.data() + 19) ||
          c->start_tick != 777u)
        std::abort();
      break;
    }
    case EVENT_TYPE_PLAY_SOUND:
      if (sound_request_count() == 0 || sound_request_count() > sound_queue_max) std::abort();
      last_sound_object = load_u32(job.data() + 4);
      sound_seen = true;
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  camera_focus_clock = [] { return 777u; };
  clear_control_keys();
  camera_focus_check_enabled = false;
  clear_sound_requests();
  set_arm_range(1024.0f);
  sound_seen = false;
  size_t at = 0;
  while (at < size) {
    const row& r = rows[data[at++] % 4];
    std::vector<uint8_t> job(r.size, 0);
    store_u32(job.data(), r.type);
    const size_t n = std::min(r.size - 4, size - at);
    std::memcpy(job.data() + 4, data + at, n);
    at += n;
    const float before = arm_range();
    if (r.treat(6, 5, job) != 0) std::abort();
    check(r, job, before);
  }
  // The mixer takes the sounds oldest first; the newest is the last event's.
  std::optional<sound_request> s, last;
  while ((s = pop_sound_request())) last = s;
  if (sound_seen && (!last || last->object_id != last_sound_object)) std::abort();
  return 0;
}
