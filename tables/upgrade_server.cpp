// The server's upgrade steps. Most move the rows of an earlier table into
// its successor, converting each row; a few change rows in place. Every
// step finds nothing to do on a new file.
//
// The earliest object layouts (OBJECT, OBJECT2, OBJECT3) and the earlier
// OBJECT_ITEM row are not known to this version: a file that still holds
// such rows is refused with a clear trace line instead of being guessed at.
#include "tables/upgrade_server.h"

#include <cstring>
#include <vector>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "core/zero_bytes.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "tables/object_container_upgrade.h"
#include "tables/async_delete2_table.h"
#include "tables/async_delete3_table.h"
#include "tables/container2_table.h"
#include "tables/domain2_table.h"
#include "tables/domain3_table.h"
#include "tables/domain5_table.h"
#include "tables/groupuser2_table.h"
#include "tables/groupuser_table.h"
#include "tables/members2_table.h"
#include "tables/members_table.h"
#include "tables/object2_table.h"
#include "tables/object3_table.h"
#include "tables/object4_table.h"
#include "tables/object_item_table.h"
#include "tables/object_table.h"
#include "tables/parameter_table.h"
#include "tables/schema_server.h"
#include "tables/texture_references.h"
#include "tables/upgrade_repage.h"

namespace {

constexpr uint32_t parameter_size = parameter_table::row_size;
constexpr uint8_t photo_type = 11;

int table(int row) { return server_tables[row]; }

int fail(const char* what, int rc) {
  return trace_failed_call(rc, "upgrade_server_database() : %s", what);
}

// Moves every row of from (walked by index) into to, converting each.
template <typename Convert>
int move_rows(int from_row, const char* index, int to_row, size_t from_size, size_t to_size,
              Convert convert) {
  std::vector<uint8_t> old(from_size), row(to_size);
  for (;;) {
    int rc = db_retrieve(table(from_row), old, db_first, index);
    if (rc == db_err_no_record) return 0;
    if (rc != 0) return fail("db_retrieve", rc);
    if ((rc = db_delete(table(from_row), old, index)) != 0) return fail("db_delete", rc);
    std::memset(row.data(), 0, row.size());
    convert(row.data(), old.data());
    if ((rc = db_insert(table(to_row), row)) != 0) return fail("db_insert", rc);
  }
}

// A row of an earlier layout rebuilt from its moves; the rest stays zero.
void apply_moves(uint8_t* out, const uint8_t* old, std::span<const table_move> moves) {
  for (const table_move& m : moves) std::memcpy(out + m.to, old + m.from, m.size);
}

// Moves rows that keep their bytes into a successor of the same size.
template <uint32_t from_size, uint32_t to_size>
int copy_rows(int from_row, const char* index, int to_row) {
  static_assert(from_size == to_size);
  return move_rows(from_row, index, to_row, from_size, to_size,
                   [](uint8_t* out, const uint8_t* old) { std::memcpy(out, old, from_size); });
}

// Changes every row of a table in place, walked in index order.
template <typename Change>
int change_rows(int row_number, const char* index, size_t size, Change change) {
  std::vector<uint8_t> row(size, 0);
  uint16_t mode = db_greater_or_equal;
  for (;; mode = db_greater) {
    int rc = db_retrieve(table(row_number), row, mode, index);
    if (rc == db_err_no_record) return 0;
    if (rc != 0) return fail("db_retrieve", rc);
    if ((rc = change(row.data())) != 0) return rc;
    if ((rc = db_update(table(row_number), row, index)) != 0) return fail("db_update", rc);
  }
}

// A table of an earlier layout that this version cannot convert must be empty.
int refuse_unknown_rows(int row_number, const char* index, size_t size) {
  const schema_row& row = server_schema_rows()[size_t(row_number)];
  std::vector<uint8_t> buffer(size);
  int rc = db_retrieve(table(row_number), buffer, db_first, index);
  if (rc == db_err_no_record) return 0;
  if (rc != 0) return fail("db_retrieve", rc);
  trace_printf(
      "error: upgrade_server_database() : table %s holds rows of an earlier layout that this "
      "version "
      "cannot convert\n",
      row.table_name);
  return upgrade_err_refused;
}

int read_parameter(uint32_t kind, uint8_t row[parameter_size]) {
  std::memset(row, 0, parameter_size);
  parameter_table::set_kind(row, kind);
  return db_retrieve(table(server_row::PARAMETER), {row, parameter_size}, db_equal, "PRIMARY");
}

// A one-time repair runs when its marker row is missing, and inserts it first.
int take_marker(uint32_t kind, bool& due) {
  uint8_t row[parameter_size];
  int rc = read_parameter(kind, row);
  due = rc == db_err_no_record;
  if (rc == 0) return 0;
  if (!due) return fail("db_retrieve", rc);
  std::memset(row, 0, parameter_size);
  parameter_table::set_kind(row, kind);
  parameter_table::set_marker_done(row, 1);
  rc = db_insert(table(server_row::PARAMETER), {row, parameter_size});
  return rc == 0 ? 0 : fail("db_insert", rc);
}

// Whether any level of container (type, signature) is stored: the greatest
// key not above (type, signature, 255, 0) has the same type and signature.
int container_exists(uint8_t type, const uint8_t signature[16], bool& exists) {
  using namespace container2_table;
  std::vector<uint8_t> row(row_size, 0);
  set_typ(row.data(), type);
  std::memcpy(row.data() + sign, signature, sign.size);
  row[lod] = 255;
  int rc = db_retrieve(table(row_number), row, db_less_or_equal, "PRIMARY");
  exists = rc == 0 && typ_of(row.data()) == type &&
           std::memcmp(row.data() + sign, signature, sign.size) == 0;
  if (rc == db_err_no_record) return 0;
  return rc == 0 ? 0 : fail("db_retrieve", rc);
}

int step_object_item_repair() {
  bool due;
  int rc = take_marker(parameter_table::kind_item_repair, due);
  if (rc != 0 || !due) return rc;
  if ((rc = refuse_unknown_rows(server_row::OBJECT_ITEM, "key1", object_item_table::row_size)) != 0)
    return rc;
  std::vector<object_container_work_entry> list;
  if ((rc = collect_object_container_work_list(table(server_row::CONTAINER2), list)) != 0)
    return rc;
  return convert_object_containers(table(server_row::CONTAINER2), table(server_row::ASYNC_DELETE3),
                                   list);
}

int step_texture_references() {
  bool due;
  int rc = take_marker(parameter_table::kind_texture_count, due);
  if (rc != 0 || !due) return rc;
  return count_all_object_texture_references(table(server_row::OBJECT4),
                                             table(server_row::CONTAINER2));
}

// A photo signature that lost its first byte: shifted one byte towards the
// end, the first byte is the one of the 256 that names a stored photo.
int repair_domain_photo(uint8_t* row) {
  uint8_t* photo = row + domain3_table::photo;
  static_assert(domain3_table::photo.size == 16);
  if (bytes_are_zero(photo, 16)) return 0;
  bool exists;
  int rc = container_exists(photo_type, photo, exists);
  if (rc != 0 || exists) return rc;
  uint8_t candidate[16];
  std::memmove(candidate + 1, photo, 15);
  for (int first = 0; first < 256; first++) {
    candidate[0] = uint8_t(first);
    if ((rc = container_exists(photo_type, candidate, exists)) != 0) return rc;
    if (exists) {
      std::memcpy(photo, candidate, 16);
      return 0;
    }
  }
  std::memset(photo, 0, 16);
  return 0;
}

int run_level_1_steps() {
  using namespace server_row;
  int rc = repage_containers(table(CONTAINER), table(CONTAINER2), container_repage);
  if (rc == 0)
    rc = copy_rows<async_delete2_table::row_size, async_delete3_table::row_size>(
        ASYNC_DELETE2, "PRIMARY", ASYNC_DELETE3);
  if (rc == 0) rc = refuse_unknown_rows(OBJECT, "id", object_table::row_size);
  if (rc == 0) rc = refuse_unknown_rows(OBJECT2, "id", object2_table::row_size);
  if (rc == 0) rc = step_object_item_repair();
  if (rc == 0) rc = refuse_unknown_rows(OBJECT3, "id", object3_table::row_size);
  if (rc == 0) rc = step_texture_references();
  if (rc == 0)
    rc = move_rows(DOMAIN2, "primary", DOMAIN3, domain2_table::row_size, domain3_table::row_size,
                   [](uint8_t* out, const uint8_t* old) {
                     apply_moves(out, old, domain3_table::from_domain2);
                   });
  if (rc == 0) rc = change_rows(DOMAIN3, "primary", domain3_table::row_size, repair_domain_photo);
  if (rc == 0)
    rc = copy_rows<members_table::row_size, members2_table::row_size>(MEMBERS, "primary", MEMBERS2);
  if (rc == 0)
    rc = copy_rows<groupuser_table::row_size, groupuser2_table::row_size>(GROUPUSER, "user",
                                                                          GROUPUSER2);
  if (rc == 0)
    rc = move_rows(DOMAIN3, "primary", DOMAIN5, domain3_table::row_size, domain5_table::row_size,
                   [](uint8_t* out, const uint8_t* old) {
                     apply_moves(out, old, domain5_table::from_domain3);
                   });
  return rc;
}

int run_level_4_steps() {
  using namespace domain5_table;
  return change_rows(row_number, "primary", row_size, [](uint8_t* row) {
    set_level_4_word(row, 2);
    std::memset(row + level_4_cleared, 0, level_4_cleared.size);
    return 0;
  });
}

int run_level_5_steps() {
  uint8_t row[parameter_size];
  int rc = read_parameter(parameter_table::kind_world, row);
  if (rc == db_err_no_record) return 0;
  if (rc == 0) rc = db_delete(table(server_row::PARAMETER), {row, parameter_size}, "PRIMARY");
  return rc == 0 ? 0 : fail("PARAMETER(6)", rc);
}

int run_level_6_steps() {
  uint8_t row[parameter_size];
  int rc = read_parameter(parameter_table::kind_world, row);
  if (rc == 0) {
    parameter_table::set_world_level_6_value(row, 9.0f);
    rc = db_update(table(server_row::PARAMETER), {row, parameter_size}, "PRIMARY");
  }
  if (rc != 0 && rc != db_err_no_record) return fail("PARAMETER(6)", rc);
  return change_rows(domain5_table::row_number, "primary", domain5_table::row_size,
                     [](uint8_t* row) {
                       domain5_table::set_profile_window_value(row, 9.0f);
                       return 0;
                     });
}

}  // namespace

