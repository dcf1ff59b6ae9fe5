// Voice rings per speaker, the listener table and the 40 ms mix.
#include "server/voice.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "net/job_types.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/sessions.h"

namespace {

// Channel-0 state: the rings (null until a session's first voice job) and
// the listener table in the order listeners were first found.
std::unique_ptr<voice_stream_state> voice_streams[SESSION_COUNT];
std::vector<voice_listener> voice_listener_table;

// Written by channel 2 while pending is false, read by channel 0 while it
// is true; channel 0 clears it after the mix that applied it.
struct {
  std::atomic<bool> pending{false};
  uint32_t speaker = 0, listener = 0;
  int32_t volume = 0;
} pending_broadcaster_volume;

constexpr uint32_t EVENT_VOICE_HEADER = 12, EVENT_DETAIL_HEADER = 8, REQUEST_VOICE_HEADER = 16;

void check_session(int32_t s, const char* what) {
  if (s < 0 || s >= SESSION_COUNT) fatal_check_failed(what);
}

bool has_restriction(int32_t s, uint32_t bit) { return (session_records[s].ban_flags & bit) != 0; }
bool hears_at_second_position(int32_t s) {
  return session_records[s].privileged_flags[PRIVILEGE_POSITIONS] != 0;
}

// Second-position hearing: the listener's locator to the speaker's avatar.
// The caller holds the position lock.
float second_position_distance_locked(int32_t listener, int32_t speaker) {
  return compute_position_distance(session_positions[listener].listening_position,
                                   session_positions[speaker].position_block);
}

voice_listener* find_listener(uint32_t session) {
  for (voice_listener& l : voice_listener_table)
    if (l.listener == session) return &l;
  return nullptr;
}

voice_listener* add_listener(uint32_t session) {
  voice_encoder* e = nullptr;
  int r = create_voice_encoder(e, VOICE_SAMPLE_RATE, 1, false);
  if (r == 0) r = set_voice_encoder_option(e, VOICE_BIT_RATE);
  if (r != 0) {
    trace_printf("error: refresh_listeners() : voice encoder of session %u not created (%d)\n",
                 session, r);
    destroy_voice_codec(e);
    return nullptr;
  }
  voice_listener_table.push_back({session, e, 0, {}});
  return &voice_listener_table.back();
}

void send_voice_data(voice_listener& e, std::span<const int32_t, VOICE_FRAME_SAMPLES> mix) {
  uint8_t pcm[VOICE_FRAME_BYTES];
  for (uint32_t i = 0; i < VOICE_FRAME_SAMPLES; i++)
    store_u16(pcm + 2 * i, uint16_t(int16_t(mix[i])));
  uint8_t job[EVENT_VOICE_HEADER + VOICE_PACKET_MAX];
  int32_t n = encode_voice_frame(e.encoder, pcm, {job + EVENT_VOICE_HEADER, VOICE_PACKET_MAX});
  if (n <= 0) return;  // this tick's audio is lost; the detail still goes
  store_u32(job, EVENT_TYPE_VOICE_DATA);
  store_u32(job + 4, e.sequence);
  store_u32(job + 8, uint32_t(n));
  server_put_job(0, e.listener, {job, EVENT_VOICE_HEADER + size_t(n)});
  e.sequence++;
}

}  // namespace

int32_t voice_link_gain(float distance, int32_t volume) {
  // In double: the float product of 50 and the scale would round up to 65536.
  double g = (double(VOICE_RANGE) - double(distance)) * double(VOICE_GAIN_SCALE);
  return int32_t(int64_t(int32_t(g)) * volume / 100);
}

int32_t add_voice_frame_to_mix(std::span<int32_t, VOICE_FRAME_SAMPLES> mix,
                               std::span<const uint8_t, VOICE_FRAME_BYTES> frame, int32_t gain) {
  if (gain < 0 || gain > 65535) fatal_check_failed("add_voice_frame_to_mix: gain");
  int32_t peak = 0;
  for (uint32_t i = 0; i < VOICE_FRAME_SAMPLES; i++) {
    int32_t s = int16_t(load_u16(frame.data() + 2 * i));
    // |s x gain| < 2^31 for gain <= 65535; the shift is arithmetic.
    mix[i] = std::clamp(mix[i] + ((s * gain) >> 16), -32768, 32767);
    peak = std::max(peak, s);
  }
  return peak;
}

