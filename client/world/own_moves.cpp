// The seat record and the pending own moves.
#include "client/world/own_moves.h"

checked_mutex seat_state_lock;
seat_record seat KEROVA_GUARDED_BY(seat_state_lock);
pending_avatar_move own_move KEROVA_GUARDED_BY(seat_state_lock);
checked_mutex vehicle_move_lock;
pending_vehicle_move own_vehicle_move KEROVA_GUARDED_BY(vehicle_move_lock);
std::atomic<bool> own_move_switch{false};

namespace {
std::atomic<uint32_t> seat_changes{0};
}  // namespace

uint32_t next_seat_change_number() { return seat_changes.fetch_add(1) + 1; }

void clear_own_moves() {
  {
    checked_lock hold(seat_state_lock);
    seat = seat_record{};
    own_move = pending_avatar_move{};
  }
  {
    checked_lock hold(vehicle_move_lock);
    own_vehicle_move = pending_vehicle_move{};
  }
  own_move_switch = false;
}
