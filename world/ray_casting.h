// Rays of the scripts against the world geometry cache: the areas a ray
// reaches are loaded one per call, then every cached object whose box the
// ray's box meets has its active meshes' triangles swept by the ray's
// sphere. World thread only, inside its transaction (like the cache).
#pragma once

#include <cstdint>

#include "script_world/world_port.h"

// Rows of areas (z offsets), each from its lowest x offset, one wider than
// the ray's range on every side: each cached one gets the tick as its last
// use; the first missing one is loaded with its objects and true returned
// at once. false when every area was cached already.
bool load_ray_cast_area(const script_ray& ray, uint32_t tick);

// The nearest contact closer than hit.distance (metres) with an object of
// the ray's range (or one reaching into it from outside), the caster's own
// object and id 0 excepted; hit is changed only by a closer contact.
void cast_ray_on_objects(const script_ray& ray, script_ray_hit& hit);
