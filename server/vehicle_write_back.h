// The world tick's vehicle step: every 17th tick the latest state of each
// driven vehicle is written into its stored object (moving it to another
// area under the same rules as a scripted move), and at every tick a
// changed mode byte reaches the vehicle's scripts as VEHICLE_CHANGED.
#pragma once

#include <cstdint>

#include "world/world.h"

// Inside the tick's transaction, with channel 6 held.
void process_vehicle_updates();
// The write-back of one vehicle.
void apply_vehicle_position(const vehicle_update& u, uint32_t vehicle_object);
// Mesh rotations 1.. of the state into the object's meshes; true when any changed.
bool apply_vehicle_mesh_rotations(int64_t stamp, uint8_t page0[], const uint8_t state[]);
// VEHICLE_CHANGED to the object's scripts with bits 0..3 of the mode byte.
void send_vehicle_changed(uint8_t mode, uint32_t vehicle_object);
// Back to a fresh process (tests).
void reset_vehicle_write_back();
