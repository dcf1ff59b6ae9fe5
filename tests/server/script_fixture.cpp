#include "script_fixture.h"

#include <cstring>
#include <optional>

#include "core/little_endian.h"
#include "db/db.h"
#include "net/crypto/sha2.h"
#include "script/compiler.h"
#include "server/script_item.h"
#include "server/script_slots.h"
#include "tables/object4_table.h"
#include "tables/scheduler_queue_table.h"
#include "tables/schema_server.h"
#include "tables/script_queue3_table.h"
#include "tables/signature2_table.h"
#include "tables/timer_queue_table.h"
#include "tests/script/script_test_util.h"
#include "world/stored_containers.h"
#include "world/world_records.h"

namespace si = script_item;

std::vector<uint8_t> compile_for_test(const std::string& source, std::string* error) {
  std::u16string text = to_source(source);
  char message[compile_error_text_size] = {};
  std::optional<std::vector<uint8_t>> image;
  int r = compile_script(text, message, nullptr, 0, nullptr, image);
  if (r != 0 || !image) {
    if (error) *error = message;
    return {};
  }
  return *image;
}

namespace {

void put_object(const script_item_spec& s) {
  if (s.object_id >= worn_attachment_first) return;
  uint8_t row[object4_table::row_size] = {};
  object4_table::set_id(row, s.object_id);
  if (db_retrieve(server_tables[server_row::OBJECT4], row, db_equal, "id") == 0) return;
  std::memset(row, 0, sizeof row);
  object4_table::set_x(row, s.area_x);
  object4_table::set_y(row, s.area_y);
  object4_table::set_exists(row, 1);
  object4_table::set_nr(row, uint16_t(s.object_id));
  object4_table::set_id(row, s.object_id);
  std::memcpy(row + object4_table::name, s.object_name.data(), std::min<size_t>(31, s.object_name.size()));
  std::memcpy(row + object4_table::owner, s.owner, 16);
  if (db_insert(server_tables[server_row::OBJECT4], row) != 0) std::abort();
  if (s.owner_name.empty()) return;
  uint8_t user[signature2_table::row_size] = {};
  std::memcpy(user, s.owner, 16);
  for (size_t i = 0; i < s.owner_name.size() && i < 24; ++i)
    store_u16(user + signature2_table::current.offset + 2 * i, uint8_t(s.owner_name[i]));
  (void)db_insert(server_tables[server_row::SIGNATURE2], user);
}

}  // namespace

void install_script_item_image(const script_item_spec& s, const std::vector<uint8_t>& image) {
  std::u16string text = to_source(s.source);
  text.pop_back();
  std::vector<uint8_t> source(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) store_u16(source.data() + 2 * i, text[i]);
  uint8_t source_sign[16], image_sign[16];
  sha256_of_buffer(source, source_sign);
  sha256_of_buffer(image, image_sign);
  (void)store_container(CONTAINER_SCRIPT, source_sign, 0, source);
  update_server_container_references(CONTAINER_SCRIPT, source_sign, true);
  (void)store_container(CONTAINER_BINARY, image_sign, 0, image);
  update_server_container_references(CONTAINER_BINARY, image_sign, true);
  std::vector<uint8_t> row(object_item2_table::row_size, 0);
  object_item2_table::set_object_id(row.data(), s.object_id);
  object_item2_table::set_item_nr(row.data(), s.item_nr);
  object_item2_table::set_type(row.data(), si::script_type);
  std::string name = "script" + std::to_string(s.item_nr);  // key2 wants one name per object
  std::memcpy(row.data() + object_item2_table::name.offset, name.data(), name.size());
  std::memcpy(si::field(row.data(), si::content), source_sign, 16);
  std::memcpy(si::field(row.data(), si::image), image_sign, 16);
  si::set_state(row.data(), s.state);
  si::set_activity(row.data(), s.activity);
  si::set_activity_hour(row.data(), s.activity_hour);
  if (db_insert(server_tables[server_row::OBJECT_ITEM2], row) != 0) std::abort();
  put_object(s);
}

bool stamp_script_item_for_clients(uint32_t object_id) {
  std::vector<uint8_t> object(object_record_size, 0);
  object4_table::set_id(object.data(), object_id);
  if (db_retrieve(server_tables[server_row::OBJECT4], object, db_equal, "id") != 0) return false;
  store_i64(object.data() + object4_table::fixed_stamp.offset, 1);
  store_i64(object.data() + object4_table::mesh_count_stamp.offset, 1);
  return db_update(server_tables[server_row::OBJECT4], object, "id") == 0;
}

