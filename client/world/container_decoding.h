// Arrived containers made ready for the render thread: decoded on the
// channel-7 thread (or the thread that found them in the cache) and handed
// over as world commands. A container that does not decode is another
// user's bad content: a trace line, and nothing is posted.
#pragma once

#include <cstdint>
#include <span>

// Kind 0 (a mesh for drawing), 1 (a texture at its level), 7 (an
// animation), 8 (a move buffer), 10 (particle settings) become object
// commands 6, 7, 11, 8 and 9;
// level is the arrived level of detail. Other kinds have no decoder here
// and are ignored.
void decode_container_for_render(uint8_t kind, uint8_t level, const uint8_t signature[16],
                                 std::span<const uint8_t> content);

// A mesh container (kind 0) as the collision world's mesh: its colliding
// parts' triangle tree, their bounds and flags, posted as the area command
// "collision mesh ready". A container that does not decode posts nothing.
void decode_area_mesh(const uint8_t signature[16], std::span<const uint8_t> content);