int treat_request_voice_data(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  session_record& r = session_records[session];
  if (r.privileged_flags[PRIVILEGE_OBSERVER]) return 0;
  // The packet must fit both the 100-byte limit and the job: anything else
  // is dropped, the session stays.
  if (job.size() < REQUEST_VOICE_HEADER) {
    trace_printf(
        "warning: handle_voice_data() : session=%d : voice job of %zu bytes without its packet "
        "length ignored\n",
        session, job.size());
    return 0;
  }
  uint32_t length = load_u32(job.data() + 12);
  if (length > VOICE_PACKET_MAX || length > job.size() - REQUEST_VOICE_HEADER) {
    trace_printf(
        "warning: handle_voice_data() : session=%d : voice packet of %u bytes in a job of %zu "
        "ignored\n",
        session, length, job.size());
    return 0;
  }
  std::unique_ptr<voice_stream_state>& v = voice_streams[session];
  if (!v) v = std::make_unique<voice_stream_state>();  // zero-filled
  if (open_voice_stream(*v) != 0) {
    trace_printf("error: handle_voice_data() : voice decoder of session %d not created\n", session);
    return 0;
  }
  queue_voice_packet(*v, load_u32(job.data() + 4), job.subspan(REQUEST_VOICE_HEADER, length));
  uint32_t c = v->packets_received++;
  if (c % 16 == 0) refresh_voice_listeners(session);
  if (job[8]) r.activity_bits |= VOICE_ACTIVITY_BIT;
  return 0;
}

int collect_voice_listeners(int32_t speaker, float range, int max, voice_listener_pair* list) {
  check_session(speaker, "collect_voice_listeners: session");
  int count = 0;
  std::vector<int32_t> order;
  checked_lock g(position_table_lock);
  if (session_positions[speaker].state != AVATAR_IN_WORLD) return 0;
  neighbours_by_distance(speaker, order);
  const neighbour_collection& c = session_positions[speaker].neighbours;
  uint32_t last_key = uint32_t(range) + 1000;
  for (int32_t n : order) {
    if (c.distance[n] > last_key) break;
    if (session_positions[n].state != AVATAR_IN_WORLD) continue;
    if (hears_at_second_position(n) &&
        second_position_distance_locked(n, speaker) <= range + VOICE_ALLOWANCE) {
      if (count < max) list[count++] = {n, 0.0f};
      continue;
    }
    float allowance = 0, d = 0;
    compute_avatar_distance_locked(false, allowance, d, speaker, n);
    float v = std::max(d - allowance, 0.0f);
    if (v <= range && count < max) list[count++] = {n, v};
  }
  return count;
}

void refresh_voice_listeners(int32_t speaker) {
  voice_listener_pair pairs[VOICE_MAX_LISTENERS];
  int n = collect_voice_listeners(speaker, VOICE_RANGE, VOICE_MAX_LISTENERS, pairs);
  for (int i = 0; i < n; i++) {
    voice_listener* l = find_listener(uint32_t(pairs[i].session));
    if (!l) l = add_listener(uint32_t(pairs[i].session));
    if (!l) continue;
    auto it =
        std::find_if(l->speakers.begin(), l->speakers.end(),
                     [&](const voice_speaker_link& k) { return k.speaker == uint32_t(speaker); });
    if (it == l->speakers.end()) {
      l->speakers.push_back({uint32_t(speaker), 0, 0.0f, 100});
      it = l->speakers.end() - 1;
    }
    it->distance = std::min(pairs[i].distance, VOICE_RANGE);
  }
}

