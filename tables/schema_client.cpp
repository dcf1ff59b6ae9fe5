// The client schemas. As with the server's, the texts are stored layouts and
// are kept exactly as written.
//
// The inventory holds the user's private key, so its file is made readable
// by the user alone: created under a narrow umask and narrowed again at
// every open (an earlier version may have created it wider).
#include "tables/schema_client.h"

#include <sys/stat.h>

#include "core/trace.h"
#include "db/db.h"

namespace {

constexpr schema_index_row inv_KEYS_indexes[] = {{"PRIMARY", "nr"}};
constexpr schema_index_row inv_PARAMETERS_indexes[] = {{"PRIMARY", "nr"}};
constexpr schema_index_row inv_PROFILE_indexes[] = {{"PRIMARY", "nr"}};
constexpr schema_index_row inv_INVENTORY13_indexes[] = {{"key", "key"}};
constexpr schema_index_row inv_INCONTAINER5_indexes[] = {{"PRIMARY", "typ,sign,page"}};
constexpr schema_index_row inv_INCONTAINER6_indexes[] = {{"PRIMARY", "typ,sign,page"}};
constexpr schema_index_row inv_STORE_FETCH_indexes[] = {{"PRIMARY", "ikey,index"}};
constexpr schema_index_row inv_SERVER_URL_indexes[] = {{"PRIMARY", "checksum"}};
constexpr schema_index_row inv_CLIENT_URL2_indexes[] = {{"checksum", "checksum"},
                                                        {"dtf", "dtf,checksum"}};
constexpr schema_index_row inv_ANIMATIONS_indexes[] = {{"PRIMARY", "key"}};
constexpr schema_index_row inv_CL_TRANS_indexes[] = {{"pdtf", "pid,dtf"}, {"seq", "seq"}};
constexpr schema_index_row inv_CLI_TRI_indexes[] = {{"PRIMARY", "pid,tri"}};
constexpr schema_index_row inv_PL_INFO_indexes[] = {{"PRIMARY", "pid"}};
constexpr schema_index_row inv_MY_RLS_indexes[] = {{"PRIMARY", "pid,did"},
                                                   {"RANK", "rank,pid,did"}};
constexpr schema_index_row inv_SERVER_URL2_indexes[] = {{"PRIMARY", "checksum"},
                                                        {"ID", "id,checksum"}};

// clang-format off
constexpr schema_row inventory_schema[] = {
    {"KEYS", "uint4 nr byte1812 d", inv_KEYS_indexes},  // 0, 1816 bytes
    {"PARAMETERS", "uint4 nr byte1024 d", inv_PARAMETERS_indexes},  // 1, 1028 bytes
    {"PROFILE", "uint4 nr byte4092 d", inv_PROFILE_indexes},  // 2, 4096 bytes
    {"INVENTORY13", "uint8 key byte434 filler", inv_INVENTORY13_indexes},  // 3, 442 bytes
    {"INCONTAINER5", "uint1 typ byte16 sign byte2 page byte481 filler", inv_INCONTAINER5_indexes},  // 4, 500 bytes
    {"INCONTAINER6", "uint1 typ byte16 sign uint2 page byte7981 filler", inv_INCONTAINER6_indexes},  // 5, 8000 bytes
    {"STORE_FETCH", "int8 ikey wstring100 index byte2052 filler", inv_STORE_FETCH_indexes},  // 6, 2160 bytes
    {"SERVER_URL", "byte16 checksum byte886 filler", inv_SERVER_URL_indexes},  // 7, 902 bytes
    {"CLIENT_URL2", "byte16 checksum int8 dtf byte1000 data", inv_CLIENT_URL2_indexes},  // 8, 1024 bytes
    {"ANIMATIONS", "byte2 key byte348 filler", inv_ANIMATIONS_indexes},  // 9, 350 bytes
    {"CL_TRANS", "byte8 pid int8 seq int8 dtf byte72 data", inv_CL_TRANS_indexes},  // 10, 96 bytes
    {"CLI_TRI", "byte8 pid int4 tri byte24 data", inv_CLI_TRI_indexes},  // 11, 36 bytes
    {"PL_INFO", "byte8 pid byte320 data", inv_PL_INFO_indexes},  // 12, 328 bytes
    {"MY_RLS", "byte8 pid uint4 did int1 rank byte487 data", inv_MY_RLS_indexes},  // 13, 500 bytes
    {"SERVER_URL2", "byte16 checksum byte8 id byte878 filler", inv_SERVER_URL2_indexes},  // 14, 902 bytes
};
// clang-format on

constexpr schema_index_row cch_SERVER_indexes[] = {{"server_id", "server_id"}, {"token", "token"}};
constexpr schema_index_row cch_AREA_CHANGES_indexes[] = {{"PRIMARY", "server_id,x,y"},
                                                         {"CLEANUP", "dts_read,server_id,x,y"}};
constexpr schema_index_row cch_CACHED_OBJECT_indexes[] = {{"nr", "server_id,x,y,nr,page"}};
constexpr schema_index_row cch_CACHED_CONTAINER_indexes[] = {{"PRIMARY", "typ,sign,lod,page"}};
constexpr schema_index_row cch_CACHED_CONTAINER2_indexes[] = {{"PRIMARY", "typ,sign,lod,page"}};
constexpr schema_index_row cch_ASYNC_DELETE_indexes[] = {{"PRIMARY", "typ,sign"},
                                                         {"DTS", "dts,typ,sign"}};
constexpr schema_index_row cch_PARAMETER_indexes[] = {{"PRIMARY", "kind"}};
constexpr schema_index_row cch_CACHED_OBJECT2_indexes[] = {{"nr", "server_id,x,y,nr,page"}};
constexpr schema_index_row cch_CACHED_OBJECT4_indexes[] = {{"nr", "server_id,x,y,nr,page"}};
constexpr schema_index_row cch_OASh_indexes[] = {{"nr", "server_id,x,y,nr"}};

constexpr schema_row cache_schema[] = {
    {"SERVER", "uint4 server_id byte16 token ", cch_SERVER_indexes},  // 0, 20 bytes
    {"AREA_CHANGES", "uint4 server_id byte1 x byte1 y int8 dts_read byte116 filler ",
     cch_AREA_CHANGES_indexes},  // 1, 130 bytes
    {"CACHED_OBJECT", "uint4 server_id byte1 x byte1 y uint2 nr byte1 page byte491 data",
     cch_CACHED_OBJECT_indexes},  // 2, 500 bytes
    {"CACHED_CONTAINER", "byte1 typ byte16 sign byte1 lod uint2 page byte480 data",
     cch_CACHED_CONTAINER_indexes},  // 3, 500 bytes
    {"CACHED_CONTAINER2", "byte1 typ byte16 sign byte1 lod uint2 page byte7980 data",
     cch_CACHED_CONTAINER2_indexes},                                                // 4, 8000 bytes
    {"ASYNC_DELETE", "byte1 typ byte16 sign int8 dts ", cch_ASYNC_DELETE_indexes},  // 5, 25 bytes
    {"PARAMETER", "uint4   kind byte454 data ", cch_PARAMETER_indexes},             // 6, 458 bytes
    {"CACHED_OBJECT2", "uint4 server_id byte1 x byte1 y uint2 nr byte1 page byte491 data",
     cch_CACHED_OBJECT2_indexes},  // 7, 500 bytes
    {"CACHED_OBJECT4", "uint4 server_id byte1 x byte1 y uint2 nr byte1 page byte491 data",
     cch_CACHED_OBJECT4_indexes},  // 8, 500 bytes
    {"OASh", "uint4 server_id byte1 x byte1 y uint2 nr byte440 data",
     cch_OASh_indexes},  // 9, 448 bytes
};

static_assert(std::size(inventory_schema) == inventory_table_count);
static_assert(std::size(cache_schema) == cache_table_count);

// A narrow umask for the length of a scope: the client's start runs on its
// only thread, so changing the process's mask here races with nothing.
struct private_file_mask {
  mode_t saved = umask(077);
  ~private_file_mask() { umask(saved); }
};

void make_file_private(const char* file_name) {
  struct stat st;
  if (stat(file_name, &st) == 0 && (st.st_mode & 077) != 0) chmod(file_name, st.st_mode & 0700);
}

}  // namespace

int inventory_database = -1;
int inventory_tables[inventory_table_count] = {};
int cache_database = -1;
int cache_tables[cache_table_count] = {};
std::string cache_database_name;

std::span<const schema_row> inventory_schema_rows() { return inventory_schema; }
std::span<const schema_row> cache_schema_rows() { return cache_schema; }

int open_inventory_database(const char* file_name) {
  private_file_mask mask;
  make_file_private(file_name);
  return open_database_from_schema(file_name, inventory_schema, inventory_database,
                                   inventory_tables, false);
}

int create_inventory_database(const char* file_name) {
  private_file_mask mask;
  return create_database_from_schema(file_name, inventory_schema, inventory_database);
}

int open_cache_database(const char* file_name) {
  cache_database_name = file_name;
  return open_database_from_schema(file_name, cache_schema, cache_database, cache_tables, false);
}

int create_cache_database(const char* file_name) {
  return create_database_from_schema(file_name, cache_schema, cache_database);
}

int close_inventory_database() {
  return close_database_from_schema(inventory_database, inventory_tables);
}

int close_cache_database() { return close_database_from_schema(cache_database, cache_tables); }
