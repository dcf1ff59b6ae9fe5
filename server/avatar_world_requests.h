// Smaller channel-6 requests a client sends for its avatar: inventory data
// a script asked for, an image dropped on an object, a shot of a worn
// weapon, the world's colours, and the operators' reading of the crash
// report and the event log through a key exchange.
#pragma once

#include <cstdint>
#include <span>

constexpr uint32_t SCRIPT_EVENT_INVENTORY_DATA_ARRIVED = 9;
constexpr uint32_t SCRIPT_EVENT_IMAGE_DROPPED = 12;
constexpr uint32_t SCRIPT_EVENT_SHOT = 24;
constexpr uint32_t SCRIPT_EVENT_DAMAGE = 25;
// The content room of REPLY_TYPE_GET_LODS.
constexpr uint32_t LODS_CONTENT_MAX = 10485760;
constexpr uint32_t LODS_REPLY_HEAD = 29;

int treat_request_data_from_inventory(std::span<const uint8_t> job, int32_t session,
                                      uint8_t channel);
int treat_request_event_drop_image(std::span<const uint8_t> job, int32_t session,
                                   uint8_t channel);
int treat_request_shot(std::span<const uint8_t> job, int32_t session, uint8_t channel);
int treat_request_get_kerova_colors(std::span<const uint8_t> job, int32_t session,
                                    uint8_t channel);

// The challenge: 32 random bytes under the operators' key, which then key
// the asking session's jobs. Refused (-1) before the login or without a key
// in "kerova_server.ini".
int treat_request_get_lod_challenge(std::span<const uint8_t> job, int32_t session,
                                    uint8_t channel);
// Kind 0 the crash report, kind 1 the event log rows of day a from seq b.
// Only the session that took the current challenge, in the same login, is
// served; any other is refused (-1).
int treat_request_get_lods(std::span<const uint8_t> job, int32_t session, uint8_t channel);
// Forgets the challenge (tests).
void reset_lod_challenge();
