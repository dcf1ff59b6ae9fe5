// Creating and opening a database from its schema rows. Every failure is
// traced with the failing call's name and given back to the start-up code,
// which gives up the start.
#include "tables/schema_rows.h"

#include "core/fatal.h"
#include "core/trace.h"
#include "db/db.h"

int create_table_and_index(const schema_row& row, int database) {
  table_definition def;
  int rc = db_construct_table_definition(def, row.definition);
  if (rc != 0) {
    trace_failed_call(rc, "db_construct_table_definition(%s)", row.table_name);
    return rc;
  }
  rc = db_create_table(database, row.table_name, def);
  if (rc != 0) {
    trace_failed_call(rc, "db_create_table(%s)", row.table_name);
    return rc;
  }
  for (const schema_index_row& index : row.indexes) {
    index_definition_record fields;
    rc = db_construct_index_definition(fields, index.fields);
    if (rc != 0) {
      trace_failed_call(rc, "db_construct_index_definition(%s,%s)", row.table_name, index.name);
      return rc;
    }
    rc = db_create_index(database, row.table_name, index.name, fields);
    if (rc != 0) {
      trace_failed_call(rc, "db_create_index(%s,%s)", row.table_name, index.name);
      return rc;
    }
  }
  return 0;
}

int create_missing_indexes(const schema_row& row, int database) {
  for (const schema_index_row& index : row.indexes) {
    index_definition_record fields;
    int rc = db_construct_index_definition(fields, index.fields);
    if (rc != 0) {
      trace_failed_call(rc, "db_construct_index_definition(%s,%s)", row.table_name, index.name);
      return rc;
    }
    index_definition_record stored;
    if (db_query_index_definition(database, row.table_name, index.name, stored) == 0) continue;
    rc = db_create_index(database, row.table_name, index.name, fields);
    if (rc != 0) {
      trace_failed_call(rc, "db_create_index(%s,%s)", row.table_name, index.name);
      return rc;
    }
  }
  return 0;
}

int create_database_from_schema(const char* file_name, std::span<const schema_row> rows,
                                int& database) {
  int rc = db_create_database(file_name);
  if (rc != 0) {
    trace_failed_call(rc, "db_create_database(%s)", file_name);
    return rc;
  }
  database = db_open_database(file_name);
  if (database < 0) {
    rc = database;
    database = -1;
    trace_failed_call(rc, "db_open_database(%s)", file_name);
    return rc;
  }
  for (size_t i = 0; i < rows.size(); i++) {
    rc = create_table_and_index(rows[i], database);
    if (rc != 0) {
      trace_failed_call(rc, "create_table_and_index(%d)", int(i));
      (void)db_close_database(database);  // giving up with the first failure's code
      database = -1;
      return rc;
    }
  }
  rc = db_close_database(database);
  database = -1;
  if (rc != 0) {
    trace_failed_call(rc, "db_close_database(%s)", file_name);
    return rc;
  }
  return 0;
}

int close_database_from_schema(int& database, std::span<int> tables) {
  int rc = db_close_database(database);
  database = -1;
  for (int& t : tables) t = -1;
  return rc;
}

namespace {

int give_up_open(int& database, std::span<int> tables, int rc) {
  (void)close_database_from_schema(database, tables);  // rc is the failure to report
  return rc;
}

}  // namespace

int open_database_from_schema(const char* file_name, std::span<const schema_row> rows,
                              int& database, std::span<int> tables, bool add_missing_indexes) {
  if (tables.size() < rows.size())
    fatal_check_failed("open_database_from_schema: fewer table handles than rows");
  for (int& t : tables) t = -1;
  database = db_open_database(file_name);
  if (database == db_err_not_found_file) {
    trace_printf("info: creating new database '%s'\n", file_name);
    int rc = create_database_from_schema(file_name, rows, database);
    if (rc != 0) return rc;
    database = db_open_database(file_name);
  }
  if (database < 0) {
    int rc = database;
    database = -1;
    trace_failed_call(rc, "db_open_database(%s)", file_name);
    return rc;
  }
  for (size_t i = 0; i < rows.size(); i++) {
    const schema_row& row = rows[i];
    table_definition def;
    int rc = db_construct_table_definition(def, row.definition);
    if (rc != 0) {
      trace_failed_call(rc, "db_construct_table_definition(%s)", row.table_name);
      return give_up_open(database, tables, rc);
    }
    if (add_missing_indexes) {
      table_definition stored;
      if (db_query_table_definition(database, row.table_name, stored) == 0) {
        rc = create_missing_indexes(row, database);
        if (rc != 0) {
          trace_failed_call(rc, "create_missing_indexes(%s)", row.table_name);
          return give_up_open(database, tables, rc);
        }
      }
    }
    int table = db_open_table(database, row.table_name, &def);
    if (table == db_err_no_table) {
      rc = create_table_and_index(row, database);
      if (rc != 0) {
        trace_failed_call(rc, "create_table_and_index(%s)", row.table_name);
        return give_up_open(database, tables, rc);
      }
      table = db_open_table(database, row.table_name, &def);
    }
    if (table < 0) {
      trace_failed_call(table, "db_open_table(%s)", row.table_name);
      return give_up_open(database, tables, table);
    }
    tables[i] = table;
  }
  return 0;
}
