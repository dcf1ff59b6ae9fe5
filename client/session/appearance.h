// The own avatar's appearance sent to the server: its shape and its skin,
// six texture layers composed from the worn clothing, each on a short-lived
// thread; REQUEST_TYPE_ALL_CLOTHES_SENT once all four parts went once.
//
// One skin thread at a time waits for the deadline (a running count), and
// one composes at a time (the skin busy flag); shape passes are serialised
// by the shape busy flag. The two busy flags are also the upload locks of
// the re-uploads the server asks for (client/session/appearance_reuploads.h).
#pragma once

#include <cstdint>
#include <span>

// The skin thread does not compose before now + delay - 1 (0 at login,
// 500 after a change, 8000 while given items still come).
void set_skin_deadline(uint32_t delay_ms);
// Each starts a thread that runs one pass and ends.
void start_shape_thread();
void start_skin_thread(bool force);

// The thread procedures.
void send_shape_thread();
void send_skin_thread(bool force);

// The busy flags, taken by exchange; a taker that finds one set sleeps
// 100 ms and tries again.
void take_skin_upload_lock();
void release_skin_upload_lock();
void take_shape_upload_lock();
void release_shape_upload_lock();

// The signature of the shape last sent (zeros before the first); read
// under the shape upload lock.
void get_own_shape_sign(uint8_t out[16]);

// Where the appearance jobs go (put_job unless a test replaces it); the
// threads send on channel 6 of the server session.
extern void (*appearance_put_job)(uint8_t channel, int32_t session, std::span<const uint8_t> job);
// The own shape container: its signature, false when the avatar has none.
// The inventory's last worn shape item unless replaced by the client world.
extern bool (*compute_own_shape)(uint8_t sign[16]);
// The last worn shape item (kind 9) of the inventory walk, its container
// copied into the client cache for the re-uploads.
bool find_worn_shape(uint8_t sign[16]);
// The clock and the sleep of the threads (tests speed them up).
extern uint32_t (*appearance_tick)();
extern void (*appearance_sleep_ms)(uint32_t ms);

// For tests and the world's end: threads started and not yet ended, and
// how many compositions the skin threads ran.
uint32_t appearance_threads_alive();
uint32_t skin_compositions_run();
// Forgets what was sent (a new login sends every layer again).
void forget_sent_appearance();
