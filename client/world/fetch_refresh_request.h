// The fetch refresh request: the channel-6 area management asks the render
// thread to promote the pending texture levels around the camera's area.
// Kept apart from texture_detail.h so that the client core can raise it
// without the scene world's records.
#pragma once

#include <cstdint>

// Any thread: the textures around area_key (x + 256 z; radius 0 or 1 areas,
// more is held to 1) whose finer level is still pending are to be
// promoted. One request waits at a time; a newer one replaces it.
void request_fetch_refresh(uint16_t area_key, uint8_t radius);
// Any thread: the waiting request taken (false when none waits).
bool take_fetch_refresh_request(uint16_t& area_key, uint8_t& radius);
