// A session leaving the world. At its disconnection the world thread
// releases its script lock, takes off its worn attachments, drops its
// vehicle traffic and its place in the proximity table, and forgets its
// link to another server; at its close the per-session lists of the world
// thread go. Only then may the slot serve a new login.
#pragma once

#include <cstdint>

// The disconnection, in order: script lock, attachments, leave_world,
// inter-server link.
void world_release_session(int32_t session);
// In one transaction (the caller's when one is open) with channel 6 held:
// the session's vehicle and the vehicle traffic addressed to it go, then,
// under position_table_lock, every neighbour gets
// EVENT_TYPE_AVATAR_DISCONNECTED (channel 3) and the session's proximity
// record goes to state 2.
void leave_world(int32_t session);
// The close: the subscription rows and the world thread's per-session lists.
void world_close_session(int32_t session);

// The lists, each released and its reference cleared.
void free_session_area_list(int32_t session);
void free_session_container_requests(int32_t session);
