#include "client/session/domain_info.h"

#include "client/world/command_queues.h"

int treat_event_domain_enter_info_changed(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  queue_world_job(ch, session, job);
  return 0;
}

int treat_event_get_kerova_colors(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  queue_world_job(ch, session, job);
  return 0;
}

int treat_event_get_domain_colors(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  queue_world_job(ch, session, job);
  return 0;
}

