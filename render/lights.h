// The frame's world lights and the choice of the point lights each draw
// gets from them: those near a position, all of them (objects drawn without
// a place of their own, such as particle batches and the surface layers)
// or none (forward-lit labels and indicators). Render thread only.
#pragma once

#include <cstdint>

#include "render/render.h"

inline constexpr uint32_t WORLD_LIGHTS_MAX = 512;

// Written by the scene step at the start of each frame: count lights in
// table order.
struct world_light_array {
  uint32_t count = 0;
  light_record lights[WORLD_LIGHTS_MAX] = {};
};
world_light_array& render_world_lights();

// The world lights that reach position: with reach = (range + radius)^2, a
// light is kept unless reach is below dx^2, then dx^2 + dz^2, then (with
// use_height) dx^2 + dz^2 + dy^2; the first 128 kept, in table order, go to
// render_set_lights. A count above 512 stops the process.
void select_nearby_lights(const vector3& position, float radius, uint8_t use_height);
// The first min(128, count) world lights, unfiltered.
void render_set_object_lights();
// No point lights: forward-lit items take only the ambient and sun light.
void render_set_lights_forward();
