// The client's start, database side. The inventory holds the user's private
// key, so a restored copy replaces it only after it opened and checked well,
// in one rename, and the inventory's files are kept private to the user.
#include "tables/client_db.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/trace.h"
#include "db/db.h"
#include "tables/schema_client.h"
#include "tables/upgrade_client.h"
#include "platform/files.h"

namespace {

struct private_file_mask {
  mode_t saved = umask(077);
  ~private_file_mask() { umask(saved); }
};

bool exists(const char* name) {
  struct stat st;
  return stat(name, &st) == 0;
}

std::string folder_of(const std::string& name) {
  size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Opens the copy and every inventory table it holds with the layouts of this
// version, and reads the first row of each index. The copy must hold the
// user's keys: one without them would cost the user the identity, so it is
// not put in place of a working inventory.
int check_inventory_copy(const char* name) {
  int database = db_open_database(name);
  if (database < 0) return database;
  int rc = 0;
  const auto rows = inventory_schema_rows();
  for (size_t i = 0; i < rows.size() && rc == 0; i++) {
    const schema_row& row = rows[i];
    table_definition def;
    if ((rc = db_construct_table_definition(def, row.definition)) != 0) break;
    int table = db_open_table(database, row.table_name, &def);
    if (table == db_err_no_table && i != inventory_row::KEYS)
      continue;  // an older copy; the open creates it
    if (table < 0) {
      rc = table;
      break;
    }
    std::vector<uint8_t> record(def.record_length);
    for (const schema_index_row& index : row.indexes) {
      rc = db_retrieve(table, record, db_first, index.name);
      if (rc == db_err_no_record && i != inventory_row::KEYS) rc = 0;
      if (rc != 0) break;
    }
    (void)db_close_table(table);  // only read: rc is the check's answer
  }
  int close_rc = db_close_database(database);
  return rc != 0 ? rc : close_rc;
}

int defragment(const char* name) {
  int rc = db_defragment_locked(name);
  trace_printf("defrag %s : %d\n", name, rc);
  return rc;
}

bool is_in_use(int rc) { return rc == db_err_sharing || rc == db_err_locked; }

int (*free_space_source)(std::string_view, uint64_t&) = file_free_disk_space;

}  // namespace

int apply_inventory_restore() {
  if (!exists(inventory_restore_file_name)) return 0;
  private_file_mask mask;
  int rc = check_inventory_copy(inventory_restore_file_name);
  if (is_in_use(rc)) return rc;
  if (rc != 0) {
    trace_printf(
        "error: apply_inventory_restore() : %s failed its check (%d) : the inventory is kept, the "
        "copy "
        "moved to %s\n",
        inventory_restore_file_name, rc, inventory_restore_failed_name);
    file_replace(inventory_restore_file_name, inventory_restore_failed_name);
    return rc;
  }
  // Another running client keeps the inventory open: swapping under it
  // would let its writes go to the file being replaced.
  if (exists(inventory_database_file_name)) {
    os_file held;
    rc = file_open(inventory_database_file_name, FILE_READ | FILE_WRITE, FILE_SHARE_NONE,
                   file_disposition::open_existing, held);
    if (rc < 0) {
      trace_printf(
          "warning: apply_inventory_restore() : %s is in use (%d) : the restore waits for the next "
          "start\n",
          inventory_database_file_name, rc);
      return rc == FILE_SHARING_VIOLATION ? db_err_sharing : rc;
    }
    file_close(held);
  }
  chmod(inventory_restore_file_name, 0600);
  rc = file_replace(inventory_restore_file_name, inventory_database_file_name);
  if (rc != 0) {
    trace_failed_call(rc, "apply_inventory_restore() : rename(%s,%s)", inventory_restore_file_name,
                      inventory_database_file_name);
    return rc;
  }
  trace_printf("info: the restored inventory %s replaces %s\n", inventory_restore_file_name,
               inventory_database_file_name);
  return 1;
}

void set_free_space_source_for_tests(int (*source)(std::string_view path, uint64_t& free_bytes)) {
  free_space_source = source ? source : file_free_disk_space;
}

bool is_cache_damage_code(int code) { return is_db_damage_code(code); }

bool set_aside_damaged_cache(int code) {
  if (!is_cache_damage_code(code)) return false;
  std::string name =
      cache_database_name.empty() ? std::string(cache_database_file_name) : cache_database_name;
  std::string aside = folder_of(name) + damaged_cache_file_name;
  trace_printf("error: the cache database reported %d : %s is moved to %s\n", code, name.c_str(),
               aside.c_str());
  if (cache_database >= 0)
    (void)close_cache_database();  // damaged: set aside whatever the close says
  file_delete(aside);
  int rc = file_rename(name, aside);
  if (rc != 0) {
    trace_failed_call(rc, "set_aside_damaged_cache() : rename(%s,%s)", name.c_str(), aside.c_str());
    (void)db_delete_database(name);  // the rename's failure is the one reported
  }
  return true;
}

int open_client_databases(client_database_start& start) {
  int rc = apply_inventory_restore();
  if (rc == 1) start.restore_applied = true;
  if (rc < 0 && !is_in_use(rc)) start.restore_refused = true;

  rc = open_inventory_database(inventory_database_file_name);
  if (rc != 0) return rc;
  if (start.defragment_requested) {
    // The defragmentation and the open again report what a failed close left.
    if (int closed = close_inventory_database(); closed != 0)
      trace_failed_call(closed, "open_client_databases() : close_inventory_database()");
    {
      private_file_mask mask;
      defragment(inventory_database_file_name);
    }
    if ((rc = open_inventory_database(inventory_database_file_name)) != 0) return rc;
  }
  if ((rc = upgrade_inventory_containers()) != 0) return rc;

  if (start.defragment_requested && exists(cache_database_file_name))
    defragment(cache_database_file_name);
  uint64_t free_bytes = 0;
  if (free_space_source(".", free_bytes) == 0 && free_bytes < cache_free_space_minimum) {
    trace_printf("warning: only %llu bytes free for %s : the cache starts anew\n",
                 static_cast<unsigned long long>(free_bytes), cache_database_file_name);
    if (exists(cache_database_file_name))
      if (int d = db_delete_database(cache_database_file_name); d != 0)
        trace_failed_call(d, "open_client_databases() : db_delete_database(%s)",
                          cache_database_file_name);
    start.cache_deleted_for_space = true;
  }
  rc = open_cache_database(cache_database_file_name);
  if (set_aside_damaged_cache(rc)) {
    start.cache_set_aside = true;
    rc = open_cache_database(cache_database_file_name);
  }
  if (rc != 0) return rc;

  int (*const cache_steps[])() = {upgrade_cached_containers, upgrade_cached_objects,
                                  upgrade_cached_objects_2};
  for (auto step : cache_steps) {
    rc = step();
    if (set_aside_damaged_cache(rc)) {
      // The cache is only a copy: a new, empty one needs no upgrade.
      start.cache_set_aside = true;
      return open_cache_database(cache_database_file_name);
    }
    if (rc != 0) return rc;
  }
  if (start.defragment_requested) start.clear_defragment_request = true;
  return 0;
}
