// What the own avatar's motion files share among themselves: the hooks
// with their null readings and the finiteness checks.
#pragma once

#include <cstdint>

#include "client/world/own_motion.h"

namespace own_motion_detail {

const own_motion_hooks& motion_hooks();
uint32_t tick_now();
// The frame clock (the tick when it has no hook of its own).
uint32_t frame_now();
bool invisible();
bool chat_client();
uint16_t own_avatar_id();
uint32_t attachment_flags();
float attachment_speed_limit();
// The input's run flag of this frame.
bool state_running();
void send_job(uint8_t channel, const uint8_t* job, uint32_t size);
// Coordinates, quaternion and matrix all finite.
bool position_is_finite(const world_position& p);
bool vector_is_finite(const float v[3]);
// Finite, and its coordinates inside [0, 65536).
bool position_in_area(const world_position& p);

}  // namespace own_motion_detail