void voice_mix_step() {
  bool p = pending_broadcaster_volume.pending.load(std::memory_order_acquire);
  for (voice_listener& e : voice_listener_table) {
    int32_t l = int32_t(e.listener);
    int32_t vol = int32_t(std::atomic_ref<uint32_t>(session_records[l].voice_setting)
                              .load(std::memory_order_relaxed));
    int32_t mix[VOICE_FRAME_SAMPLES] = {};
    uint8_t detail[EVENT_DETAIL_HEADER + 4 * VOICE_MAX_DETAIL];
    uint32_t count = 0;
    for (size_t k = e.speakers.size(); k-- > 0;) {
      voice_speaker_link& link = e.speakers[k];
      int32_t sp = int32_t(link.speaker);
      float allowance = 0, d = 0;
      compute_avatar_distance(false, allowance, d, l, sp);
      bool in_range = std::max(d - allowance, 0.0f) <= VOICE_RANGE;
      if (!in_range && hears_at_second_position(l)) {
        checked_lock g(position_table_lock);
        in_range = second_position_distance_locked(l, sp) <= VOICE_ALLOWANCE;
      }
      if (!in_range) {
        e.speakers.erase(e.speakers.begin() + std::ptrdiff_t(k));
        continue;
      }
      if (p && pending_broadcaster_volume.speaker == link.speaker &&
          pending_broadcaster_volume.listener == e.listener)
        link.volume = pending_broadcaster_volume.volume;
      voice_stream_state* ring = voice_streams[sp].get();
      alignas(int16_t) uint8_t frame[VOICE_FRAME_BYTES];
      if (!ring || !read_voice_jitter_frame(*ring, link.cursor, frame)) continue;
      bool not_relayed = has_restriction(sp, VOICE_NOT_RELAYED);
      int32_t gain = not_relayed ? 0 : voice_link_gain(link.distance, link.volume);
      int32_t peak = add_voice_frame_to_mix(mix, frame, gain);
      if (!not_relayed && count < VOICE_MAX_DETAIL) {
        store_u16(detail + EVENT_DETAIL_HEADER + 4 * count, avatar_login_number(sp));
        store_u16(detail + EVENT_DETAIL_HEADER + 4 * count + 2, uint16_t(peak));
        count++;
      }
    }
    if (has_restriction(l, VOICE_NOT_RECEIVED) || count == 0) continue;
    if (vol > 0) send_voice_data(e, mix);
    store_u32(detail, EVENT_TYPE_VOICE_DATA_DETAIL);
    store_u32(detail + 4, count);
    server_put_job(0, e.listener, {detail, EVENT_DETAIL_HEADER + 4 * size_t(count)});
  }
  if (p) pending_broadcaster_volume.pending.store(false, std::memory_order_release);
}

void drop_session_voice(int32_t session) {
  check_session(session, "drop_session_voice: session");
  if (voice_streams[session]) {
    close_voice_stream(*voice_streams[session]);
    voice_streams[session].reset();
  }
  auto own = std::find_if(voice_listener_table.begin(), voice_listener_table.end(),
                          [&](const voice_listener& l) { return l.listener == uint32_t(session); });
  if (own != voice_listener_table.end()) {
    destroy_voice_codec(own->encoder);
    voice_listener_table.erase(own);
  }
  for (voice_listener& l : voice_listener_table) {
    auto it = std::find_if(l.speakers.begin(), l.speakers.end(), [&](const voice_speaker_link& k) {
      return k.speaker == uint32_t(session);
    });
    if (it != l.speakers.end()) l.speakers.erase(it);
  }
}

int treat_request_voice_volume(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  std::atomic_ref<uint32_t>(session_at(session).voice_setting)
      .store(load_u32(job.data() + 4), std::memory_order_relaxed);
  return 0;
}

int treat_request_set_voice_broadcaster_volume(job_bytes job, int32_t session, uint8_t) {
  // Before its login a session could hold the one pending request.
  if (!session_is_logged_in(session)) return -1;
  auto& v = pending_broadcaster_volume;
  if (v.pending.load(std::memory_order_acquire))
    return 0;  // one change at a time; this one is lost
  v.speaker = load_u16(job.data() + 4) & 0x3FFu;
  v.listener = uint32_t(session);
  v.volume = std::clamp(int32_t(load_u32(job.data() + 6)), 0, VOICE_BROADCASTER_VOLUME_MAX);
  v.pending.store(true, std::memory_order_release);
  return 0;
}

voice_stream_state* session_voice_stream(int32_t session) {
  check_session(session, "session_voice_stream: session");
  return voice_streams[session].get();
}
const voice_listener* find_voice_listener(int32_t listener) {
  return find_listener(uint32_t(listener));
}
size_t voice_listener_count() { return voice_listener_table.size(); }
bool voice_broadcaster_volume_pending() { return pending_broadcaster_volume.pending.load(); }

void reset_voice_state() {
  for (auto& v : voice_streams) {
    if (v) close_voice_stream(*v);
    v.reset();
  }
  for (voice_listener& l : voice_listener_table) destroy_voice_codec(l.encoder);
  voice_listener_table.clear();
  pending_broadcaster_volume.pending = false;
}
