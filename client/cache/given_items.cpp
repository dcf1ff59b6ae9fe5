// Given items, the avatar's animation slots and the server text window.
#include "client/cache/given_items.h"

#include <cstring>
#include <optional>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/animation_slots.h"
#include "client/cache/cache_store.h"
#include "client/cache/container_replies.h"
#include "client/cache/inventory_items.h"
#include "client/cache/object_copies.h"
#include "client/session/appearance.h"
#include "client/session/server_connection.h"
#include "core/little_endian.h"
#include "core/locked_queue.h"
#include "core/process_role.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "db/db_expect.h"
#include "net/job_types.h"
#include "tables/inventory_animations_table.h"
#include "tables/schema_client.h"

server_text_window_record server_text_window;

namespace {

constexpr uint8_t kind_texture = 1, kind_object = 2, kind_animation = 7, kind_shape = 9;
constexpr int32_t inventory_dialog = 15, server_text_dialog = 28, animations_dialog = 31;
constexpr size_t given_items_max = 4096;

locked_queue<given_item_request> given_items({given_items_max, queue_full::drop_oldest});

namespace at = inventory_animations_table;
using animation_row = row_of<at::layout>;

// The row of a key (zeros past the key when it is missing); found or not.
bool read_animation_row(uint16_t key, animation_row& row) {
  row.fill(0);
  store_u16(row.data(), key);
  return db_found(db_retrieve(row, db_equal, "PRIMARY"), "sync_personal_animations() : db_retrieve()");
}

void write_animation_row(const animation_row& row, bool existed) {
  if (existed)
    db_expect(db_update(row, "PRIMARY"), "sync_personal_animations() : db_update()");
  else
    db_expect(db_insert(row), "sync_personal_animations() : db_insert()");
}

// The slot's animation takes a reference and the row's old one drops it.
void move_animation_reference(const uint8_t* stored, const uint8_t* slot) {
  if (std::memcmp(stored, slot, 16) == 0) return;
  if (!is_zero_signature(stored)) delete_inventory_container(kind_animation, stored);
  if (!is_zero_signature(slot) && !add_container_reference(kind_animation, slot))
    trace_printf("error: sync_personal_animations() : animation %02x%02x%02x not in the inventory\n",
                 slot[0], slot[1], slot[2]);
}

void send_override(uint32_t slot, const uint8_t sign[16]) {
  uint8_t job[24];
  store_u32(job, REQUEST_TYPE_SET_ANIMATION_OVERRIDE);
  store_u32(job + 4, slot);
  std::memcpy(job + 8, sign, 16);
  copies_put_job(std::span<const uint8_t>(job));
}

// Compares and writes `size` bytes of slots at the start of the row's data.
void sync_row(uint16_t key, const uint8_t* slots, uint32_t size, int32_t override_slot) {
  animation_row row;
  bool existed = read_animation_row(key, row);
  uint8_t* data = row.data() + at::filler.offset;
  if (std::memcmp(data, slots, size) == 0) return;
  for (uint32_t half = 0; half < size; half += animation_slot_size)
    move_animation_reference(data + half, slots + half);
  if (override_slot >= 0) send_override(uint32_t(override_slot), slots);
  std::memcpy(data, slots, size);
  write_animation_row(row, existed);
}

// A zero signature clears the whole slot, its name with it.
void set_slot(animation_slot& slot, const uint8_t sign[16], const uint8_t name[32]) {
  if (is_zero_signature(sign)) {
    slot.fill(0);
    return;
  }
  std::memcpy(slot.data(), sign, 16);
  std::memcpy(slot.data() + 16, name, 32);
}

}  // namespace

void push_given_item_request(const given_item_request& r) { (void)given_items.push(r); }

int pop_given_item_request(given_item_request& out) {
  std::optional<given_item_request> r = given_items.try_take();
  if (!r) return -1;
  out = *r;
  return 0;
}

size_t given_item_request_count() { return given_items.size(); }
void clear_given_item_requests() { given_items.clear(); }

void complete_given_items(uint8_t kind, const uint8_t sign[16]) {
  given_item_request r;
  while (pop_given_item_request(r) == 0) {
    if (r.item[given_item::kind] != kind || std::memcmp(r.item + given_item::sign, sign, 16) != 0) {
      trace_printf("info: complete_given_items() : a request for typ %u overtaken - dropped\n",
                   unsigned(r.item[given_item::kind]));
      continue;
    }
    store_given_item(r, r.folder);
    current_user_port().post_to_dialog(inventory_dialog, 2000);
    return;
  }
}

