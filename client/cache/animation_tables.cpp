// The animation tables of the own avatar from the ANIMATIONS rows.
#include "client/cache/animation_tables.h"

#include <cstring>
#include <vector>

#include "client/cache/animation_slots.h"
#include "client/cache/cache_store.h"
#include "client/cache/uploads.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
#include "net/crypto/sha2.h"
#include "tables/inventory_animations_table.h"
#include "tables/schema_client.h"
#include "world/stored_containers.h"

std::atomic<bool> animation_menu_pending{false};

namespace {

namespace at = inventory_animations_table;
using animation_row = uint8_t[at::row_size];

constexpr uint32_t first_half = 2;  // after the 2-byte key
constexpr uint32_t second_half = first_half + animation_slot_size;

// The row of the key bytes {low, high}: false (zeros after the key) when
// there is none.
bool read_animation_row(uint8_t low, uint8_t high, animation_row row) {
  std::memset(row, 0, at::row_size);
  row[0] = low;
  row[1] = high;
  int rc = db_retrieve(inventory_tables[inventory_row::ANIMATIONS],
                       std::span<uint8_t>(row, at::row_size), db_equal, "PRIMARY");
  if (db_found(rc, "load_animation_records() : db_retrieve(ANIMATIONS)")) return true;
  std::memset(row, 0, at::row_size);
  return false;
}

void read_override_row(uint32_t slot, animation_row row) {
  uint8_t key[2];
  store_u16(key, override_slot_keys[slot]);
  (void)read_animation_row(key[0], key[1], row);
}

void copy_half(animation_slot& slot, const animation_row row, uint32_t from) {
  std::memcpy(slot.data(), row + from, animation_slot_size);
}

// The override animations the rows name, copied into the client cache.
void copy_overrides_to_cache() {
  cache_transaction transaction;
  transaction.begin_or_stop(inventory_database, "load_animation_records()");
  for (uint32_t k = 0; k < override_slot_count; ++k) {
    animation_row row;
    read_override_row(k, row);
    const uint8_t* sign = row + first_half;
    if (is_zero_signature(sign)) continue;
    bool found = false;
    std::vector<uint8_t> content = read_inventory_container(CONTAINER_ANIMATION, sign, found);
    if (!found) {
      trace_printf("error: load_animation_records() : animation of override %u missing from the "
                   "inventory - skipped\n",
                   k);
      continue;
    }
    if (!store_content_in_cache(CONTAINER_ANIMATION, content))
      trace_printf("error: load_animation_records() : animation of override %u not cached\n", k);
  }
  transaction.commit_or_stop("load_animation_records()");
}

}  // namespace

bool store_content_in_cache(uint8_t kind, std::span<const uint8_t> content) {
  if (cache_database < 0) return false;
  uint8_t sign[16];
  sha256_of_buffer(content, sign);
  cache_transaction transaction;
  transaction.begin_or_stop(cache_database, "store_content_in_cache()");
  bool stored = fetch_container_content(kind, sign, content);
  transaction.commit_or_stop("store_content_in_cache()");
  return stored;
}

void load_animation_records() {
  copy_overrides_to_cache();
  animation_slot_tables fresh_rows;  // filled outside the table's lock
  {
    cache_transaction transaction;
    transaction.begin_or_stop(inventory_database, "load_animation_records()");
    animation_row row;
    for (uint32_t k = 0; k < override_slot_count; ++k) {
      read_override_row(k, row);
      copy_half(fresh_rows.overrides[k], row, first_half);
    }
    for (uint32_t i = 0; i < personal_slot_count; ++i) {
      (void)read_animation_row(personal_a_key_byte, uint8_t(i), row);
      copy_half(fresh_rows.personal_a[i], row, first_half);
      (void)read_animation_row(personal_b_key_byte, uint8_t(i), row);
      copy_half(fresh_rows.pair_a[i], row, first_half);
      copy_half(fresh_rows.pair_b[i], row, second_half);
    }
    transaction.commit_or_stop("load_animation_records()");
  }
  std::lock_guard g(animation_slots.lock);
  for (uint32_t k = 0; k < override_slot_count; ++k) animation_slots.overrides[k] = fresh_rows.overrides[k];
  for (uint32_t i = 0; i < personal_slot_count; ++i) {
    animation_slots.personal_a[i] = fresh_rows.personal_a[i];
    animation_slots.pair_a[i] = fresh_rows.pair_a[i];
    animation_slots.pair_b[i] = fresh_rows.pair_b[i];
  }
}

void load_animation_tables() {
  load_animation_records();
  animation_menu_pending = false;
}
