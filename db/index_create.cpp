// Creating an index: its definition block, and its tree built over the
// records that another index of the table already reaches.
#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/allocate.h"
#include "db/cache/transaction.h"
#include "db/catalogue.h"
#include "db/db_descriptor.h"
#include "db/db_errors.h"
#include "db/index_tree.h"

int build_index_definition(const table_definition& table, std::string_view index_name,
                           const index_definition_record& fields, index_definition& out) {
  std::memset(&out, 0, sizeof out);
  index_name = db_text(index_name);
  std::memcpy(out.name, index_name.data(), std::min(index_name.size(), sizeof out.name));
  uint32_t length = 0;
  for (int i = 0; i < fields.field_count; i++) {
    std::string_view want = db_text(fields.names[i], sizeof fields.names[i]);
    const table_field* found = nullptr;
    for (uint32_t j = 0; j < table.field_count && !found; j++)
      if (db_text(table.fields[j].name, sizeof table.fields[j].name) == want)
        found = &table.fields[j];
    if (found == nullptr) return db_err_no_field;
    if (found->width > max_key_length - length) return db_err_key_too_long;
    index_part& p = out.parts[i];
    p.offset = uint16_t(found->offset);
    p.width = uint16_t(found->width);
    p.encoding = encoding_flags_for_type(found->type);
    p.compression = compression_flag_for_type(found->type, found->width);
    length += found->width;
  }
  out.part_count = fields.field_count;
  out.key_length = uint16_t(length);
  // Each compression costs a byte of the 116 that an entry's key may take.
  uint32_t room = max_key_length - length;
  if (length > 4 && room > 0) {
    out.flags |= index_prefix_compression;
    room--;
  }
  for (int i = 0; i < out.part_count; i++) {
    if (out.parts[i].compression == 0) continue;
    if (room == 0) {
      out.parts[i].compression = 0;
      continue;
    }
    room--;
    out.compressed_count++;
  }
  return 0;
}

int load_table_index(db_descriptor& d, int64_t table_block, int slot, uint32_t record_length,
                     index_definition& def, int64_t* definition_block) {
  int64_t block;
  {
    cached_block t;
    int rc = t.get(d, table_block, false);
    if (rc < 0) return rc;
    block = load_i64(t.data() + table_index_offset(slot));
  }
  if (definition_block) *definition_block = block;
  if (block == 0) return 0;
  cached_block b;
  int rc = b.get(d, block, false);
  if (rc < 0) return rc;
  rc = load_index_definition(b.data(), record_length, def);
  return rc < 0 ? rc : 1;
}

int intern_db_create_index(int database, std::string_view table_name, std::string_view index_name,
                           const index_definition_record& fields) {
  db_descriptor* d = get_db_descriptor(database);
  if (d == nullptr) return db_err_bad_handle;
  int rc = ensure_storage_transaction(*d);
  if (rc != 0) return rc;
  auto refuse = [&](int code) { return finish_storage_operation(*d, code, false); };
  if (check_object_name(table_name) < 0 || check_object_name(index_name) < 0)
    return refuse(db_err_bad_name);
  if (fields.field_count < 1 || fields.field_count > max_index_fields)
    return refuse(db_err_index_field_count);
  for (int i = 0; i < fields.field_count; i++)
    if (check_object_name(db_text(fields.names[i], sizeof fields.names[i])) < 0)
      return refuse(db_err_bad_name);

  int64_t table;
  {
    cached_block holder;
    table = find_table_block(*d, table_name, holder);
  }
  if (table < 0) return finish_storage_operation(*d, int(table), true);
  if (table == 0) return refuse(db_err_no_table);
  uint8_t lock_block[8];
  {
    cached_block t;
    if ((rc = t.get(*d, table, false)) < 0) return finish_storage_operation(*d, rc, true);
    std::memcpy(lock_block, t.data() + table_lock_block_offset, 8);
  }
  // The lock block is never the header: a damaged one would wait on our own lock.
  int64_t lock = load_i64(lock_block);
  if (lock < 1 || lock >= load_i64(d->header + header_block_count))
    return finish_storage_operation(*d, db_err_table_definition, true);
  if ((rc = wait_table_closed_elsewhere(lock, d->file)) < 0)
    return finish_storage_operation(*d, rc, true);
  table_definition tdef;
  if ((rc = load_table_definition(*d, table, tdef)) < 0)
    return finish_storage_operation(*d, rc, true);
  index_definition def;
  if ((rc = build_index_definition(tdef, index_name, fields, def)) < 0) return refuse(rc);

  int free_slot = -1, source_slot = -1;
  index_definition source{};
  int64_t source_root = 0;
  std::string_view wanted = db_text(index_name);
  for (int slot = 0; slot < max_indexes; slot++) {
    index_definition existing;
    int64_t block;
    rc = load_table_index(*d, table, slot, tdef.record_length, existing, &block);
    if (rc < 0) return finish_storage_operation(*d, rc, true);
    if (block == 0) {
      if (free_slot < 0) free_slot = slot;
      continue;
    }
    if (db_text(existing.name, sizeof existing.name) == wanted) return refuse(db_err_exists);
    int64_t root;
    if ((rc = read_index_root(*d, table, slot, &root)) < 0)
      return finish_storage_operation(*d, rc, true);
    if (root != 0 && source_slot < 0) {
      source_slot = slot;
      source = existing;
      source_root = root;
    }
  }
  if (free_slot < 0) return refuse(db_err_too_many_indexes);

  rc = [&]() -> int {
    if (source_slot >= 0) {
      std::vector<uint8_t> record(tdef.record_length);
      int r = insert_keys_from_index(*d, source_root, source, table, free_slot, def, record);
      if (r != 0) {
        if (r < 0) return r;
        int64_t root;
        if ((r = read_index_root(*d, table, free_slot, &root)) < 0) return r;
        if ((r = free_index_tree(*d, root, def)) < 0) return r;
        cached_block t;
        if ((r = t.get(*d, table, false)) < 0) return r;
        store_i64(t.data() + table_root_offset(free_slot), 0);
        t.mark_dirty();
        return db_err_duplicate;
      }
    }
    int64_t block = allocate_block(*d, table, 1);
    if (block < 0) return int(block);
    {
      cached_block b;
      int r = b.get(*d, block, true);
      if (r < 0) return r;
      store_index_definition(def, b.data());
    }
    {
      cached_block t;
      int r = t.get(*d, table, false);
      if (r < 0) return r;
      store_i64(t.data() + table_index_offset(free_slot), block);
      t.mark_dirty();
    }
    std::vector<uint8_t> log;
    std::string_view tname = db_text(table_name);
    log.push_back(110);
    log.push_back(uint8_t(tname.size()));
    log.insert(log.end(), tname.begin(), tname.end());
    log.push_back(uint8_t(wanted.size()));
    log.insert(log.end(), wanted.begin(), wanted.end());
    log.push_back(fields.field_count);
    for (int i = 0; i < fields.field_count; i++) {
      std::string_view f = db_text(fields.names[i], sizeof fields.names[i]);
      log.push_back(uint8_t(f.size()));
      log.insert(log.end(), f.begin(), f.end());
    }
    return append_to_companion_log(*d, log.data(), uint32_t(log.size()));
  }();
  return finish_storage_operation(*d, rc, rc != db_err_duplicate);
}
