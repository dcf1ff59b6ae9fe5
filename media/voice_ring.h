// The voice frame ring: a jitter buffer that turns numbered voice packets,
// which may come late, twice, out of order or not at all, into a steady run
// of decoded 40 ms frames. One ring per speaking session on the server, one
// for the received stream on the client.
//
// The window [oldest_seq, next_seq) holds at most 20 frames (800 ms). Each
// reader keeps its own cursor (the sequence number of the next frame it
// takes); a frame is decoded once, by the first reader that reaches it, or
// just before it leaves the window, so the decoder sees every frame in
// order. Sequence numbers are compared without wrap-around.
//
// Invariants: oldest_seq <= decoded_seq <= next_seq <= oldest_seq + 20;
// every slot outside the window is in state 0; every slot of the window
// below decoded_seq is in state 0 or 2 (or 1 for a packet that came after
// its frame was concealed; it is never decoded).
//
// No lock: every call for one ring comes from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "media/voice_codec.h"

constexpr uint32_t VOICE_RING_SLOTS = 20;
// A packet numbered more than a full ring ahead of next_seq restarts the
// window at its number: stepping through the gap would cost one concealment
// decode per skipped number.
constexpr uint32_t VOICE_RING_RESTART_GAP = VOICE_RING_SLOTS;

enum : uint32_t {
  VOICE_SLOT_MISSING = 0,  // no packet, or the slot is free
  VOICE_SLOT_HELD = 1,     // packet held, not decoded
  VOICE_SLOT_DECODED = 2,
};

struct voice_frame_slot {
  uint32_t state;
  uint32_t packet_length;  // 0 .. 100
  uint8_t packet[VOICE_PACKET_MAX];
  int16_t pcm[VOICE_FRAME_SAMPLES];
};

struct voice_stream_state {
  uint8_t is_open;
  voice_decoder* decoder;  // 8000 Hz, mono
  voice_frame_slot slots[VOICE_RING_SLOTS];
  uint32_t next_seq;     // one past the newest frame position taken
  uint32_t decoded_seq;  // the next frame to decode
  uint32_t oldest_seq;   // the oldest frame kept
  uint32_t next_slot, decode_slot, oldest_slot;
  // Packets the server's voice handler offered; survives open and close.
  uint32_t packets_received;
};

// Creates the decoder and clears every counter except packets_received,
// when the stream is closed. 0, or libopus's code (the stream stays closed).
[[nodiscard]] int open_voice_stream(voice_stream_state& stream);
// Takes one received packet (at most 100 bytes: callers check) into the
// ring, opening it first. Late packets, duplicates and the number
// 0xFFFFFFFF (one past it would wrap) are ignored.
void queue_voice_packet(voice_stream_state& stream, uint32_t seq, std::span<const uint8_t> packet);
// The reader's next frame into out (640 bytes): true with decoded audio,
// false with silence. A reader behind the window jumps to its oldest frame;
// one that lags by more than two frames skips one frame in 64.
bool read_voice_jitter_frame(voice_stream_state& stream, uint32_t& cursor,
                             std::span<uint8_t, VOICE_FRAME_BYTES> out);
// Destroys the decoder and clears every field except packets_received.
void close_voice_stream(voice_stream_state& stream);

// Decodes the frame at decoded_seq (a missing one by loss concealment,
// which keeps the decoder in step, leaving the slot missing).
void decode_next_voice_frame(voice_stream_state& stream);
// When the ring is full: the oldest frame leaves (decoded first if nobody
// reached it).
void drop_oldest_voice_frame(voice_stream_state& stream);
