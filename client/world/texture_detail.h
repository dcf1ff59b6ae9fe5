// Texture detail: drawn parts and particle emitters tell each texture
// record which level of detail they need at their distance (a larger level
// is finer), and the record asks the server for a finer level while
// something near enough uses it, or for a coarser one once nothing needs
// the loaded level any more. Render thread, but for the promotion queue.
#pragma once

#include <cstdint>

#include "client/world/scene_world.h"

// Every level of the texture is here: its loaded level is its top (image
// byte 7). A record that has not arrived is never complete.
bool texture_complete(const scene_texture& t);
// The level a holder that wants `wanted` registers: clamped to 0..12 and,
// once the texture has arrived, to its top.
int32_t texture_level_for(const scene_texture& t, int32_t wanted);
// A holder's registration: holder_level is the holder's current level (-1
// for none); the per-level counts follow, and a finer or coarser level is
// asked for (load-pending raised) when the loaded one no longer fits.
void register_texture_level(scene_texture& t, int32_t& holder_level, int32_t wanted);
// The holder's registration given back (nothing at -1).
void release_texture_level(scene_texture& t, int32_t& holder_level);
