// The voice relay against libopus: packets encoded by libopus go into the
// speaker's ring, are mixed for each listener by distance, encoded once per
// listener and decoded again by libopus on the listener's side.
#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstring>

#include "core/little_endian.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/dispatch.h"
#include "server/handlers.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/sessions.h"
#include "server/voice.h"
#include "server_test_util.h"

namespace {

// A speaking client: a 400 Hz tone in 40 ms Opus packets.
struct speaker_client {
  OpusEncoder* e = nullptr;
  uint32_t number = 0;
  double phase = 0;
  double amplitude;
  explicit speaker_client(double a = 12000) : amplitude(a) {
    int err = 0;
    e = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(e, OPUS_SET_BITRATE(16000));
  }
  ~speaker_client() { opus_encoder_destroy(e); }
  std::vector<uint8_t> job(uint8_t speaking = 1) {
    int16_t pcm[320];
    for (int i = 0; i < 320; i++) {
      pcm[i] = int16_t(amplitude * std::sin(phase));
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

double rms_of_decoded(const std::vector<std::vector<uint8_t>>& packets, size_t skip = 0) {
  int err = 0;
  OpusDecoder* d = opus_decoder_create(8000, 1, &err);
  double sum = 0;
  size_t count = 0;
  for (size_t k = 0; k < packets.size(); k++) {
    const auto& p = packets[k];
    int16_t pcm[960];
    int n = opus_decode(d, p.data(), opus_int32(p.size()), pcm, 960, 0);
    EXPECT_EQ(n, 320);
    if (k < skip) continue;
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
  static uint32_t x_of(double metres) { return uint32_t(10) << 24 | uint32_t(metres * 256000.0); }
  // Avatars on one row of area (10, 10), metres apart along x.
  void log_in(int32_t s, double metres) {
    fake().in_use[s] = true;
    session_records[s].state = SESSION_LOGGED_IN;
    session_records[s].voice_setting = 100;
    session_login_counters[s] = 2048;
    uint8_t p[16] = {};
    store_u32(p, x_of(metres));
    store_u32(p + 4, uint32_t(10) << 24);
    set_arrival_position(p, s);
  }
  void move_to(int32_t s, double metres) {
    checked_lock g(position_table_lock);
    store_u32(session_positions[s].position_block, x_of(metres));
  }
  void place_second_position(int32_t s, double metres) {
    checked_lock g(position_table_lock);
    uint8_t* p = session_positions[s].listening_position;
    store_u32(p, x_of(metres));
    store_u32(p + 4, uint32_t(10) << 24);
    store_u32(p + 8, 0);
  }
  int voice(int32_t s, const std::vector<uint8_t>& job) {
    uint8_t flags = 0;
    return dispatch_job(0, s, job, flags);
  }
  int channel2(int32_t s, const std::vector<uint8_t>& job) {
    uint8_t flags = 0;
    return dispatch_job(2, s, job, flags);
  }
  std::vector<fake_transport::sent> sent_of(uint32_t type, uint32_t to) {
    std::vector<fake_transport::sent> out;
    for (auto& p : fake().put)
      if (job_type_of(p.job) == type && p.session == to) out.push_back(p);
    return out;
  }
  std::vector<std::vector<uint8_t>> packets_to(uint32_t to) {
    std::vector<std::vector<uint8_t>> out;
    for (auto& p : sent_of(EVENT_TYPE_VOICE_DATA, to))
      out.emplace_back(p.job.begin() + 12, p.job.end());
    return out;
  }
  const voice_speaker_link* link(int32_t listener, int32_t speaker) {
    const voice_listener* l = find_voice_listener(listener);
    if (!l) return nullptr;
    for (const voice_speaker_link& k : l->speakers)
      if (k.speaker == uint32_t(speaker)) return &k;
    return nullptr;
  }
  static std::vector<uint8_t> broadcaster_volume(uint16_t avatar, int32_t volume) {
    std::vector<uint8_t> j(10);
    store_u32(j.data(), REQUEST_TYPE_SET_VOICE_BROADCASTER_VOLUME);
    store_u16(j.data() + 4, avatar);
    store_u32(j.data() + 6, uint32_t(volume));
    return j;
  }
};

TEST_F(Voice, TwoSessionsHearEachOtherThroughOpus) {
  log_in(1, 0.0);
  log_in(2, 5.0);
  speaker_client a;
  for (int k = 0; k < 25; k++) {
    ASSERT_EQ(voice(1, a.job()), 0);
    voice_mix_step();
  }
  auto data = sent_of(EVENT_TYPE_VOICE_DATA, 2);
  auto detail = sent_of(EVENT_TYPE_VOICE_DATA_DETAIL, 2);
  ASSERT_EQ(data.size(), 25u);
  ASSERT_EQ(detail.size(), data.size());
  for (size_t i = 0; i < data.size(); i++) {
    const auto& j = data[i].job;
    EXPECT_EQ(data[i].channel, 0);
    EXPECT_EQ(load_u32(j.data() + 4), uint32_t(i));  // sequence
    uint32_t n = load_u32(j.data() + 8);
    ASSERT_LE(n, 100u);
    ASSERT_EQ(j.size(), 12u + n);
  }
  // 12000 peak at 45/50 gain: about 0.9 x 8485 RMS; the codec keeps most.
  double rms = rms_of_decoded(packets_to(2), 5);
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

TEST_F(Voice, GainFollowsTheDistanceWithTheScaleConstant) {
  struct row {
    float distance;
    int32_t volume;
    int32_t gain;
  } rows[] = {
      {0.0f, 100, 65535},   // 50 x 1310.7199707 = 65535.9985, not 65536
      {10.0f, 100, 52428},  // 40 x 1310.72
      {25.0f, 100, 32767},  // 32767.999 truncated
      {49.5f, 100, 655},   {50.0f, 100, 0}, {10.0f, 40, 20971},  // 52428 x 40 / 100, truncated
      {10.0f, 0, 0},       {0.0f, 1, 655},
  };
  for (const row& r : rows)
    EXPECT_EQ(voice_link_gain(r.distance, r.volume), r.gain) << r.distance << " " << r.volume;
  EXPECT_EQ(double(VOICE_GAIN_SCALE), 1310.719970703125);
}

TEST_F(Voice, TheMixShiftsArithmeticallyAndClamps) {
  int32_t mix[VOICE_FRAME_SAMPLES] = {};
  uint8_t frame[VOICE_FRAME_BYTES] = {};
  store_u16(frame, uint16_t(int16_t(32767)));
  store_u16(frame + 2, uint16_t(int16_t(-32768)));
  store_u16(frame + 4, uint16_t(int16_t(-1)));
  store_u16(frame + 6, uint16_t(int16_t(1)));
  EXPECT_EQ(add_voice_frame_to_mix(mix, frame, 65535), 32767);
  EXPECT_EQ(mix[0], 32766);
  EXPECT_EQ(mix[1], -32768);
  EXPECT_EQ(mix[2], -1);  // -65535 >> 16 rounds toward minus infinity
  EXPECT_EQ(mix[3], 0);
  // Three speakers at full scale clip at the 16-bit limits.
  add_voice_frame_to_mix(mix, frame, 65535);
  add_voice_frame_to_mix(mix, frame, 65535);
  EXPECT_EQ(mix[0], 32767);
  EXPECT_EQ(mix[1], -32768);
  // The peak is the largest sample, never below 0.
  uint8_t quiet[VOICE_FRAME_BYTES] = {};
  store_u16(quiet, uint16_t(int16_t(-5000)));
  int32_t other[VOICE_FRAME_SAMPLES] = {};
  EXPECT_EQ(add_voice_frame_to_mix(other, quiet, 52428), 0);
  EXPECT_EQ(other[0], (-5000 * 52428) >> 16);
}

TEST_F(Voice, TheHeardLevelFallsWithDistanceAsTheGainSays) {
  // One speaker, listeners at 10, 25 and 40 m; each decoded by libopus.
  log_in(1, 0.0);
  log_in(2, 10.0);
  log_in(3, 25.0);
  log_in(4, 40.0);
  speaker_client a(8000);
  for (int k = 0; k < 40; k++) {
    ASSERT_EQ(voice(1, a.job()), 0);
    voice_mix_step();
  }
  double r2 = rms_of_decoded(packets_to(2), 10), r3 = rms_of_decoded(packets_to(3), 10),
         r4 = rms_of_decoded(packets_to(4), 10);
  ASSERT_GT(r4, 100.0);
  // Gains 52428, 32767, 13107: ratios 1.6 and 4.0, within the codec's error.
  EXPECT_NEAR(r2 / r3, 52428.0 / 32767, 0.25);
  EXPECT_NEAR(r2 / r4, 52428.0 / 13107, 0.8);
}

TEST_F(Voice, ListenersAreRefreshedOnEverySixteenthPacket) {
  log_in(1, 0.0);
  log_in(2, 10.0);
  speaker_client a;
  ASSERT_EQ(voice(1, a.job()), 0);
  ASSERT_NE(session_voice_stream(1), nullptr);
  ASSERT_NE(link(2, 1), nullptr);
  EXPECT_NEAR(link(2, 1)->distance, 10.0f, 0.01f);
  EXPECT_EQ(link(2, 1)->volume, 100);
  move_to(2, 20.0);
  for (int k = 2; k <= 16; k++) voice(1, a.job());
  EXPECT_NEAR(link(2, 1)->distance, 10.0f, 0.01f);
  voice(1, a.job());  // the 17th
  EXPECT_NEAR(link(2, 1)->distance, 20.0f, 0.01f);
  EXPECT_EQ(session_voice_stream(1)->packets_received, 17u);
  // Out of range the link goes at the next mix; back in range it returns
  // with the speaker's next refresh (the 33rd packet).
  move_to(2, 60.0);
  voice_mix_step();
  EXPECT_EQ(link(2, 1), nullptr);
  move_to(2, 30.0);
  for (int k = 18; k <= 32; k++) voice(1, a.job());
  EXPECT_EQ(link(2, 1), nullptr);
  voice(1, a.job());
  ASSERT_NE(link(2, 1), nullptr);
  EXPECT_NEAR(link(2, 1)->distance, 30.0f, 0.01f);
}

TEST_F(Voice, TheRangeStopsAtFiftyMetres) {
  log_in(1, 0.0);
  log_in(2, 50.0);
  log_in(3, 70.0);
  speaker_client a;
  voice(1, a.job());
  ASSERT_NE(link(2, 1), nullptr);
  EXPECT_FLOAT_EQ(link(2, 1)->distance, 50.0f);
  EXPECT_EQ(find_voice_listener(3), nullptr);
  // At exactly 50 the speaker is audible with gain 0 and still listed.
  voice(1, a.job());
  voice_mix_step();
  auto detail = sent_of(EVENT_TYPE_VOICE_DATA_DETAIL, 2);
  ASSERT_FALSE(detail.empty());
  EXPECT_EQ(load_u32(detail[0].job.data() + 4), 1u);
  EXPECT_GT(load_u16(detail[0].job.data() + 10), 6000);
  // Moved out of range, the speaker leaves the listener's list at once.
  move_to(2, 60.0);
  voice_mix_step();
  EXPECT_TRUE(find_voice_listener(2)->speakers.empty());
}

TEST_F(Voice, SecondPositionHearingOfPrivilegeOne) {
  log_in(1, 0.0);
  log_in(2, 200.0);  // the avatar far away
  log_in(3, 200.0);
  session_records[2].privileged_flags[PRIVILEGE_POSITIONS] = 1;
  place_second_position(2, 150.0);  // within 50 + 114 of the speaker
  place_second_position(3, 150.0);  // the same, without the flag
  speaker_client a;
  voice(1, a.job());
  ASSERT_NE(link(2, 1), nullptr);
  EXPECT_EQ(link(2, 1)->distance, 0.0f);
  EXPECT_EQ(find_voice_listener(3), nullptr);
  // An existing link holds within 114 m of the second position.
  voice_mix_step();
  place_second_position(2, 114.0);
  voice_mix_step();
  EXPECT_NE(link(2, 1), nullptr);
  place_second_position(2, 120.0);
  voice_mix_step();
  EXPECT_EQ(link(2, 1), nullptr);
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
    voice_mix_step();
  }
  EXPECT_TRUE(sent_of(EVENT_TYPE_VOICE_DATA, 2).empty());
  EXPECT_EQ(sent_of(EVENT_TYPE_VOICE_DATA_DETAIL, 2).size(), 3u);
  EXPECT_TRUE(sent_of(EVENT_TYPE_VOICE_DATA, 3).empty());
  EXPECT_TRUE(sent_of(EVENT_TYPE_VOICE_DATA_DETAIL, 3).empty());
  EXPECT_EQ(sent_of(EVENT_TYPE_VOICE_DATA, 4).size(), 3u);
  // A speaker with restriction 2 is read (its ring advances) but neither
  // heard nor listed.
  fake().put.clear();
  session_records[1].ban_flags = 2;
  for (int k = 0; k < 3; k++) {
    voice(1, a.job());
    voice_mix_step();
  }
  EXPECT_TRUE(sent_of(EVENT_TYPE_VOICE_DATA_DETAIL, 4).empty());
  EXPECT_TRUE(sent_of(EVENT_TYPE_VOICE_DATA, 4).empty());
  EXPECT_EQ(link(4, 1)->cursor, session_voice_stream(1)->next_seq);
}

TEST_F(Voice, ABroadcasterVolumeIsAppliedOnceForThatListenerOnly) {
  log_in(1, 0.0);
  log_in(2, 3.0);
  log_in(3, 3.0);
  speaker_client a;
  voice(1, a.job());
  uint16_t avatar = avatar_login_number(1);
  EXPECT_EQ(channel2(2, broadcaster_volume(avatar, 0)), 0);
  EXPECT_TRUE(voice_broadcaster_volume_pending());
  EXPECT_EQ(channel2(2, broadcaster_volume(avatar, 50)), 0);  // dropped: one at a time
  voice_mix_step();
  EXPECT_FALSE(voice_broadcaster_volume_pending());
  EXPECT_EQ(link(2, 1)->volume, 0);
  EXPECT_EQ(link(3, 1)->volume, 100);
  // Listener 2 gets the detail of a muted speaker but an all-silent mix.
  fake().put.clear();
  for (int k = 0; k < 10; k++) {
    voice(1, a.job());
    voice_mix_step();
  }
  EXPECT_EQ(sent_of(EVENT_TYPE_VOICE_DATA_DETAIL, 2).size(), 10u);
  EXPECT_LT(rms_of_decoded(packets_to(2), 2), 50.0);
  EXPECT_GT(rms_of_decoded(packets_to(3), 2), 3000.0);
  // Volumes are clamped to 0 .. 100, so the mix cannot leave 32 bits.
  EXPECT_EQ(channel2(2, broadcaster_volume(avatar, 100000)), 0);
  voice_mix_step();
  EXPECT_EQ(link(2, 1)->volume, 100);
  EXPECT_EQ(channel2(2, broadcaster_volume(avatar, -7)), 0);
  voice_mix_step();
  EXPECT_EQ(link(2, 1)->volume, 0);
}

TEST_F(Voice, TheListenersOwnVolumeComesFromItsRequest) {
  log_in(1, 0.0);
  log_in(2, 3.0);
  std::vector<uint8_t> j(8);
  store_u32(j.data(), REQUEST_TYPE_VOICE_VOLUME);
  store_u32(j.data() + 4, 0);
  EXPECT_EQ(channel2(2, j), 0);
  EXPECT_EQ(session_records[2].voice_setting, 0u);
  speaker_client a;
  voice(1, a.job());
  voice_mix_step();
  EXPECT_TRUE(sent_of(EVENT_TYPE_VOICE_DATA, 2).empty());
  store_u32(j.data() + 4, 80);
  EXPECT_EQ(channel2(2, j), 0);
  voice(1, a.job());
  voice_mix_step();
  EXPECT_EQ(sent_of(EVENT_TYPE_VOICE_DATA, 2).size(), 1u);
  j.resize(9);
  EXPECT_LT(channel2(2, j), 0);  // exactly 8 bytes
  // Neither volume request is taken from a session that is not logged in.
  j.resize(8);
  EXPECT_LT(channel2(7, j), 0);
  EXPECT_EQ(session_records[7].voice_setting, 0u);
  EXPECT_LT(channel2(7, broadcaster_volume(avatar_login_number(1), 50)), 0);
  EXPECT_FALSE(voice_broadcaster_volume_pending());
}

TEST_F(Voice, TheDetailListsAtMostAHundredSpeakers) {
  log_in(0, 0.0);
  speaker_client a;
  auto j = a.job();
  for (int32_t s = 1; s <= 102; s++) {
    log_in(s, 1.0 + 0.01 * s);
    ASSERT_EQ(voice(s, j), 0);
  }
  voice_mix_step();
  auto d = sent_of(EVENT_TYPE_VOICE_DATA_DETAIL, 0);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(load_u32(d[0].job.data() + 4), 100u);
  EXPECT_EQ(d[0].job.size(), 8u + 400u);
  // Links are visited last first.
  EXPECT_EQ(load_u16(d[0].job.data() + 8),
            avatar_login_number(int32_t(find_voice_listener(0)->speakers.back().speaker)));
}

TEST_F(Voice, BadPacketsAreIgnoredWithTheirRealLengthsAndStrangersDisconnected) {
  scratch_trace trace("voice_bad");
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
  EXPECT_EQ(session_voice_stream(1), nullptr);
  EXPECT_TRUE(fake().disconnects.empty());
  std::string t = trace.read();
  EXPECT_NE(t.find("voice packet of 101 bytes in a job of 117 ignored"), std::string::npos) << t;
  EXPECT_NE(t.find("voice job of 12 bytes without its packet length ignored"), std::string::npos)
      << t;
  EXPECT_NE(t.find("voice packet of 4294967280 bytes in a job of"), std::string::npos) << t;
  EXPECT_EQ(t.find("4294967295"), std::string::npos) << t;
  // Random bytes that claim a fitting length do not decode and harm nothing.
  std::vector<uint8_t> noise = a.job();
  for (size_t i = 16; i < noise.size(); i++) noise[i] = uint8_t(i * 37 + 11);
  EXPECT_EQ(voice(1, noise), 0);
  voice_mix_step();
  EXPECT_LT(voice(9, a.job()), 0);  // not logged in
  std::vector<uint8_t> eleven(11, 0);
  store_u32(eleven.data(), REQUEST_TYPE_VOICE_DATA);
  EXPECT_LT(voice(1, eleven), 0);  // under 12 bytes
  session_records[2].privileged_flags[PRIVILEGE_OBSERVER] = 1;
  EXPECT_EQ(voice(2, a.job()), 0);
  EXPECT_EQ(session_voice_stream(2), nullptr);
}

TEST_F(Voice, ASequenceNumberFarAheadCostsOneRestart) {
  log_in(1, 0.0);
  log_in(2, 3.0);
  speaker_client a;
  voice(1, a.job());
  voice_mix_step();
  auto j = a.job();
  store_u32(j.data() + 4, 0xFFFFFF00u);
  EXPECT_EQ(voice(1, j), 0);
  const voice_stream_state* r = session_voice_stream(1);
  EXPECT_EQ(r->oldest_seq, 0xFFFFFF00u);
  EXPECT_EQ(r->next_seq, 0xFFFFFF01u);
  voice_mix_step();
  EXPECT_EQ(link(2, 1)->cursor, 0xFFFFFF01u);
  EXPECT_EQ(sent_of(EVENT_TYPE_VOICE_DATA_DETAIL, 2).size(), 2u);
}

TEST_F(Voice, AClosedSessionLeavesEveryList) {
  log_in(1, 0.0);
  log_in(2, 3.0);
  log_in(3, 4.0);
  speaker_client a, b;
  voice(1, a.job());
  voice(2, b.job());
  EXPECT_EQ(voice_listener_count(), 3u);  // 2 and 3 hear 1, 1 and 3 hear 2
  world_clear_position_and_voice(1);
  EXPECT_EQ(session_voice_stream(1), nullptr);
  EXPECT_EQ(voice_listener_count(), 2u);
  for (int32_t l : {2, 3})
    for (const voice_speaker_link& e : find_voice_listener(l)->speakers) EXPECT_NE(e.speaker, 1u);
}

}  // namespace