int run_server_upgrade_levels(uint32_t& level) {
  int rc = 0;
  if (level < 1) {
    if ((rc = run_level_1_steps()) != 0) return rc;
    level = 1;
  }
  if (level < 4) {
    if ((rc = run_level_4_steps()) != 0) return rc;
    level = 4;
  }
  if (level < 5) {
    if ((rc = run_level_5_steps()) != 0) return rc;
    level = 5;
  }
  if (level < 6) {
    if ((rc = run_level_6_steps()) != 0) return rc;
    level = 6;
  }
  return 0;
}

int upgrade_server_database() {
  db_transaction t;
  int rc = t.begin(server_database);
  if (rc != 0) return fail("db_begin_transaction", rc);
  uint8_t row[parameter_size];
  rc = read_parameter(parameter_table::kind_version, row);
  bool present = rc == 0;
  if (!present && rc != db_err_no_record) return fail("db_retrieve", rc);
  if (!present) {
    std::memset(row, 0, parameter_size);
    parameter_table::set_kind(row, parameter_table::kind_version);
  } else if (parameter_table::version_program_of(row) > server_database_version) {
    trace_printf(
        "error: upgrade_server_database() : the database was written by version %u, this program "
        "is "
        "version %u\n",
        unsigned(parameter_table::version_program_of(row)), unsigned(server_database_version));
    return upgrade_err_refused;
  }
  uint32_t level = parameter_table::version_level_of(row);
  rc = run_server_upgrade_levels(level);
  if (rc != 0) return rc;
  parameter_table::set_version_program(row, server_database_version);
  parameter_table::set_version_level(row, level);
  rc = present ? db_update(table(server_row::PARAMETER), {row, parameter_size}, "PRIMARY")
               : db_insert(table(server_row::PARAMETER), {row, parameter_size});
  if (rc != 0) return fail(present ? "db_update" : "db_insert", rc);
  rc = t.commit();
  return rc == 0 ? 0 : fail("db_end_transaction", rc);
}
