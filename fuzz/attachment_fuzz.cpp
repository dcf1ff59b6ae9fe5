// Object containers of worn attachments are other users' content: any
// bytes decode into at most 32 parts or are refused whole, an attribute
// record of the attachment-change event gives a finite part matrix, and
// releasing the object gives back every mesh and texture it took.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "client/world/avatar_appearance.h"
#include "client/world/container_wishes.h"
#include "client/world/scene_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  uint32_t slot = size ? data[0] & 31u : 0;
  uint16_t avatar_id = size > 1 ? uint16_t(data[1]) : 0;
  attachment_object object;
  int rc = decode_attachment_object(bytes, slot, avatar_id, object);
  if (rc != 0) {
    if (rc != -1 || !object.parts.empty() || (size >= ATTACHMENT_HEADER_SIZE && data[143] <= 32))
      std::abort();
  } else {
    if (size < ATTACHMENT_HEADER_SIZE || object.parts.size() != data[143] || object.parts.size() > 32)
      std::abort();
    if (object.id != attachment_id(avatar_id, slot)) std::abort();
    if (std::memcmp(object.carried, data + 16, 6) != 0) std::abort();
    // The bytes past the header as one attribute record, applied to part 0.
    if (!object.parts.empty() && size >= ATTACHMENT_HEADER_SIZE + PART_ATTRIBUTE_SIZE) {
      part_attribute_record r;
      std::memcpy(r.data(), data + ATTACHMENT_HEADER_SIZE, PART_ATTRIBUTE_SIZE);
      apply_attachment_part(object, 0, r, avatar_id);
      for (const auto& row : object.parts[0].matrix.m)
        for (float v : row)
          if (!std::isfinite(v)) std::abort();
      if (object.parts[0].bone != r[0]) std::abort();
    }
  }
  release_attachment_object(object);
  if (scene_mesh_count() != 0 || scene_texture_count() != 0) std::abort();
  clear_container_wishes();
  return 0;
}
