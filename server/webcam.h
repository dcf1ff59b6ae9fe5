// Webcams: who has one on, the two addresses a viewer and an owner need for
// their direct link, and the relay of pictures through the server on
// channel 7 when no direct link works. The pictures are opaque here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The most of a relayed picture that is kept and forwarded.
constexpr size_t RELAY_PICTURE_MAX = 262144;
// A viewer is served only while its channel-7 queue has this much room.
constexpr uint32_t RELAY_ROOM_NEEDED = 1048576;

int treat_request_start_stop_webcam(std::span<const uint8_t> job, int32_t session, uint8_t channel);
int treat_request_view_webcam(std::span<const uint8_t> job, int32_t session, uint8_t channel);
int treat_request_ask_relay_image(std::span<const uint8_t> job, int32_t session, uint8_t channel);
int treat_reply_relay_image(std::span<const uint8_t> job, int32_t session, uint8_t channel);

// Stores the state in the session's appearance record and announces it to
// the sessions near it.
void set_webcam_state(bool on, int32_t session);
// The picture and the asks of an owner that went away.
void release_relay_record(int32_t session);
// Forgets every relay record and the relay's pacing (tests).
void reset_webcam_relay();
