// Worn objects' scripts acting on the wearer: taking worn items off,
// restricting the wearer and keeping values in the inventory.
#include "client/cache/worn_data.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "client/app/main_event.h"
#include "client/app/user_port.h"
#include "client/cache/cache_store.h"
#include "client/cache/inventory_items.h"
#include "client/cache/worn_items.h"
#include "client/session/appearance.h"
#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "tables/inventory_store_fetch_table.h"
#include "tables/schema_client.h"

namespace {

namespace it = inventory_item;
namespace sf = inventory_store_fetch_table;
using item_row = uint8_t[it::size];
using store_row = row_of<sf::layout>;

constexpr uint8_t channel = 6;
constexpr int32_t inventory_dialog = 15, people_dialog = 5, webcams_dialog = 38;
constexpr int32_t refresh_code = 100, people_refresh_code = 250;
constexpr uint32_t changed_notice = 3;
constexpr uint8_t kind_texture = 1, kind_shape = 9;

// The jobs' fields.
constexpr size_t unwear_simple_size = 45, unwear_kind = 4, unwear_pattern = 5, unwear_body_part = 37,
                 unwear_layer = 41;
constexpr size_t block_size = 40, block_slot = 4, block_parameters = 8;
constexpr size_t save_size = 2160, save_slot = 4, save_index = 8, save_length = 108, save_value = 112;
constexpr size_t load_size = 120, load_slot = 4, load_tag = 8, load_direction = 16, load_index = 20;
constexpr size_t unwear_object_size = 9, unwear_object_slot = 4, unwear_object_force = 8;
// REQUEST_TYPE_DATA_FROM_INVENTORY.
constexpr size_t reply_size = 2164, reply_tag = 4, reply_index = 12, reply_length = 112, reply_value = 116;
// In a STORE_FETCH row the filler holds the value's length, then the value.
constexpr size_t row_length = sf::filler.offset, row_value = sf::filler.offset + 4;
constexpr size_t index_size = sf::index.size, value_size = 2048;
static_assert(row_value + value_size == sf::row_size);
static_assert(store_fetch_value_chars * 2 == value_size);

checked_mutex combined_lock;
blocking_parameters combined KEROVA_GUARDED_BY(combined_lock);

bool all_zero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// The slot's table entry when it is in use with an object in it.
bool worn_entry_of(int64_t slot, worn_attachment& out) {
  if (slot < 0 || slot >= int64_t(worn_attachment_slots)) return false;
  std::lock_guard g(worn_attachments.lock);
  const worn_attachment& e = worn_attachments.entries[slot];
  if (!e.used || is_zero_signature(e.sign)) return false;
  out = e;
  return true;
}

// An item the worn-attachment table names: it is there, or the table and
// the inventory no longer agree.
void read_worn_item(uint64_t key, item_row row, const char* who) {
  if (read_inventory_item(key, row) == 0) return;
  trace_printf("error: %s : worn item %llu missing from the inventory\n", who,
               static_cast<unsigned long long>(key));
  fatal_check_failed("worn item missing from the inventory");
}

uint64_t slot_item_key(uint32_t slot) {
  if (slot >= worn_attachment_slots) return 0;
  std::lock_guard g(worn_attachments.lock);
  const worn_attachment& e = worn_attachments.entries[slot];
  return e.used ? e.item_key : 0;
}

void key_row(store_row& row, uint64_t ikey, const uint8_t* index) {
  row.fill(0);
  sf::set_ikey(row, int64_t(ikey));
  if (index != nullptr) std::memcpy(row.data() + sf::index.offset, index, index_size);
}

// An index counts up to its first zero character, as the server reads it
// and as the database compares it; what follows is not kept.
void index_from(const uint8_t* job_index, uint8_t out[index_size]) {
  std::memset(out, 0, index_size);
  for (size_t i = 0; i + 1 < index_size && load_u16(job_index + i) != 0; i += 2)
    std::memcpy(out + i, job_index + i, 2);
}

bool retrieve_store_row(store_row& row, uint16_t mode, const char* who) {
  return db_found(db_retrieve(row, mode, "PRIMARY"), who);
}

}  // namespace

