// The webcam links bound to transport sessions: the viewers (the peers
// whose images this client shows) and the relays (connections this client
// keeps open to pass images on). The channel-5, channel-7 and webcam
// threads share them under webcam_lock; the webcam code fills them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/thread_owner.h"
#include "net/address.h"

struct webcam_link {
  int32_t session = -1;
  uint8_t state = 0;  // 0 none, 1 connected
  uint8_t retry = 0;  // 1: connect again when the poll comes
  net_address address{};
  uint32_t time = 0;  // ms tick of the last change
};

struct webcam_link_table {
  std::vector<webcam_link> viewers;
  std::vector<webcam_link> relays;
};

extern checked_mutex webcam_lock;
extern webcam_link_table webcam_links KEROVA_GUARDED_BY(webcam_lock);

// The decoder state of a session (none until the webcam code sets it).
extern void (*release_webcam_decoder)(int32_t session);
// How a relay reconnects: open_connection of the transport unless a test
// replaces it.
extern int (*webcam_open_connection)(const net_address& peer);

// Result 2 of the channel-7 thread: the session's decoder is released, the
// first viewer bound to it loses it (to retry later) and the first relay
// bound to it is reconnected to the same address.
void webcam_session_lost(int32_t session);
