// Calls from the session and login code into the script side.
#pragma once

#include <cstdint>

// Script event 20 {signature, logged in} to every object that asked to hear of this user.
void notify_login_subscribers(bool logged_in, const uint8_t signature[16]);
