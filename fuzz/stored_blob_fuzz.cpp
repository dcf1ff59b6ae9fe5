// Packed blob bodies: a deflated body of any bytes inflates into the
// buffer's room at most, or fails with nothing produced. The first two bytes
// choose the room; stored bodies always get room enough (a stored body past
// the buffer is a programming error, not input).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "scene/stored_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t room = size_t(data[0]) << 8 | data[1];
  std::span<const uint8_t> body(data + 2, size - 2);
  if (body[0] == 0 && room < body.size() - 1) room = body.size() - 1;
  std::vector<uint8_t> buffer(room + 16, 0xA5);
  uint32_t produced = 0;
  int status = decode_stored_blob(body, std::span(buffer).first(room), produced);
  if (produced > room || (status < 0 && produced != 0)) std::abort();
  for (size_t i = room; i < buffer.size(); ++i) {
    if (buffer[i] != 0xA5) std::abort();  // nothing past the room
  }
  return 0;
}