bool install_script_item_at(const script_item_spec& spec, const uint8_t position[12]) {
  if (!install_script_item(spec)) return false;
  const uint32_t x = load_u32(position), z = load_u32(position + 4), y = load_u32(position + 8);
  uint8_t page0[object_record_size];
  if (!read_object_page(spec.object_id, 0, page0)) return false;
  store_u16(page0 + object_page0::position, uint16_t(x >> 8));
  store_u16(page0 + object_page0::position + 2, uint16_t(y >> 8));
  store_u16(page0 + object_page0::position + 4, uint16_t(z >> 8));
  page0[object_page0::level] = uint8_t(y >> 24);
  object4_table::set_mesh_count(page0, 1);
  return db_update(server_tables[server_row::OBJECT4], page0, "id") == 0;
}

bool install_script_item(const script_item_spec& s) {
  std::vector<uint8_t> image = compile_for_test(s.source);
  if (image.empty()) return false;
  install_script_item_image(s, image);
  return true;
}

std::vector<uint8_t> read_item_row(uint32_t object_id, uint32_t item_nr) {
  std::vector<uint8_t> row(object_item2_table::row_size, 0);
  object_item2_table::set_object_id(row.data(), object_id);
  object_item2_table::set_item_nr(row.data(), item_nr);
  if (db_retrieve(server_tables[server_row::OBJECT_ITEM2], row, db_equal, "key1") != 0) return {};
  return row;
}

void write_item_row(const std::vector<uint8_t>& row) {
  std::vector<uint8_t> copy = row;
  if (db_update(server_tables[server_row::OBJECT_ITEM2], copy, "key1") != 0) std::abort();
}

std::vector<queued_event> queued_events(uint32_t object_id, uint32_t item_nr) {
  std::vector<queued_event> out;
  uint8_t id[8];
  make_script_id(id, object_id, item_nr);
  std::vector<uint8_t> row(script_queue3_table::row_size, 0);
  std::memcpy(row.data(), id, 8);
  uint16_t mode = db_greater_or_equal;
  while (db_retrieve(server_tables[server_row::SCRIPT_QUEUE3], row, mode, "key1") == 0 &&
         std::memcmp(row.data(), id, 8) == 0) {
    mode = db_greater;
    uint32_t n = load_u32(row.data() + 56);
    out.push_back({script_queue3_table::seq_nr_of(row.data()), load_u32(row.data() + 16),
                   row[20] != 0,
                   std::vector<uint8_t>(row.begin() + 60, row.begin() + 60 + n)});
  }
  return out;
}

float scheduled_priority(uint32_t object_id, uint32_t item_nr) {
  uint8_t row[scheduler_queue_table::row_size] = {};
  make_script_id(row + scheduler_queue_table::id.offset, object_id, item_nr);
  if (db_retrieve(server_tables[server_row::SCHEDULER_QUEUE], row, db_equal, "key2") != 0)
    return -1;
  return load_f32(row);
}

std::vector<std::pair<int64_t, uint32_t>> script_timers_of(uint32_t object_id, uint32_t item_nr) {
  std::vector<std::pair<int64_t, uint32_t>> out;
  uint8_t id[8];
  make_script_id(id, object_id, item_nr);
  uint8_t row[timer_queue_table::row_size] = {};
  uint16_t mode = db_first;
  while (db_retrieve(server_tables[server_row::TIMER_QUEUE], row, mode, "key1") == 0) {
    mode = db_greater;
    if (std::memcmp(row + 8, id, 8) == 0)
      out.push_back({int64_t(timer_queue_table::timeout_of(row)), timer_queue_table::user_nr_of(row)});
  }
  return out;
}

size_t count_script_rows(int row_number, uint32_t offset, uint32_t object_id, uint32_t item_nr) {
  int table = server_tables[row_number];
  int size = db_query_record_length(table);
  std::vector<uint8_t> row(size_t(size), 0);
  uint8_t id[8];
  make_script_id(id, object_id, item_nr);
  size_t n = 0;
  // Any index walks every row; the first index is used.
  const char* index = nullptr;
  for (const auto& r : server_schema_rows()[size_t(row_number)].indexes) {
    index = r.name;
    break;
  }
  uint16_t mode = db_first;
  while (db_retrieve(table, row, mode, index) == 0) {
    mode = db_greater;
    if (std::memcmp(row.data() + offset, id, 8) == 0) n++;
  }
  return n;
}

int32_t slot_global(uint32_t object_id, uint32_t item_nr, uint32_t offset) {
  uint8_t id[8];
  make_script_id(id, object_id, item_nr);
  int slot = find_running_script_index(id);
  if (slot < 0) return INT32_MIN;
  const std::vector<uint8_t>& g = get_script_globals(running_slot(uint32_t(slot)).globals_index);
  if (offset + 4 > g.size()) return INT32_MIN;
  return int32_t(load_u32(g.data() + offset));
}
