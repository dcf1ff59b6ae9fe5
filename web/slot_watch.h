// What each caller holding a web slot has sent while its request comes in,
// so that when slots run short the caller that has sent least for longest
// is closed to make room, and which addresses may hold more than their
// share of the slots.
//
// A caller is paid up to a tick: each byte it sends moves that tick on by
// 1/WEB_MIN_RECEIVE_RATE of a second, never past now. How far the tick
// lags behind now is how long the caller has been sending less than that
// rate (a silent caller lags by its whole age). Only callers still in their
// request (header or body) lag; once it is whole they are left alone.
#pragma once

#include <cstdint>

// The rate a request must keep to while others wait for slots.
constexpr uint32_t WEB_MIN_RECEIVE_RATE = 500;  // bytes a second
// While fewer slots than this are free, each new call closes the caller
// that lags most, provided it lags WEB_GIVE_WAY_LAG_MS, so that the
// reserve comes back before the table is full.
constexpr uint32_t WEB_SLOT_RESERVE = 32;
constexpr uint32_t WEB_GIVE_WAY_LAG_MS = 2000;
// With the table full, or the new call's address at its share, the caller
// (of that address) that lags most is closed once it lags a few
// milliseconds: a caller that reconnects quickly must not keep every slot
// young enough to stay. A visitor's request arrives with its connection
// and is whole as soon as its thread reads it; until then the bytes
// waiting in its socket pay for it, so it is not taken for a laggard.
// Calls accepted but not yet begun by their thread count too.
constexpr uint32_t WEB_GIVE_WAY_ANY_LAG_MS = 20;

// The serving thread's calls, for its own handler number.
// In its request from now on, on this socket: it may be closed for another.
// False when the call was closed for another before its thread began: the
// thread closes it at once.
bool watch_slot_begin(uint32_t handler, int64_t socket);
void watch_slot_progress(uint32_t handler, uint32_t bytes);
// The request is whole (or the connection is about to end): the caller is
// no longer closed for another. Before the socket is closed.
void watch_slot_end(uint32_t handler);

// The accept's calls, under the service's slot lock.
// socket: the call's descriptor, looked at (never changed) to see what the
// caller has sent before its thread begins.
void watch_slot_accepted(uint32_t handler, const uint8_t address[16], int64_t socket);
// True once the slot's caller has been closed to make room: it no longer
// counts against its address's share.
bool watch_slot_gave_way(uint32_t handler);
// Closes the caller in its request that lags most, at least least_lag_ms
// (of the address when one is given); its handler number, or -1 when none
// lags that far.
int give_way_for_new_call(const uint8_t* address, uint32_t slot_count, uint32_t least_lag_ms,
                          bool traced);

// Addresses named by the setting "web_trusted_addresses" (a reverse proxy
// on the same host, for instance): exempt from the share of one address.
// Loopback is no exception otherwise. Read once.
bool is_trusted_web_address(const uint8_t address[16]);
// Tests: the trusted addresses as the setting would give them, and a
// least lag for every closing (0: none beyond the callers' own).
void set_web_trusted_addresses_for_tests(const char* text);
void set_web_give_way_lag_for_tests(uint32_t ms);