blocking_parameters read_blocking_parameters(const uint8_t b[blocking_parameters_size]) {
  blocking_parameters p;
  p.options = load_u32(b);
  p.walking_speed = load_f32(b + 4);
  p.camera_distance = load_f32(b + 8);
  p.touch_distance = load_f32(b + 12);
  p.radar_distance = load_f32(b + 16);
  p.camera_angle = load_f32(b + 20);
  p.key = load_u32(b + 24);
  std::memcpy(p.fog, b + 28, 4);
  return p;
}

void write_blocking_parameters(const blocking_parameters& p, uint8_t out[blocking_parameters_size]) {
  store_u32(out, p.options);
  store_f32(out + 4, p.walking_speed);
  store_f32(out + 8, p.camera_distance);
  store_f32(out + 12, p.touch_distance);
  store_f32(out + 16, p.radar_distance);
  store_f32(out + 20, p.camera_angle);
  store_u32(out + 24, p.key);
  std::memcpy(out + 28, p.fog, 4);
}

blocking_parameters combined_blocking() {
  checked_lock g(combined_lock);
  return combined;
}

void reset_combined_blocking() {
  checked_lock g(combined_lock);
  combined = blocking_parameters{};
}

void refresh_worn_attachments() {
  std::vector<uint64_t> keys;
  {
    std::lock_guard g(worn_attachments.lock);
    for (const worn_attachment& e : worn_attachments.entries)
      if (e.used && !is_zero_signature(e.sign)) keys.push_back(e.item_key);
  }
  blocking_parameters next;
  if (!keys.empty()) {
    cache_transaction transaction;
    transaction.begin_or_join(inventory_database, "refresh_worn_attachments()");
    bool fog_seen = false;
    for (uint64_t key : keys) {
      item_row row;
      read_worn_item(key, row, "refresh_worn_attachments()");
      blocking_parameters p = read_blocking_parameters(row + it::attachment_bytes);
      next.options |= p.options;
      // max(0, NaN) is 0 here too: a damaged float restricts fully.
      auto restrict_by = [&](uint32_t bit, float& to, float v) {
        if (p.options & bit) to = std::min(to, std::max(0.0f, v));
      };
      restrict_by(blocks_walking_speed, next.walking_speed, p.walking_speed);
      restrict_by(blocks_camera_distance, next.camera_distance, p.camera_distance);
      restrict_by(blocks_touch_distance, next.touch_distance, p.touch_distance);
      restrict_by(blocks_radar_distance, next.radar_distance, p.radar_distance);
      restrict_by(blocks_camera_angle, next.camera_angle, p.camera_angle);
      if (p.options & blocks_fog) {
        if (!fog_seen) {
          std::memcpy(next.fog, p.fog, 3);
          next.fog[3] = 0;
          fog_seen = true;
        }
        for (int c = 0; c < 3; ++c) next.fog[c] = std::min(next.fog[c], p.fog[c]);
        uint8_t low = std::max(next.fog[3] & 0x0F, p.fog[3] & 0x0F);
        uint8_t high = std::max(next.fog[3] & 0xF0, p.fog[3] & 0xF0);
        next.fog[3] = uint8_t(low | high);
      }
    }
    transaction.commit_or_stop("refresh_worn_attachments()");
  }
  uint32_t old_options;
  {
    checked_lock g(combined_lock);
    old_options = combined.options;
    combined = next;
  }
  user_port& port = current_user_port();
  if ((next.options & blocks_inventory) && port.is_dialog_open(inventory_dialog))
    port.close_dialog(inventory_dialog);
  port.post_to_dialog(people_dialog, people_refresh_code);
  port.post_to_dialog(webcams_dialog, refresh_code);
  // As the Esc key does: the camera leaves what it was doing.
  if ((next.options ^ old_options) & blocks_escape) main_event_calls().escape_pressed = 1;
}

