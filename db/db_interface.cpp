// The public calls on databases, tables and user transactions: handle checks,
// the per-call transaction, and the open tables kept beside each database.
#include "db/db_interface.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "core/little_endian.h"
#include "db/cache/transaction.h"
#include "db/catalogue.h"
#include "db/db_errors.h"
#include "db/index_tree.h"

namespace {

std::unique_ptr<open_table> tables[max_open_databases][max_open_tables];

int finish(db_descriptor& d, int status, bool remember) {
  return finish_storage_operation(d, status, remember);
}

// Finds a table by name; 0 with its block, or -210, -218, read errors.
int locate_table(db_descriptor& d, std::string_view name, int64_t& block) {
  name = db_text(name);
  if (check_object_name(name) < 0) return db_err_bad_name;
  cached_block holder;
  int64_t found = find_table_block(d, name, holder);
  if (found < 0) return int(found);
  if (found == 0) return db_err_no_table;
  block = found;
  return 0;
}

bool same_layout(const table_definition& given, const table_definition& stored) {
  if (given.record_length != stored.record_length || given.field_count != stored.field_count)
    return false;
  for (uint32_t i = 0; i < given.field_count; i++) {
    const table_field& a = given.fields[i];
    const table_field& b = stored.fields[i];
    if (a.offset != b.offset || a.width != b.width || a.type != b.type) return false;
    if (db_text(a.name, sizeof a.name) != db_text(b.name, sizeof b.name)) return false;
  }
  return true;
}

void drop_table_slot(int database_slot, int table_slot) {
  std::unique_ptr<open_table>& t = tables[database_slot][table_slot];
  if (t && t->mark.file) db_file_unlock_region(t->mark);
  t.reset();
}

}  // namespace

void copy_file_permissions(const std::string& from, const std::string& to) {
  struct stat st;
  if (::stat(from.c_str(), &st) == 0) ::chmod(to.c_str(), st.st_mode & 07777);
}

bool is_db_damage_code(int code) {
  return (code <= -232 && code >= -237) || code == -239 || (code <= -241 && code >= -244) ||
         (code <= -248 && code >= -263);
}

open_table* resolve_table_handle(int table, db_descriptor** database) {
  if (table <= 0) return nullptr;
  int low = table & 0xFF;
  if (low < 1 || low > max_open_tables) return nullptr;
  int slot = table / 256;
  db_descriptor* d = get_db_descriptor(slot * 256);
  if (d == nullptr) return nullptr;
  open_table* t = tables[slot][low - 1].get();
  if (t == nullptr) return nullptr;
  *database = d;
  return t;
}

int find_open_index(const open_table& t, std::string_view index_name) {
  index_name = db_text(index_name);
  for (int slot = 0; slot < max_indexes; slot++)
    if (t.has_index[slot] &&
        db_text(t.indexes[slot].name, sizeof t.indexes[slot].name) == index_name)
      return slot;
  return -1;
}

int db_create_database(std::string_view file_name) {
  db_call_lock lock;
  return create_database_file(db_text(file_name));
}

int db_open_database(std::string_view file_name) {
  db_call_lock lock;
  return intern_db_open_database(db_text(file_name), false, true);
}

int db_close_database(int database) {
  db_call_lock lock;
  db_descriptor* d = get_db_descriptor(database);
  if (d == nullptr) return db_err_bad_handle;
  // The backup thread needs the lock for its last steps.
  while (d->backup != nullptr) {
    leave_db_lock();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    enter_db_lock();
    d = get_db_descriptor(database);
    if (d == nullptr) return db_err_bad_handle;
  }
  for (int t = 0; t < max_open_tables; t++) drop_table_slot(database / 256, t);
  return intern_db_close_database(database);
}

int db_delete_database(std::string_view file_name) {
  db_call_lock lock;
  return delete_database_files(db_text(file_name));
}

int db_create_table(int database, std::string_view table_name, const table_definition& def) {
  db_call_lock lock;
  return intern_db_create_table(database, db_text(table_name), def);
}

namespace {

// Starts a call on a named table: its database, a storage transaction, the
// table's block and stored definition. Returns 0, or the call's result when
// it ends here (a finished call never gives 0).
int start_table_call(int database, std::string_view table_name, db_descriptor*& d, int64_t& block,
                     table_definition& tdef) {
  d = get_db_descriptor(database);
  if (d == nullptr) return db_err_bad_handle;
  int rc = ensure_storage_transaction(*d);
  if (rc != 0) return rc;
  rc = locate_table(*d, table_name, block);
  if (rc == db_err_bad_name || rc == db_err_no_table) return finish(*d, rc, false);
  if (rc < 0) return finish(*d, rc, true);
  if ((rc = load_table_definition(*d, block, tdef)) < 0) return finish(*d, rc, true);
  return 0;
}

}  // namespace

