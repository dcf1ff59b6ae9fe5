// The server's side of an object's deletion: the blocked avatars' clients
// told, the seated avatars stood up, the creating object's scripts told.
#pragma once

#include <cstdint>

#include "world/world.h"

extern const object_deletion_hooks server_object_deletion_hooks;

// The avatar of the session stands up: seat cleared, EVENT_TYPE_UNSIT on
// channel 2. Nothing for an avatar that does not sit.
void unsit_session(int32_t session);
