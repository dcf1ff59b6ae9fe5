// Voice state per speaker, the listener table and the 40 ms mix.
#include "server/voice.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "core/fatal.h"
#include "core/trace.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/sessions.h"
#include "server/voice_codec.h"

namespace {

// Only the channel-0 thread touches the voice states and the listener
// table (the voice handler and the mix both run there).
struct voice_state {
  voice_decoder* decoder = nullptr;
  uint32_t packets = 0;
  ~voice_state() { destroy_voice_codec(decoder); }
};
std::unique_ptr<voice_state> voice_states[SESSION_COUNT];

struct listener_entry {
  uint32_t session;
  voice_encoder* encoder = nullptr;
  uint32_t sequence = 0;
  std::vector<speaker_entry> speakers;
};
std::vector<std::unique_ptr<listener_entry>> listeners;

struct volume_order {
  std::atomic<bool> pending{false};
  uint32_t speaker = 0, listener = 0, volume = 0;
} volume_request;

listener_entry* find_listener(uint32_t session) {
  for (auto& l : listeners)
    if (l->session == session) return l.get();
  return nullptr;
}

void destroy_listener(listener_entry& l) {
  destroy_voice_codec(l.encoder);
  l.encoder = nullptr;
}

listener_entry* add_listener(uint32_t session) {
  voice_encoder* e = nullptr;
  int r = create_voice_encoder(e, VOICE_RATE, 1, 0);
  if (r == 0) r = set_voice_encoder_option(e, VOICE_BIT_RATE);
  if (r != 0) {
    trace_printf("error: refresh_listeners() : voice encoder of session %u not created (%d)\n", session, r);
    destroy_voice_codec(e);
    return nullptr;
  }
  auto l = std::make_unique<listener_entry>();
  l->session = session;
  l->encoder = e;
  listeners.push_back(std::move(l));
  return listeners.back().get();
}

bool restricted(int32_t s, uint32_t bit) { return (session_records[s].ban_flags & bit) != 0; }

}  // namespace

int handle_voice_data(job_bytes job, int32_t session, uint8_t) {
  if (!session_is_logged_in(session)) return -1;
  session_record& r = session_records[session];
  if (r.privileged_flags[PRIVILEGE_OBSERVER]) return 0;
  // A packet that claims more than 100 bytes, or more than the job holds,
  // cannot be decoded: it is dropped, the session stays.
  uint32_t length = job.size() >= 16 ? load_u32(job.data() + 12) : 0xFFFFFFFFu;
  if (length > VOICE_PACKET_MAX || 16 + size_t(length) > job.size()) {
    trace_printf("warning: handle_voice_data() : session=%d : voice packet of %u bytes in a job of %zu ignored\n",
                 session, length, job.size());
    return 0;
  }
  std::unique_ptr<voice_state>& v = voice_states[session];
  if (!v) {
    v = std::make_unique<voice_state>();
    v->decoder = create_voice_decoder();
    if (!v->decoder) {
      trace_printf("error: handle_voice_data() : voice decoder of session %d not created\n", session);
      v.reset();
      return 0;
    }
  }
  if (!queue_voice_packet(v->decoder, load_u32(job.data() + 4), job.data() + 16, length))
    trace_printf("warning: handle_voice_data() : session=%d : voice packet does not decode\n", session);
  if (v->packets % 16 == 0) refresh_listeners(session);
  v->packets++;
  if (job[8]) r.activity_bits |= VOICE_ACTIVITY_BIT;
  return 0;
}

int collect_speaker_listeners(listener_pair* pairs, int max, float range, int32_t speaker) {
  if (speaker < 0 || speaker >= SESSION_COUNT) fatal_check_failed("collect_speaker_listeners: session");
  std::vector<listener_pair> found;
  {
    std::lock_guard<checked_mutex> g(position_lock);
    if (session_positions[speaker].state != AVATAR_IN_WORLD) return 0;
    for_each_neighbour(speaker, [&](int32_t o) {
      if (session_positions[o].state != AVATAR_IN_WORLD) return;
      float extra = 0, d = 0;
      compute_avatar_distance_locked(false, extra, d, o, speaker);
      float e = std::max(d - extra, 0.0f);
      if (e <= range) found.push_back({o, e});
    });
  }
  std::sort(found.begin(), found.end(), [](const listener_pair& a, const listener_pair& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.session < b.session;
  });
  int n = std::min(int(found.size()), max);
  std::copy(found.begin(), found.begin() + n, pairs);
  return n;
}

void refresh_listeners(int32_t speaker) {
  listener_pair pairs[VOICE_MAX_LISTENERS];
  int n = collect_speaker_listeners(pairs, VOICE_MAX_LISTENERS, VOICE_RANGE, speaker);
  for (int i = 0; i < n; i++) {
    listener_entry* l = find_listener(uint32_t(pairs[i].session));
    if (!l) l = add_listener(uint32_t(pairs[i].session));
    if (!l) continue;
    auto it = std::find_if(l->speakers.begin(), l->speakers.end(),
                           [&](const speaker_entry& e) { return e.speaker == uint32_t(speaker); });
    if (it == l->speakers.end()) {
      l->speakers.push_back({uint32_t(speaker), 0, 0.0f, 100});
      it = l->speakers.end() - 1;
    }
    it->distance = std::min(pairs[i].distance, VOICE_RANGE);
  }
}