int db_query_table_definition(int database, std::string_view table_name, table_definition& out) {
  db_call_lock lock;
  std::memset(&out, 0, sizeof out);
  db_descriptor* d = get_db_descriptor(database);
  if (d == nullptr) return db_err_bad_handle;
  int rc = ensure_storage_transaction(*d);
  if (rc != 0) return rc;
  int64_t block = 0;
  rc = locate_table(*d, table_name, block);
  if (rc == db_err_bad_name || rc == db_err_no_table) return finish(*d, rc, false);
  if (rc == 0) rc = load_table_definition(*d, block, out);
  if (rc < 0) std::memset(&out, 0, sizeof out);
  return finish(*d, rc, true);
}

int db_create_index(int database, std::string_view table_name, std::string_view index_name,
                    const index_definition_record& fields) {
  db_call_lock lock;
  return intern_db_create_index(database, db_text(table_name), db_text(index_name), fields);
}

int db_query_index_definition(int database, std::string_view table_name,
                              std::string_view index_name, index_definition_record& out) {
  db_call_lock lock;
  std::memset(&out, 0, sizeof out);
  db_descriptor* d = nullptr;
  int64_t block = 0;
  table_definition tdef;
  int rc = start_table_call(database, table_name, d, block, tdef);
  if (rc != 0) return rc;
  std::string_view wanted = db_text(index_name);
  for (int slot = 0; slot < max_indexes; slot++) {
    index_definition def;
    int64_t def_block = 0;
    rc = load_table_index(*d, block, slot, tdef.record_length, def, &def_block);
    if (rc < 0) return finish(*d, rc, true);
    if (def_block == 0 || db_text(def.name, sizeof def.name) != wanted) continue;
    // The block keeps offsets and widths; the names come from the table's fields.
    for (int p = 0; p < def.part_count; p++) {
      const table_field* field = nullptr;
      for (uint32_t f = 0; f < tdef.field_count && !field; f++)
        if (tdef.fields[f].offset == def.parts[p].offset &&
            tdef.fields[f].width == def.parts[p].width)
          field = &tdef.fields[f];
      if (field == nullptr) {
        std::memset(&out, 0, sizeof out);
        return finish(*d, db_err_index_field, false);
      }
      std::memcpy(out.names[p], field->name, sizeof out.names[p]);
    }
    out.field_count = def.part_count;
    return finish(*d, 0, false);
  }
  return finish(*d, db_err_no_index, false);
}

int db_open_table(int database, std::string_view table_name, const table_definition* def) {
  db_call_lock lock;
  db_descriptor* d = nullptr;
  int64_t block = 0;
  table_definition stored;
  int rc = start_table_call(database, table_name, d, block, stored);
  if (rc != 0) return rc;
  if (def != nullptr && !same_layout(*def, stored))
    return finish(*d, db_err_definition_differs, false);

  int db_slot = database / 256;
  int slot = 0;
  while (slot < max_open_tables && tables[db_slot][slot]) slot++;
  if (slot == max_open_tables) return finish(*d, db_err_too_many_tables, false);

  auto t = std::make_unique<open_table>();
  std::string_view name = db_text(table_name);
  std::memcpy(t->name, name.data(), name.size());
  t->block = block;
  t->record_length = uint16_t(stored.record_length);
  int64_t lock_block;
  {
    cached_block b;
    if ((rc = b.get(*d, block, false)) < 0) return finish(*d, rc, true);
    lock_block = load_i64(b.data() + table_lock_block_offset);
  }
  if (lock_block < 1 || lock_block >= load_i64(d->header + header_block_count))
    return finish(*d, db_err_table_definition, true);
  // The marks live in the lock block's file region: a running backup copies it first.
  if (d->backup && d->backup->save_block &&
      (rc = d->backup->save_block(d->backup->context, lock_block)) < 0)
    return finish(*d, rc, true);
  if ((rc = lock_table_open(lock_block, d->file, t->mark)) < 0) return finish(*d, rc, true);
  for (int i = 0; i < max_indexes; i++) {
    int64_t def_block = 0;
    rc = load_table_index(*d, block, i, stored.record_length, t->indexes[i], &def_block);
    if (rc < 0) {
      if (t->mark.file) db_file_unlock_region(t->mark);
      return finish(*d, rc, true);
    }
    t->has_index[i] = def_block != 0;
  }
  rc = finish(*d, 0, false);
  if (rc != 0) {
    if (t->mark.file) db_file_unlock_region(t->mark);
    return rc;
  }
  tables[db_slot][slot] = std::move(t);
  return database + slot + 1;
}

