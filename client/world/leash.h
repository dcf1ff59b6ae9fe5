// The leash: the end step of a rope emitter carried by the own avatar. It
// keeps the avatar within the leash radius of the rope's holder by pulling
// it back (the own motion's pull fields, own_motion.h) or, far beyond the
// radius, by teleporting it next to the holder. Render thread only.
#pragma once

#include "client/world/particle_emitters.h"

// Beyond radius + this (m) the avatar is teleported rather than pulled.
inline constexpr float LEASH_TELEPORT_MARGIN = 8.0f;
// The pull's strength: velocity += D x ((dist - radius) / dist x 4).
inline constexpr float LEASH_PULL_GAIN = 4.0f;
// A teleport lands at this share of the radius from the holder.
inline constexpr float LEASH_LANDING_SHARE = 0.8f;

// One step for the emitter (its end-step byte is set): nothing when the
// holder is not loaded.
void leash_step(const particle_emitter& e);
