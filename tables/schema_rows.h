// Schema rows: the built-in description of a database, one row per table,
// and the procedures that create a database from its rows and open every
// table of it, creating what is missing.
#pragma once

#include <cstdint>
#include <span>

struct schema_index_row {
  const char* name;    // index name
  const char* fields;  // field list text, "x,y,cs"
};

struct schema_row {
  const char* table_name;
  const char* definition;  // table definition text, blanks kept as written
  std::span<const schema_index_row> indexes;
};

// Creates the row's table and its indexes; 0 or the first failing call's code.
[[nodiscard]] int create_table_and_index(const schema_row& row, int database);

// Creates each of the row's indexes that the table lacks (existing ones are
// not compared); 0 or the failing call's code.
[[nodiscard]] int create_missing_indexes(const schema_row& row, int database);

// Creates the file with every table of the rows. database is the handle
// global of that database: set while the file is open, -1 afterwards.
[[nodiscard]] int create_database_from_schema(const char* file_name,
                                              std::span<const schema_row> rows, int& database);

// Opens the file (creating it when missing) and every table of the rows
// (creating a missing one) into database and tables[i], one handle per row.
// add_missing_indexes: the server also creates indexes an existing table lacks.
[[nodiscard]] int open_database_from_schema(const char* file_name, std::span<const schema_row> rows,
                                            int& database, std::span<int> tables,
                                            bool add_missing_indexes);

// Closes the database; its handle and every table handle become -1.
// db_close_database's result.
[[nodiscard]] int close_database_from_schema(int& database, std::span<int> tables);