void remove_listener(int32_t session) {
  auto it = std::find_if(listeners.begin(), listeners.end(),
                         [&](const std::unique_ptr<listener_entry>& l) { return l->session == uint32_t(session); });
  if (it == listeners.end()) return;
  destroy_listener(**it);
  listeners.erase(it);
}

void release_session_voice(int32_t session) {
  if (session < 0 || session >= SESSION_COUNT) fatal_check_failed("release_session_voice: session");
  voice_states[session].reset();
  remove_listener(session);
  for (auto& l : listeners) {
    auto it = std::find_if(l->speakers.begin(), l->speakers.end(),
                           [&](const speaker_entry& e) { return e.speaker == uint32_t(session); });
    if (it != l->speakers.end()) l->speakers.erase(it);
  }
}

bool request_speaker_volume(uint32_t speaker, uint32_t listener, uint32_t volume) {
  if (volume_request.pending.load()) return false;
  volume_request.speaker = speaker;
  volume_request.listener = listener;
  volume_request.volume = volume;
  volume_request.pending.store(true);
  return true;
}

void mix_voice() {
  bool order_pending = volume_request.pending.load();
  for (auto& lp : listeners) {
    listener_entry& l = *lp;
    int32_t ls = int32_t(l.session);
    int32_t v = int32_t(session_records[ls].voice_setting);
    int32_t mix[VOICE_FRAME_SAMPLES] = {};
    uint8_t detail[8 + 4 * VOICE_MAX_LISTENERS];
    uint32_t entries = 0;
    for (size_t k = l.speakers.size(); k-- > 0;) {
      speaker_entry& s = l.speakers[k];
      int32_t src = int32_t(s.speaker);
      float a = 0, d = 0;
      compute_avatar_distance(false, a, d, ls, src);
      float e = std::max(d - a, 0.0f);
      bool audible = e <= VOICE_RANGE;
      if (!audible && session_records[ls].privileged_flags[PRIVILEGE_POSITIONS]) {
        uint8_t locator[12], base[12];
        get_session_listening_position(locator, ls);
        get_session_base_position(base, src);
        audible = compute_position_distance(locator, base) <= 114.0f;
      }
      if (!audible) {
        l.speakers.erase(l.speakers.begin() + std::ptrdiff_t(k));
        continue;
      }
      if (order_pending && volume_request.speaker == s.speaker && volume_request.listener == l.session)
        s.volume = volume_request.volume;
      int16_t frame[VOICE_FRAME_SAMPLES];
      voice_state* vs = voice_states[src].get();
      if (!vs || !read_voice_jitter_frame(vs->decoder, s.read_position, frame)) continue;
      bool muted = restricted(src, 2);
      int64_t gain = muted ? 0 : int64_t(int32_t((VOICE_RANGE - s.distance) * 1310.72f)) * s.volume / 100;
      int32_t peak = 0;
      for (int i = 0; i < VOICE_FRAME_SAMPLES; i++) {
        int32_t sample = frame[i];
        int64_t m = mix[i] + ((int64_t(sample) * gain) >> 16);
        mix[i] = int32_t(std::clamp<int64_t>(m, -32768, 32767));
        peak = std::max(peak, sample);
      }
      if (!muted && entries < VOICE_MAX_LISTENERS) {
        store_u16(detail + 8 + 4 * entries, avatar_login_number(src));
        store_u16(detail + 10 + 4 * entries, uint16_t(peak));
        entries++;
      }
    }
    if (restricted(ls, 4) || entries == 0) continue;
    if (v > 0) {
      int16_t pcm[VOICE_FRAME_SAMPLES];
      for (int i = 0; i < VOICE_FRAME_SAMPLES; i++) pcm[i] = int16_t(mix[i]);
      uint8_t job[12 + VOICE_PACKET_MAX];
      size_t n = encode_voice_frame(l.encoder, pcm, job + 12, VOICE_PACKET_MAX);
      if (n > 0) {
        store_u32(job, EVENT_TYPE_VOICE_DATA);
        store_u32(job + 4, l.sequence);
        store_u32(job + 8, uint32_t(n));
        server_put_job(0, l.session, std::span<const uint8_t>(job, 12 + n));
        l.sequence++;
      }
    }
    store_u32(detail, EVENT_TYPE_VOICE_DATA_DETAIL);
    store_u32(detail + 4, entries);
    server_put_job(0, l.session, std::span<const uint8_t>(detail, 8 + 4 * entries));
  }
  if (order_pending) volume_request.pending.store(false);
}

bool session_has_voice_state(int32_t session) { return voice_states[session] != nullptr; }
uint32_t session_voice_packets(int32_t session) {
  return voice_states[session] ? voice_states[session]->packets : 0;
}
const std::vector<speaker_entry>* listener_speakers(int32_t listener) {
  listener_entry* l = find_listener(uint32_t(listener));
  return l ? &l->speakers : nullptr;
}
size_t listener_count() { return listeners.size(); }

void reset_voice_state() {
  for (auto& v : voice_states) v.reset();
  for (auto& l : listeners) destroy_listener(*l);
  listeners.clear();
  volume_request.pending = false;
}
