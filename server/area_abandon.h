// An area leaving its domain: abandoned (by its owner's request or unpaid
// rent) it is wiped, its objects deleted and its row free land again; in
// both that and a reassignment the domain that lost it is then examined:
// it is unlisted when the area held its landing position, and deleted with
// all that hangs on it when no area is left. Inside the caller's
// transaction, with channel 6 held.
#pragma once

#include <cstdint>

#include "world/world.h"

// The area's row names a domain (else the process ends): every live object
// goes, the watchers hear that the whole area is empty and what the area is
// now, and the domain is examined.
void abandon_area_objects(area_key area);
// The domain lost the area (which no longer names it).
void update_domain_after_area_loss(area_key area, uint32_t domain);
// A domain without areas: its containers released, its record, search
// entry, members and forum deleted. Nothing when it has no record.
void delete_domain_without_areas(uint32_t domain);
