// Script storage: the object's key-value store shared by its scripts, the
// lines of a script item's text read as a data file, and values saved in
// or loaded from the wearer's own inventory.
#include <array>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/settings.h"
#include "core/trace.h"
#include "script_world/world_builtins.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"
#include "tables/store_fetch_table.h"

using namespace world_builtins;

namespace {

constexpr uint32_t index_characters = 50;
constexpr int32_t stored_value_limit = 100000;  // the counter may reach 100001 values
constexpr uint32_t EVENT_TYPE_SAVE_DATA_IN_INVENTORY = 6950304;
constexpr uint32_t EVENT_TYPE_LOAD_DATA_FROM_INVENTORY = 6950306;

void store_key(row_of<store_fetch_table::layout>& row, uint32_t object, std::u16string_view index) {
  std::memset(row, 0, store_fetch_table::row_size);
  store_u32(row, object);
  for (size_t i = 0; i < index.size(); ++i)
    store_u16(row + store_fetch_table::index + 2 * i, index[i]);
}

// Checks an index: 1 to 50 characters (an empty one allowed when asked).
int check_index(pcode_machine& m, std::u16string_view index, bool empty_allowed = false) {
  if (index.empty() && !empty_allowed) return fail(m, "error: index is empty\n");
  if (index.size() > index_characters) return fail(m, "error: index is too long\n");
  return 0;
}

std::u16string stored_index(const row_of<store_fetch_table::layout>& row) {
  std::u16string s;
  for (uint32_t i = 0; i < index_characters; ++i) {
    char16_t c = char16_t(load_u16(row + store_fetch_table::index + 2 * i));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// The values each owner's objects hold, for the owner's quota: counted
// once from the table (an object's counter record and its owner), then
// kept by store itself. The running object's own figure is always read
// afresh from its counter; an owner at its quota has its other objects
// counted again, so objects deleted or given away since drop out.
using owner_key = std::array<uint8_t, 16>;

struct storage_tally {
  script_world_port* port = nullptr;                         // the tally is of this port's tables
  std::map<owner_key, std::map<uint32_t, int64_t>> objects;  // owner: object, values
  std::map<uint32_t, owner_key> owner_of;
};

std::mutex tally_lock;
storage_tally tally;

// The object's counter: 0 without one; false (fault set) on a read error.
bool read_counter(pcode_machine& m, uint32_t object, int64_t& values) {
  row_of<store_fetch_table::layout> row;
  store_key(row, object, u"");
  values = 0;
  if (read_record(m, row, RECORD_EQUAL, "PRIMARY"))
    values = int64_t(load_u32(row + store_fetch_table::value_length));
  return m.fault == nullptr;
}

// The owner of a world object; false when it has no record.
bool stored_owner(pcode_machine& m, uint32_t object, owner_key& owner) {
  row_of<object4_table::layout> row;
  if (!read_object(m, object, row)) return false;
  std::memcpy(owner.data(), row + object4_table::owner, 16);
  return true;
}

void set_tally(uint32_t object, const owner_key& owner, int64_t values) {
  auto was = tally.owner_of.find(object);
  if (was != tally.owner_of.end() && was->second != owner) {
    tally.objects[was->second].erase(object);
    tally.owner_of.erase(was);
  }
  if (values <= 0) {
    tally.objects[owner].erase(object);
    tally.owner_of.erase(object);
    return;
  }
  tally.objects[owner][object] = values;
  tally.owner_of[object] = owner;
}

int64_t tally_of(const owner_key& owner) {
  int64_t sum = 0;
  auto it = tally.objects.find(owner);
  if (it != tally.objects.end())
    for (const auto& [object, values] : it->second) sum += values;
  return sum;
}

// Under the tally lock: every object that stores anything, once per port.
// One counter read and one object read per such object.
bool count_all_stores(pcode_machine& m) {
  script_world_port* p = port_of(m);
  if (tally.port == p) return true;
  tally = storage_tally{};
  row_of<store_fetch_table::layout> row;
  store_key(row, 0, u"");
  while (read_record(m, row, RECORD_AT_OR_AFTER, "PRIMARY")) {
    uint32_t object = load_u32(row);
    // An object's first record is its counter (its index is empty).
    int64_t values = load_u16(row + store_fetch_table::index) == 0
                         ? int64_t(load_u32(row + store_fetch_table::value_length))
                         : 0;
    owner_key owner;
    if (values > 0 && !is_attachment_id(object) && stored_owner(m, object, owner))
      set_tally(object, owner, values);
    if (m.fault != nullptr || object == UINT32_MAX) break;
    store_key(row, object + 1, u"");
  }
  if (m.fault != nullptr) return false;
  tally.port = p;
  return true;
}

// Under the tally lock: the owner's other objects counted again.
bool recount_owner(pcode_machine& m, const owner_key& owner, uint32_t current) {
  std::vector<uint32_t> others;
  for (const auto& [object, values] : tally.objects[owner])
    if (object != current) others.push_back(object);
  for (uint32_t object : others) {
    int64_t values = 0;
    if (!read_counter(m, object, values)) return false;
    owner_key now = owner;
    if (!is_attachment_id(object) && !stored_owner(m, object, now)) values = 0;
    if (m.fault != nullptr) return false;
    set_tally(object, now, values);
  }
  return true;
}

int64_t storage_quota() {
  std::string text;
  read_setting(settings_keys::server_script_storage_quota, text);
  char* end = nullptr;
  long long n = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || n < 0) {
    static bool told = false;
    if (!told)
      trace_printf("warning: script_storage_quota : \"%s\" is not a count\n", text.c_str());
    told = true;
    n = std::strtoll(settings_keys::server_script_storage_quota.default_value, nullptr, 10);
  }
  return n;
}

// Whether the owner's objects may hold one value more, the running one
// holding count now; E codes as results (0: yes).
int check_owner_quota(pcode_machine& m, uint32_t object, int32_t count) {
  owner_key owner;
  current_object_owner(m, owner.data());
  if (m.fault != nullptr) return 0;
  std::lock_guard<std::mutex> lock(tally_lock);
  if (!count_all_stores(m)) return 0;
  set_tally(object, owner, count);
  const int64_t quota = storage_quota();
  if (tally_of(owner) < quota) return 0;
  if (!recount_owner(m, owner, object)) return 0;
  if (tally_of(owner) < quota) return 0;
  trace_printf("script %u/%u: the owner's objects hold %lld values, the quota is %lld\n", object,
               m.context->item_nr, static_cast<long long>(tally_of(owner)),
               static_cast<long long>(quota));
  return fail(m, "error: too many strings in storage\n");
}

// The running object's figure after a store changed it (an object not in
// the tally yet is counted at its next new index).
void note_count(pcode_machine& m, uint32_t object, int32_t count) {
  std::lock_guard<std::mutex> lock(tally_lock);
  if (tally.port != port_of(m)) return;
  auto it = tally.owner_of.find(object);
  if (it != tally.owner_of.end()) set_tally(object, owner_key(it->second), count);
}

int write_failed(pcode_machine& m, int r) {
  trace_printf("script %u/%u: STORE_FETCH write failed (%d)\n", m.context->object_id,
               m.context->item_nr, r);
  return E_INTERN_ERROR;
}

int cmd_store(pcode_machine& m) {
  std::u16string value_text, index_text;
  pop_string(m, value_text);
  pop_string(m, index_text);
  if (m.fault != nullptr) return 0;
  std::u16string_view index = up_to_zero(index_text);
  if (int r = check_index(m, index)) return r;
  std::u16string_view value = value_text;
  script_world_port* p = port_of(m);
  uint32_t object = m.context->object_id;
  row_of<store_fetch_table::layout> counter;
  store_key(counter, object, u"");
  bool counter_exists = read_record(m, counter, RECORD_EQUAL, "PRIMARY");
  if (m.fault != nullptr) return 0;
  int32_t count = counter_exists ? int32_t(load_u32(counter + 104)) : 0;
  int32_t change = 0;
  row_of<store_fetch_table::layout> row;
  store_key(row, object, index);
  if (!value.empty()) {
    store_u32(row + store_fetch_table::value_length, uint32_t(value.size()));
    for (size_t i = 0; i < value.size(); ++i)
      store_u16(row + store_fetch_table::value + 2 * i, value[i]);
    int r = p->update(row, "PRIMARY");
    if (r == db_not_found) {
      if (count > stored_value_limit) return fail(m, "error: too many strings in storage\n");
      if (int q = check_owner_quota(m, object, count)) return q;
      if (m.fault != nullptr) return 0;
      r = p->insert(row);
      change = 1;
    }
    if (r < 0) return write_failed(m, r);
  } else {
    int r = p->remove(row, "PRIMARY");
    if (r == 0)
      change = -1;
    else if (r != db_not_found)
      return write_failed(m, r);
  }
  if (change != 0) {
    store_u32(counter + 104, uint32_t(count + change));
    int r = counter_exists ? p->update(counter, "PRIMARY") : p->insert(counter);
    if (r < 0) return write_failed(m, r);
    note_count(m, object, count + change);
  }
  return 0;
}

int cmd_fetch(pcode_machine& m) {
  std::u16string index_text;
  pop_string(m, index_text);
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  std::u16string_view index = up_to_zero(index_text);
  if (int r = check_index(m, index)) return r;
  row_of<store_fetch_table::layout> row;
  store_key(row, m.context->object_id, index);
  if (!read_record(m, row, RECORD_EQUAL, "PRIMARY"))
    return m.fault ? 0 : m.write_string(d.address, d.capacity, u"");
  uint32_t n = load_u32(row + store_fetch_table::value_length);
  if (n > 1024) n = 1024;
  if (2 * uint64_t(n) + 2 > d.capacity) return fail(m, "error: value is too long\n");
  std::u16string value(n, 0);
  for (uint32_t i = 0; i < n; ++i)
    value[i] = char16_t(load_u16(row + store_fetch_table::value + 2 * i));
  return m.write_string(d.address, d.capacity, value);
}

int cmd_navigate(pcode_machine& m) {
  int32_t direction = m.pop_int();
  std::u16string index_text;
  pop_string(m, index_text);
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  if (direction != 1 && direction != -1) return fail(m, "error: bad direction\n");
  std::u16string_view index = up_to_zero(index_text);
  if (int r = check_index(m, index, true)) return r;
  row_of<store_fetch_table::layout> row;
  store_key(row, m.context->object_id, index);
  bool found = read_record(m, row, direction == 1 ? RECORD_AFTER : RECORD_BEFORE, "PRIMARY");
  if (m.fault != nullptr) return 0;
  std::u16string result;
  if (found && load_u32(row) == m.context->object_id) result = stored_index(row);
  if (2 * uint64_t(result.size()) + 2 > d.capacity)
    return fail(m, "error: navigate() result too long\n");
  return m.write_string(d.address, d.capacity, result);
}

// The script item of the name, checked; E codes as results.
int find_text_item(pcode_machine& m, const std::u16string& name,
                   row_of<object_item2_table::layout>& item) {
  uint8_t stored[32];
  if (make_item_name(stored, name) < 0) return fail(m, "error: item name invalid\n");
  if (find_current_object_item(m, item, stored) < 0)
    return m.fault ? 0 : fail(m, "error: item not found\n");
  if (item[object_item2_table::type] != kind_script) return fail(m, "error: item has bad type\n");
  return 0;
}

// The text's line index {count, start[1..count], total length}, built and
// stored next to the text the first time.
std::vector<uint8_t> text_line_index(pcode_machine& m, const uint8_t signature[16]) {
  script_world_port* p = port_of(m);
  if (p->container_exists(kind_script, signature, 1))
    return p->retrieve_container(kind_script, signature, 1);
  std::vector<uint8_t> text = p->retrieve_container(kind_script, signature, 0);
  size_t n = text.size() / 2;
  std::vector<uint32_t> starts{0};
  for (size_t i = 0; i + 1 < n; ++i)
    if (load_u16(text.data() + 2 * i) == 10) starts.push_back(uint32_t(2 * (i + 1)));
  std::vector<uint8_t> index(4 * (starts.size() + 2));
  store_u32(index.data(), uint32_t(starts.size()));
  for (size_t i = 0; i < starts.size(); ++i) store_u32(index.data() + 4 * (i + 1), starts[i]);
  store_u32(index.data() + 4 * (starts.size() + 1), uint32_t(2 * n));
  p->store_container(kind_script, signature, 1, index);
  return index;
}

int cmd_count_lines(pcode_machine& m) {
  std::u16string name;
  pop_string(m, name);
  if (m.fault != nullptr) return 0;
  row_of<object_item2_table::layout> item;
  if (int r = find_text_item(m, name, item)) return r;
  if (m.fault != nullptr) return 0;
  const uint8_t* signature = item + object_item2_table::content;
  int32_t count = 0;
  if (!is_null_key(signature)) {
    std::vector<uint8_t> index = text_line_index(m, signature);
    count = index.size() >= 4 ? int32_t(load_u32(index.data())) : 0;
  }
  m.push_int(count);
  return 0;
}

int cmd_read_line(pcode_machine& m) {
  int32_t line = m.pop_int();
  std::u16string name;
  pop_string(m, name);
  string_destination d = pop_string_destination(m);
  if (m.fault != nullptr) return 0;
  if (int r = m.write_string(d.address, d.capacity, u"")) return r;
  if (line < 1) return E_BAD_ARGUMENT;
  row_of<object_item2_table::layout> item;
  if (int r = find_text_item(m, name, item)) return r;
  if (m.fault != nullptr) return 0;
  const uint8_t* signature = item + object_item2_table::content;
  if (is_null_key(signature)) return 0;
  std::vector<uint8_t> index = text_line_index(m, signature);
  uint32_t count = index.size() >= 4 ? load_u32(index.data()) : 0;
  if (uint32_t(line) > count || index.size() < 4 * (uint64_t(count) + 2)) return 0;
  uint32_t start = load_u32(index.data() + 4 * line), end = load_u32(index.data() + 4 * (line + 1));
  std::vector<uint8_t> text = port_of(m)->retrieve_container(kind_script, signature, 0);
  if (end > text.size()) end = uint32_t(text.size() & ~size_t(1));
  uint64_t characters = end > start ? (end - start) / 2 : 0;
  uint64_t room = d.capacity >= 2 ? (d.capacity - 2) / 2 : 0;
  if (characters > room) characters = room;
  std::u16string result(characters, 0);
  for (uint64_t i = 0; i < characters; ++i)
    result[i] = char16_t(load_u16(text.data() + start + 2 * i));
  while (!result.empty() && result.back() < 32) result.pop_back();
  return m.write_string(d.address, d.capacity, result);
}

int require_worn(pcode_machine& m) {
  if (is_worn(m)) return 0;
  return fail(m, "error: only allowed for worn object\n");
}

int cmd_save_data_to_inventory(pcode_machine& m) {
  std::u16string value_text, index_text;
  pop_string(m, value_text);
  pop_string(m, index_text);
  if (m.fault != nullptr) return 0;
  if (int r = require_worn(m)) return r;
  std::u16string_view index = up_to_zero(index_text);
  if (int r = check_index(m, index)) return r;
  uint8_t job[2160] = {};
  store_u32(job, EVENT_TYPE_SAVE_DATA_IN_INVENTORY);
  store_u32(job + 4, attachment_id_slot(m.context->object_id));
  for (size_t i = 0; i < index.size(); ++i) store_u16(job + 8 + 2 * i, index[i]);
  size_t n = std::min<size_t>(value_text.size(), 1024);
  store_u32(job + 108, uint32_t(n));
  for (size_t i = 0; i < n; ++i) store_u16(job + 112 + 2 * i, value_text[i]);
  port_of(m)->put_job(6, attachment_id_session(m.context->object_id), job);
  return 0;
}

int load_data(pcode_machine& m, const std::u16string& index_text, int32_t direction) {
  if (int r = require_worn(m)) return r;
  std::u16string_view index = up_to_zero(index_text);
  if (int r = check_index(m, index, direction != 0)) return r;
  uint8_t job[120] = {};
  store_u32(job, EVENT_TYPE_LOAD_DATA_FROM_INVENTORY);
  store_u32(job + 4, attachment_id_slot(m.context->object_id));
  store_u32(job + 8, m.context->object_id);
  store_u32(job + 12, m.context->item_nr);
  store_u32(job + 16, uint32_t(direction));
  for (size_t i = 0; i < index.size(); ++i) store_u16(job + 20 + 2 * i, index[i]);
  port_of(m)->put_job(6, attachment_id_session(m.context->object_id), job);
  return 0;
}

int cmd_load_data_from_inventory(pcode_machine& m) {
  int32_t direction = m.count_ints > 0 ? m.pop_int() : 0;
  std::u16string index;
  pop_string(m, index);
  if (m.fault != nullptr) return 0;
  return load_data(m, index, direction);
}

int cmd_load_data_obsolete(pcode_machine& m) {
  std::u16string index;
  pop_string(m, index);
  if (m.fault != nullptr) return 0;
  return load_data(m, index, 0);
}

const builtin_binding storage[] = {
    {u"store", with_port<cmd_store>},
    {u"fetch", with_port<cmd_fetch>},
    {u"navigate", with_port<cmd_navigate>},
    {u"count_lines", with_port<cmd_count_lines>},
    {u"read_line", with_port<cmd_read_line>},
    {u"save_data_to_inventory", with_port<cmd_save_data_to_inventory>},
    {u"load_data_from_inventory", with_port<cmd_load_data_from_inventory>},
    {u"$ldfi", with_port<cmd_load_data_obsolete>},
};

}  // namespace

std::span<const builtin_binding> storage_builtin_bindings() { return storage; }
