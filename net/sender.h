// The sender pass: once per network-thread cycle it closes idle
// connections, halves idle windows, sends keep-alives, declares frames
// lost, and sends the due acknowledgements and as many data frames as the
// windows and the process's token bucket allow, channel 0 first.
#pragma once

#include <cstdint>

struct net_transport;

// Milliseconds until the next timed event, 0 when one is due already.
uint32_t send_frames(net_transport& t);
