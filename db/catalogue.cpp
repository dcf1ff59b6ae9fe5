// Table descriptor blocks, their field lists and the creation of tables.
#include "db/catalogue.h"

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/allocate.h"
#include "db/cache/transaction.h"
#include "db/db_descriptor.h"
#include "db/db_errors.h"

namespace {

constexpr int continuation_fields_offset = 10;

// Field entries of one block: u16 offset, u16 width, u8 type, u8 name length, name.
int read_field_entries(const uint8_t* block, int start, int count, table_definition& def) {
  int at = start;
  for (int i = 0; i < count; i++) {
    if (at + 6 > 508) return db_err_table_definition;
    int k = block[at + 5];
    if (k < 1 || k > int(max_name_length) || at + 6 + k > 508) return db_err_table_definition;
    if (def.field_count == max_fields) return db_err_table_definition;
    table_field& f = def.fields[def.field_count++];
    f.offset = load_u16(block + at);
    f.width = load_u16(block + at + 2);
    f.type = block[at + 4];
    std::memcpy(f.name, block + at + 6, size_t(k));
    at += 6 + k;
  }
  return 0;
}

}  // namespace

int64_t find_table_block(db_descriptor& d, std::string_view name, cached_block& holder) {
  uint8_t padded[32] = {};
  name = db_text(name);
  std::memcpy(padded, name.data(), std::min(name.size(), sizeof padded));
  int64_t block = load_i64(d.header + header_first_table);
  int64_t limit = load_i64(d.header + header_block_count);
  chain_loop_check loop;
  for (int64_t steps = 0; block != 0; steps++) {
    if (steps > limit || loop.loops(block)) return db_err_block_range;
    int rc = holder.get(d, block, false);
    if (rc < 0) return rc;
    if (std::memcmp(holder.data() + table_name_offset, padded, 32) == 0) return block;
    block = load_i64(holder.data() + table_next_offset);
  }
  holder.release();
  return 0;
}

int load_table_definition(db_descriptor& d, int64_t table_block, table_definition& def) {
  std::memset(&def, 0, sizeof def);
  cached_block b;
  int rc = b.get(d, table_block, false);
  if (rc < 0) return rc;
  def.record_length = load_u16(b.data() + table_record_length_offset);
  if ((rc = read_field_entries(b.data(), table_fields_offset,
                               load_u16(b.data() + table_field_count_offset), def)) < 0)
    return rc;
  int64_t next = load_i64(b.data() + table_field_list_offset);
  for (int blocks = 0; next != 0; blocks++) {
    if (blocks > int(max_fields)) return db_err_table_definition;
    if ((rc = b.get(d, next, false)) < 0) return rc;
    if ((rc = read_field_entries(b.data(), continuation_fields_offset, load_u16(b.data() + 8),
                                 def)) < 0)
      return rc;
    next = load_i64(b.data());
  }
  return check_table_definition(def);
}

int intern_db_create_table(int database, std::string_view name, const table_definition& def) {
  db_descriptor* d = get_db_descriptor(database);
  if (d == nullptr) return db_err_bad_handle;
  int rc = ensure_storage_transaction(*d);
  if (rc != 0) return rc;
  name = db_text(name);
  if ((rc = check_object_name(name)) < 0 || (rc = check_table_definition(def)) < 0)
    return finish_storage_operation(*d, rc, false);
  int64_t found;
  {
    cached_block existing;
    found = find_table_block(*d, name, existing);
  }
  if (found != 0)
    return finish_storage_operation(*d, found < 0 ? int(found) : db_err_exists, found < 0);
  rc = [&]() -> int {
    int64_t table = allocate_block(*d, 0, 1);
    if (table < 0) return int(table);
    cached_block head;
    int r = head.get(*d, table, true);
    if (r < 0) return r;
    uint8_t* p = head.data();
    store_i64(p + table_next_offset, load_i64(d->header + header_first_table));
    store_i64(d->header + header_first_table, table);
    mark_header_changed(*d);
    std::memcpy(p + table_name_offset, name.data(), name.size());
    store_u16(p + table_record_length_offset, uint16_t(def.record_length));
    int64_t lock = allocate_block(*d, 0, 1);
    if (lock < 0) return int(lock);
    store_i64(p + table_lock_block_offset, lock);

    // Field entries: 186 bytes here, then 498 in each continuation block.
    cached_block more;
    uint8_t* block = p;
    int64_t block_number = table;
    int at = table_fields_offset, count_at = table_field_count_offset,
        link_at = table_field_list_offset;
    for (uint32_t i = 0; i < def.field_count; i++) {
      const table_field& f = def.fields[i];
      std::string_view fname = db_text(f.name, sizeof f.name);
      int size = 6 + int(fname.size());
      if (at + size > 508) {
        int64_t next = allocate_block(*d, block_number, 1);
        if (next < 0) return int(next);
        store_i64(block + link_at, next);
        cached_block fresh;
        if ((r = fresh.get(*d, next, true)) < 0) return r;
        fresh.mark_dirty();
        more = std::move(fresh);  // the previous continuation block is released here
        block = more.data();
        block_number = next;
        at = continuation_fields_offset;
        count_at = 8;
        link_at = 0;
      }
      store_u16(block + at, uint16_t(f.offset));
      store_u16(block + at + 2, uint16_t(f.width));
      block[at + 4] = f.type;
      block[at + 5] = uint8_t(fname.size());
      std::memcpy(block + at + 6, fname.data(), fname.size());
      at += size;
      store_u16(block + count_at, uint16_t(load_u16(block + count_at) + 1));
    }

    // The companion log's record of the new table.
    std::vector<uint8_t> log;
    log.push_back(100);
    log.push_back(uint8_t(name.size()));
    log.insert(log.end(), name.begin(), name.end());
    uint8_t two[2];
    store_u16(two, uint16_t(def.record_length));
    log.insert(log.end(), two, two + 2);
    store_u16(two, uint16_t(def.field_count));
    log.insert(log.end(), two, two + 2);
    for (uint32_t i = 0; i < def.field_count; i++) {
      const table_field& f = def.fields[i];
      std::string_view fname = db_text(f.name, sizeof f.name);
      store_u16(two, uint16_t(f.offset));
      log.insert(log.end(), two, two + 2);
      store_u16(two, uint16_t(f.width));
      log.insert(log.end(), two, two + 2);
      log.push_back(f.type);
      log.push_back(uint8_t(fname.size()));
      log.insert(log.end(), fname.begin(), fname.end());
    }
    return append_to_companion_log(*d, log.data(), uint32_t(log.size()));
  }();
  return finish_storage_operation(*d, rc, true);
}
