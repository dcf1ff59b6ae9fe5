// Opus behind the relay's encoder, decoder and jitter ring.
#include "server/voice_codec.h"

#include <opus.h>

#include <cstring>

struct voice_encoder {
  OpusEncoder* opus;
};

struct voice_decoder {
  OpusDecoder* opus;
  struct slot {
    bool full;
    uint32_t number;
    int16_t pcm[VOICE_FRAME_SAMPLES];
  } ring[VOICE_RING_SLOTS];
  bool any;
  uint32_t newest;
};

int create_voice_encoder(voice_encoder*& out, int rate, int channels, int) {
  out = nullptr;
  int error = 0;
  OpusEncoder* e = opus_encoder_create(rate, channels, OPUS_APPLICATION_VOIP, &error);
  if (!e) return error < 0 ? error : OPUS_ALLOC_FAIL;
  opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(VOICE_ENCODER_COMPLEXITY));
  out = new voice_encoder{e};
  return 0;
}

int set_voice_encoder_option(voice_encoder* encoder, int bit_rate) {
  int r = opus_encoder_ctl(encoder->opus, OPUS_SET_BITRATE(bit_rate));
  return r == OPUS_OK ? 0 : r;
}

void destroy_voice_codec(voice_encoder* encoder) {
  if (!encoder) return;
  opus_encoder_destroy(encoder->opus);
  delete encoder;
}

void destroy_voice_codec(voice_decoder* decoder) {
  if (!decoder) return;
  opus_decoder_destroy(decoder->opus);
  delete decoder;
}

size_t encode_voice_frame(voice_encoder* encoder, const int16_t frame[VOICE_FRAME_SAMPLES], uint8_t* out,
                          size_t out_capacity) {
  opus_int32 n = opus_encode(encoder->opus, frame, VOICE_FRAME_SAMPLES, out, opus_int32(out_capacity));
  return n > 0 ? size_t(n) : 0;
}

voice_decoder* create_voice_decoder() {
  int error = 0;
  OpusDecoder* d = opus_decoder_create(VOICE_RATE, 1, &error);
  if (!d) return nullptr;
  auto* v = new voice_decoder{};
  v->opus = d;
  return v;
}

bool queue_voice_packet(voice_decoder* decoder, uint32_t number, const uint8_t* packet, size_t length) {
  // Room for the longest Opus packet (120 ms); the ring keeps 40 ms of it.
  int16_t pcm[VOICE_RATE * 120 / 1000];
  int n = opus_decode(decoder->opus, packet, opus_int32(length), pcm, int(sizeof pcm / sizeof pcm[0]), 0);
  if (n < 0) return false;
  voice_decoder::slot& s = decoder->ring[number % VOICE_RING_SLOTS];
  int kept = n < VOICE_FRAME_SAMPLES ? n : VOICE_FRAME_SAMPLES;
  std::memcpy(s.pcm, pcm, size_t(kept) * 2);
  std::memset(s.pcm + kept, 0, size_t(VOICE_FRAME_SAMPLES - kept) * 2);
  s.full = true;
  s.number = number;
  if (!decoder->any || int32_t(number - decoder->newest) > 0) decoder->newest = number;
  decoder->any = true;
  return true;
}

bool read_voice_jitter_frame(voice_decoder* decoder, uint32_t& read_position, int16_t frame[VOICE_FRAME_SAMPLES]) {
  std::memset(frame, 0, VOICE_FRAME_BYTES);
  if (!decoder || !decoder->any) return false;
  // The position is the next packet number plus one, so that 0 means unset.
  uint32_t next = read_position == 0 ? decoder->newest : read_position - 1;
  if (int32_t(next - decoder->newest) > 0) return false;  // caught up
  if (decoder->newest - next >= VOICE_RING_SLOTS) next = decoder->newest;  // fell behind the ring
  const voice_decoder::slot& s = decoder->ring[next % VOICE_RING_SLOTS];
  bool have = s.full && s.number == next;
  if (have) std::memcpy(frame, s.pcm, VOICE_FRAME_BYTES);
  read_position = next + 1 + 1;
  return have;
}
