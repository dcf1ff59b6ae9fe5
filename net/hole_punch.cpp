// The hole-punch queue and the address a viewer is given for a peer.
#include "net/hole_punch.h"

#include <cstring>
#include <mutex>

#include "net/connections.h"
#include "net/transport.h"

void queue_hole_punch(net_transport& t, const net_address& peer) {
  {
    checked_lock g(t.punch_lock);
    t.punch_queue.push_back(peer);
    t.punch_count = uint32_t(t.punch_queue.size());
  }
  wake_net_thread(t.endpoint);
}

void queue_hole_punch(const net_address& peer) { queue_hole_punch(net_process_transport(), peer); }

void send_hole_punches(net_transport& t) {
  static_assert(sizeof HOLE_PUNCH_TEXT == HOLE_PUNCH_SIZE + 1);
  const std::span<const uint8_t> punch(reinterpret_cast<const uint8_t*>(HOLE_PUNCH_TEXT),
                                       HOLE_PUNCH_SIZE);
  // The count is read without the lock; only this thread takes entries.
  while (t.punch_count.load() > 0) {
    net_address to;
    {
      checked_lock g(t.punch_lock);
      if (t.punch_queue.empty()) break;
      to = t.punch_queue.front();
      t.punch_queue.pop_front();
      t.punch_count = uint32_t(t.punch_queue.size());
    }
    // A punch is a hint to the peer's router: a lost one costs only the shortcut.
    if (udp_set_destination(t.endpoint, to, packet_info{}) == 0) (void)udp_send(t.endpoint, punch);
  }
}

void normalize_peer_address(const net_address& peer, const net_address& viewer, net_address& out) {
  const uint8_t* p = peer.ip;
  const uint8_t* v = viewer.ip;
  out = net_address{};
  out.port = peer.port;
  if (is_private_address(p) && is_private_address(v) && std::memcmp(p, v, 16) == 0) {
    if (is_ipv4_address(p)) {
      out = make_ipv4_address(127, 0, 0, 1, peer.port);
    } else {
      out.ip[15] = 1;
    }
    return;
  }
  const bool peer_hidden = (is_private_address(p) && is_public_address(v)) ||
                           (is_loopback_address(p) && !is_loopback_address(v));
  if (peer_hidden) return;
  std::memcpy(out.ip, p, 16);
}
