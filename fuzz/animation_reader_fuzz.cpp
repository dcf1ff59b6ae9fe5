// Animation containers from other users: any bytes decode to a playable
// animation or are refused whole, and a decoded one is trimmed, mapped and
// played on a slot table without a fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "scene/animation_reader.h"
#include "scene/skeleton_pose.h"

namespace {

uint32_t header_u32(const animation_data& a, int at) {
  uint32_t v;
  std::memcpy(&v, a.header + at, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = std::make_unique<animation_record>();
  container_signature signature{};
  if (size >= 16) std::memcpy(signature.data(), data, 16);
  animation_data a;
  int rc = read_animation_container(a, signature, std::span(data, size));
  if (rc < 0) {
    if (!a.joints.empty() || !a.positions.empty() || !a.rotations.empty()) std::abort();
    return 0;
  }
  uint64_t frames = header_u32(a, 4), columns = a.joints.size();
  if (frames == 0 || header_u32(a, 0) == 0 || columns > ANIMATION_JOINT_MAP_SIZE) std::abort();
  if (a.positions.size() != frames * 12 || a.rotations.size() != frames * columns) std::abort();
  for (uint8_t j : a.joints)
    if (j >= ANIMATION_JOINT_MAP_SIZE) std::abort();
  if (a.header[9] && !(header_u32(a, 10) < header_u32(a, 14) && header_u32(a, 14) <= frames))
    std::abort();
  set_animation_loaded(*record, std::move(a));
  for (size_t c = 0; c < columns; ++c)
    if (record->joint_map[record->data.joints[c]] >= columns) std::abort();

  // Played from a start time the bytes give, in every class, over a few
  // frames of the bytes' gaps.
  auto table = std::make_unique<animation_slot_table>();
  int64_t start = 0;
  if (size >= 8) std::memcpy(&start, data + size - 8, 8);
  uint32_t now = 0;
  for (uint32_t cls = 0; cls < 4; ++cls) {
    ++record->users;
    if (!add_animation_slot(*table, record.get(), cls, cls == 2 ? start : 0, now, 1LL << 50)) {
      std::abort();  // a valid animation and a table with room
    }
  }
  for (size_t i = 0; i < 8 && table->count > 0; ++i) {
    now += i < size ? uint32_t(data[i]) * 97u : 16u;
    animate_skeleton_joints(*table, now);
    for (const animation_joint& j : table->joints)
      if (j.slot >= table->count) std::abort();
  }
  clear_animation_slots(*table);
  return 0;
}
