#include "server/invitations.h"

#include "core/locked_queue.h"
#include "platform/clock.h"

namespace {
locked_queue<invitation_entry> invitations({INVITATION_TABLE_CAPACITY, queue_full::refuse_new});

// Passed: reached, compared with wrap-around.
bool tick_reached(uint32_t now, uint32_t deadline) {
  return uint32_t(now - deadline) < 0x80000000u;
}

void drop_expired_front(uint32_t now) {
  invitations.drop_front_while([&](const invitation_entry& e) { return tick_reached(now, e.deadline); });
}
}  // namespace

bool add_invitation(uint32_t number, uint32_t x, uint32_t z, uint32_t y, uint16_t heading,
                    uint32_t seconds) {
  uint32_t now = clock_read_tick();
  drop_expired_front(now);
  return invitations.push({number, x, z, y, heading, 0, now + seconds * 1000});
}

bool use_invitation(uint32_t number, invitation_entry& out) {
  uint32_t now = clock_read_tick();
  drop_expired_front(now);
  return invitations.use_first([&](const invitation_entry& e) { return e.number == number; },
                               [&](invitation_entry& e) {
                                 if (tick_reached(now, e.deadline)) return false;
                                 out = e;
                                 e.use_count++;
                                 return true;
                               });
}

size_t invitation_count() {
  return invitations.size();
}

void clear_invitations_for_tests() {
  invitations.clear();
}
