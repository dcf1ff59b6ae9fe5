// set_object_world_position and set_object_rotation: the server world
// places or turns the object, or appends the command to the open move.
#include <cstring>

#include "core/little_endian.h"
#include "script/builtin_call.h"

namespace {

constexpr int inside_move_failure = -1024;

int cmd_set_object_world_position(pcode_machine& m) {
  const uint8_t* p = m.bytes(m.pop_address(), 12, false);
  uint32_t object = uint32_t(m.pop_int());
  if (m.fault != nullptr || p == nullptr) return 0;
  const script_world_services* w = m.context->world;
  if (w == nullptr || w->set_object_position == nullptr) return E_INTERN_ERROR;
  int32_t position[3] = {int32_t(load_u32(p)), int32_t(load_u32(p + 4)), int32_t(load_u32(p + 8))};
  int r = w->set_object_position(w->user, *m.context, object, position);
  if (r == inside_move_failure) return E_BAD_ARGUMENT;
  m.push_int(r);
  return 0;
}

int cmd_set_object_rotation(pcode_machine& m) {
  const uint8_t* p = m.bytes(m.pop_address(), 12, false);
  uint32_t object = uint32_t(m.pop_int());
  if (m.fault != nullptr || p == nullptr) return 0;
  const script_world_services* w = m.context->world;
  if (w == nullptr || w->set_object_rotation == nullptr) return E_INTERN_ERROR;
  float degrees[3] = {load_f32(p), load_f32(p + 4), load_f32(p + 8)};
  return w->set_object_rotation(w->user, *m.context, object, degrees) < 0 ? E_BAD_ARGUMENT : 0;
}

const builtin_binding positions[] = {
    {u"set_object_world_position", cmd_set_object_world_position},
    {u"set_object_rotation", cmd_set_object_rotation},
};

}  // namespace

std::span<const builtin_binding> position_builtin_bindings() { return positions; }
