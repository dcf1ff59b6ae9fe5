// Animations of avatars and objects, and what avatars wear: the avatar's
// list of running animations, the four animation slots of an object (its
// OASh row, or its worn slot's block), and the wear and unwear requests
// that the avatar's own client carries out.
#include <vector>

#include "core/trace.h"
#include "script_world/world_builtins.h"
#include "tables/oash_table.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"
#include "tables/pausedt_table.h"

using namespace world_builtins;

namespace {

constexpr uint32_t EVENT_TYPE_START_STOP_ANIMATION = 2001000;
constexpr uint32_t EVENT_TYPE_START_STOP_ATTACHMENT_ANIMATION = 2001200;
constexpr uint32_t EVENT_TYPE_UNWEAR_OBJECT = 6950308;
constexpr uint32_t EVENT_TYPE_UNWEAR_SIMPLE_CONTAINERS = 6950350;
constexpr uint32_t animation_list_limit = 30;
constexpr uint32_t animation_entry_size = 28;
constexpr uint32_t slot_animation_block = 72;  // changed flag, then 4 slots of 32 bytes
constexpr uint32_t no_starter = 0xFFFFFFFFu;
// Takes off everything, compared ignoring ASCII case.
constexpr char unwear_all_name[] = "5A17C0DE";

struct descriptor {
  uint32_t duration = 0;
  uint8_t loop = 1;
};

// Duration and loop flag of an animation container; a version or length
// the server does not know reads as a looping animation of no duration.
descriptor decode_animation_descriptor(const std::vector<uint8_t>& c) {
  descriptor d;
  if (c.size() < 4) return d;
  uint32_t version = load_u32(c.data());
  if (version == 1 && c.size() >= 32) {
    d.loop = c[7];
    d.duration = load_u32(c.data() + 24);
  } else if (version >= 2 && version <= 4 && c.size() >= 31) {
    d.loop = c[13];
    d.duration = load_u32(c.data() + 4);
  }
  return d;
}

// The BVH item of the name; E codes (with their messages) as results.
int find_animation_item(pcode_machine& m, const std::u16string& name,
                        row_of<object_item2_table::layout>& item, bool quiet) {
  uint8_t stored[32];
  if (make_item_name(stored, name) < 0)
    return quiet ? E_BAD_ARGUMENT : fail(m, "error: animation name invalid\n");
  if (find_current_object_item(m, item, stored) < 0) {
    if (m.fault != nullptr) return E_INTERN_ERROR;
    return quiet ? E_BAD_ARGUMENT : fail(m, "error: animation not found\n");
  }
  if (item[object_item2_table::type] != kind_animation)
    return quiet ? E_BAD_ARGUMENT : fail(m, "error: animation is not bvh\n");
  return 0;
}

// Drops the ended entries that do not loop, the later ones moving up.
void remove_ended_animations(script_world_port* p, uint8_t* list) {
  uint32_t now = p->tick_count();
  uint32_t n = std::min(load_u32(list), animation_list_limit), kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* e = list + 4 + animation_entry_size * i;
    bool ended = e[16] == 0 && uint32_t(now - load_u32(e + 20)) < 1000000000u;
    if (ended) continue;
    if (kept != i) std::memmove(list + 4 + animation_entry_size * kept, e, animation_entry_size);
    ++kept;
  }
  store_u32(list, kept);
}

void send_to_avatar_and_near(script_world_port* p, uint8_t channel, int32_t s,
                             std::span<const uint8_t> job) {
  p->put_job(channel, s, job);
  std::vector<int32_t> near(1024);
  int n = p->nearby_sessions(s, 1024, near.data());
  for (int i = 0; i < n; ++i)
    if (near[i] != s) p->put_job(channel, near[i], job);
}

