// The voice frame ring under any order of packets and reads: numbers late,
// repeated, near or far ahead, bytes that are not Opus, two readers at
// their own paces. After every step the window's invariants hold and no
// step does more than a ring's worth of work.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/voice_ring.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_invariants(const voice_stream_state& s) {
  if (!s.is_open) return;
  check(s.oldest_seq <= s.decoded_seq && s.decoded_seq <= s.next_seq);
  check(s.next_seq - s.oldest_seq <= VOICE_RING_SLOTS);
  check(s.next_slot < VOICE_RING_SLOTS && s.decode_slot < VOICE_RING_SLOTS &&
        s.oldest_slot < VOICE_RING_SLOTS);
  uint32_t span = s.next_seq - s.oldest_seq;
  for (uint32_t k = 0; k < VOICE_RING_SLOTS; k++) {
    uint32_t i = (s.oldest_slot + k) % VOICE_RING_SLOTS;
    if (k >= span) check(s.slots[i].state == VOICE_SLOT_MISSING);
    check(s.slots[i].state <= VOICE_SLOT_DECODED);
    check(s.slots[i].packet_length <= VOICE_PACKET_MAX);
  }
  check((s.oldest_slot + (s.decoded_seq - s.oldest_seq)) % VOICE_RING_SLOTS == s.decode_slot);
  check((s.oldest_slot + span) % VOICE_RING_SLOTS == s.next_slot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static voice_stream_state s;
  close_voice_stream(s);
  uint32_t readers[2] = {0, 0};
  uint32_t base = 0;
  uint8_t frame[VOICE_FRAME_BYTES];
  size_t at = 0;
  while (at < size) {
    uint8_t op = data[at++];
    if (op < 0xC0) {
      // Queue: a number relative to the last one (-32 .. +95, or far ahead
      // for op >= 0xB0), then op & 0x3F bytes of packet (at most 100).
      uint32_t seq = op >= 0xB0 ? base + 0x10000000u * (op & 0xF) : base + (op & 0x7F) - 32;
      size_t len = at < size ? data[at++] % (VOICE_PACKET_MAX + 1) : 0;
      if (len > size - at) len = size - at;
      queue_voice_packet(s, seq, {data + at, len});
      at += len;
      base = seq;
    } else {
      uint32_t& r = readers[op & 1];
      uint32_t before = r;
      bool heard = read_voice_jitter_frame(s, r, frame);
      if (!heard)
        for (uint8_t b : frame) check(b == 0);
      check(r >= before || r == s.oldest_seq);
    }
    check_invariants(s);
  }
  close_voice_stream(s);
  return 0;
}
