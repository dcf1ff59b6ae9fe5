// The voice codec of the relay: Opus at 8000 Hz, one channel, in frames of
// 320 samples (40 ms). A speaker's decoder fills a jitter ring of 20 frames
// by packet number; each listener reads the ring at its own position. A
// listener's encoder turns its mixed frame into one packet of at most 100
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int VOICE_RATE = 8000;
constexpr int VOICE_FRAME_SAMPLES = 320;
constexpr size_t VOICE_FRAME_BYTES = 2 * VOICE_FRAME_SAMPLES;
constexpr int VOICE_RING_SLOTS = 20;
constexpr size_t VOICE_PACKET_MAX = 100;
constexpr int VOICE_BIT_RATE = 8192;
// Every listener near a speaker costs one encoding per 40 ms on the one
// channel-0 thread: at complexity 3 a frame takes about a third of the time
// of the library's default, with no audible loss at 8 kbit/s narrowband.
constexpr int VOICE_ENCODER_COMPLEXITY = 3;

struct voice_encoder;
struct voice_decoder;

// 0, or a negative Opus error code.
[[nodiscard]] int create_voice_encoder(voice_encoder*& out, int rate, int channels, int application);
[[nodiscard]] int set_voice_encoder_option(voice_encoder* encoder, int bit_rate);
void destroy_voice_codec(voice_encoder* encoder);
void destroy_voice_codec(voice_decoder* decoder);
// Bytes of the packet (at most out_capacity), 0 when nothing was produced.
size_t encode_voice_frame(voice_encoder* encoder, const int16_t frame[VOICE_FRAME_SAMPLES], uint8_t* out,
                          size_t out_capacity);

voice_decoder* create_voice_decoder();
// Decodes one packet (numbered by the speaker) into its ring slot; false
// when the packet does not decode.
bool queue_voice_packet(voice_decoder* decoder, uint32_t number, const uint8_t* packet, size_t length);
// The next frame at a reader's position (0: not started yet, the reader
// begins at the newest frame). False, with a zero frame, when none is due.
bool read_voice_jitter_frame(voice_decoder* decoder, uint32_t& read_position, int16_t frame[VOICE_FRAME_SAMPLES]);
