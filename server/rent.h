// Renting land: the requests to rent an area (channel 2), pay rent
// (channel 2), abandon an area and move an area to another domain of the
// same owner (channel 6), the limits on prepaid rent and the expiry of
// domains whose rent ran out.
//
// Rent values are points on the server day clock at 288 units a day. What
// limits renting is the computer's allowance of areas (the NLQ count of its
// machine identifier): renting takes one, abandoning gives one back while
// the count is below 128.
#pragma once

#include <cstdint>

#include "world/world.h"

enum : uint32_t {
  RENT_DONE = 0,
  RENT_NOT_LAND_OWNER = 1,
  RENT_AREA_NOT_FREE = 2,
  RENT_REFUSED = 3,  // ban bit 5 or no allowance left
};

constexpr uint32_t RENT_UNITS_PER_DAY = 288;
constexpr int32_t AREA_ALLOWANCE_GIVEN_BACK_MAX = 128;
constexpr uint32_t BAN_NO_RENTING = 1u << 5;

// The cap in clock units that the user's experience puts on prepaid rent:
// 100 days, 200 from an experience of 32767, 400 from 65535.
uint32_t rent_prepay_limit(uint32_t experience);
// Days a session's user may prepay for the domain: 732 for its land owners;
// others 366 less the days since an owner last logged in (0 after 366).
uint32_t max_prepaid_days(int32_t session, uint32_t domain);

// The rent step of the periodic clean-up (inside the world tick's
// transaction): frees the land of every domain whose paid-until time is
// before now, oldest first; false when the tick passed deadline.
bool expire_unpaid_domains(uint32_t deadline);
// Frees every area of the domain, deletes its cheat-out rows, and the
// domain with its members when it is still there.
void release_domain_land(uint32_t domain);
