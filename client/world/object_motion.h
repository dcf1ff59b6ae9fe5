// Object motion: once per frame the server clock, then every object motion
// record in ascending object id: which of its queued moves plays, the move
// player advancing it, and the chosen state copied onto every drawn copy of
// the object with its sounds, emitters and collision slot. A record with
// nothing left to play is released; the drawn object keeps the last state.
//
// Render thread only. The clock's two readings come through hooks, since
// the server's clock offset belongs to the client core above this layer.
#pragma once

#include <cstdint>

#include "client/world/scene_world.h"

// What the world clock reads: the server's clock offset (100-ns ticks,
// never lowered) and the local time as a file time (100-ns ticks since
// 1601). A null clock_delta counts as 0; a null local_file_time reads the
// platform clock.
struct world_clock_hooks {
  int64_t (*clock_delta)() = nullptr;
  int64_t (*local_file_time)() = nullptr;
};
extern world_clock_hooks clock_hooks;

// The frame step: computes the server clock, then runs the timed actions of
// every motion record in ascending object id. A record released by its own
// call does not disturb the walk.
void update_world_clock_and_timers(uint32_t frame_tick);
// The server clock of the current frame (0 before the first frame step).
int64_t current_server_clock();
// The frame tick the last frame step ran with.
uint32_t current_motion_frame_tick();

// Chooses and plays the record's current action, applies its state, drops
// finished and superseded actions, and releases the record when it has
// neither actions nor a vehicle state (the record is then gone). Also the
// vehicle code's call right after it changed a vehicle state.
void run_object_timed_actions(object_motion_record& record);

// Writes a state onto every placement of the object: position, rotation,
// level, sounds, each part's world matrix, rotation, material, texture and
// emitter, and the collision slot. With a vehicle state the object's place
// and the rotating parts come from the vehicle record.
void update_object_timed_state(object_motion_record& record, const motion_state& state);
// The same for a record with a vehicle state and no action: every part in
// its loaded pose but for the vehicle's rotating and scrolling parts.
void update_vehicle_timed_state(object_motion_record& record);

// Releases the record: its actions freed, each placement's link cleared,
// the record removed from the ordered set. It must have no vehicle state.
void update_object_animation(object_motion_record& record);
// The release shared with the scene world's object removal: actions and
// vehicle state dropped, links cleared, the record removed and freed.
void release_object_motion_record(object_motion_record& record);

// Frees one action: its move reference (the last user withdraws the move
// container and frees the move record), its job states and the meshes of
// its four states; the action is left zeroed.
void free_object_render_arrays(object_action& action);

// The vehicle record's fields the motion step reads.
inline constexpr int VEHICLE_ROTATING_COUNT = 13;  // animated parts + 1
inline constexpr int VEHICLE_ROTATIONS = 14;       // 8 bytes each, slot 0 the vehicle
inline constexpr int VEHICLE_ROTATION_SLOTS = 32;
