// The voice relay of channel 0: each speaker's packets go into its jitter
// ring; every 40 ms each listener gets one mix of the speakers it can hear,
// attenuated linearly by distance and encoded once, and the list of who is
// speaking how loudly. Everything here runs on the channel-0 thread except
// the two volume requests of channel 2, which hand their values over
// through an atomic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "media/voice_codec.h"
#include "media/voice_ring.h"

constexpr float VOICE_RANGE = 50.0f;
// Added per side by the avatar distance for an avatar on a vehicle.
constexpr float VOICE_ALLOWANCE = 114.0f;
constexpr int VOICE_MAX_LISTENERS = 100;
constexpr uint32_t VOICE_MAX_DETAIL = 100;
constexpr uint32_t VOICE_ACTIVITY_BIT = 0x100;
// About 65536 / 50; its single-precision value 1310.7199707... makes the
// gain at distance 0 exactly 65535.
constexpr float VOICE_GAIN_SCALE = 1310.72f;
// Restriction bits of the session's ban flags.
constexpr uint32_t VOICE_NOT_RELAYED = 0x2, VOICE_NOT_RECEIVED = 0x4;
// Broadcaster volumes are percents; above 100 a full-scale sample times
// the gain would leave 32 bits.
constexpr int32_t VOICE_BROADCASTER_VOLUME_MAX = 100;

struct voice_speaker_link {
  uint32_t speaker;
  uint32_t cursor;  // this listener's reader in the speaker's ring
  float distance;   // effective, 0 .. 50
  int32_t volume;   // percent, 100 when made
};

struct voice_listener {
  uint32_t listener;
  voice_encoder* encoder;
  uint32_t sequence;  // of the next EVENT_TYPE_VOICE_DATA
  std::vector<voice_speaker_link> speakers;
};

struct voice_listener_pair {
  int32_t session;
  float distance;
};

// The gain of a link: trunc((50 - distance) x 1310.72) x volume / 100.
int32_t voice_link_gain(float distance, int32_t volume);

// Adds one speaker's frame at a gain to the mix: each sample times the
// gain, shifted right by 16 (arithmetically), the sum clamped to 16 bits.
// The frame's peak (largest sample, at least 0).
int32_t add_voice_frame_to_mix(std::span<int32_t, VOICE_FRAME_SAMPLES> mix,
                               std::span<const uint8_t, VOICE_FRAME_BYTES> frame, int32_t gain);

// Fills list with at most max (listener, effective distance) pairs, in
// ascending proximity order; the count.
[[nodiscard]] int collect_voice_listeners(int32_t speaker, float range, int max,
                                          voice_listener_pair* list);
// Links every listener in range to the speaker, with its distance.
void refresh_voice_listeners(int32_t speaker);
// The 40 ms mix and send step.
void voice_mix_step();
// A closed session: its ring, its own listener entry, its link in every
// other listener.
void drop_session_voice(int32_t session);

// What tests and benchmarks look at.
voice_stream_state* session_voice_stream(int32_t session);
const voice_listener* find_voice_listener(int32_t listener);
size_t voice_listener_count();
bool voice_broadcaster_volume_pending();
void reset_voice_state();
