#include "server/positions.h"

#include <cstring>

#include "core/fatal.h"

std::mutex position_lock;
session_position_record session_positions[SESSION_COUNT];

void get_session_position(uint8_t out[16], int32_t session) {
  if (session < 0 || session >= SESSION_COUNT) fatal_check_failed("get_session_position: session");
  std::lock_guard<std::mutex> g(position_lock);
  std::memcpy(out, session_positions[session].position_block, 16);
}
