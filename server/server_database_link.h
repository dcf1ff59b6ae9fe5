// The server database's schema globals and its open, count, close and
// upgrade calls, as the database side names them.
#pragma once

#if __has_include("db/schema_server.h")
#include "db/schema_server.h"
#include "db/upgrade_server.h"
#else
// Until the server schema lands: the same names, and an open that refuses.
#include <cstdint>
inline constexpr char server_database_file_name[] = "kerova_server_database.db";
constexpr int server_table_count = 62;
namespace server_row {
enum : int {
  SIGNATURE2 = 0, AREA_NOTIF = 1, DOMAIN_NOTIF = 2, LOCKED_MESHES = 8, PARAMETER = 15, LLG = 46, SERVER_URL2 = 47,
};
}
extern int server_database;
extern int server_tables[server_table_count];
int open_server_database(const char* file_name);
uint64_t get_server_transaction_count();
int close_server_database();
int upgrade_server_database();
#define KEROVA_SERVER_SCHEMA_PENDING 1
#endif
