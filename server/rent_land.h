// The land side of renting as the server core does it on the area and
// domain tables: an area that leaves its domain, the domain that loses an
// area, and the short-info events to the sessions that watch an area. They
// run inside the caller's transaction.
#pragma once

#include <cstdint>

// The area's row names a domain: the row becomes free land again (its
// score and quota limit cleared; land, rentable and neighbour bytes and the
// used quota of the objects that stay kept), the watchers hear of it, and
// the domain is told it lost the area.
void release_rented_area(uint8_t x, uint8_t y);
// The domain lost the area: without areas left it goes with its members;
// otherwise it is no longer listed when its landing point lay in the area.
void area_left_domain(uint32_t domain, uint8_t x, uint8_t y);
// Deletes the domain row and every membership of the domain.
void delete_domain_with_members(uint32_t domain);
// EVENT_TYPE_AREA_SHORT_INFO_CHANGED to every session watching the area.
void send_area_changed_to_watchers(uint8_t x, uint8_t y);
// The area now belongs to new_domain (0: freed): its watchers hear of it,
// the zone grid follows, and the watchers of every area whose zone changed.
void area_changed_hands(uint8_t x, uint8_t y, uint32_t new_domain);