int db_close_table(int table) {
  db_call_lock lock;
  db_descriptor* d = nullptr;
  open_table* t = resolve_table_handle(table, &d);
  if (t == nullptr) return db_err_bad_handle;
  if (t->mark.file) {
    int rc = db_file_unlock_region(t->mark);
    if (rc < 0) return rc;
    t->mark.file = nullptr;
  }
  tables[table / 256][(table & 0xFF) - 1].reset();
  return 0;
}

int db_query_table_name(int database, int n, char name[32]) {
  db_call_lock lock;
  std::memset(name, 0, 32);
  db_descriptor* d = get_db_descriptor(database);
  if (d == nullptr) return db_err_bad_handle;
  int rc = ensure_storage_transaction(*d);
  if (rc != 0) return rc;
  if (n < 0) return finish(*d, db_err_no_such_number, false);
  // Past the n-th table the chain is still followed, so that a looping
  // catalogue gives -262 at every n and a listing never runs on through the
  // loop; a block that fails to read past n is left for the call that needs it.
  int64_t block = load_i64(d->header + header_first_table);
  int64_t limit = load_i64(d->header + header_block_count);
  chain_loop_check loop;
  bool found = false;
  for (int64_t i = 0; block != 0; i++) {
    if (i > limit || loop.loops(block)) {
      std::memset(name, 0, 32);
      return finish(*d, db_err_block_range, true);
    }
    cached_block b;
    if ((rc = b.get(*d, block, false)) < 0) {
      if (found) break;
      return finish(*d, rc, true);
    }
    if (i == n) {
      std::memcpy(name, b.data() + table_name_offset, 32);
      found = true;
    }
    block = load_i64(b.data() + table_next_offset);
  }
  return finish(*d, found ? 0 : db_err_no_such_number, false);
}

int db_query_index_name(int database, std::string_view table_name, int n, char name[32]) {
  db_call_lock lock;
  std::memset(name, 0, 32);
  db_descriptor* d = nullptr;
  int64_t block = 0;
  table_definition tdef;
  int rc = start_table_call(database, table_name, d, block, tdef);
  if (rc != 0) return rc;
  int seen = 0;
  for (int slot = 0; slot < max_indexes; slot++) {
    index_definition def;
    int64_t def_block = 0;
    rc = load_table_index(*d, block, slot, tdef.record_length, def, &def_block);
    if (rc < 0) return finish(*d, rc, true);
    if (def_block == 0) continue;
    if (seen++ == n) {
      std::memcpy(name, def.name, 32);
      return finish(*d, 0, false);
    }
  }
  return finish(*d, db_err_no_such_number, false);
}

int db_query_record_length(int table) {
  db_call_lock lock;
  db_descriptor* d = nullptr;
  open_table* t = resolve_table_handle(table, &d);
  return t ? t->record_length : db_err_bad_handle;
}

int db_begin_transaction(int database) {
  db_call_lock lock;
  db_descriptor* d = get_db_descriptor(database);
  if (d == nullptr) return db_err_bad_handle;
  if (d->user_transaction) return db_err_transaction_open;
  int rc = begin_storage_transaction(*d);
  if (rc < 0) return rc;
  d->user_transaction = true;
  return 0;
}

int db_end_transaction(int database) {
  db_call_lock lock;
  db_descriptor* d = get_db_descriptor(database);
  if (d == nullptr) return db_err_bad_handle;
  if (!d->user_transaction) return db_err_no_transaction;
  d->user_transaction = false;
  int rc = d->sticky_error;
  if (rc == 0) rc = commit_storage_transaction(*d);
  // A failed commit is undone too, so the file keeps nothing of it.
  if (rc != 0) roll_back_storage_transaction(*d);
  end_storage_transaction(*d);
  return rc;
}

int db_abort_transaction(int database) {
  db_call_lock lock;
  db_descriptor* d = get_db_descriptor(database);
  if (d == nullptr) return db_err_bad_handle;
  if (!d->user_transaction) return db_err_no_transaction;
  d->user_transaction = false;
  roll_back_storage_transaction(*d);
  end_storage_transaction(*d);
  return 0;
}

int db_query_transaction_count(int database, uint64_t& out) {
  db_call_lock lock;
  out = 0;
  db_descriptor* d = get_db_descriptor(database);
  if (d == nullptr) return db_err_bad_handle;
  int rc = ensure_storage_transaction(*d);
  if (rc != 0) return rc;
  out = load_u32(d->header + header_commit_count);
  return finish(*d, 0, false);
}

int db_set_cache_size(int database, uint32_t chunks) {
  db_call_lock lock;
  db_descriptor* d = get_db_descriptor(database);
  if (d == nullptr) return db_err_bad_handle;
  set_cache_chunks(*d, chunks);
  return 0;
}
