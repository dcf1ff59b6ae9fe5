// Calls from the session and login code into the script side. The script
// queues and the scheduler come with the scripts; until then no script can
// follow a user or sit an avatar, so these have nothing to tell.
#pragma once

#include <cstdint>

// Script event 20 {signature, logged in} to every object that asked to hear of this user.
void notify_login_subscribers(bool logged_in, const uint8_t signature[16]);
