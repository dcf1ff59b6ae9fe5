#include "world/object_items.h"

#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/time.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"
#include "tables/schema_server.h"
#include "world/area_quotas.h"
#include "world/container_references.h"
#include "world/object_events.h"
#include "world/object_meshes.h"


namespace {

int item_table() { return server_tables[server_row::OBJECT_ITEM2]; }
object_item_stopper item_stopper = nullptr;

}  // namespace

void set_object_item_stopper(object_item_stopper stop) { item_stopper = stop; }

void stop_object_item(const uint8_t* row) {
  if (item_stopper)
    item_stopper(row);
  else
    update_server_container_references(object_item2_table::type_of(row), row + object_item2_table::content,
                                       false);
}

void delete_object_items(uint32_t object_id) {
  uint8_t row[object_item2_table::row_size] = {};
  for (;;) {
    std::memset(row, 0, sizeof row);
    object_item2_table::set_object_id(row, object_id);
    if (!db_found(db_retrieve(item_table(), row, db_greater_or_equal, "key1"),
                  "delete_object_items() : db_retrieve()") ||
        object_item2_table::object_id_of(row) != object_id)
      return;
    stop_object_item(row);
    db_expect(db_delete(item_table(), row, "key1"), "delete_object_items() : db_delete()");
  }
}

void make_object_item_entry(uint8_t out[object_item::entry_size], const uint8_t* row) {
  namespace oi = object_item;
  std::memset(out, 0, oi::entry_size);
  store_u32(out, object_item2_table::item_nr_of(row));
  out[4] = object_item2_table::type_of(row);
  out[5] = row[object_item2_table::state];
  std::memcpy(out + 6, row + object_item2_table::name, object_item2_table::name.size);
  store_u16(out + 38, load_u16(row + object_item2_table::weight));
  std::memcpy(out + 40, row + object_item2_table::content, 16);
  std::memcpy(out + 56, row + object_item2_table::client, object_item2_table::client.size);
}

uint32_t list_object_items(uint32_t object_id, uint8_t* entries) {
  uint8_t row[object_item2_table::row_size] = {};
  object_item2_table::set_object_id(row, object_id);
  uint32_t n = 0;
  uint16_t mode = db_greater_or_equal;
  while (db_found(db_retrieve(item_table(), row, mode, "key2"), "list_object_items() : db_retrieve()")) {
    mode = db_greater;
    if (object_item2_table::object_id_of(row) != object_id) break;
    fatal_check(n < object_item::items_max, "list_object_items: more than 9000 items");
    make_object_item_entry(entries + n * object_item::entry_size, row);
    n++;
  }
  return n;
}

uint32_t count_object_items(uint32_t object_id) {
  uint8_t row[object_item2_table::row_size] = {};
  object_item2_table::set_object_id(row, object_id);
  uint32_t n = 0;
  uint16_t mode = db_greater_or_equal;
  while (db_found(db_retrieve(item_table(), row, mode, "key1"), "count_object_items() : db_retrieve()")) {
    mode = db_greater;
    if (object_item2_table::object_id_of(row) != object_id) break;
    n++;
  }
  return n;
}

uint32_t next_object_item_number(uint32_t object_id) {
  uint8_t row[object_item2_table::row_size] = {};
  object_item2_table::set_object_id(row, object_id);
  object_item2_table::set_item_nr(row, 0xFFFFFFFFu);
  if (!db_found(db_retrieve(item_table(), row, db_less_or_equal, "key1"),
                "next_object_item_number() : db_retrieve()") ||
      object_item2_table::object_id_of(row) != object_id)
    return 0;
  return object_item2_table::item_nr_of(row) + 1;
}

bool read_object_item(uint32_t object_id, uint32_t item_nr, uint8_t row[object_item2_table::row_size]) {
  std::memset(row, 0, object_item2_table::row_size);
  object_item2_table::set_object_id(row, object_id);
  object_item2_table::set_item_nr(row, item_nr);
  return db_found(db_retrieve(item_table(), {row, object_item2_table::row_size}, db_equal, "key1"),
                  "read_object_item() : db_retrieve()");
}

std::vector<uint8_t> make_object_item_event(uint32_t type, const uint8_t* row) {
  namespace oi = object_item;
  std::vector<uint8_t> e(oi::event_size, 0);
  uint8_t* p = e.data();
  store_u32(p, type);
  store_u32(p + 4, object_item2_table::object_id_of(row));
  store_u32(p + 8, object_item2_table::item_nr_of(row));
  p[12] = object_item2_table::type_of(row);
  p[13] = row[object_item2_table::state];
  std::memcpy(p + 14, row + object_item2_table::name, object_item2_table::name.size);
  store_u16(p + 46, load_u16(row + object_item2_table::weight));
  std::memcpy(p + 48, row + object_item2_table::content, 16);
  std::memcpy(p + 64, row + object_item2_table::client, object_item2_table::client.size);
  return e;
}

int update_object_weight(uint32_t object_id, int32_t session, uint8_t channel) {
  uint8_t page0[object_record_size];
  fatal_check(read_object_page(object_id, 0, page0) && object4_table::exists_of(page0) == 1,
              "update_object_weight: the object is not live");
  mesh_table meshes;
  load_object_meshes(meshes, page0);
  uint16_t w = compute_object_weight(page0, meshes);
  uint16_t old = object_weight_of(page0);
  if (w == old) return 0;
  if (allocate_quota_in_area(object_area(page0), int32_t(w) - int32_t(old)) < 0) {
    send_object_error(channel, session, OBJECT_WEIGHT_REQUEST_TYPE, OBJECT_ERROR_QUOTA);
    return -1;
  }
  store_i64(page0 + object_page0::attributes_stamp, get_unique_time_stamp());
  set_object_weight(page0, w);
  db_expect(db_update(server_tables[server_row::OBJECT4], {page0, object_record_size}, "id"),
            "update_object_weight() : db_update()");
  send_object_attributes_event(channel, page0);
  return 0;
}

bool match_wildcard_text(std::u16string_view text, std::u16string_view pattern, char16_t any_run,
                         char16_t any_one) {
  text = text.substr(0, std::min(text.size(), text.find(u'\0')));
  pattern = pattern.substr(0, std::min(pattern.size(), pattern.find(u'\0')));
  // Back-tracking to the last run mark only: the same answers as trying
  // every split at every mark, in time text x pattern at worst (a filter
  // of many marks cannot make a chat line cost exponential time).
  size_t i = 0, p = 0, star = std::u16string_view::npos, mark = 0;
  while (i < text.size()) {
    if (p < pattern.size() && pattern[p] != any_run &&
        (pattern[p] == any_one || pattern[p] == text[i])) {
      i++;
      p++;
    } else if (p < pattern.size() && pattern[p] == any_run) {
      star = p++;
      mark = i;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == any_run) p++;
  return p == pattern.size();
}
