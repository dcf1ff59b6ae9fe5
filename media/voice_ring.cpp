// The voice frame ring's steps; see voice_ring.h for the window and its
// invariants.
#include "media/voice_ring.h"

#include <cassert>
#include <cstring>

namespace {

uint32_t next_index(uint32_t slot) { return slot + 1 == VOICE_RING_SLOTS ? 0 : slot + 1; }

// The slot of a sequence number inside the window.
uint32_t slot_of(const voice_stream_state& s, uint32_t seq) {
  uint32_t i = seq - s.oldest_seq + s.oldest_slot;
  return i >= VOICE_RING_SLOTS ? i - VOICE_RING_SLOTS : i;
}

void clear_counters(voice_stream_state& s) {
  uint32_t received = s.packets_received;
  std::memset(&s, 0, sizeof s);
  s.packets_received = received;
}

// An empty window that starts at seq; the decoder goes on as it is.
void restart_window(voice_stream_state& s, uint32_t seq) {
  for (voice_frame_slot& slot : s.slots) slot.state = VOICE_SLOT_MISSING;
  s.next_seq = s.decoded_seq = s.oldest_seq = seq;
  s.next_slot = s.decode_slot = s.oldest_slot = 0;
}

}  // namespace

int open_voice_stream(voice_stream_state& stream) {
  if (stream.is_open) return 0;
  clear_counters(stream);
  int r = create_voice_decoder(stream.decoder, VOICE_SAMPLE_RATE, 1);
  if (r != 0) return r;
  stream.is_open = 1;
  return 0;
}

void close_voice_stream(voice_stream_state& stream) {
  if (!stream.is_open) return;
  destroy_voice_decoder(stream.decoder);
  clear_counters(stream);
}

void decode_next_voice_frame(voice_stream_state& s) {
  if (s.decoded_seq >= s.next_seq) return;
  voice_frame_slot& slot = s.slots[s.decode_slot];
  std::span<uint8_t> pcm(reinterpret_cast<uint8_t*>(slot.pcm), VOICE_FRAME_BYTES);
  if (slot.state == VOICE_SLOT_MISSING) {
    // Concealment keeps the decoder in step; readers still get silence.
    (void)decode_voice_packet(s.decoder, {}, pcm);
  } else if (slot.state == VOICE_SLOT_HELD) {
    // A packet that is not one 40 ms frame (corrupt, or of another length)
    // counts as lost.
    if (decode_voice_packet(s.decoder, {slot.packet, slot.packet_length}, pcm) ==
        int32_t(VOICE_FRAME_BYTES)) {
      slot.state = VOICE_SLOT_DECODED;
    } else {
      std::memset(slot.pcm, 0, sizeof slot.pcm);
      slot.state = VOICE_SLOT_MISSING;
    }
  }
  s.decoded_seq++;
  s.decode_slot = next_index(s.decode_slot);
}

void drop_oldest_voice_frame(voice_stream_state& s) {
  if (s.next_seq - s.oldest_seq < VOICE_RING_SLOTS) return;
  if (s.decoded_seq == s.oldest_seq) decode_next_voice_frame(s);
  s.slots[s.oldest_slot].state = VOICE_SLOT_MISSING;
  s.oldest_seq++;
  s.oldest_slot = next_index(s.oldest_slot);
}

void queue_voice_packet(voice_stream_state& s, uint32_t seq, std::span<const uint8_t> packet) {
  assert(packet.size() <= VOICE_PACKET_MAX);
  if (open_voice_stream(s) != 0) return;
  if (seq < s.oldest_seq) return;  // too late
  // The window ends one past its newest number; the last u32 has no "one
  // past", and numbers are never wrapped.
  if (seq == UINT32_MAX) return;
  if (seq > s.next_seq && seq - s.next_seq > VOICE_RING_RESTART_GAP) restart_window(s, seq);
  while (seq > s.next_seq) {
    drop_oldest_voice_frame(s);
    s.slots[s.next_slot].state = VOICE_SLOT_MISSING;
    s.next_seq++;
    s.next_slot = next_index(s.next_slot);
  }
  if (seq == s.next_seq) {
    drop_oldest_voice_frame(s);
    s.next_seq++;
    s.next_slot = next_index(s.next_slot);
  }
  voice_frame_slot& slot = s.slots[slot_of(s, seq)];
  if (slot.state != VOICE_SLOT_MISSING) return;  // a duplicate
  slot.state = VOICE_SLOT_HELD;
  slot.packet_length = uint32_t(packet.size());
  if (!packet.empty()) std::memcpy(slot.packet, packet.data(), packet.size());
}

bool read_voice_jitter_frame(voice_stream_state& s, uint32_t& cursor,
                             std::span<uint8_t, VOICE_FRAME_BYTES> out) {
  if (cursor < s.oldest_seq) cursor = s.oldest_seq;
  if (cursor >= s.next_seq) {
    std::memset(out.data(), 0, out.size());
    return false;
  }
  uint32_t i;
  for (;;) {
    i = slot_of(s, cursor);
    if (i == s.decode_slot) decode_next_voice_frame(s);
    cursor++;
    // Drift correction: one frame in 64 is skipped while the reader lags
    // the newest packet by more than two frames.
    if (!(cursor + 2 < s.next_seq && cursor % 64 == 0)) break;
  }
  if (s.slots[i].state == VOICE_SLOT_MISSING) {
    std::memset(out.data(), 0, out.size());
    return false;
  }
  std::memcpy(out.data(), s.slots[i].pcm, VOICE_FRAME_BYTES);
  return true;
}
