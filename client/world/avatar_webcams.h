// Two small services of the avatar table: the webcam picture another user
// offers (decided every frame, asked of the server one request at a time,
// shown through a dynamic texture), and each avatar's voice level with the
// user's blocking list applied to what the server sends of its voice.
//
// Render thread: the decisions run in update_avatars on the table's
// entries; the requests leave through send_job.
#pragma once

#include <cstdint>
#include <span>

#include "client/world/avatar_table.h"
#include "image/pixel_image.h"

// Beyond this distance from the scene reference point no webcam opens by
// itself; beyond the second from the own avatar one opened by hand closes.
inline constexpr int32_t WEBCAM_AUTOMATIC_RANGE_CM = 2000;
inline constexpr int32_t WEBCAM_MANUAL_RANGE_CM = 5000;

struct avatar_webcam_hooks {
  // Automatic webcam view is on, with its distance in cm (a client
  // setting); null or false: off.
  bool (*automatic_view)(int32_t& distance_cm) = nullptr;
  // The user blocked this avatar's user; null: nobody is blocked.
  bool (*is_avatar_blocked)(uint16_t avatar_id, const uint8_t user_signature[16]) = nullptr;
  // Puts a job on a channel of the server session; null: nothing is sent.
  void (*send_job)(uint8_t channel, std::span<const uint8_t> job) = nullptr;
};
extern avatar_webcam_hooks avatar_webcam_hooks_of_world;

// REQUEST_TYPE_VIEW_WEBCAM: start (1) or stop (0) viewing the avatar's webcam.
void send_view_webcam(uint8_t on, uint16_t avatar_id);
// REQUEST_TYPE_SET_VOICE_BROADCASTER_VOLUME for the avatar's voice.
void set_voice_volume(uint16_t avatar_id, uint32_t volume);

// The frame's webcam decision for every avatar of the table: which webcams
// show, and a start or stop request where viewing must change and none is
// under way.
void update_avatar_webcams();
// Avatar message kind 20: the level and its time; the volume request when
// the avatar's blocked state changed.
void apply_voice_level(client_avatar_entry& e, uint32_t level);
// A webcam picture into the avatar's texture: made on the first picture and
// again when the size changes, updated otherwise. An empty image is refused.
void upload_webcam_frame(client_avatar_entry& e, pixel_image& image);
// The texture released (viewing ended, the avatar removed).
void release_webcam_texture(client_avatar_entry& e);
