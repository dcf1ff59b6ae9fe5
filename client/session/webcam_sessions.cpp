// Webcam links losing their session.
#include "client/session/webcam_sessions.h"

#include "net/transport.h"
#include "platform/clock.h"

checked_mutex webcam_lock;
webcam_link_table webcam_links;

void (*release_webcam_decoder)(int32_t session) = nullptr;
int (*webcam_open_connection)(const net_address& peer) = open_connection;

void webcam_session_lost(int32_t session) {
  if (release_webcam_decoder) release_webcam_decoder(session);
  checked_lock g(webcam_lock);
  for (webcam_link& v : webcam_links.viewers) {
    if (v.session != session) continue;
    v.session = -1;
    v.state = 0;
    v.retry = 1;
    break;
  }
  for (webcam_link& r : webcam_links.relays) {
    if (r.session != session) continue;
    // The connection is only asked for here; the transport reports later
    // whether it came up.
    r.session = webcam_open_connection(r.address);
    r.state = 1;
    r.time = clock_read_tick();
    break;
  }
}
