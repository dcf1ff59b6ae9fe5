// The object's items: walked by name, their kind, textures as image
// references, and copies given to the avatar who caused the event.
#include <algorithm>
#include <vector>

#include "script_world/world_builtins.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"

using namespace world_builtins;

namespace {

constexpr int32_t event_touch = 2, event_collision = 6, event_menu_selected = 8,
                  event_money_received = 13;
const char item_kinds[] = "MSHTEXOBJFOLSCRBINDTABVHMOVSHPPARPHOWAV";

int cmd_give_inventory(pcode_machine& m) {
  std::u16string name;
  pop_string(m, name);
  if (m.fault != nullptr) return 0;
  uint8_t stored[32];
  row_of<object_item2_table::layout> item;
  if (make_item_name(stored, name) < 0) return fail(m, "error: item_name invalid\n");
  if (find_current_object_item(m, item, stored) < 0)
    return m.fault ? 0 : fail(m, "error: item_name not found\n");
  int32_t e = m.context->event_number;
  if (e != event_touch && e != event_menu_selected && e != event_collision &&
      e != event_money_received)
    return fail(m, "error: only allowed in events touch/menu_selected/collision/money_received\n");
  const uint8_t* receiver = m.context->event_data.data();
  int32_t s = find_avatar_session(m, receiver);
  if (s < 0) return 0;
  std::vector<uint8_t> job;
  if (item[object_item2_table::type] == kind_object) {
    job = object_item_job(m, item, 2, false);
  } else {
    job = simple_item_job(m, item, item[object_item2_table::type], receiver);
  }
  if (m.fault != nullptr || job.empty()) return 0;
  port_of(m)->put_job(6, s, job);
  return 0;
}

int item_name_step(pcode_machine& m, std::u16string& previous, int32_t step, string_destination d) {
  if (int r = m.write_string(d.address, d.capacity, u"")) return r;
  if (step != 1 && step != -1) return fail(m, "error: step must be -1 or +1\n");
  uint8_t stored[32];
  if (make_item_name(stored, previous) < 0) return fail(m, "error: item_name invalid\n");
  row_of<object_item2_table::layout> row{};
  uint32_t object = m.context->object_id;
  bool from_end = step == -1 && stored[0] == 0;
  store_u32(row, from_end ? object + 1 : object);
  std::memcpy(row + object_item2_table::name, stored, 32);
  bool found = read_record(m, row, step == 1 ? RECORD_AFTER : RECORD_BEFORE, "key2");
  if (m.fault != nullptr) return 0;
  std::u16string result;
  if (found && load_u32(row) == object)
    result = widen_latin1_name(row + object_item2_table::name, 32);
  return m.write_string(d.address, d.capacity, result);
}

int cmd_item_name(pcode_machine& m) {
  int32_t step = m.count_ints > 0 ? m.pop_int() : 1;
  std::u16string previous;
  pop_string(m, previous);
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  return item_name_step(m, previous, step, d);
}

int cmd_item_name_obsolete(pcode_machine& m) {
  std::u16string previous;
  pop_string(m, previous);
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  return item_name_step(m, previous, 1, d);
}

int cmd_item_type(pcode_machine& m) {
  std::u16string name;
  pop_string(m, name);
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  uint8_t stored[32];
  row_of<object_item2_table::layout> item;
  std::u16string kind;
  if (make_item_name(stored, name) == 0 && find_current_object_item(m, item, stored) == 0 &&
      item[object_item2_table::type] <= 12) {
    kind.assign(item_kinds + 3 * item[object_item2_table::type],
                item_kinds + 3 * item[object_item2_table::type] + 3);
  }
  if (m.fault != nullptr) return 0;
  return m.write_string(d.address, d.capacity, kind);
}

int cmd_image(pcode_machine& m) {
  std::u16string name;
  pop_string(m, name);
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  if (int r = m.write_string(d.address, d.capacity, u"")) return r;
  uint8_t stored[32];
  row_of<object_item2_table::layout> item;
  if (make_item_name(stored, name) < 0) return E_BAD_ARGUMENT;
  if (find_current_object_item(m, item, stored) < 0)
    return m.fault ? 0 : fail(m, "error: texture not found\n");
  if (item[object_item2_table::type] != kind_texture) return fail(m, "error: item has bad type\n");
  std::u16string reference(8, 0);
  for (int i = 0; i < 8; ++i)
    reference[i] = char16_t(load_u16(item + object_item2_table::content + 2 * i));
  return m.write_string(d.address, d.capacity, reference);
}

const builtin_binding items[] = {
    {u"give_inventory", with_port<cmd_give_inventory>},
    {u"item_name", with_port<cmd_item_name>},
    {u"$item_name", with_port<cmd_item_name_obsolete>},
    {u"item_type", with_port<cmd_item_type>},
    {u"image", with_port<cmd_image>},
};

}  // namespace

namespace world_builtins {

std::vector<uint8_t> object_item_job(pcode_machine& m,
                                     const row_of<object_item2_table::layout>& item, uint32_t mode,
                                     bool not_permanent) {
  std::vector<uint8_t> content =
      port_of(m)->retrieve_container(kind_object, item + object_item2_table::content, 0);
  if (content.size() < object_container_header_size) {
    m.fail("object item without its container");
    return {};
  }
  size_t n = std::min<size_t>((content.size() - object_container_header_size) / 80, 9000);
  std::vector<uint8_t> job(2689 + 80 * n, 0);
  store_u32(job.data(), EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  store_u32(job.data() + 4, mode);
  job[8] = not_permanent;
  std::memcpy(job.data() + 9, item + object_item2_table::name, 32);
  if (mode == 3) store_u32(job.data() + 41, m.context->object_id);
  std::memcpy(job.data() + 45, content.data(), object_container_header_size);
  store_u32(job.data() + 2685, uint32_t(n));
  std::memcpy(job.data() + 2689, content.data() + object_container_header_size, 80 * n);
  return job;
}

bool copy_right(pcode_machine& m, const uint8_t receiver[16]) {
  if (is_worn(m)) {
    const uint8_t* slot = worn_slot(m, m.context->object_id);
    return slot != nullptr && (load_u16(slot + 56) & 0x10) != 0;
  }
  row_of<object4_table::layout> row;
  if (!read_current_object(m, row)) return false;
  uint16_t bits = load_u16(row + object4_table::permission_bits);
  return std::memcmp(receiver, row + object4_table::owner, 16) == 0 ? (bits & 0x10) != 0
                                                                    : (bits & 0x40) != 0;
}

std::vector<uint8_t> simple_item_job(pcode_machine& m,
                                     const row_of<object_item2_table::layout>& item, uint8_t type,
                                     const uint8_t receiver[16]) {
  std::vector<uint8_t> job(80, 0);
  store_u32(job.data(), EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY);
  job[4] = type;
  std::memcpy(job.data() + 5, item + object_item2_table::content, 16);
  std::memcpy(job.data() + 21, item + object_item2_table::name, 32);
  std::memcpy(job.data() + 53, item + object_item2_table::client, 20);
  job[73] = copy_right(m, receiver);
  return job;
}

}  // namespace world_builtins

std::span<const builtin_binding> item_builtin_bindings() { return items; }