bool match_wildcard(const uint8_t text[32], const uint8_t pattern[32], uint8_t one, uint8_t run) {
  size_t tn = strnlen(reinterpret_cast<const char*>(text), 32);
  size_t pn = strnlen(reinterpret_cast<const char*>(pattern), 32);
  // Greedy with one step back to the last run: linear in the fields'
  // lengths whatever the pattern.
  size_t t = 0, p = 0, star = SIZE_MAX, star_t = 0;
  while (t < tn) {
    if (p < pn && pattern[p] == run) {
      star = p++;
      star_t = t;
    } else if (p < pn && (pattern[p] == one || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != SIZE_MAX) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pn && pattern[p] == run) ++p;
  return p == pn;
}

void notify_inventory_item_changed(uint64_t item_key) {
  user_port& port = current_user_port();
  if (!port.is_dialog_open(inventory_dialog)) return;
  queue_inventory_notification({changed_notice, item_key, 0});
  port.post_to_dialog(inventory_dialog, refresh_code);
}

void unwear_matching_items(std::span<const uint8_t> job, uint64_t start) {
  uint8_t kind = job[unwear_kind];
  const uint8_t* pattern = job.data() + unwear_pattern;
  int32_t body_part = load_i32(job.data() + unwear_body_part);
  int32_t layer = load_i32(job.data() + unwear_layer);
  // Children before the next sibling, as a recursion would go; a damaged
  // tree cannot loop (an item met twice is not walked again) and a missing
  // item ends its chain.
  std::vector<uint64_t> pending{start};
  std::unordered_set<uint64_t> seen;
  std::vector<uint64_t> to_trash;
  while (!pending.empty()) {
    uint64_t key = pending.back();
    pending.pop_back();
    if (key == it::none) continue;
    if (!seen.insert(key).second) {
      trace_printf("error: unwear_matching_items() : item %llu met twice - the tree is damaged\n",
                   static_cast<unsigned long long>(key));
      continue;
    }
    item_row row;
    if (read_inventory_item(key, row) != 0) {
      trace_printf("error: unwear_matching_items() : item %llu missing\n",
                   static_cast<unsigned long long>(key));
      continue;
    }
    pending.push_back(it::get_next(row));
    pending.push_back(it::get_first_child(row));
    if (row[it::worn] == 0 || row[it::kind] != kind) continue;
    if (!match_wildcard(row + it::name, pattern)) continue;
    if (body_part != -1 && body_part != int32_t(row[it::body_part])) continue;
    if (layer != -1 && layer != int32_t(row[it::layer])) continue;
    row[it::worn] = 0;
    update_inventory_item(row);
    queue_inventory_notification({changed_notice, key, 0});
    if (row[it::temporary]) to_trash.push_back(key);
  }
  // Moved once the walk is over, so that no chain changes under it.
  for (uint64_t key : to_trash) insert_inventory_item_into_folder(key, FOLDER_TRASH);
}

void unwear_simple_containers(std::span<const uint8_t> job) {
  if (job.size() != unwear_simple_size) return;
  uint8_t kind = job[unwear_kind];
  {
    cache_transaction transaction;
    transaction.begin_or_stop(inventory_database, "unwear_simple_containers()");
    unwear_matching_items(job, INVENTORY_ROOT);
    transaction.commit_or_stop("unwear_simple_containers()");
  }
  current_user_port().post_to_dialog(inventory_dialog, refresh_code);
  if (kind == kind_texture) {
    set_skin_deadline(500);
    start_skin_thread(false);
  } else if (kind == kind_shape) {
    start_shape_thread();
  }
}

int treat_event_unwear_simple_containers(uint8_t, int32_t session, std::span<const uint8_t> job) {
  if (job.size() != unwear_simple_size) return 0;
  uint8_t kind = job[unwear_kind];
  // Only textures and shapes are worn by name alone; a worn object leaves
  // through its slot, so that its table entry goes with it.
  if (kind != kind_texture && kind != kind_shape) {
    trace_printf("channel=%u  session=%d : treat_event_unwear_simple_containers() : item kind %u refused\n",
                 unsigned(channel), session, unsigned(kind));
    return 0;
  }
  unwear_simple_containers(job);
  return 0;
}

int treat_event_block_worn_attachment(uint8_t, int32_t, std::span<const uint8_t> job) {
  if (job.size() != block_size) return 0;
  worn_attachment entry;
  if (!worn_entry_of(load_i32(job.data() + block_slot), entry)) return 0;
  cache_transaction transaction;
  transaction.begin_or_stop(inventory_database, "treat_event_block_worn_attachment()");
  item_row row;
  read_worn_item(entry.item_key, row, "treat_event_block_worn_attachment()");
  if (row[it::worn] != 0) {
    std::memcpy(row + it::attachment_bytes, job.data() + block_parameters, blocking_parameters_size);
    update_inventory_item(row);
    refresh_worn_attachments();
  }
  transaction.commit_or_stop("treat_event_block_worn_attachment()");
  return 0;
}

int treat_event_save_data_in_inventory(uint8_t, int32_t session, std::span<const uint8_t> job) {
  if (job.size() != save_size) return 0;
  uint32_t slot = load_u32(job.data() + save_slot);
  uint8_t index[index_size];
  index_from(job.data() + save_index, index);
  int32_t length = load_i32(job.data() + save_length);
  // The table has 32 slots; the empty index names the count record; the
  // value field holds 1024 characters. None of these comes from our server.
  if (slot >= worn_attachment_slots) {
    trace_printf("channel=%u  session=%d : treat_event_save_data_in_inventory() : worn slot %u refused\n",
                 unsigned(channel), session, slot);
    return 0;
  }
  if (all_zero(index, index_size)) {
    trace_printf("channel=%u  session=%d : treat_event_save_data_in_inventory() : empty index refused\n",
                 unsigned(channel), session);
    return 0;
  }
  if (length > int32_t(store_fetch_value_chars)) {
    trace_printf("channel=%u  session=%d : treat_event_save_data_in_inventory() : value of %d characters refused\n",
                 unsigned(channel), session, length);
    return 0;
  }
  cache_transaction transaction;
  transaction.begin_or_stop(inventory_database, "treat_event_save_data_in_inventory()");
  uint64_t ikey = slot_item_key(slot);
  if (ikey == 0) return 0;  // rolled back: nothing was written
  store_row counter;
  key_row(counter, ikey, nullptr);
  bool counted = retrieve_store_row(counter, db_equal, "treat_event_save_data_in_inventory() : db_retrieve()");
  uint32_t count = counted ? load_u32(counter.data() + row_length) : 0;
  uint32_t old_count = count;
  store_row row;
  key_row(row, ikey, index);
  if (length > 0) {
    store_u32(row.data() + row_length, uint32_t(length));
    std::memcpy(row.data() + row_value, job.data() + save_value, size_t(length) * 2);
    int rc = db_expect(db_update(row, "PRIMARY"), "treat_event_save_data_in_inventory() : db_update()",
                       db_err_no_record);
    if (rc == db_err_no_record) {
      if (count < store_fetch_values_max) {
        db_expect(db_insert(row), "treat_event_save_data_in_inventory() : db_insert()");
        ++count;
      } else {
        trace_printf("channel=%u  session=%d : treat_event_save_data_in_inventory() : item %llu holds %u values - not stored\n",
                     unsigned(channel), session, static_cast<unsigned long long>(ikey), count);
      }
    }
  } else {
    int rc = db_expect(db_delete(row, "PRIMARY"), "treat_event_save_data_in_inventory() : db_delete()",
                       db_err_no_record);
    if (rc == 0 && count > 0) --count;
  }
  if (count != old_count) {
    store_u32(counter.data() + row_length, count);
    if (counted)
      db_expect(db_update(counter, "PRIMARY"), "treat_event_save_data_in_inventory() : db_update(count)");
    else
      db_expect(db_insert(counter), "treat_event_save_data_in_inventory() : db_insert(count)");
  }
  transaction.commit_or_stop("treat_event_save_data_in_inventory()");
  return 0;
}

int treat_event_load_data_from_inventory(uint8_t, int32_t session, std::span<const uint8_t> job) {
  if (job.size() != load_size) return 0;
  uint32_t slot = load_u32(job.data() + load_slot);
  if (slot >= worn_attachment_slots) {
    trace_printf("channel=%u  session=%d : treat_event_load_data_from_inventory() : worn slot %u refused\n",
                 unsigned(channel), session, slot);
    return 0;
  }
  int32_t direction = load_i32(job.data() + load_direction);
  uint8_t index[index_size];
  index_from(job.data() + load_index, index);
  uint8_t reply[reply_size] = {};
  store_u32(reply, REQUEST_TYPE_DATA_FROM_INVENTORY);
  std::memcpy(reply + reply_tag, job.data() + load_tag, 8);
  {
    cache_transaction transaction;
    transaction.begin_or_stop(inventory_database, "treat_event_load_data_from_inventory()");
    uint64_t ikey = slot_item_key(slot);
    if (ikey == 0) return 0;
    store_row row;
    key_row(row, ikey, index);
    uint16_t mode = direction > 0 ? db_greater : direction < 0 ? db_less : db_equal;
    bool found = retrieve_store_row(row, mode, "treat_event_load_data_from_inventory() : db_retrieve()");
    // The count record is no value: walking back to it ends the list.
    if (found && uint64_t(sf::ikey_of(row)) == ikey &&
        !all_zero(row.data() + sf::index.offset, index_size)) {
      uint32_t length = std::min(load_u32(row.data() + row_length), store_fetch_value_chars);
      std::memcpy(reply + reply_index, row.data() + sf::index.offset, index_size);
      store_u32(reply + reply_length, length);
      std::memcpy(reply + reply_value, row.data() + row_value, size_t(length) * 2);
    } else if (direction == 0) {
      std::memcpy(reply + reply_index, index, index_size);
    }
    transaction.commit_or_stop("treat_event_load_data_from_inventory()");
  }
  worn_put_job(channel, std::span<const uint8_t>(reply, reply_size));
  return 0;
}

int treat_event_unwear_object(uint8_t, int32_t session, std::span<const uint8_t> job) {
  if (job.size() != unwear_object_size) return 0;
  worn_attachment entry;
  if (!worn_entry_of(load_i32(job.data() + unwear_object_slot), entry)) return 0;
  bool force = job[unwear_object_force] != 0;
  {
    cache_transaction transaction;
    transaction.begin_or_stop(inventory_database, "treat_event_unwear_object()");
    item_row row;
    read_worn_item(entry.item_key, row, "treat_event_unwear_object()");
    if (!force && (load_u32(row + it::wear_flags) & refuses_unwear_mask) != 0) {
      trace_printf("channel=%u  session=%d : treat_event_unwear_object() : item %llu stays on\n", unsigned(channel),
                   session, static_cast<unsigned long long>(entry.item_key));
      return 0;
    }
    if (wear_object_checked(0, entry.item_key, entry.sign, 0) != 0) return 0;
    row[it::worn] = 0;
    std::memset(row + it::attachment_bytes, 0, it::attachment_bytes_size);
    store_u32(row + it::attachment_state, 0);
    update_inventory_item(row);
    if (row[it::temporary]) insert_inventory_item_into_folder(entry.item_key, FOLDER_TRASH);
    transaction.commit_or_stop("treat_event_unwear_object()");
  }
  notify_inventory_item_changed(entry.item_key);
  return 0;
}