void store_given_item(const given_item_request& r, uint64_t folder) {
  const uint8_t* item = r.item;
  uint8_t kind = item[given_item::kind];
  const uint8_t* sign = item + given_item::sign;
  const uint8_t* name = item + given_item::name;
  uint8_t use_now = item[given_item::use_now];
  uint32_t slot = load_u32(item + given_item::slot);
  if (kind == kind_animation && is_zero_signature(sign)) {
    if (use_now) {
      db_transaction t;
      t.begin_or_stop(inventory_database, "store_given_item() : INVENTORY.DB");
      apply_animation_slot(slot, sign, name);
      t.commit_or_stop("store_given_item() : INVENTORY.DB");
    }
    return;
  }
  std::optional<std::vector<uint8_t>> content;
  {
    cache_transaction t;
    t.begin_or_stop(cache_database, "store_given_item()");
    content = read_cached_container(kind, sign, 255);
    t.commit_or_stop("store_given_item()");
  }
  if (!content) {
    trace_printf("error: store_given_item() : typ %u signature %02x%02x%02x not in the cache - "
                 "item skipped\n",
                 unsigned(kind), sign[0], sign[1], sign[2]);
    return;
  }
  if (kind == kind_object) {
    copy_given_object(*content, name, folder, item[given_item::origin], item[given_item::temporary],
                      use_now);
    return;
  }
  {
    db_transaction t;
    t.begin_or_stop(inventory_database, "store_given_item() : INVENTORY.DB");
    if (!store_inventory_container(kind, sign, *content)) {
      trace_printf("error: store_given_item() : typ %u signature %02x%02x%02x refused by the "
                   "inventory - item skipped\n",
                   unsigned(kind), sign[0], sign[1], sign[2]);
      t.roll_back();
      return;
    }
    new_inventory_item fields;
    std::memcpy(fields.further, item + given_item::further, inventory_item::further_size);
    fields.origin = item[given_item::origin];
    fields.temporary = item[given_item::temporary];
    // Made as the folder's first child: the place the folder move would give it.
    uint64_t key = create_inventory_item(kind, sign, name, folder, fields);
    if (use_now) apply_given_item(1, key, slot);
    t.commit_or_stop("store_given_item() : INVENTORY.DB");
  }
  show_server_text_window(received_text(name));
}

void apply_given_item(uint8_t flag, uint64_t item_key, uint32_t slot_code) {
  uint8_t row[inventory_item::size];
  if (read_inventory_item(item_key, row) != 0) {
    trace_printf("error: apply_given_item() : item %llu not found\n",
                 static_cast<unsigned long long>(item_key));
    return;
  }
  set_skin_deadline(given_item_request_count() == 0 ? 500 : 8000);
  uint8_t kind = row[inventory_item::kind];
  if (kind == kind_texture || kind == kind_shape) {
    row[inventory_item::worn] = flag;
    update_inventory_item(row);
    queue_inventory_notification({3, item_key, 0});
    if (kind == kind_texture)
      start_skin_thread(false);
    else
      start_shape_thread();
  } else if (kind == kind_animation) {
    apply_animation_slot(slot_code, row + inventory_item::signature, row + inventory_item::name);
  }
}

void apply_animation_slot(uint32_t slot_code, const uint8_t sign[16], const uint8_t name[32]) {
  int32_t override_slot = -1;
  bool changed = true;
  {
    std::lock_guard<std::mutex> g(animation_slots.lock);
    if (slot_code <= 4)
      override_slot = int32_t(slot_code);
    else if (slot_code >= 100 && slot_code <= 103)
      override_slot = int32_t(slot_code - 95);
    if (override_slot >= 0)
      set_slot(animation_slots.overrides[override_slot], sign, name);
    else if (slot_code >= 200 && slot_code <= 207)
      set_slot(animation_slots.personal_a[slot_code - 200], sign, name);
    else if (slot_code >= 300 && slot_code <= 307)
      set_slot(animation_slots.pair_a[slot_code - 300], sign, name);
    else if (slot_code >= 400 && slot_code <= 407)
      set_slot(animation_slots.pair_b[slot_code - 400], sign, name);
    else
      changed = false;
  }
  if (override_slot >= 0)
    post_avatar_animation_override(server_connection.own_avatar_id, uint32_t(override_slot), sign);
  if (changed) sync_personal_animations();
  current_user_port().post_to_dialog(animations_dialog, 100);
}

void sync_personal_animations() {
  animation_slot overrides[override_slot_count];
  animation_slot group_a[personal_slot_count];
  uint8_t group_b[personal_slot_count][2 * animation_slot_size];
  {
    std::lock_guard<std::mutex> g(animation_slots.lock);
    for (uint32_t k = 0; k < override_slot_count; ++k) overrides[k] = animation_slots.overrides[k];
    for (uint32_t i = 0; i < personal_slot_count; ++i) {
      group_a[i] = animation_slots.personal_a[i];
      std::memcpy(group_b[i], animation_slots.pair_a[i].data(), animation_slot_size);
      std::memcpy(group_b[i] + animation_slot_size, animation_slots.pair_b[i].data(),
                  animation_slot_size);
    }
  }
  for (uint32_t k = 0; k < override_slot_count; ++k)
    sync_row(override_slot_keys[k], overrides[k].data(), animation_slot_size, int32_t(k));
  for (uint32_t i = 0; i < personal_slot_count; ++i)
    sync_row(uint16_t(personal_a_key_byte | (i << 8)), group_a[i].data(), animation_slot_size, -1);
  for (uint32_t i = 0; i < personal_slot_count; ++i)
    sync_row(uint16_t(personal_b_key_byte | (i << 8)), group_b[i], 2 * animation_slot_size, -1);
}

void count_down_server_text_window() {
  {
    std::lock_guard<std::mutex> g(server_text_window.lock);
    if (server_text_window.countdown == 0 || --server_text_window.countdown > 0) return;
    server_text_window.open = false;
  }
  current_user_port().post_to_dialog(server_text_dialog, 200);
}

void show_server_text_window(std::string_view text) {
  if (process_role == PROCESS_ROLE_CHAT_CLIENT) return;
  bool refresh;
  {
    std::lock_guard<std::mutex> g(server_text_window.lock);
    server_text_window.text.assign(text);
    refresh = server_text_window.open;
    server_text_window.open = true;
    server_text_window.countdown = server_text_passes;
  }
  if (refresh && current_user_port().is_dialog_open(server_text_dialog))
    current_user_port().post_to_dialog(server_text_dialog, 100);
  else
    current_user_port().open_dialog(server_text_dialog);
}
