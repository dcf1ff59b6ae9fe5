#include "server/invitations.h"

#include <deque>
#include <mutex>

#include "platform/clock.h"

namespace {
std::mutex invitation_lock;
std::deque<invitation_entry> invitations;

// Passed: reached, compared with wrap-around.
bool tick_reached(uint32_t now, uint32_t deadline) {
  return uint32_t(now - deadline) < 0x80000000u;
}

void drop_expired_front(uint32_t now) {
  while (!invitations.empty() && tick_reached(now, invitations.front().deadline))
    invitations.pop_front();
}
}  // namespace

bool add_invitation(uint32_t number, uint32_t x, uint32_t z, uint32_t y, uint16_t heading,
                    uint32_t seconds) {
  uint32_t now = clock_read_tick();
  std::lock_guard<std::mutex> g(invitation_lock);
  drop_expired_front(now);
  if (invitations.size() >= INVITATION_TABLE_CAPACITY) return false;
  invitations.push_back({number, x, z, y, heading, 0, now + seconds * 1000});
  return true;
}

bool use_invitation(uint32_t number, invitation_entry& out) {
  uint32_t now = clock_read_tick();
  std::lock_guard<std::mutex> g(invitation_lock);
  drop_expired_front(now);
  for (invitation_entry& e : invitations) {
    if (e.number != number) continue;
    if (tick_reached(now, e.deadline)) return false;
    out = e;
    e.use_count++;
    return true;
  }
  return false;
}

size_t invitation_count() {
  std::lock_guard<std::mutex> g(invitation_lock);
  return invitations.size();
}

void clear_invitations_for_tests() {
  std::lock_guard<std::mutex> g(invitation_lock);
  invitations.clear();
}
