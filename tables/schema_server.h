// The server database "kerova_server_database.db": its 62 schema rows and
// the globals through which every server part reaches its tables. The row
// number of a table is the index of its handle in server_tables.
#pragma once

#include <cstdint>
#include <span>

#include "tables/schema_rows.h"

inline constexpr char server_database_file_name[] = "kerova_server_database.db";

constexpr int server_table_count = 62;

// Row numbers of the server schema.
namespace server_row {
// clang-format off
enum : int {
    SIGNATURE2 = 0,
    AREA_NOTIF = 1,
    DOMAIN_NOTIF = 2,
    MEMBERS = 3,
    DOMAIN2 = 4,
    AREA_QUOTAS = 5,
    ID_INTERVAL2 = 6,
    OBJECT = 7,
    LOCKED_MESHES = 8,
    OBJECT_ITEM = 9,
    OBJECT_ITEM2 = 10,
    CONTAINER = 11,
    CONTAINER2 = 12,
    ASYNC_DELETE2 = 13,
    ASYNC_DELETE3 = 14,
    PARAMETER = 15,
    TIMER_QUEUE = 16,
    SCRIPT_QUEUE = 17,
    SCRIPT_QUEUE3 = 18,
    SCHEDULER_QUEUE = 19,
    OBJECT_MOVE = 20,
    SEA_OBJECT = 21,
    LISTENERS2 = 22,
    STORE_FETCH = 23,
    SERVER_URL = 24,
    BLOCKING = 25,
    CHEATOUT = 26,
    PARTICLE = 27,
    OBJECT2 = 28,
    OBJECT3 = 29,
    SN = 30,
    OBJECT4 = 31,
    GROUPUSER = 32,
    GROUP_USER_TO_DEL = 33,
    GROUP_MENU = 34,
    DOMAIN3 = 35,
    TOPIC = 36,
    DISCUSSION = 37,
    MESSAGE = 38,
    SIGNALED = 39,
    MSG_DATA = 40,
    FORUM_LINK = 41,
    FORUM_IMAGE = 42,
    SRV_TRANS = 43,
    SRV_TRI = 44,
    EXT2_DOM = 45,
    LLG = 46,
    SERVER_URL2 = 47,
    MEMBERS2 = 48,
    OASh = 49,
    WSBU = 50,
    WSBC = 51,
    VEHIC = 52,
    NLQ = 53,
    OLG2 = 54,
    PAUSEdt = 55,
    Ban = 56,
    GROUPUSER2 = 57,
    DOMAIN5 = 58,
    RHS = 59,
    APPIF = 60,
    APPFO = 61,
};
// clang-format on
}  // namespace server_row

// The schema rows, in row order.
std::span<const schema_row> server_schema_rows();

// The open server database (-1 while closed) and one table handle per row.
extern int server_database;
extern int server_tables[server_table_count];

// Opens or creates the file and every table; also creates indexes that an
// existing table lacks. 0 or the failing call's code (traced).
[[nodiscard]] int open_server_database(const char* file_name);
// True once open_server_database has made a new file in this process.
bool server_database_made_by_this_run();
// Creates the file with the 62 tables and their indexes.
[[nodiscard]] int create_server_database(const char* file_name);
// The header's commit count of the open server database; a failure ends the
// process, since the start cannot go on without it.
uint64_t get_server_transaction_count();
// Closes the server database; the handle globals become -1.
[[nodiscard]] int close_server_database();
