// The short-info events to the sessions that watch an area whose domain
// changed, and the zone grid that follows it. Inside the caller's
// transaction.
#pragma once

#include <cstdint>

// EVENT_TYPE_AREA_SHORT_INFO_CHANGED to every session watching the area.
void send_area_changed_to_watchers(uint8_t x, uint8_t y);
// The area now belongs to new_domain (0: freed): its watchers hear of it,
// the zone grid follows, and the watchers of every area whose zone changed.
void area_changed_hands(uint8_t x, uint8_t y, uint32_t new_domain);
