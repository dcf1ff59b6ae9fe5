// The full client's world passes of a frame, between the renderer's own
// steps: the cloud layers over the sky, the particles and the transparent
// list after the scene, then the texture detail and the fetch refresh; and
// the renderer-lifetime resources they keep. Render thread only; the chat
// client draws nothing and calls none of these.
#pragma once

#include <cstdint>

// The renderer's start-up: the cloud layers' blocks and dome.
void start_frame_layers();
// The renderer's stop: the cloud layers (their workers joined) and the
// transparent list's shared buffers.
void release_frame_layers();
// The main draw in states 16 and 17: the shadow lookup off while the
// clouds are drawn, the transparent list emptied, the shadow matrix back,
// the particle pass with drawing, the transparent list drawn, then the
// detail refresh of the areas of frame_counter (mod 64) and the fetch
// refresh. frame_tick is the world update's tick of this frame.
void run_frame_world_passes(int state, uint32_t frame_tick, uint32_t frame_counter);
// The idle loop's pass: the particles advance without drawing.
void run_background_particle_pass(uint32_t frame_tick);
// The world reset's part: the sky step's state forgotten, every emitter
// marked for release and one pass without drawing that lets the finished
// ones go before the tables are emptied.
void reset_frame_world(uint32_t frame_tick);
// The tick the particle pass reads: the one handed to the last of the
// calls above.
uint32_t frame_passes_tick();
