// EVENT_TYPE_SENDME_PHOTO: the server asks for the own photo.
#include "client/channels/window_handlers.h"
#include "client/session/server_connection.h"
#include "client/world/command_queues.h"

// Built by the profiles branch; until then the job waits unread, as before.
int treat_event_sendme_photo(uint8_t channel, int32_t session, window_job job) {
  if (!is_server_session(session)) return -1;
  queue_world_job(channel, session, job);
  return 0;
}
