#include "server/positions.h"

#include <cstring>

#include "core/fatal.h"
#include "platform/clock.h"

namespace {
void check(int32_t session, const char* what) {
  if (session < 0 || session >= SESSION_COUNT) fatal_check_failed(what);
}
}  // namespace

void get_session_position(uint8_t out[16], int32_t session) {
  check(session, "get_session_position: session");
  checked_lock g(position_table_lock);
  std::memcpy(out, session_positions[session].position_block, 16);
}

void get_session_listening_position(uint8_t out[12], int32_t session) {
  check(session, "get_session_listening_position: session");
  checked_lock g(position_table_lock);
  std::memcpy(out, session_positions[session].listening_position, 12);
}

void get_session_base_position(uint8_t out[12], int32_t session) {
  check(session, "get_session_base_position: session");
  checked_lock g(position_table_lock);
  std::memcpy(out, session_positions[session].position_block, 12);
}

void set_arrival_position(const uint8_t position[16], int32_t session) {
  check(session, "set_arrival_position: session");
  checked_lock g(position_table_lock);
  place_avatar(position, session, clock_read_tick());
}
