// What the vehicle's motion and wheel files share: the hooks' readings and
// the vehicle's own collision keys.
#pragma once

#include <cstdint>

#include "client/world/vehicle_state.h"

// The own avatar's id (0 without the hook): the vehicle sweeps under its key.
uint16_t vehicle_motion_own_avatar_id();
uint32_t vehicle_motion_frame_clock();
void vehicle_motion_send_job(uint8_t channel, const uint8_t* job, uint32_t size);
// True when the collision key is one of the vehicle object's own bodies.
bool vehicle_owns_key(const vehicle_state& v, uint32_t key);
