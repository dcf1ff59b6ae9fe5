// The voice relay of channel 0: speakers' packets are decoded into their
// jitter rings; every 40 ms each listening session gets one mixed frame of
// the speakers it can hear, attenuated by distance and encoded once, and
// the list of who is speaking how loudly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr float VOICE_RANGE = 50.0f;
constexpr int VOICE_MAX_LISTENERS = 100;
constexpr uint32_t VOICE_ACTIVITY_BIT = 0x100;

struct speaker_entry {
  uint32_t speaker;
  uint32_t read_position;  // in the speaker's jitter ring
  float distance;          // at most 50
  uint32_t volume;         // percent, 100 when created
};

struct listener_pair {
  int32_t session;
  float distance;
};

// At most max pairs of in-world sessions within range of the speaker,
// nearest first.
[[nodiscard]] int collect_speaker_listeners(listener_pair* pairs, int max, float range, int32_t speaker);
// Updates the listener table for one speaker.
void refresh_listeners(int32_t speaker);
void remove_listener(int32_t session);
// Closed session: its decoder, its own listener entry, its place in every
// other listener's speaker list.
void release_session_voice(int32_t session);
// The 40 ms step.
void mix_voice();

// A speaker-volume order of the channel-2 request: taken while none is
// pending, applied by the next mix to that listener's entry for that
// speaker, then dropped.
bool request_speaker_volume(uint32_t speaker, uint32_t listener, uint32_t volume);

// What tests look at.
bool session_has_voice_state(int32_t session);
uint32_t session_voice_packets(int32_t session);
const std::vector<speaker_entry>* listener_speakers(int32_t listener);
size_t listener_count();
void reset_voice_state();
