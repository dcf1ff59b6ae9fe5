// Move buffers from the server: any bytes decode to a move or an invalid
// one, and the masks of a valid one are those compute_move_slot_masks gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/little_endian.h"
#include "scene/move_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decoded_move m;
  int status = decode_move_buffer(m, std::span(data, size));
  uint16_t masks[MOVE_SLOT_MASKS];
  int mask_status = compute_move_slot_masks(masks, std::span(data, size));
  if (status < 0) {
    if (!m.invalid || !m.jobs.empty()) std::abort();
    return 0;
  }
  if (load_u32(data) != MOVE_VERSION) {  // another version: an empty move
    for (uint16_t mask : m.slot_masks) {
      if (mask != 0) std::abort();
    }
    if (!m.jobs.empty()) std::abort();
    return 0;
  }
  if (mask_status < 0 || std::memcmp(masks, m.slot_masks, sizeof masks) != 0) std::abort();
  for (const move_job& j : m.jobs) {
    if (j.commands.empty()) std::abort();
    if (j.sync && (j.sync_delay < 0 || uint32_t(j.sync_delay) >= j.duration)) std::abort();
  }
  return 0;
}
