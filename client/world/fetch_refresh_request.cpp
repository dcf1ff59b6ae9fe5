// The fetch refresh request, one atomic word between the channel-6 thread
// and the render thread.
#include "client/world/fetch_refresh_request.h"

#include <algorithm>
#include <atomic>

namespace {

// Bit 24 raised, the radius in bits 16-23, the area key below.
constexpr uint32_t FETCH_RAISED = 1u << 24;
std::atomic<uint32_t> fetch_request{0};

}  // namespace

void request_fetch_refresh(uint16_t area_key, uint8_t radius) {
  fetch_request = FETCH_RAISED | uint32_t(std::min<uint8_t>(radius, 1)) << 16 | area_key;
}

bool take_fetch_refresh_request(uint16_t& area_key, uint8_t& radius) {
  uint32_t request = fetch_request.exchange(0);
  if (!(request & FETCH_RAISED)) return false;
  area_key = uint16_t(request);
  radius = uint8_t(request >> 16);
  return true;
}
