// Blockings: a world object's restrictions on avatars inside a box around
// it, kept in BLOCKING and sent to each concerned user; a worn object's
// restriction parameters sent to its wearer's client.
#include <vector>

#include "scene/quaternions.h"
#include "script_world/world_builtins.h"
#include "tables/blocking_table.h"
#include "tables/object4_table.h"

using namespace world_builtins;

namespace {

constexpr uint32_t EVENT_TYPE_BLOCK_WORN_ATTACHMENT = 6950302;
constexpr uint32_t near_object_range_cm = 102400;
constexpr uint32_t options_key_bit = 0x40000000u;

struct placement {
  uint32_t position[3];
  quaternion rotation;
};

bool object_placement(pcode_machine& m, placement& out) {
  row_of<object4_table::layout> row;
  if (!read_current_object(m, row)) return false;
  current_object_position(m, out.position);
  unpack_rotation(load_u64(row + object4_table::rotation), out.rotation);
  return true;
}

// The avatar's place in the object's frame (metres, z up) inside the box.
bool inside_space(const placement& at, const script_session_position& avatar,
                  const float space[6]) {
  // Millimetres in the order x, up, y.
  vector3 d{float(double(int32_t(avatar.x - at.position[0])) / 256.0),
            float(double(int32_t(avatar.z - at.position[2])) / 256.0),
            float(double(int32_t(avatar.y - at.position[1])) / 256.0)};
  quaternion inverse;
  quaternion_conjugate(at.rotation, inverse);
  matrix3 turn;
  quaternion_to_matrix(inverse, turn);
  vector3 v;
  vector_transform3(d, turn, v);
  float x = v.x * 0.001f, up = v.y * 0.001f, y = v.z * 0.001f;
  return space[0] <= x && x <= space[3] && space[1] <= y && y <= space[4] && space[2] <= up &&
         up <= space[5];
}

void blocking_key(row_of<blocking_table::layout>& row, uint32_t object, const uint8_t avatar[16]) {
  std::memset(row, 0, blocking_table::row_size);
  std::memcpy(row, avatar, 16);
  store_u32(row + blocking_table::object_id, object);
}

int write_failed(pcode_machine& m, int r) {
  m.fail("BLOCKING write failed");
  return r;
}

// One avatar's blocking by this object: removed with options 0, replaced
// when it exists, made only for an online avatar inside the space.
void set_avatar_blocking(pcode_machine& m, const placement& at, const float space[6],
                         int32_t options, const uint8_t avatar[16]) {
  script_world_port* p = port_of(m);
  row_of<blocking_table::layout> row;
  blocking_key(row, m.context->object_id, avatar);
  store_u64(row + blocking_table::dtf, uint64_t(p->system_time()));
  store_u32(row + blocking_table::flags, uint32_t(options));
  for (int i = 0; i < 6; ++i) store_f32(row + blocking_table::space + 4 * i, space[i]);
  if (options == 0) {
    int r = p->remove(row, "id");
    if (r < 0 && r != db_not_found) {
      write_failed(m, r);
      return;
    }
    p->send_blockings_to_user(avatar);
    return;
  }
  int r = p->update(row, "id");
  if (r == 0) {
    p->send_blockings_to_user(avatar);
    return;
  }
  if (r != db_not_found) {
    write_failed(m, r);
    return;
  }
  int32_t s = find_avatar_session(m, avatar);
  if (s < 0 || !inside_space(at, p->session_position(s), space) ||
      !may_act_on_avatar(*m.context, avatar))
    return;
  r = p->insert(row);
  if (r < 0) {
    write_failed(m, r);
    return;
  }
  p->send_blockings_to_user(avatar);
}

int cmd_block_avatar_options(pcode_machine& m) {
  const uint8_t* box = m.bytes(m.pop_address(), 24, false);
  int32_t options = m.pop_int();
  uint8_t avatar[16];
  pop_key(m, avatar);
  if (m.fault != nullptr || box == nullptr) return 0;
  if (is_worn(m)) return fail(m, "error: not allowed for worn object\n");
  float space[6];
  for (int i = 0; i < 6; ++i) {
    space[i] = load_f32(box + 4 * i);
    if (!(space[i] >= -256.0f && space[i] <= 256.0f)) return E_BAD_ARGUMENT;
  }
  placement at;
  if (!object_placement(m, at)) return 0;
  if (!is_null_key(avatar)) {
    set_avatar_blocking(m, at, space, options, avatar);
    return 0;
  }
  script_world_port* p = port_of(m);
  if (options != 0) {
    std::vector<int32_t> near(1024);
    int n = p->sessions_in_range(at.position, near_object_range_cm, 1024, near.data());
    for (int i = 0; i < n; ++i) {
      int32_t s = near[i];
      uint8_t key[16];
      p->session_key(s, key);
      if (p->session_hidden(s) || !inside_space(at, p->session_position(s), space) ||
          !may_act_on_avatar(*m.context, key))
        continue;
      row_of<blocking_table::layout> row;
      blocking_key(row, m.context->object_id, key);
      store_u64(row + blocking_table::dtf, uint64_t(p->system_time()));
      store_u32(row + blocking_table::flags, uint32_t(options));
      for (int k = 0; k < 6; ++k) store_f32(row + blocking_table::space + 4 * k, space[k]);
      int r = p->insert(row);
      if (r < 0 && r != -231) return write_failed(m, r), 0;
    }
  }
  // Every blocking of the object gets the new options and space.
  std::vector<std::array<uint8_t, 16>> avatars;
  row_of<blocking_table::layout> row;
  const uint8_t none[16] = {};
  blocking_key(row, m.context->object_id, none);
  while (read_record(m, row, RECORD_AFTER, "id") &&
         load_u32(row + blocking_table::object_id) == m.context->object_id) {
    std::array<uint8_t, 16> k;
    std::memcpy(k.data(), row, 16);
    avatars.push_back(k);
  }
  for (const auto& k : avatars) set_avatar_blocking(m, at, space, options, k.data());
  return 0;
}

int cmd_avatar_block_options(pcode_machine& m) {
  uint8_t avatar[16];
  pop_key(m, avatar);
  if (m.fault != nullptr) return 0;
  int32_t options = 0;
  row_of<blocking_table::layout> row;
  blocking_key(row, m.context->object_id, avatar);
  if (!is_worn(m) && read_record(m, row, RECORD_EQUAL, "id"))
    options = int32_t(load_u32(row + blocking_table::flags));
  m.push_int(options);
  return 0;
}

int cmd_next_avatar_blocked(pcode_machine& m) {
  uint8_t avatar[16];
  pop_key(m, avatar);
  uint8_t* out = m.bytes(m.pop_address(), 16, true);
  if (m.fault != nullptr || out == nullptr) return 0;
  uint8_t result[16] = {};
  row_of<blocking_table::layout> row;
  blocking_key(row, m.context->object_id, avatar);
  if (!is_worn(m) && read_record(m, row, RECORD_AFTER, "id") &&
      load_u32(row + blocking_table::object_id) == m.context->object_id)
    std::memcpy(result, row, 16);
  std::memcpy(out, result, 16);
  return 0;
}

int cmd_block_worn_object(pcode_machine& m) {
  const uint8_t* parameters = m.bytes(m.pop_address(), 32, false);
  if (m.fault != nullptr || parameters == nullptr) return 0;
  if (!is_worn(m)) return fail(m, "error: only allowed for worn object\n");
  uint8_t job[40];
  store_u32(job, EVENT_TYPE_BLOCK_WORN_ATTACHMENT);
  store_u32(job + 4, attachment_id_slot(m.context->object_id));
  std::memcpy(job + 8, parameters, 32);
  uint32_t code = 0;
  bool keeps = port_of(m)->blocking_key_code(code) && load_u32(parameters + 24) == code;
  if (!keeps) store_u32(job + 8, load_u32(job + 8) & ~options_key_bit);
  port_of(m)->put_job(6, attachment_id_session(m.context->object_id), job);
  return 0;
}

const builtin_binding blockings[] = {
    {u"block_avatar_options", with_port<cmd_block_avatar_options>},
    {u"avatar_block_options", with_port<cmd_avatar_block_options>},
    {u"next_avatar_blocked", with_port<cmd_next_avatar_blocked>},
    {u"block_worn_object", with_port<cmd_block_worn_object>},
};

}  // namespace

std::span<const builtin_binding> blocking_builtin_bindings() { return blockings; }
