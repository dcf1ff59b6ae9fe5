#include "client/cache/money_journal.h"

#include "client/world/command_queues.h"

int treat_event_ask_money_to_buy_object(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  queue_world_job(ch, session, job);
  return 0;
}

int treat_event_ask_pay(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  queue_world_job(ch, session, job);
  return 0;
}

int treat_event_pay_money(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  queue_world_job(ch, session, job);
  return 0;
}

int treat_event_show_money_dialog(uint8_t ch, int32_t session, std::span<const uint8_t> job) {
  queue_world_job(ch, session, job);
  return 0;
}

