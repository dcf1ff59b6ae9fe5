// The own avatar's appearance sent to the server: its shape and its skin,
// six texture layers composed from the worn clothing, each on a short-lived
// thread; REQUEST_TYPE_ALL_CLOTHES_SENT once all four parts went once.
#pragma once

#include <cstdint>

// The skin thread does not compose before now + delay - 1 (0 at login,
// 500 after a change, 8000 while given items still come).
void set_skin_deadline(uint32_t delay_ms);
// Each starts a thread that runs one pass and ends.
void start_shape_thread();
void start_skin_thread(bool force);
