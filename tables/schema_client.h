// The client's two databases: "INVENTORY.DB" (the user's own data, keys
// included) and "client-cache.db" (what servers sent, which may be thrown
// away at any time), with their schema rows and handle globals.
#pragma once

#include <span>
#include <string>

#include "tables/schema_rows.h"

inline constexpr char inventory_database_file_name[] = "INVENTORY.DB";
inline constexpr char cache_database_file_name[] = "client-cache.db";

constexpr int inventory_table_count = 15;
constexpr int cache_table_count = 10;

// Row numbers of the inventory schema.
namespace inventory_row {
// clang-format off
enum : int {
    KEYS = 0,
    PARAMETERS = 1,
    PROFILE = 2,
    INVENTORY13 = 3,
    INCONTAINER5 = 4,
    INCONTAINER6 = 5,
    STORE_FETCH = 6,
    SERVER_URL = 7,
    CLIENT_URL2 = 8,
    ANIMATIONS = 9,
    CL_TRANS = 10,
    CLI_TRI = 11,
    PL_INFO = 12,
    MY_RLS = 13,
    SERVER_URL2 = 14,
};
// clang-format on
}  // namespace inventory_row

// Row numbers of the cache schema.
namespace cache_row {
enum : int {
  SERVER = 0,
  AREA_CHANGES = 1,
  CACHED_OBJECT = 2,
  CACHED_CONTAINER = 3,
  CACHED_CONTAINER2 = 4,
  ASYNC_DELETE = 5,
  PARAMETER = 6,
  CACHED_OBJECT2 = 7,
  CACHED_OBJECT4 = 8,
  OASh = 9,
};
}  // namespace cache_row

std::span<const schema_row> inventory_schema_rows();
std::span<const schema_row> cache_schema_rows();

// Handle globals (-1 while closed), one table handle per row.
extern int inventory_database;
extern int inventory_tables[inventory_table_count];
extern int cache_database;
extern int cache_tables[cache_table_count];
// The cache's file name as last opened; the client sets a damaged cache
// aside under it.
extern std::string cache_database_name;

// The instances of the schema procedures; 0 or the failing call's code.
// Neither creates indexes that an existing table lacks.
[[nodiscard]] int open_inventory_database(const char* file_name);
[[nodiscard]] int create_inventory_database(const char* file_name);
[[nodiscard]] int open_cache_database(const char* file_name);
[[nodiscard]] int create_cache_database(const char* file_name);
[[nodiscard]] int close_inventory_database();
[[nodiscard]] int close_cache_database();
