// Channel 0 with a thousand avatars in one place.
//  - a move of one avatar among 1000 (its pairs scheduled both ways), ours
//    beside the same schedule kept in two std::map orders;
//  - the 16 ms steps (one refresh, about 1 KB of positions);
//  - the 40 ms voice mix for 100 listeners hearing 10 speakers each,
//    beside the bare libopus decodes and encodes of the same frames.
#include <benchmark/benchmark.h>
#include <opus.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "net/job_types.h"
#include "server/db_util.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/sessions.h"
#include "server/voice.h"

namespace {

// A transport that drops what it is given and reports every slot in use.
int b_get(uint8_t, int32_t& s, std::vector<uint8_t>&, int32_t) {
  s = -1;
  return 4;
}
void b_put(uint8_t, uint32_t, std::span<const uint8_t> job) {
  benchmark::DoNotOptimize(job.data());
}
void b_disconnect(uint32_t, bool) {}
void b_ready(uint8_t, uint32_t) {}
void b_hold(int) {}
bool b_in_use(uint32_t) { return true; }
void b_close(uint32_t, uint32_t) {}
uint32_t b_slots() { return 1024; }
void b_keys(uint32_t, std::span<const uint8_t, 32>) {}
void b_plain(uint32_t) {}
void b_logged_in(uint32_t) {}
const server_job_port bench_port = {b_get,    b_put,   b_disconnect, b_ready, b_hold,  b_hold,
                                    b_in_use, b_close, b_slots,      b_keys,  b_plain, b_logged_in};

void populate(int n) {
  set_server_job_port(&bench_port);
  reset_movement_state();
  for (int s = 0; s < n; s++) {
    session_records[s].state = SESSION_LOGGED_IN;
    session_records[s].voice_setting = 100;
    uint8_t p[16] = {};
    // A crowd of 32 x 32 metres.
    store_u32(p, uint32_t(10) << 24 | uint32_t((s % 32) * 256000));
    store_u32(p + 4, uint32_t(10) << 24 | uint32_t((s / 32) * 256000));
    set_arrival_position(p, s);
  }
}

void move_job(uint8_t job[52], int s, int step) {
  std::memset(job, 0, 52);
  store_u32(job, REQUEST_TYPE_MY_AVATAR_MOVE);
  uint32_t x = uint32_t(10) << 24 | uint32_t(((s % 32) * 1000 + step % 500) * 256);
  uint32_t z = uint32_t(10) << 24 | uint32_t((s / 32) * 256000);
  store_u32(job + 4, x);
  store_u32(job + 8, z);
  store_u32(job + 40, x);
  store_u32(job + 44, z);
}

void BM_MoveAmongThousand_Ours(benchmark::State& state) {
  populate(1000);
  uint8_t job[52];
  int step = 0;
  for (auto _ : state) {
    int s = step % 1000;
    move_job(job, s, step++);
    lock_and_move_avatar(std::span<const uint8_t>(job, 52), s, 0);
  }
  state.SetItemsProcessed(state.iterations());
  reset_movement_state();
}
BENCHMARK(BM_MoveAmongThousand_Ours);

// The peer: the same schedule in a key map and a (due, key) set.
void BM_MoveAmongThousand_TwoMaps(benchmark::State& state) {
  std::map<uint32_t, uint32_t> by_key;
  std::set<uint64_t> by_due;
  auto schedule = [&](uint32_t key, uint32_t due) {
    auto it = by_key.find(key);
    if (it == by_key.end()) {
      by_key.emplace(key, due);
      by_due.insert(uint64_t(due) << 32 | key);
    } else if (int32_t(it->second - due) > 0) {
      by_due.erase(uint64_t(it->second) << 32 | key);
      it->second = due;
      by_due.insert(uint64_t(due) << 32 | key);
    }
  };
  uint32_t now = 0;
  int step = 0;
  for (auto _ : state) {
    uint32_t s = uint32_t(step++ % 1000);
    now++;
    for (uint32_t o = 0; o < 1000; o++) {
      if (o == s) continue;
      for (int twice = 0; twice < 2; twice++) {
        schedule(s + 65536 * o, now + 20);
        schedule(o + 65536 * s, now + 20);
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoveAmongThousand_TwoMaps);

void BM_SixteenMsSteps_Thousand(benchmark::State& state) {
  populate(1000);
  uint8_t job[52];
  int step = 0;
  uint32_t now = 1000000;
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 0; k < 16; k++) {  // a thousand moves a second
      int s = step % 1000;
      move_job(job, s, step++);
      lock_and_move_avatar(std::span<const uint8_t>(job, 52), s, 0);
    }
    state.ResumeTiming();
    now += 16;
    channel0_16ms_steps(now);
  }
  reset_movement_state();
}
BENCHMARK(BM_SixteenMsSteps_Thousand);

// Ten speakers' tones in 40 ms Opus packets, 64 frames each.
struct tone_packets {
  std::vector<std::vector<uint8_t>> jobs[10];
  tone_packets() {
    for (int sp = 0; sp < 10; sp++) {
      int err = 0;
      OpusEncoder* e = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
      opus_encoder_ctl(e, OPUS_SET_BITRATE(8192));
      double phase = 0;
      for (uint32_t n = 0; n < 64; n++) {
        int16_t pcm[320];
        for (int i = 0; i < 320; i++, phase += 2 * M_PI * (200 + 37 * sp) / 8000)
          pcm[i] = int16_t(9000 * std::sin(phase));
        uint8_t packet[100];
        int len = opus_encode(e, pcm, 320, packet, 100);
        std::vector<uint8_t> j(16 + size_t(len));
        store_u32(j.data(), REQUEST_TYPE_VOICE_DATA);
        j[8] = 1;
        store_u32(j.data() + 12, uint32_t(len));
        std::memcpy(j.data() + 16, packet, size_t(len));
        jobs[sp].push_back(j);
      }
      opus_encoder_destroy(e);
    }
  }
};

// One 40 ms step of 100 listeners who hear 10 speakers each (a speaker
// hears the other 9): the speakers' 10 packets go into their rings, then
// the mix decodes each once and encodes 100 listener streams. A speaker
// links at most 100 listeners per refresh, so the crowd is 100 sessions.
void BM_VoiceMix_HundredListenersTenSpeakers_Ours(benchmark::State& state) {
  populate(100);
  reset_voice_state();
  tone_packets t;
  uint32_t seq = 0;
  for (auto _ : state) {
    for (int sp = 0; sp < 10; sp++) {
      std::vector<uint8_t>& j = t.jobs[sp][seq % 64];
      store_u32(j.data() + 4, seq);
      treat_request_voice_data(j, sp, 0);
    }
    seq++;
    voice_mix_step();
  }
  state.counters["listeners"] = double(voice_listener_count());
  state.SetItemsProcessed(state.iterations() * 100);
  reset_voice_state();
  reset_movement_state();
}
BENCHMARK(BM_VoiceMix_HundredListenersTenSpeakers_Ours)->Unit(benchmark::kMillisecond);

// The bare codec work of the same step: 10 decodes of the same packets and
// 100 encodes with the listeners' settings (8 kbit/s, complexity 10, signal
// automatic) of the same frames.
void BM_VoiceMix_HundredListenersTenSpeakers_PlainOpus(benchmark::State& state) {
  int err = 0;
  std::vector<OpusEncoder*> enc(100);
  for (auto& e : enc) {
    e = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(e, OPUS_SET_BITRATE(8192));
    opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(10));
    opus_encoder_ctl(e, OPUS_SET_SIGNAL(OPUS_AUTO));
  }
  std::vector<OpusDecoder*> dec(10);
  for (auto& d : dec) d = opus_decoder_create(8000, 1, &err);
  tone_packets t;
  size_t k = 0;
  for (auto _ : state) {
    int16_t pcm[10][320];
    for (int sp = 0; sp < 10; sp++) {
      const auto& j = t.jobs[sp][k % 64];
      benchmark::DoNotOptimize(
          opus_decode(dec[size_t(sp)], j.data() + 16, opus_int32(j.size() - 16), pcm[sp], 320, 0));
    }
    k++;
    for (size_t l = 0; l < enc.size(); l++) {
      uint8_t out[100];
      benchmark::DoNotOptimize(opus_encode(enc[l], pcm[l % 10], 320, out, 100));
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
  for (auto* e : enc) opus_encoder_destroy(e);
  for (auto* d : dec) opus_decoder_destroy(d);
}
BENCHMARK(BM_VoiceMix_HundredListenersTenSpeakers_PlainOpus)->Unit(benchmark::kMillisecond);

}  // namespace
