// The chat line handlers of channel 3.
#include "client/channels/chat_handlers.h"

#include "client/session/server_connection.h"
#include "client/world/command_queues.h"

// Built by the chat branch; until then the lines wait unread, as before.
namespace {
int keep(uint8_t channel, int32_t session, chat_job job) {
  if (!is_server_session(session)) return -1;
  queue_world_job(channel, session, job);
  return 0;
}
}  // namespace

int treat_event_receive_chat_line(uint8_t c, int32_t s, chat_job j) { return keep(c, s, j); }
int treat_event_receive_chat_line_from_object(uint8_t c, int32_t s, chat_job j) {
  return keep(c, s, j);
}
int treat_event_receive_chat_line_from_attachment(uint8_t c, int32_t s, chat_job j) {
  return keep(c, s, j);
}
int treat_event_receive_chat_flooding_complaint(uint8_t c, int32_t s, chat_job j) {
  return keep(c, s, j);
}
