// Channel streams: the byte streams of the eight channels of every
// connection, kept in the transport's cache file, and what the network
// thread does with each incoming frame (in-order data, gaps on lossy
// channels, out-of-order ranges, spill files, acknowledgements with their
// round-trip samples, window growth and the throughput level).
//
// ---- The interface the job layer builds on -----------------------------
//
// Everything lives in one net_transport (net/connections.h); the process's
// own is net_process_transport() (net/transport.h). Per slot s and channel
// ch, c = t.connections[s], cs = c.channels[ch], q = t.channels[ch]:
//
//  Writers (put side), any thread:
//   - take q.put_lock; while it is held the write offset of ch is yours.
//   - t.registered[s] tells whether the session is live (drop the job if not).
//   - cs.write_offset is where the next record starts (the nonce's offset);
//     c.connection_id, c.channel7_plain, c.job_keys.load() (its own lock).
//   - append_outgoing_bytes(t, s, ch, record) queues the bytes: -1 when the
//     outgoing ring has no room (the caller traces and close_connection()s),
//     else it writes them, clears the close timer, releases them to the
//     sender unless the channel's output is held, and returns 0.
//   - release q.put_lock, then wake_net_thread(t.endpoint).
//   - hold_channel_output / release_channel_output (net/transport.h) count
//     q.hold_count under q.put_lock.
//
//  Reader (get side), one thread per channel:
//   - take q.get_lock; walk the slots below t.high_water from
//     q.round_robin.
//   - a slot that is in use, not registered and not marked free_request is
//     ending: run_session_end_step(t, s, ch, now, wait) gives notices 2 and
//     3 and shortens the wait during the linger (net/connections.h).
//   - cs.received_offset (atomic) is the end of the bytes you may read;
//     cs.read_offset and cs.next_record_end are yours to move: the network
//     thread wakes the reader when received_offset reaches next_record_end.
//   - read_incoming_bytes(t, s, ch, offset, out) reads stored bytes at any
//     offset in [read_offset, received_offset) (ring or spill file);
//     take_incoming_bytes() reads at read_offset and moves it on.
//   - cs.ready_to_send_wanted: set it and release q.semaphore; the network
//     thread releases the semaphore again when the outgoing ring has room
//     for a largest record (outgoing_room() >= CHANNEL_MAX_JOB_SIZE + 13).
//   - release q.get_lock, then q.semaphore.wait(ms) (true when signalled).
//
//  Records: u32 length B, B body bytes, 8-byte tag (JOB_RECORD_OVERHEAD).
//  On lossy channels the sender only sends whole records, and a receiver
//  that saw a frame lost writes a gap record (length field -g, g + 12 bytes
//  in all) in its place; a record there fits one frame.
//
//  The network thread is the only one that receives, sends, moves the
//  received offset, una and next send, and frees slots.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "net/connections.h"
#include "net/frames.h"
#include "net/serial.h"

// Bytes of a slot's region in the cache file: both rings of all channels.
constexpr uint64_t CACHE_REGION_SIZE = 145238016;
// Incoming spill files are rings of 2^30 bytes.
constexpr uint32_t SPILL_RING_SIZE = 0x40000000u;

// File position of a ring: region start + the ring's start in the region.
uint64_t cache_ring_base(uint32_t slot, int ch, bool incoming);

// Move to base + (offset mod ring size), transfer up to the ring's end, go on
// at its start, and add the count to offset. 0, or -1 when the file fails.
[[nodiscard]] int ring_write(int fd, std::span<const uint8_t> bytes, uint32_t& offset,
                             uint64_t base, uint32_t ring_size);
[[nodiscard]] int ring_read(int fd, std::span<uint8_t> bytes, uint32_t& offset, uint64_t base,
                            uint32_t ring_size);

// Only the first slots' regions are mapped: a mapped page is faulted in on
// first use and write-protected again whenever the kernel writes it back,
// which a few connections moving bulk repay many times over, but which
// costs a server's many sessions of small jobs more than a call per write.
constexpr uint32_t NET_MAPPED_SLOTS = 8;
// Writes into a mapped ring whose whole pages come to at least this many
// bytes go by a file call (see cache_write).
constexpr uint64_t cache_write_call_bytes = 16384;

// The cache file's rings of a slot: written and read through the slot's
// mapped region, or by file calls where it is not mapped. 0, or -1
// when the file fails; offset moves on by the count.
[[nodiscard]] int cache_write(net_transport& t, uint32_t slot, int ch, bool incoming,
                              std::span<const uint8_t> bytes, uint32_t& offset);
[[nodiscard]] int cache_read(net_transport& t, uint32_t slot, int ch, bool incoming,
                             std::span<uint8_t> bytes, uint32_t& offset);
// Network thread: makes the mapped pages of the NET_CACHE_AHEAD ring bytes
// from offset on present and writable, when fewer than half of them are
// (prepared: the end made ready so far), so that the writes to come do not
// stop on a page fault each (a first touch reads the page from the file, a
// hole is zeroed first). The page contents stay as they are.
constexpr uint32_t NET_CACHE_AHEAD = 65536;
void cache_prepare_ahead(net_transport& t, uint32_t slot, int ch, bool incoming, uint32_t offset,
                         uint32_t& prepared);
// The n ring bytes at offset where they lie in one piece of the mapped
// region (they do not cross the ring's end); nullptr otherwise.
const uint8_t* cache_view(net_transport& t, uint32_t slot, int ch, bool incoming, uint32_t offset,
                          uint32_t n);

// Creates "net.cache.%d.tmp" in folder with the first free number 0..999 and
// unlinks it again at once, so that it goes when the last descriptor closes,
// even after a crash. The descriptor, or -1 when every number is taken.
[[nodiscard]] int create_cache_file(const std::string& folder, uint32_t& number);
// Deletes the cache files that no running process holds.
void delete_leftover_cache_files(const std::string& folder);

// Outgoing (q.put_lock held): room left in the outgoing ring.
uint32_t outgoing_room(const channel_state& cs, int ch);
[[nodiscard]] int append_outgoing_bytes(net_transport& t, uint32_t slot, int ch,
                                        std::span<const uint8_t> bytes);

// Incoming (q.get_lock held). 0, or -1 when the bytes are not all stored.
[[nodiscard]] int read_incoming_bytes(net_transport& t, uint32_t slot, int ch, uint32_t offset,
                                      std::span<uint8_t> out);
[[nodiscard]] int take_incoming_bytes(net_transport& t, uint32_t slot, int ch,
                                      std::span<uint8_t> out);

// Network thread: one frame that passed the incoming tests. While
// t.hold_releases is set, the reader it would wake is only noted; then
// release_held_readers() wakes each noted channel's reader once.
void store_incoming_frame(net_transport& t, uint32_t slot, const frame_header& header,
                          std::span<const uint8_t> payload);
void release_held_readers(net_transport& t);

// Adds [start, start + length) to the ranges beyond received, keeping them
// sorted from received on, disjoint and not touching (touching ones merge).
void insert_received_range(std::vector<received_range>& ranges, uint32_t received, uint32_t start,
                           uint32_t length);

// Moves the unread incoming bytes of a reliable channel, the out-of-order
// ones too, into a spill file of their own; from then on the channel's
// incoming bytes go there.
void spill_incoming_channel(net_transport& t, uint32_t slot, int ch);
void close_spill_file(net_transport& t, uint32_t slot, int ch);
