// The land and domain requests' services that other server code calls.
#pragma once

#include <cstdint>

// EVENT_TYPE_GET_AREA_INFO of the area to the session (also after renting).
void send_area_info(uint8_t x, uint8_t y, int32_t session, uint8_t channel);
// The current enter info to every session that entered the domain, on
// channel 6. Inside the caller's transaction, with channel 6 held.
void notify_domain_enter_info(uint32_t domain);
