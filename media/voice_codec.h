// The Opus codec behind every compressed sound: seven calls over libopus
// with our own conventions. Handles live in slots the caller owns; a
// create call clears the slot first and fills it only on success.
//
// Settings the callers use:
//   microphone encoder, relay encoder per listener: 8000 Hz, mono,
//     voice-over-IP (2048), 8192 bit/s;
//   sound import encoder: 48000 Hz, mono, general audio (2049), 131072 bit/s;
//   voice ring decoder: 8000 Hz, mono; stored sound decoder: 48000 Hz, mono.
// Every encoder runs at complexity 10 with the signal type left to Opus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr int VOICE_SAMPLE_RATE = 8000;
constexpr int VOICE_FRAME_SAMPLES = 320;  // 40 ms
constexpr size_t VOICE_FRAME_BYTES = 2 * VOICE_FRAME_SAMPLES;
constexpr size_t VOICE_PACKET_MAX = 100;
constexpr int VOICE_BIT_RATE = 8192;
constexpr int SOUND_IMPORT_RATE = 48000;
constexpr int SOUND_IMPORT_BIT_RATE = 131072;

// libopus request and value numbers, fixed by its interface.
constexpr int VOICE_APPLICATION_VOIP = 2048;
constexpr int VOICE_APPLICATION_AUDIO = 2049;
constexpr int VOICE_ENCODER_COMPLEXITY = 10;
constexpr int VOICE_SIGNAL_AUTO = -1000;

struct voice_encoder;  // libopus encoder state and its channel count
struct voice_decoder;  // libopus decoder state and its channel count

// Creates an encoder (application 2048, or 2049 when music is true) with
// complexity 10 and automatic signal type. 0, or libopus's negative code.
[[nodiscard]] int create_voice_encoder(voice_encoder*& slot, int sample_rate, int channels,
                                       bool music);
// The bit rate in bit/s, the one setting changed after creation.
[[nodiscard]] int set_voice_encoder_option(voice_encoder* encoder, int bit_rate);
// One frame of little-endian 16-bit PCM, pcm.size() >> channels samples
// per channel; at most out.size() bytes. The packet length, or libopus's
// negative code.
[[nodiscard]] int32_t encode_voice_frame(voice_encoder* encoder, std::span<const uint8_t> pcm,
                                         std::span<uint8_t> out);
void destroy_voice_codec(voice_encoder* encoder);

// 0, or libopus's negative code.
[[nodiscard]] int create_voice_decoder(voice_decoder*& slot, int sample_rate, int channels);
// Decodes a packet (empty: loss concealment) into at most out.size() >>
// channels samples per channel, without forward error correction. The PCM
// bytes produced, or -1.
[[nodiscard]] int32_t decode_voice_packet(voice_decoder* decoder, std::span<const uint8_t> packet,
                                          std::span<uint8_t> out);
void destroy_voice_decoder(voice_decoder* decoder);