int avatar_animation(pcode_machine& m, bool start) {
  uint8_t avatar[16];
  pop_key(m, avatar);
  std::u16string name;
  pop_string(m, name);
  if (m.fault != nullptr) return 0;
  row_of<object_item2_table::layout> item;
  if (int r = find_animation_item(m, name, item, false)) return m.fault ? 0 : r;
  int32_t s = find_avatar_session(m, avatar);
  if (s < 0 || !may_act_on_avatar(*m.context, avatar)) return 0;
  script_world_port* p = port_of(m);
  uint32_t starter = no_starter;
  if (is_worn(m)) {
    starter = m.context->object_id;
  } else {
    script_world_port::seat seat = p->session_seat(s);
    if (seat.sitting && seat.object == m.context->object_id) starter = m.context->object_id;
  }
  uint8_t* list = p->appearance(s);
  remove_ended_animations(p, list);
  const uint8_t* signature = item + object_item2_table::content;
  uint32_t n = load_u32(list);
  if (start) {
    if (n >= animation_list_limit || !p->container_exists(kind_animation, signature, 0)) return 0;
    descriptor d = decode_animation_descriptor(p->retrieve_container(kind_animation, signature, 0));
    uint8_t* e = list + 4 + animation_entry_size * n;
    std::memset(e, 0, animation_entry_size);
    std::memcpy(e, signature, 16);
    e[16] = d.loop;
    store_u32(e + 20, p->tick_count() + d.duration);
    store_u32(e + 24, starter);
    store_u32(list, n + 1);
  } else {
    uint32_t found = n;
    for (uint32_t i = 0; i < n && found == n; ++i) {
      const uint8_t* e = list + 4 + animation_entry_size * i;
      if (std::memcmp(e, signature, 16) == 0 && load_u32(e + 24) == starter) found = i;
    }
    if (found == n) return 0;
    std::memmove(list + 4 + animation_entry_size * found,
                 list + 4 + animation_entry_size * (found + 1),
                 animation_entry_size * (n - found - 1));
    store_u32(list, n - 1);
  }
  uint8_t job[23];
  store_u32(job, EVENT_TYPE_START_STOP_ANIMATION);
  store_u16(job + 4, p->session_avatar_nr(s));
  std::memcpy(job + 6, signature, 16);
  job[22] = start ? 1 : 2;
  send_to_avatar_and_near(p, 2, s, job);
  return 0;
}

}  // namespace

namespace world_builtins {

void stop_object_animations_on_avatar(pcode_machine& m, int32_t s, uint32_t object) {
  script_world_port* p = port_of(m);
  uint8_t* list = p->appearance(s);
  remove_ended_animations(p, list);
  uint32_t n = load_u32(list), kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* e = list + 4 + animation_entry_size * i;
    if (load_u32(e + 24) != object) {
      if (kept != i) std::memmove(list + 4 + animation_entry_size * kept, e, animation_entry_size);
      ++kept;
      continue;
    }
    uint8_t job[23];
    store_u32(job, EVENT_TYPE_START_STOP_ANIMATION);
    store_u16(job + 4, p->session_avatar_nr(s));
    std::memcpy(job + 6, e, 16);
    job[22] = 2;
    send_to_avatar_and_near(p, 2, s, job);
  }
  store_u32(list, kept);
}

}  // namespace world_builtins

