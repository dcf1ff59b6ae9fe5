// The libopus calls of the codec wrappers. PCM crosses this interface as
// little-endian bytes; on our x86-64 target they are libopus's int16 as
// they stand, so the buffers pass through without a copy.
#include "media/voice_codec.h"

#include <opus.h>

#include <bit>

static_assert(std::endian::native == std::endian::little,
              "PCM bytes are handed to libopus as they stand");
static_assert(VOICE_APPLICATION_VOIP == OPUS_APPLICATION_VOIP &&
              VOICE_APPLICATION_AUDIO == OPUS_APPLICATION_AUDIO);
static_assert(VOICE_SIGNAL_AUTO == OPUS_AUTO && OPUS_SET_COMPLEXITY_REQUEST == 4010 &&
              OPUS_SET_SIGNAL_REQUEST == 4024 && OPUS_SET_BITRATE_REQUEST == 4002);

struct voice_encoder {
  OpusEncoder* opus;
  int channels;
};

struct voice_decoder {
  OpusDecoder* opus;
  int channels;
};

int create_voice_encoder(voice_encoder*& slot, int sample_rate, int channels, bool music) {
  slot = nullptr;
  int error = OPUS_OK;
  int application = music ? VOICE_APPLICATION_AUDIO : VOICE_APPLICATION_VOIP;
  OpusEncoder* e = opus_encoder_create(sample_rate, channels, application, &error);
  if (!e) return error < 0 ? error : OPUS_ALLOC_FAIL;
  int r = opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(VOICE_ENCODER_COMPLEXITY));
  if (r == OPUS_OK) r = opus_encoder_ctl(e, OPUS_SET_SIGNAL(VOICE_SIGNAL_AUTO));
  if (r != OPUS_OK) {
    opus_encoder_destroy(e);
    return r;
  }
  slot = new voice_encoder{e, channels};
  return 0;
}

int set_voice_encoder_option(voice_encoder* encoder, int bit_rate) {
  int r = opus_encoder_ctl(encoder->opus, OPUS_SET_BITRATE(bit_rate));
  return r == OPUS_OK ? 0 : r;
}

int32_t encode_voice_frame(voice_encoder* encoder, std::span<const uint8_t> pcm,
                           std::span<uint8_t> out) {
  int samples = int(pcm.size() >> encoder->channels);
  return opus_encode(encoder->opus, reinterpret_cast<const opus_int16*>(pcm.data()), samples,
                     out.data(), opus_int32(out.size()));
}

void destroy_voice_codec(voice_encoder* encoder) {
  if (!encoder) return;
  opus_encoder_destroy(encoder->opus);
  delete encoder;
}

int create_voice_decoder(voice_decoder*& slot, int sample_rate, int channels) {
  slot = nullptr;
  int error = OPUS_OK;
  OpusDecoder* d = opus_decoder_create(sample_rate, channels, &error);
  if (!d) return error < 0 ? error : OPUS_ALLOC_FAIL;
  slot = new voice_decoder{d, channels};
  return 0;
}

int32_t decode_voice_packet(voice_decoder* decoder, std::span<const uint8_t> packet,
                            std::span<uint8_t> out) {
  int frame = int(out.size() >> decoder->channels);
  int n =
      opus_decode(decoder->opus, packet.empty() ? nullptr : packet.data(),
                  opus_int32(packet.size()), reinterpret_cast<opus_int16*>(out.data()), frame, 0);
  if (n < 0) return -1;
  return int32_t(n) << decoder->channels;
}

void destroy_voice_decoder(voice_decoder* decoder) {
  if (!decoder) return;
  opus_decoder_destroy(decoder->opus);
  delete decoder;
}
