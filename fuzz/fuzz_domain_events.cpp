// The domain events from the server: arbitrary bytes cut into jobs of the
// three rows' exact lengths and fed to their handlers, with a few domains
// open and the two keys set from the input. Every handler returns 0,
// nothing reads past its job, a teleport target lies inside its area, and
// the environment's fog byte stays what a domain byte or the restricted
// view (15) gives. The input: per job
//   byte 0     the handler (mod 3); bits 2-3 the seat; bits 4-7 the keys
//   then the job's bytes after its type (zero-filled where the input ends).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/app/user_port.h"
#include "client/session/capture_seams.h"
#include "client/session/domain_info.h"
#include "client/session/own_position.h"
#include "client/world/command_queues.h"
#include "client/world/own_moves.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "core/process_role.h"
#include "net/job_types.h"

namespace {

using handler = int (*)(uint8_t, int32_t, std::span<const uint8_t>);
struct row {
  handler treat;
  uint32_t type;
  size_t size;
};
const row rows[] = {
    {treat_event_domain_enter_info_changed, EVENT_TYPE_DOMAIN_ENTER_INFO_CHANGED, 251},
    {treat_event_get_kerova_colors, EVENT_TYPE_GET_KEROVA_COLORS, 168},
    {treat_event_get_domain_colors, EVENT_TYPE_GET_DOMAIN_COLORS, 179},
};

recording_user_port port;
size_t sent_bytes = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_domain_events: %s\n", what);
    std::abort();
  }
}

void install() {
  set_user_port(&port);
  domain_put_job = [](uint8_t ch, std::span<const uint8_t> j) {
    check(ch == 4 || ch == 6, "a request on another channel");
    check(j.size() >= 4 && j.size() <= 5 + 18 * 9000, "a request's length");
    sent_bytes += j.size();
  };
  domain_texture_cached = [](const uint8_t s[16]) { return (s[0] & 1) != 0; };
  capture_devices.stop_webcam_worker = [] {};
  domain_hooks = {};
  domain_hooks.current_domain_changed = [](const domain_key&) { apply_current_domain(); };
  domain_hooks.target_domain_changed = [](const domain_key&) { apply_target_domain(); };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (install(), true);
  (void)once;
  clear_world_tables();
  reset_domain_state();
  clear_world_command_queues();
  port.clear_window_calls();
  for (uint32_t id = 1; id <= 3; ++id) open_domain(id);
  size_t at = 0;
  while (at < size) {
    uint8_t pick = data[at++];
    const row& r = rows[pick % 3];
    {
      checked_lock g(seat_state_lock);
      seat.seat.seated = (pick >> 2) & 1;
    }
    process_role = (pick >> 3) & 1 ? PROCESS_ROLE_CHAT_CLIENT : PROCESS_ROLE_CLIENT;
    uint8_t keys = pick >> 4;
    set_current_domain({uint32_t(keys & 3), uint32_t(keys & 3), uint8_t(keys >> 3)});
    set_target_domain({uint32_t((keys >> 1) & 3), uint32_t(keys & 3), uint8_t((keys >> 2) & 1)});
    std::vector<uint8_t> job(r.size);
    store_u32(job.data(), r.type);
    size_t n = std::min(r.size - 4, size - at);
    std::memcpy(job.data() + 4, data + at, n);
    at += n;
    webcam_broadcasting = (pick & 0x40) != 0;
    check(r.treat(6, 1, job) == 0, "a handler's result");
    world_position p;
    if (take_teleport_target(p)) {
      check(p.x >= 0 && p.x < 65536 && p.z >= 0 && p.z < 65536, "a teleport outside its area");
      check(p.area_x == 0 && p.area_z == 0 && p.level == 2, "the default start's area");
    }
    domain_environment_copy e = read_domain_environment();
    check(!restricted_view_objects || e.bytes[2] == 15, "a restricted view without fog 15");
    check(restricted_view_objects == restricted_view_range, "the two view flags apart");
    std::u16string text;
    if (take_domain_place_text(text)) check(text.size() <= 32, "a place text over 32 units");
  }
  process_role = PROCESS_ROLE_CLIENT;
  return 0;
}