namespace {

int cmd_start_animation(pcode_machine& m) { return avatar_animation(m, true); }
int cmd_stop_animation(pcode_machine& m) { return avatar_animation(m, false); }

int cmd_is_animation_active(pcode_machine& m) {
  uint8_t avatar[16];
  pop_key(m, avatar);
  std::u16string name;
  pop_string(m, name);
  if (m.fault != nullptr) return 0;
  row_of<object_item2_table::layout> item;
  bool active = false;
  int32_t s = -1;
  if (find_animation_item(m, name, item, true) == 0 && (s = find_avatar_session(m, avatar)) >= 0) {
    script_world_port* p = port_of(m);
    uint8_t* list = p->appearance(s);
    remove_ended_animations(p, list);
    uint32_t n = load_u32(list);
    for (uint32_t i = 0; i < n && !active; ++i)
      active = std::memcmp(list + 4 + animation_entry_size * i, item + object_item2_table::content,
                           16) == 0;
  }
  if (m.fault != nullptr) return 0;
  m.push_int(active);
  return 0;
}

// Four slots of 32 bytes: {used, loop, 0, 0, u32 duration, i64 start, signature}.
bool slot_ended(const uint8_t* slot, int64_t now) {
  return slot[1] == 0 && load_u64(slot + 8) + int64_t(load_u32(slot + 4)) * 10000 < uint64_t(now);
}

// Clears the ended slots and those of the signature; on a start fills the
// slot that started first. Returns whether anything changed; released
// gets the signatures whose slot was given up.
bool update_slots(uint8_t* slots, const uint8_t signature[16], bool start, int64_t now,
                  const descriptor& d, std::vector<std::array<uint8_t, 16>>* released) {
  bool changed = false;
  for (int i = 0; i < 4; ++i) {
    uint8_t* s = slots + 32 * i;
    if (s[0] == 0) continue;
    if (slot_ended(s, now) || std::memcmp(s + 16, signature, 16) == 0) {
      if (released != nullptr) {
        std::array<uint8_t, 16> k;
        std::memcpy(k.data(), s + 16, 16);
        released->push_back(k);
      }
      std::memset(s, 0, 32);
      changed = true;
    }
  }
  if (!start) return changed;
  int earliest = 0;
  for (int i = 1; i < 4; ++i)
    if (int64_t(load_u64(slots + 32 * i + 8)) < int64_t(load_u64(slots + 32 * earliest + 8)))
      earliest = i;
  uint8_t* s = slots + 32 * earliest;
  if (s[0] != 0 && released != nullptr) {
    std::array<uint8_t, 16> k;
    std::memcpy(k.data(), s + 16, 16);
    released->push_back(k);
  }
  std::memset(s, 0, 32);
  s[0] = 1;
  s[1] = d.loop;
  store_u32(s + 4, d.duration);
  store_u64(s + 8, uint64_t(now));
  std::memcpy(s + 16, signature, 16);
  return true;
}

int object_animation(pcode_machine& m, bool start) {
  std::u16string name;
  pop_string(m, name);
  if (m.fault != nullptr) return 0;
  row_of<object_item2_table::layout> item;
  if (int r = find_animation_item(m, name, item, false)) return m.fault ? 0 : r;
  script_world_port* p = port_of(m);
  const uint8_t* signature = item + object_item2_table::content;
  descriptor d;
  bool stored = p->container_exists(kind_animation, signature, 0);
  if (start && stored)
    d = decode_animation_descriptor(p->retrieve_container(kind_animation, signature, 0));
  // An animation whose container is not stored starts nothing, as for avatars.
  bool starting = start && stored;
  if (is_worn(m)) {
    uint8_t* slot = worn_slot(m, m.context->object_id);
    if (slot == nullptr) return 0;
    uint8_t* block = slot + slot_animation_block;
    if (update_slots(block + 1, signature, starting, p->system_time(), d, nullptr)) block[0] = 1;
    int32_t wearer = attachment_id_session(m.context->object_id);
    uint8_t job[138];
    store_u32(job, EVENT_TYPE_START_STOP_ATTACHMENT_ANIMATION);
    store_u16(job + 4, p->session_avatar_nr(wearer));
    store_u32(job + 6, attachment_id_slot(m.context->object_id));
    std::memcpy(job + 10, block + 1, 128);
    send_to_avatar_and_near(p, 2, wearer, job);
    return 0;
  }
  row_of<object4_table::layout> row;
  if (!read_current_object(m, row)) return 0;
  int64_t t1 = p->unique_time_stamp(), t2 = p->unique_time_stamp();
  row_of<oash_table::layout> oash{};
  store_u32(oash, m.context->object_id);
  bool existed = row[object4_table::has_animations] != 0;
  if (existed && !read_record(m, oash, RECORD_EQUAL, "id")) {
    if (m.fault != nullptr) return 0;
    existed = false;
  }
  std::vector<std::array<uint8_t, 16>> released;
  bool changed = update_slots(oash + oash_table::slots, signature, starting, t2, d, &released);
  for (const auto& k : released) p->container_reference(kind_animation, k.data(), false);
  if (starting) p->container_reference(kind_animation, signature, true);
  uint8_t exists = oash[oash_table::header];
  for (int i = 0; i < 4; ++i) exists |= oash[oash_table::slots + oash_table::slot_size * i];
  int r = 0;
  if (exists != 0) {
    if (!existed)
      r = p->insert(oash);
    else if (changed)
      r = p->update(oash, "id");
  } else if (existed) {
    r = p->remove(oash, "id");
  }
  if (r < 0) {
    m.fail("OASh row not written");
    return 0;
  }
  if (changed) {
    store_u64(row + object4_table::animations_stamp, uint64_t(t2));
    row[object4_table::has_animations] = exists != 0;
    if (p->update(row, "id") < 0) {
      m.fail("object record not written");
      return 0;
    }
    p->broadcast_object_state(row, t1);
  }
  return 0;
}

int cmd_object_start_animation(pcode_machine& m) { return object_animation(m, true); }
int cmd_object_stop_animation(pcode_machine& m) { return object_animation(m, false); }

int cmd_object_is_animation_active(pcode_machine& m) {
  std::u16string name;
  pop_string(m, name);
  if (m.fault != nullptr) return 0;
  row_of<object_item2_table::layout> item;
  bool active = false;
  if (find_animation_item(m, name, item, true) == 0) {
    script_world_port* p = port_of(m);
    int64_t now = p->system_time();
    const uint8_t* slots = nullptr;
    row_of<oash_table::layout> oash{};
    if (is_worn(m)) {
      if (const uint8_t* slot = worn_slot(m, m.context->object_id))
        slots = slot + slot_animation_block + 1;
    } else {
      row_of<object4_table::layout> row;
      store_u32(oash, m.context->object_id);
      if (read_current_object(m, row) && row[object4_table::has_animations] != 0 &&
          read_record(m, oash, RECORD_EQUAL, "id"))
        slots = oash + oash_table::slots;
    }
    for (int i = 0; slots != nullptr && i < 4; ++i) {
      const uint8_t* s = slots + 32 * i;
      if (s[0] != 0 && std::memcmp(s + 16, item + object_item2_table::content, 16) == 0) {
        active = s[1] != 0 || !slot_ended(s, now);
        break;
      }
    }
  }
  if (m.fault != nullptr) return 0;
  m.push_int(active);
  return 0;
}

int cmd_override_animation(pcode_machine& m) {
  std::u16string name;
  pop_string(m, name);
  int32_t typ = m.pop_int();
  if (m.fault != nullptr) return 0;
  if (!is_worn(m)) return fail(m, "error: only allowed for worn object\n");
  if (typ < 0 || typ > 4) return fail(m, "error: type must be 0..4\n");
  uint8_t signature[16] = {};
  if (!up_to_zero(name).empty()) {
    uint8_t stored[32];
    row_of<object_item2_table::layout> item;
    if (make_item_name(stored, name) < 0) return fail(m, "error: item name invalid\n");
    if (find_current_object_item(m, item, stored) < 0)
      return m.fault ? 0 : fail(m, "error: item not found\n");
    if (item[object_item2_table::type] != kind_animation)
      return fail(m, "error: item must be animation\n");
    std::memcpy(signature, item + object_item2_table::content, 16);
  }
  port_of(m)->set_animation_override(m.context->object_id, signature, uint32_t(typ),
                                     attachment_id_session(m.context->object_id));
  return 0;
}

// ---- wearing ----

// true when the script must wait for the avatar's worn list: the run
// stops and the instruction runs again once the list has arrived.
bool wait_for_wearer_clothes(pcode_machine& m, const uint8_t avatar[16]) {
  int32_t s = find_avatar_session(m, avatar);
  script_world_port* p = port_of(m);
  if (s < 0 || p->worn_list_loaded(s)) return false;
  p->mark_worn_list_asked(s);
  row_of<pausedt_table::layout> row{};
  store_u32(row, m.context->object_id);
  store_u32(row + pausedt_table::nr, m.context->item_nr);
  store_u16(row + pausedt_table::ava, p->session_avatar_nr(s));
  int r = p->insert(row);
  if (r < 0 && r != -231) m.fail("PAUSEdt row not written");
  return true;
}

int wait_result(pcode_machine& m) {
  m.retry_code = E_WAITING_FOR_CLOTHES;
  return builtin_retry;
}

// The key argument at position k from the top of the address stack, without popping.
bool peek_key(pcode_machine& m, uint32_t k, uint8_t key[16]) {
  if (m.asp < k + 1) return false;
  const uint8_t* p = m.bytes(m.address_stack[m.asp - 1 - k], 16, false);
  if (p == nullptr) return false;
  std::memcpy(key, p, 16);
  return true;
}

int wear_object(pcode_machine& m, bool permanent, const uint8_t avatar[16],
                const std::u16string& name) {
  uint8_t stored[32];
  row_of<object_item2_table::layout> item;
  if (make_item_name(stored, name) < 0) return fail(m, "error: item_name invalid\n");
  if (find_current_object_item(m, item, stored) < 0)
    return m.fault ? 0 : fail(m, "error: item_name not found\n");
  if (item[object_item2_table::type] != kind_object) return fail(m, "error: item is not object\n");
  int32_t s = find_avatar_session(m, avatar);
  if (s < 0 || !may_act_on_avatar(*m.context, avatar)) return 0;
  std::vector<uint8_t> job = object_item_job(m, item, 3, !permanent);
  if (!job.empty()) port_of(m)->put_job(6, s, job);
  return 0;
}

int cmd_wear_object(pcode_machine& m) {
  uint8_t avatar[16];
  if (!peek_key(m, m.count_addresses - 1, avatar)) return m.fail("wear_object without its key"), 0;
  if (wait_for_wearer_clothes(m, avatar)) return wait_result(m);
  bool permanent = m.count_ints > 0 ? m.pop_int() != 0 : false;
  std::u16string name;
  pop_string(m, name);
  pop_key(m, avatar);
  if (m.fault != nullptr) return 0;
  return wear_object(m, permanent, avatar, name);
}

int cmd_wear_object_obsolete(pcode_machine& m) {
  uint8_t avatar[16];
  if (!peek_key(m, 1, avatar)) return m.fail("$wo without its key"), 0;
  if (wait_for_wearer_clothes(m, avatar)) return wait_result(m);
  std::u16string name;
  pop_string(m, name);
  pop_key(m, avatar);
  if (m.fault != nullptr) return 0;
  return wear_object(m, false, avatar, name);
}

bool override_kind_valid(int32_t k) {
  return (k >= 0 && k <= 4) || (k >= 100 && k <= 103) || (k >= 200 && k <= 207) ||
         (k >= 300 && k <= 307) || (k >= 400 && k <= 407);
}

int wear_simple_item(pcode_machine& m, int32_t kind, uint8_t type, bool permanent,
                     const std::u16string& name, const uint8_t avatar[16]) {
  uint8_t stored[32];
  row_of<object_item2_table::layout> item{};
  if (make_item_name(stored, name) < 0) return fail(m, "error: item_name invalid\n");
  if (!(type == kind_animation && stored[0] == 0)) {
    if (find_current_object_item(m, item, stored) < 0)
      return m.fault ? 0 : fail(m, "error: item_name not found\n");
    if (item[object_item2_table::type] != type) {
      return fail(m, type == kind_texture     ? "error: item is not texture\n"
                     : type == kind_animation ? "error: item is not bvh\n"
                                              : "error: item is not shape\n");
    }
  }
  int32_t s = find_avatar_session(m, avatar);
  if (s < 0 || !may_act_on_avatar(*m.context, avatar)) return 0;
  std::vector<uint8_t> job = simple_item_job(m, item, type, avatar);
  if (m.fault != nullptr) return 0;
  job[74] = !permanent;
  job[75] = 1;
  store_u32(job.data() + 76, uint32_t(kind));
  port_of(m)->put_job(6, s, job);
  return 0;
}

int wear_simple(pcode_machine& m, uint8_t type, bool with_kind) {
  uint8_t avatar[16];
  if (!peek_key(m, m.count_addresses - 1, avatar)) return m.fail("wear without its key"), 0;
  // The kind is checked before anything else.
  int32_t permanent_ints = m.count_ints - (with_kind ? 1 : 0);
  if (with_kind) {
    int32_t k = int32_t(m.int_stack[m.isp - 1 - permanent_ints]);
    if (!override_kind_valid(k)) return E_BAD_ARGUMENT;
  }
  if (wait_for_wearer_clothes(m, avatar)) return wait_result(m);
  bool permanent = permanent_ints > 0 ? m.pop_int() != 0 : false;
  std::u16string name;
  pop_string(m, name);
  int32_t kind = with_kind ? m.pop_int() : 0;
  pop_key(m, avatar);
  if (m.fault != nullptr) return 0;
  return wear_simple_item(m, kind, type, permanent, name, avatar);
}

int cmd_wear_texture(pcode_machine& m) { return wear_simple(m, kind_texture, false); }
int cmd_wear_shape(pcode_machine& m) { return wear_simple(m, kind_shape, false); }
int cmd_wear_override_animation(pcode_machine& m) { return wear_simple(m, kind_animation, true); }

// Byte by byte, case-sensitive: "?" one character, "*" any run.
bool name_matches(const char* pattern, const char* name) {
  if (*pattern == 0) return *name == 0;
  if (*pattern == '*') {
    for (const char* n = name;; ++n) {
      if (name_matches(pattern + 1, n)) return true;
      if (*n == 0) return false;
    }
  }
  if (*name == 0) return false;
  if (*pattern != '?' && *pattern != *name) return false;
  return name_matches(pattern + 1, name + 1);
}

bool is_unwear_all_name(const uint8_t name[32]) {
  for (size_t i = 0; i <= 8; ++i) {
    char a = char(name[i]), b = unwear_all_name[i];
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (a != b) return false;
  }
  return true;
}

int cmd_unwear_object(pcode_machine& m) {
  if (m.count_addresses == 0) {
    // Without arguments: the worn object itself, as the machine does it.
    if (!is_worn(m)) {
      set_builtin_error(*m.context, "error: allowed only for worn object\n");
      return E_ALLOWED_ONLY_FOR_WORN_OBJECT;
    }
    m.context->remove_object = true;
    return builtin_end_run;
  }
  uint8_t avatar[16];
  if (!peek_key(m, m.count_addresses - 1, avatar)) return m.fail("unwear without its key"), 0;
  if (wait_for_wearer_clothes(m, avatar)) return wait_result(m);
  std::u16string name;
  if (m.count_addresses >= 2) pop_string(m, name);
  pop_key(m, avatar);
  if (m.fault != nullptr) return 0;
  uint8_t stored[33] = {};
  if (make_item_name(stored, name) < 0) return E_BAD_ARGUMENT;
  int32_t s = find_avatar_session(m, avatar);
  if (s < 0 || !may_act_on_avatar(*m.context, avatar)) return 0;
  script_world_port* p = port_of(m);
  bool all = is_unwear_all_name(stored);
  const uint8_t* slots = p->appearance(s) + appearance_worn_slots;
  for (uint32_t i = 0; i < 32; ++i) {
    const uint8_t* slot = slots + worn_slot_size * i;
    if (is_null_key(slot + 1)) continue;
    char slot_name[33] = {};
    std::memcpy(slot_name, slot + 17, 32);
    if (!all && !name_matches(reinterpret_cast<const char*>(stored), slot_name)) continue;
    uint8_t job[9];
    store_u32(job, EVENT_TYPE_UNWEAR_OBJECT);
    store_u32(job + 4, i);
    job[8] = all;
    p->put_job(6, s, job);
  }
  return 0;
}

int unwear_simple(pcode_machine& m, uint8_t type) {
  uint8_t avatar[16];
  if (!peek_key(m, m.count_addresses - 1, avatar)) return m.fail("unwear without its key"), 0;
  if (wait_for_wearer_clothes(m, avatar)) return wait_result(m);
  int32_t layer = -1, body_part = -1;
  if (type == kind_texture) {
    if (m.count_ints >= 2) layer = m.pop_int();
    if (m.count_ints >= 1) body_part = m.pop_int();
  }
  std::u16string name;
  pop_string(m, name);
  pop_key(m, avatar);
  if (m.fault != nullptr) return 0;
  uint8_t stored[32];
  if (make_item_name(stored, name) < 0 || body_part < -1 || body_part > 5 || layer < -1 ||
      layer > 4)
    return E_BAD_ARGUMENT;
  int32_t s = find_avatar_session(m, avatar);
  if (s < 0 || !may_act_on_avatar(*m.context, avatar)) return 0;
  uint8_t job[45];
  store_u32(job, EVENT_TYPE_UNWEAR_SIMPLE_CONTAINERS);
  job[4] = type;
  std::memcpy(job + 5, stored, 32);
  store_u32(job + 37, uint32_t(body_part));
  store_u32(job + 41, uint32_t(layer));
  port_of(m)->put_job(6, s, job);
  return 0;
}

int cmd_unwear_texture(pcode_machine& m) { return unwear_simple(m, kind_texture); }
int cmd_unwear_shape(pcode_machine& m) { return unwear_simple(m, kind_shape); }

int cmd_next_worn_object(pcode_machine& m) {
  // key avatar, ref int snr; the string destination below them.
  if (m.isp < 1) return m.fail("next_worn_object without its destination"), 0;
  uint32_t capacity = m.int_stack[m.isp - 1];
  if (capacity < 66) return E_STRING_TOO_LONG;
  uint8_t avatar[16];
  if (!peek_key(m, 1, avatar)) return m.fail("next_worn_object without its key"), 0;
  if (wait_for_wearer_clothes(m, avatar)) return wait_result(m);
  uint32_t snr_address = m.pop_address();
  pop_key(m, avatar);
  string_destination d = pop_string_destination(m);
  uint8_t* snr = m.bytes(snr_address, 4, true);
  if (m.fault != nullptr || snr == nullptr) return 0;
  if (int r = m.write_string(d.address, d.capacity, u"")) return r;
  int32_t s = find_avatar_session(m, avatar);
  if (s < 0) return 0;
  const uint8_t* slots = port_of(m)->appearance(s) + appearance_worn_slots;
  for (int32_t i = std::max<int32_t>(int32_t(load_u32(snr)), 0); i < 32; ++i) {
    const uint8_t* slot = slots + worn_slot_size * i;
    if (is_null_key(slot + 1)) continue;
    store_u32(snr, uint32_t(i + 1));
    return m.write_string(d.address, d.capacity, widen_latin1_name(slot + 17, 32));
  }
  store_u32(snr, 0);
  return 0;
}

const builtin_binding animations[] = {
    {u"start_animation", with_port<cmd_start_animation>},
    {u"stop_animation", with_port<cmd_stop_animation>},
    {u"is_animation_active", with_port<cmd_is_animation_active>},
    {u"object_start_animation", with_port<cmd_object_start_animation>},
    {u"object_stop_animation", with_port<cmd_object_stop_animation>},
    {u"object_is_animation_active", with_port<cmd_object_is_animation_active>},
    {u"override_animation", with_port<cmd_override_animation>},
    {u"wear_object", with_port<cmd_wear_object>},
    {u"$wo", with_port<cmd_wear_object_obsolete>},
    {u"wear_texture", with_port<cmd_wear_texture>},
    {u"wear_shape", with_port<cmd_wear_shape>},
    {u"wear_override_animation", with_port<cmd_wear_override_animation>},
    {u"unwear_object", with_port<cmd_unwear_object>},
    {u"unwear_texture", with_port<cmd_unwear_texture>},
    {u"unwear_shape", with_port<cmd_unwear_shape>},
    {u"next_worn_object", with_port<cmd_next_worn_object>},
};

}  // namespace

std::span<const builtin_binding> animation_builtin_bindings() { return animations; }
