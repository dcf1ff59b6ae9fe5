// Hole punching for the direct links between clients (webcams): the
// network thread sends the ten bytes "PUNCH-HOLE", as a plain datagram, to
// every address queued, so that address-translating routers on the way let
// the peer's frames in. The server tells each viewer which address of a
// peer to use.
#pragma once

#include "net/address.h"

struct net_transport;

// The datagram, exactly these ten ASCII bytes.
inline constexpr char HOLE_PUNCH_TEXT[] = "PUNCH-HOLE";
inline constexpr int HOLE_PUNCH_SIZE = 10;

// Queues one punch to peer and wakes the network thread; it is sent once,
// in queue order. An address the transport cannot send to (port 0, a
// family without a socket) is dropped then.
void queue_hole_punch(net_transport& t, const net_address& peer);
void queue_hole_punch(const net_address& peer);

// Network thread, once per cycle: sends every queued punch.
void send_hole_punches(net_transport& t);

// The address of peer as viewer should use it: the peer's port always;
// loopback when both sit at the same private address (one machine behind
// the same router), all zeros when the viewer cannot reach the peer (a
// private or loopback peer for a public viewer, a loopback peer for a
// private one), else the peer's address.
void normalize_peer_address(const net_address& peer, const net_address& viewer, net_address& out);
