// The move-job player: once per frame it advances the jobs of an object's
// playing action to now and rewrites the action's current state from its
// start and target states. Render thread only; it touches nothing but the
// action it is given.
//
// Two clocks: the server clock (int64 100-ns ticks) places the move and its
// jobs' phases; frame_tick (the millisecond tick count read once at the
// start of the frame, uint32, wrapping) times every interpolation segment.
// A tick t is due when (frame_tick - t) mod 2^32 is below 2,000,000,000.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "scene/motion_state.h"
#include "scene/move_buffer.h"

// The due window of a tick value: about 23 days either side of the wrap.
inline constexpr uint32_t TICK_DUE_WINDOW = 2000000000u;
inline constexpr int64_t SERVER_TICKS_PER_MS = 10000;

inline bool tick_is_due(uint32_t frame_tick, int32_t t) {
  return frame_tick - uint32_t(t) < TICK_DUE_WINDOW;
}

// The header fields of a decoded move: version (u32 at 0), start and end on
// the server clock (i64 at 4 and 12). All zero until the buffer arrived.
inline uint32_t decoded_move_version(const decoded_move& m) { return load_u32(m.header); }
inline int64_t decoded_move_start(const decoded_move& m) { return load_i64(m.header + 4); }
inline int64_t decoded_move_end(const decoded_move& m) { return load_i64(m.header + 12); }
// A move the player can play: version 2, not refused by the decoder.
inline bool decoded_move_playable(const decoded_move& m) {
  return !m.invalid && decoded_move_version(m) == MOVE_VERSION;
}

// Advances every job of the action to frame_tick and rewrites its current
// state. The first call (action.started false) creates the job states from
// the server clock and copies the base state into every slot the move
// leaves alone. Nothing happens while the action has no playable move or
// while server_clock is before the move's start. object_id is carried for
// the caller's traces and not read.
void play_move_jobs(object_action& action, int64_t server_clock, uint32_t frame_tick,
                    int32_t object_id);

// Copies the base state into the start, target and current states for
// every slot whose mask bit is set (the move does not drive it).
void copy_rest_to_unmoved_slots(const uint16_t masks[MOVE_SLOT_MASKS], object_action& action);

namespace move_player_detail {
// play_move_jobs running every pass of a repeating job one by one, however
// many a long pause left behind (tests hold the player to it).
void play_every_pass(object_action& action, int64_t server_clock, uint32_t frame_tick);
}  // namespace move_player_detail
