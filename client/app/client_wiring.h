// Where each part of the client plugs in: every hook record that the client
// core, its world frame and the render layer call through is filled in
// client_wiring.cpp, and an entry no part fills yet is listed there as
// nullptr with what will fill it. A new part adds its routine to its entry
// there, nowhere else.
//
// The records:
//   state_hooks       the client states' steps (client_states.h)
//   periodic_hooks    the channel threads' periodic steps (client_channels.h)
//   world frame       the world-update frame's hooks (client/world/world_frame.h)
//   frame callbacks   the null renderer's seven callbacks (null_renderer.h)
//   render callbacks  the window renderer's seven callbacks (render/render_ops.h)
//   client input      the keys' and the mouse's world (gui/client_input.h)
//   avatar events     the seat, push and appearance events' client core (client/world/avatar_events.h)
//   avatar, media and environment hooks of the render layer
//                     (render/render_consumers.h, render/environment.h)
//
// Not records, and so not here: the single outputs that tests replace keep
// their real target beside their code (upload_put_job, upload_signal_ready,
// send_area_request, cache_free_space, report_area_job); the renderer's
// start-up installs the cached-texture loader (frame_start_up); the main
// window hands its events to the toolkit's main event procedure
// (main_event.cpp).
#pragma once

#include "client/app/null_renderer.h"
#include "client/world/world_frame.h"
#include "gui/client_input.h"
#include "render/environment.h"
#include "render/render_consumers.h"
#include "render/render_ops.h"

// state_hooks starts with the headless forms that the state tests run on;
// this puts the program's forms in place. Main thread, once, before the
// transport and the renderer start.
void wire_client_program();
// The world start's reset of the seat, the pending own moves, the events'
// records and channel 0's acknowledgement lists; own moves are then on.
void reset_avatar_event_records();
// The chat client's own avatar on its world step: its motion (falls,
// landings, teleports) and its moves to the server.
void run_own_avatar_steps();

// What the client's input asks of the world, the camera and the transport
// (wire_client_program installs them).
client_input_hooks client_program_input_hooks();

// What the avatar events of the client world reach in the client core
// (wire_client_program installs them).
struct avatar_event_hooks;
avatar_event_hooks client_avatar_event_hooks();

// The hooks of the render thread's world-update frame.
world_frame_hooks client_world_frame_hooks();
// The frames without a window system (the null renderer).
const frame_callbacks& client_frame_callbacks();
// The frames on the main window (the GL renderer).
const render_callbacks& client_render_callbacks();

// The render layer's consumers of the client world's avatar queue, media
// player and environment.
const avatar_hooks& client_avatar_hooks();
const media_hooks& client_media_hooks();
const environment_hooks& client_environment_hooks();
