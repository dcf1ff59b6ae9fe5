// The codec wrappers against libopus itself: the settings each encoder is
// created with, as libopus reports them, and packets that stock libopus
// decodes.
#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <vector>

#include "media/voice_codec.h"

namespace {

// libopus reads settings back through the same state the wrapper made.
struct opus_encoder_view {
  OpusEncoder* opus;
  int channels;
};

int get(voice_encoder* e, int request) {
  opus_int32 v = 0;
  OpusEncoder* o = reinterpret_cast<opus_encoder_view*>(e)->opus;
  EXPECT_EQ(opus_encoder_ctl(o, request, &v), OPUS_OK);
  return int(v);
}

std::vector<uint8_t> tone(int rate, int samples, double hz, double amplitude) {
  std::vector<uint8_t> pcm(size_t(samples) * 2);
  for (int i = 0; i < samples; i++) {
    auto s = int16_t(amplitude * std::sin(2 * M_PI * hz * i / rate));
    pcm[2 * i] = uint8_t(s);
    pcm[2 * i + 1] = uint8_t(uint16_t(s) >> 8);
  }
  return pcm;
}

// The callers' settings: user, rate, music, bit rate.
struct encoder_row {
  const char* user;
  int rate;
  bool music;
  int bit_rate;
  int application;
};
const encoder_row encoder_rows[] = {
    {"client microphone", 8000, false, 8192, 2048},
    {"server listener", 8000, false, 8192, 2048},
    {"sound import", 48000, true, 131072, 2049},
};

TEST(VoiceCodec, EncodersCarryTheSettingsTable) {
  for (const encoder_row& row : encoder_rows) {
    SCOPED_TRACE(row.user);
    voice_encoder* e = reinterpret_cast<voice_encoder*>(uintptr_t(1));  // the slot is cleared first
    ASSERT_EQ(create_voice_encoder(e, row.rate, 1, row.music), 0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(set_voice_encoder_option(e, row.bit_rate), 0);
    EXPECT_EQ(get(e, OPUS_GET_APPLICATION_REQUEST), row.application);
    EXPECT_EQ(get(e, OPUS_GET_COMPLEXITY_REQUEST), 10);
    EXPECT_EQ(get(e, OPUS_GET_SIGNAL_REQUEST), OPUS_AUTO);
    EXPECT_EQ(get(e, OPUS_GET_BITRATE_REQUEST), row.bit_rate);
    EXPECT_EQ(get(e, OPUS_GET_SAMPLE_RATE_REQUEST), row.rate);
    destroy_voice_codec(e);
  }
  EXPECT_EQ(VOICE_APPLICATION_VOIP, OPUS_APPLICATION_VOIP);
  EXPECT_EQ(VOICE_APPLICATION_AUDIO, OPUS_APPLICATION_AUDIO);
}

TEST(VoiceCodec, BadSettingsGiveLibopusCodesAndAnEmptySlot) {
  voice_encoder* e = reinterpret_cast<voice_encoder*>(uintptr_t(1));
  EXPECT_EQ(create_voice_encoder(e, 12345, 1, false), OPUS_BAD_ARG);
  EXPECT_EQ(e, nullptr);
  voice_decoder* d = reinterpret_cast<voice_decoder*>(uintptr_t(1));
  EXPECT_EQ(create_voice_decoder(d, 8000, 3), OPUS_BAD_ARG);
  EXPECT_EQ(d, nullptr);
}

// The frame size is the byte count shifted by the channel count: 640 bytes
// of mono are 320 samples, 5760 bytes 2880 samples (at 48 kHz, 60 ms).
TEST(VoiceCodec, FrameSizeComesFromTheByteCount) {
  struct row {
    int rate;
    size_t bytes;
    int samples;
  } rows[] = {{8000, 640, 320}, {48000, 5760, 2880}};
  for (const row& r : rows) {
    voice_encoder* e = nullptr;
    ASSERT_EQ(create_voice_encoder(e, r.rate, 1, r.rate != 8000), 0);
    std::vector<uint8_t> pcm = tone(r.rate, r.samples, 440, 8000);
    ASSERT_EQ(pcm.size(), r.bytes);
    uint8_t out[1500];
    int32_t n = encode_voice_frame(e, pcm, out);
    ASSERT_GT(n, 0);
    EXPECT_EQ(opus_packet_get_nb_samples(out, n, r.rate), r.samples);
    destroy_voice_codec(e);
  }
}

TEST(VoiceCodec, StockLibopusDecodesOurPacketsAndWeDecodeItsOwn) {
  voice_encoder* e = nullptr;
  ASSERT_EQ(create_voice_encoder(e, 8000, 1, false), 0);
  ASSERT_EQ(set_voice_encoder_option(e, 8192), 0);
  voice_decoder* d = nullptr;
  ASSERT_EQ(create_voice_decoder(d, 8000, 1), 0);
  int err = 0;
  OpusDecoder* stock = opus_decoder_create(8000, 1, &err);
  OpusEncoder* stock_e = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
  std::vector<uint8_t> pcm = tone(8000, 320, 300, 10000);
  double ours = 0, theirs = 0;
  for (int k = 0; k < 25; k++) {
    uint8_t packet[100];
    int32_t n = encode_voice_frame(e, pcm, packet);
    ASSERT_GT(n, 0);
    ASSERT_LE(n, 100);
    int16_t out[320];
    ASSERT_EQ(opus_decode(stock, packet, n, out, 320, 0), 320);
    uint8_t theirs_packet[100];
    int m =
        opus_encode(stock_e, reinterpret_cast<const int16_t*>(pcm.data()), 320, theirs_packet, 100);
    uint8_t mine[640];
    ASSERT_EQ(decode_voice_packet(d, {theirs_packet, size_t(m)}, mine), 640);
    if (k >= 5)
      for (int i = 0; i < 320; i++) {
        ours += double(out[i]) * out[i];
        int16_t s = int16_t(mine[2 * i] | mine[2 * i + 1] << 8);
        theirs += double(s) * s;
      }
  }
  // 10000 peak: 7071 RMS; the codec keeps most of it either way.
  EXPECT_GT(std::sqrt(ours / (20 * 320)), 4000);
  EXPECT_GT(std::sqrt(theirs / (20 * 320)), 4000);
  // An empty packet conceals a lost frame; garbage is an error.
  uint8_t mine[640];
  EXPECT_EQ(decode_voice_packet(d, {}, mine), 640);
  const uint8_t garbage[3] = {0xFF, 0xFF, 0xFF};
  EXPECT_EQ(decode_voice_packet(d, garbage, mine), -1);
  opus_decoder_destroy(stock);
  opus_encoder_destroy(stock_e);
  destroy_voice_decoder(d);
  destroy_voice_codec(e);
}

}  // namespace
