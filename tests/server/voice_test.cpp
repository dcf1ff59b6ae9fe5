// The voice relay against libopus: packets encoded by libopus are decoded
// into the speaker's ring, mixed for each listener by distance, encoded
// once per listener and decoded again by libopus on the listener's side.
#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstring>

#include "net/job_types.h"
#include "platform/clock.h"
#include "server/db_util.h"
#include "server/dispatch.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/sessions.h"
#include "server/voice.h"
#include "server/voice_codec.h"
#include "server_test_util.h"

namespace {

// A speaking client: a 400 Hz tone in 40 ms Opus packets.
struct speaker_client {
  OpusEncoder* e = nullptr;
  uint32_t number = 0;
  double phase = 0;
  speaker_client() {
    int err = 0;
    e = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(e, OPUS_SET_BITRATE(16000));
  }
  ~speaker_client() { opus_encoder_destroy(e); }
  std::vector<uint8_t> job(uint8_t speaking = 1) {
    int16_t pcm[320];
    for (int i = 0; i < 320; i++) {
      pcm[i] = int16_t(12000 * std::sin(phase));
      phase += 2 * M_PI * 400 / 8000;
    }
    uint8_t packet[100];
    int n = opus_encode(e, pcm, 320, packet, 100);
    std::vector<uint8_t> j(16 + size_t(n));
    store_u32(j.data(), REQUEST_TYPE_VOICE_DATA);
    store_u32(j.data() + 4, number++);
    j[8] = speaking;
    store_u32(j.data() + 12, uint32_t(n));
    std::memcpy(j.data() + 16, packet, size_t(n));
    return j;
  }
};

double rms_of_decoded(const std::vector<std::vector<uint8_t>>& packets) {
  int err = 0;
  OpusDecoder* d = opus_decoder_create(8000, 1, &err);
  double sum = 0;
  size_t count = 0;
  for (const auto& p : packets) {
    int16_t pcm[960];
    int n = opus_decode(d, p.data(), opus_int32(p.size()), pcm, 960, 0);
    EXPECT_EQ(n, 320);
    for (int i = 0; i < n; i++) sum += double(pcm[i]) * pcm[i];
    count += size_t(std::max(n, 0));
  }
  opus_decoder_destroy(d);
  return count ? std::sqrt(sum / double(count)) : 0;
}

class Voice : public ::testing::Test {
 protected:
  void SetUp() override {
    use_fake_transport();
    use_manual_clock(134168295000000000LL, 700000, 0);
    reset_movement_state();
    reset_voice_state();
    for (auto& r : session_records) zero_session_record(r);
  }
  void TearDown() override {
    reset_voice_state();
    reset_movement_state();
    for (auto& r : session_records) zero_session_record(r);
    set_clock_source(nullptr);
    restore_transport();
  }
  // Avatars on one row of area (10, 10), metres apart along x.
  void log_in(int32_t s, double metres) {
    fake().in_use[s] = true;
    session_records[s].state = SESSION_LOGGED_IN;
    session_records[s].voice_setting = 100;
    session_login_counters[s] = 2048;
    uint8_t p[16] = {};
    store_u32(p, uint32_t(10) << 24 | uint32_t(metres * 256000.0));
    store_u32(p + 4, uint32_t(10) << 24);
    set_arrival_position(p, s);
  }
  void move_to(int32_t s, double metres) {
    std::lock_guard<checked_mutex> g(position_lock);
    store_u32(session_positions[s].position_block, uint32_t(10) << 24 | uint32_t(metres * 256000.0));
  }
  int voice(int32_t s, const std::vector<uint8_t>& job) {
    uint8_t flags = 0;
    return dispatch_job(0, s, job, flags);
  }
  std::vector<fake_transport::sent> sent_of(uint32_t type, uint32_t to) {
    std::vector<fake_transport::sent> out;
    for (auto& p : fake().put)
      if (job_type_of(p.job) == type && p.session == to) out.push_back(p);
    return out;
  }
};

TEST_F(Voice, TwoSessionsHearEachOtherThroughOpus) {
  log_in(1, 0.0);
  log_in(2, 5.0);
  speaker_client a;
  for (int k = 0; k < 25; k++) {
    ASSERT_EQ(voice(1, a.job()), 0);
    mix_voice();
  }
  auto data = sent_of(EVENT_TYPE_VOICE_DATA, 2);
  auto detail = sent_of(EVENT_TYPE_VOICE_DATA_DETAIL, 2);
  ASSERT_GE(data.size(), 20u);
  ASSERT_EQ(detail.size(), data.size());
  std::vector<std::vector<uint8_t>> packets;
  for (size_t i = 0; i < data.size(); i++) {
    const auto& j = data[i].job;
    EXPECT_EQ(data[i].channel, 0);
    EXPECT_EQ(load_u32(j.data() + 4), uint32_t(i));  // sequence
    uint32_t n = load_u32(j.data() + 8);
    ASSERT_LE(n, 100u);
    ASSERT_EQ(j.size(), 12u + n);
    packets.emplace_back(j.begin() + 12, j.end());
  }
  // 12000 peak at 45/50 gain: about 0.9 x 8485 RMS; the codec keeps most.
  double rms = rms_of_decoded(packets);
  EXPECT_GT(rms, 3000.0);
  EXPECT_LT(rms, 12000.0);
  const auto& d = detail.back().job;
  ASSERT_EQ(d.size(), 12u);
  EXPECT_EQ(load_u32(d.data() + 4), 1u);
  EXPECT_EQ(load_u16(d.data() + 8), avatar_login_number(1));
  EXPECT_GT(load_u16(d.data() + 10), 6000);
  // The speaker hears nobody (nobody spoke near it); its activity is marked.
  EXPECT_TRUE(sent_of(EVENT_TYPE_VOICE_DATA, 1).empty());
  EXPECT_EQ(session_records[1].activity_bits & VOICE_ACTIVITY_BIT, VOICE_ACTIVITY_BIT);
}

TEST_F(Voice, ListenersAreRefreshedOnEverySixteenthPacket) {
  log_in(1, 0.0);
  log_in(2, 10.0);
  speaker_client a;
  ASSERT_EQ(voice(1, a.job()), 0);
  EXPECT_TRUE(session_has_voice_state(1));
  ASSERT_NE(listener_speakers(2), nullptr);
  EXPECT_NEAR((*listener_speakers(2))[0].distance, 10.0f, 0.01f);
  EXPECT_EQ((*listener_speakers(2))[0].volume, 100u);
  move_to(2, 20.0);
  for (int k = 2; k <= 16; k++) voice(1, a.job());
  EXPECT_NEAR((*listener_speakers(2))[0].distance, 10.0f, 0.01f);
  voice(1, a.job());  // the 17th
  EXPECT_NEAR((*listener_speakers(2))[0].distance, 20.0f, 0.01f);
  EXPECT_EQ(session_voice_packets(1), 17u);
}

TEST_F(Voice, TheRangeStopsAtFiftyMetres) {
  log_in(1, 0.0);
  log_in(2, 50.0);
  log_in(3, 70.0);
  speaker_client a;
  voice(1, a.job());
  ASSERT_NE(listener_speakers(2), nullptr);
  EXPECT_FLOAT_EQ((*listener_speakers(2))[0].distance, 50.0f);
  EXPECT_EQ(listener_speakers(3), nullptr);
  // At exactly 50 the source is audible with gain 0 and still listed.
  voice(1, a.job());
  mix_voice();
  mix_voice();
  auto detail = sent_of(EVENT_TYPE_VOICE_DATA_DETAIL, 2);
  ASSERT_FALSE(detail.empty());
  EXPECT_EQ(load_u32(detail[0].job.data() + 4), 1u);
  // Moved out of range, the source leaves the listener's list at once.
  move_to(2, 60.0);
  mix_voice();
  EXPECT_TRUE(listener_speakers(2)->empty());
}

TEST_F(Voice, VolumeZeroGetsOnlyTheDetailAndRestrictionsSilence) {
  log_in(1, 0.0);
  log_in(2, 3.0);
  log_in(3, 3.0);
  log_in(4, 3.0);
  session_records[2].voice_setting = 0;
  session_records[3].ban_flags = 4;  // hears nothing
  speaker_client a;
  for (int k = 0; k < 3; k++) {
    voice(1, a.job());
    mix_voice();
  }
  EXPECT_TRUE(sent_of(EVENT_TYPE_VOICE_DATA, 2).empty());
  EXPECT_FALSE(sent_of(EVENT_TYPE_VOICE_DATA_DETAIL, 2).empty());
  EXPECT_TRUE(sent_of(EVENT_TYPE_VOICE_DATA, 3).empty());
  EXPECT_TRUE(sent_of(EVENT_TYPE_VOICE_DATA_DETAIL, 3).empty());
  EXPECT_FALSE(sent_of(EVENT_TYPE_VOICE_DATA, 4).empty());
  // A speaker with restriction 2 is mixed at gain 0 and not listed.
  fake().put.clear();
  session_records[1].ban_flags = 2;
  for (int k = 0; k < 3; k++) {
    voice(1, a.job());
    mix_voice();
  }
  EXPECT_TRUE(sent_of(EVENT_TYPE_VOICE_DATA_DETAIL, 4).empty());
}

TEST_F(Voice, APendingVolumeOrderIsAppliedOnceAndDropped) {
  log_in(1, 0.0);
  log_in(2, 3.0);
  speaker_client a;
  voice(1, a.job());
  EXPECT_TRUE(request_speaker_volume(1, 2, 40));
  EXPECT_FALSE(request_speaker_volume(1, 2, 50));  // one at a time
  mix_voice();
  EXPECT_EQ((*listener_speakers(2))[0].volume, 40u);
  EXPECT_TRUE(request_speaker_volume(7, 8, 10));  // a pair nobody has
  mix_voice();
  EXPECT_TRUE(request_speaker_volume(1, 2, 60));
}

TEST_F(Voice, BadPacketsAreIgnoredAndStrangersDisconnected) {
  log_in(1, 0.0);
  log_in(2, 3.0);
  speaker_client a;
  std::vector<uint8_t> long_claim = a.job();
  store_u32(long_claim.data() + 12, 101);
  long_claim.resize(16 + 101);
  EXPECT_EQ(voice(1, long_claim), 0);
  std::vector<uint8_t> past_end = a.job();
  store_u32(past_end.data() + 12, uint32_t(past_end.size() - 16 + 1));
  EXPECT_EQ(voice(1, past_end), 0);
  std::vector<uint8_t> short_job(12, 0);
  store_u32(short_job.data(), REQUEST_TYPE_VOICE_DATA);
  EXPECT_EQ(voice(1, short_job), 0);
  std::vector<uint8_t> huge = a.job();
  store_u32(huge.data() + 12, 0xFFFFFFF0u);  // no wrap of 16 + length
  EXPECT_EQ(voice(1, huge), 0);
  EXPECT_FALSE(session_has_voice_state(1));
  EXPECT_TRUE(fake().disconnects.empty());
  // Random bytes that claim a fitting length do not decode and harm nothing.
  std::vector<uint8_t> noise = a.job();
  for (size_t i = 16; i < noise.size(); i++) noise[i] = uint8_t(i * 37 + 11);
  EXPECT_EQ(voice(1, noise), 0);
  mix_voice();
  EXPECT_LT(voice(9, a.job()), 0);  // not logged in
  session_records[2].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  EXPECT_EQ(voice(2, a.job()), 0);
  EXPECT_FALSE(session_has_voice_state(2));
}

TEST_F(Voice, AClosedSessionLeavesEveryList) {
  log_in(1, 0.0);
  log_in(2, 3.0);
  log_in(3, 4.0);
  speaker_client a, b;
  voice(1, a.job());
  voice(2, b.job());
  EXPECT_EQ(listener_count(), 3u);  // 2 and 3 hear 1, 1 and 3 hear 2
  world_clear_position_and_voice(1);
  EXPECT_FALSE(session_has_voice_state(1));
  EXPECT_EQ(listener_count(), 2u);
  for (int32_t l : {2, 3})
    for (const speaker_entry& e : *listener_speakers(l)) EXPECT_NE(e.speaker, 1u);
}

TEST_F(Voice, TheJitterRingKeepsOrderAndSkipsLostFrames) {
  voice_decoder* d = create_voice_decoder();
  ASSERT_NE(d, nullptr);
  speaker_client a;
  int16_t frame[VOICE_FRAME_SAMPLES];
  uint32_t reader = 0;
  EXPECT_FALSE(read_voice_jitter_frame(d, reader, frame));
  for (uint32_t n : {0u, 1u, 3u}) {
    auto j = a.job();
    ASSERT_TRUE(queue_voice_packet(d, n, j.data() + 16, j.size() - 16));
  }
  // A new reader starts at the newest frame and then waits for the next.
  EXPECT_TRUE(read_voice_jitter_frame(d, reader, frame));
  EXPECT_FALSE(read_voice_jitter_frame(d, reader, frame));
  uint32_t old_reader = 2;  // at frame 1
  EXPECT_TRUE(read_voice_jitter_frame(d, old_reader, frame));
  EXPECT_FALSE(read_voice_jitter_frame(d, old_reader, frame));  // frame 2 was lost
  EXPECT_TRUE(read_voice_jitter_frame(d, old_reader, frame));   // frame 3
  destroy_voice_codec(d);
}

}  // namespace
