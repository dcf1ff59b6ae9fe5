#include "client/cache/worn_data.h"

#include "client/world/command_queues.h"

int treat_event_unwear_simple_containers(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  queue_world_job(ch, session, job);
  return 0;
}

int treat_event_block_worn_attachment(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  queue_world_job(ch, session, job);
  return 0;
}

int treat_event_save_data_in_inventory(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  queue_world_job(ch, session, job);
  return 0;
}

int treat_event_load_data_from_inventory(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  queue_world_job(ch, session, job);
  return 0;
}

int treat_event_unwear_object(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  queue_world_job(ch, session, job);
  return 0;
}

