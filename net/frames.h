// Frames: one UDP datagram each, a 16-byte header and the payload.
//
//   offset size  field (little-endian)
//   0      4     connection id as held by the sender (the receiver flips bit 31)
//   4      4     send offset: stream position of the first payload byte
//                (in an ack-only frame the sender's next-send offset)
//   8      4     ack offset: the sender's received offset of this channel
//   12     1     channel 0..7
//   13     3     low 24 bits of Adler-32 over bytes 0..12 and the payload,
//                least significant byte first
//   16     n     payload
//
// The checksum is taken over the header in clear; then the 16 header bytes
// are encrypted as one AES-128 block with the frame key.
#pragma once

#include <cstdint>
#include <span>

constexpr int FRAME_HEADER_SIZE = 16;
constexpr int FRAME_BUFFER_SIZE = 1232;  // header + the IPv6 maximum payload
constexpr int FRAME_KEY_SIZE = 16;

struct frame_header {
  uint32_t connection_id;
  uint32_t send_offset;
  uint32_t ack_offset;
  uint8_t channel;
  uint32_t checksum;  // 24 bits
};

// The frame key every peer must share. Its default is built in; the setting
// [settings] "frame_key" (32 hex digits) replaces it through set_frame_key.
void set_frame_key(std::span<const uint8_t, FRAME_KEY_SIZE> key);
void get_frame_key(uint8_t out[FRAME_KEY_SIZE]);
// 32 hex digits into the key: 0, or -1 when the text is not exactly that.
[[nodiscard]] int parse_frame_key(const char* text, uint8_t out[FRAME_KEY_SIZE]);
extern const uint8_t default_frame_key[FRAME_KEY_SIZE];

// Low 24 bits of Adler-32 over header bytes 0..12 and the payload.
uint32_t frame_checksum(const uint8_t header[FRAME_HEADER_SIZE], std::span<const uint8_t> payload);

// Writes the header with its checksum, encrypted, into out[0..15] and copies
// the payload behind it; out must hold 16 + payload bytes. Returns the size.
[[nodiscard]] int encode_frame(const frame_header& header, std::span<const uint8_t> payload,
                               uint8_t* out);
// Decrypts the first 16 bytes of a datagram (at least 16 long) into header.
// True when the checksum over it and the payload holds.
bool decode_frame(std::span<const uint8_t> datagram, frame_header& header);

struct net_transport;
struct connection_record;

// Sends one frame of channel ch of slot: 0, NET_WOULD_BLOCK, or another
// negative code. The header's send offset is the channel's next send.
[[nodiscard]] int send_frame(net_transport& t, uint32_t slot, int ch,
                             std::span<const uint8_t> payload);
// The same frame coded into out (at least 16 + payload bytes) without
// sending it: its size.
[[nodiscard]] int encode_channel_frame(net_transport& t, uint32_t slot, int ch,
                                       std::span<const uint8_t> payload, uint8_t* out);
// The same with another send offset: a frame sent again.
[[nodiscard]] int encode_channel_frame_at(net_transport& t, uint32_t slot, int ch,
                                          uint32_t send_offset, std::span<const uint8_t> payload,
                                          uint8_t* out);

// The incoming tests of one datagram, ending in store_incoming_frame.
struct net_address;
struct packet_info;
void receive_datagram(net_transport& t, std::span<const uint8_t> datagram, const net_address& from,
                      const packet_info& info);

// One cycle of the network thread: up to 16 datagrams, the hole punches, the
// sender pass and the freeing of ended slots. Returns the sender's wait.
uint32_t run_net_cycle(net_transport& t);
// The network thread's loop: cycles, each followed by a wait on the sockets
// and the wake-up, until the transport stops.
void net_thread(net_transport& t);
