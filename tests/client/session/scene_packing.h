// The scene's pack_area_position for tests that hold the client core's
// world_position: the two types never meet in one file, so this side takes
// plain numbers.
#pragma once

#include <cstdint>

// The 12 wire bytes (x, z, y words) the scene packs for the position.
void scene_pack_bytes(float x, float y, float z, uint8_t area_x, uint8_t area_z, int8_t level,
                      uint8_t out[12]);
