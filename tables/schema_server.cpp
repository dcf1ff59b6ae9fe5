// The server schema. The texts are the stored layouts of the server's file:
// every blank matters, since db_open_table compares the layout parsed from
// them with the one the file holds.
#include "tables/schema_server.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "core/fatal.h"
#include "core/trace.h"
#include "db/db.h"

namespace {

constexpr schema_index_row srv_SIGNATURE2_indexes[] = {
    {"signature", "signature"},
    {"current", "current, signature"},
    {"previous", "previous, signature"},
    {"day_number_last_login", "day_number_last_login, signature"}};
constexpr schema_index_row srv_AREA_NOTIF_indexes[] = {{"area", "x,y,cs"}, {"session", "cs,x,y"}};
constexpr schema_index_row srv_DOMAIN_NOTIF_indexes[] = {{"domain", "domain_id,cs"},
                                                         {"session", "cs,domain_id"}};
constexpr schema_index_row srv_MEMBERS_indexes[] = {{"primary", "domain_id, signature"},
                                                    {"groups", "signature, rank, domain_id"},
                                                    {"owners", "domain_id, rank, signature"}};
constexpr schema_index_row srv_DOMAIN2_indexes[] = {{"primary", "domain_id"},
                                                    {"rent", "rent,domain_id"}};
constexpr schema_index_row srv_AREA_QUOTAS_indexes[] = {{"area", "x,y"}, {"list", "domain_id,x,y"}};
constexpr schema_index_row srv_ID_INTERVAL2_indexes[] = {{"PRIMARY", "pool,b"}};
constexpr schema_index_row srv_OBJECT_indexes[] = {{"id", "id,page"}, {"nr", "x,y,exists,nr,page"}};
constexpr schema_index_row srv_LOCKED_MESHES_indexes[] = {{"id", "id,mesh_nr"},
                                                          {"session", "session, id, mesh_nr"}};
constexpr schema_index_row srv_OBJECT_ITEM_indexes[] = {{"key1", "object_id,item_nr"},
                                                        {"key2", "object_id,name"},
                                                        {"key3", "type,object_id,item_nr"},
                                                        {"key4", "type,name,object_id"}};
constexpr schema_index_row srv_OBJECT_ITEM2_indexes[] = {{"key1", "object_id,item_nr"},
                                                         {"key2", "object_id,name"},
                                                         {"key3", "type,object_id,item_nr"},
                                                         {"key4", "type,name,object_id"}};
constexpr schema_index_row srv_CONTAINER_indexes[] = {{"PRIMARY", "typ,sign,lod,page"}};
constexpr schema_index_row srv_CONTAINER2_indexes[] = {{"PRIMARY", "typ,sign,lod,page"}};
constexpr schema_index_row srv_ASYNC_DELETE2_indexes[] = {{"PRIMARY", "typ,sign"},
                                                          {"DTS", "dts,typ,sign"}};
constexpr schema_index_row srv_ASYNC_DELETE3_indexes[] = {{"PRIMARY", "typ,sign"},
                                                          {"DTS", "dts,typ,sign"}};
constexpr schema_index_row srv_PARAMETER_indexes[] = {{"PRIMARY", "kind"}};
constexpr schema_index_row srv_TIMER_QUEUE_indexes[] = {{"key1", "timeout,id,user_nr"},
                                                        {"key2", "id,user_nr"}};
constexpr schema_index_row srv_SCRIPT_QUEUE_indexes[] = {{"key1", "id,seq_nr"}};
constexpr schema_index_row srv_SCRIPT_QUEUE3_indexes[] = {{"key1", "id,seq_nr"}};
constexpr schema_index_row srv_SCHEDULER_QUEUE_indexes[] = {{"key1", "priority,id"},
                                                            {"key2", "id"}};
constexpr schema_index_row srv_OBJECT_MOVE_indexes[] = {{"dtf", "dtf,id"}, {"id", "id,dtf"}};
constexpr schema_index_row srv_SEA_OBJECT_indexes[] = {{"id", "id"}};
constexpr schema_index_row srv_LISTENERS2_indexes[] = {{"area_session", "area,session,id,item"},
                                                       {"pid", "id,item"}};
constexpr schema_index_row srv_STORE_FETCH_indexes[] = {{"PRIMARY", "id,index"}};
constexpr schema_index_row srv_SERVER_URL_indexes[] = {{"PRIMARY", "checksum"}};
constexpr schema_index_row srv_BLOCKING_indexes[] = {{"id", "object_id,avatar"},
                                                     {"avatar", "avatar,dtf,object_id"}};
constexpr schema_index_row srv_CHEATOUT_indexes[] = {
    {"domain", "domain_id,dtf"}, {"id", "object_id,dtf"}, {"dtf", "dtf,domain_id"}};
constexpr schema_index_row srv_PARTICLE_indexes[] = {{"dtf", "dtf,id,mesh_nr"},
                                                     {"id", "id,mesh_nr"}};
constexpr schema_index_row srv_OBJECT2_indexes[] = {{"id", "id,page"},
                                                    {"nr", "x,y,exists,nr,page"}};
constexpr schema_index_row srv_OBJECT3_indexes[] = {{"id", "id,page"},
                                                    {"nr", "x,y,exists,nr,page"}};
constexpr schema_index_row srv_SN_indexes[] = {{"sn", "sn,sig"}};
constexpr schema_index_row srv_OBJECT4_indexes[] = {{"id", "id,page"},
                                                    {"nr", "x,y,exists,nr,page"}};
constexpr schema_index_row srv_GROUPUSER_indexes[] = {{"user", "user"}, {"cookie", "cookie"}};
constexpr schema_index_row srv_GROUP_USER_TO_DEL_indexes[] = {{"user", "user"},
                                                              {"expire", "expire,user"}};
constexpr schema_index_row srv_GROUP_MENU_indexes[] = {{"PRIMARY", "domain_id,menu_id"},
                                                       {"ORDER", "domain_id,order"}};
constexpr schema_index_row srv_DOMAIN3_indexes[] = {{"primary", "domain_id"},
                                                    {"rent", "rent,domain_id"}};
constexpr schema_index_row srv_TOPIC_indexes[] = {{"topic", "domain_id,topic_id"},
                                                  {"order", "domain_id,order"}};
constexpr schema_index_row srv_DISCUSSION_indexes[] = {
    {"discussion", "domain_id,discussion_id"},
    {"last", "domain_id,topic_id,dtf,discussion_id"},
    {"all", "domain_id,dtf,discussion_id"}};
constexpr schema_index_row srv_MESSAGE_indexes[] = {{"msg", "domain_id,discussion_id,message_nr"}};
constexpr schema_index_row srv_SIGNALED_indexes[] = {
    {"msg", "domain_id,discussion_id,message_nr"},
    {"dtf", "domain_id,dtf,discussion_id,message_nr"}};
constexpr schema_index_row srv_MSG_DATA_indexes[] = {{"PRIMARY", "msg_id,page"}};
constexpr schema_index_row srv_FORUM_LINK_indexes[] = {{"seq", "seq"}, {"link", "typ,link,nr"}};
constexpr schema_index_row srv_FORUM_IMAGE_indexes[] = {{"PRIMARY", "sig,page"}};
constexpr schema_index_row srv_SRV_TRANS_indexes[] = {
    {"dtf", "dtf"}, {"debit", "debit,dtf"}, {"credit", "credit,dtf"}};
constexpr schema_index_row srv_SRV_TRI_indexes[] = {{"PRIMARY", "sig,tri"}};
constexpr schema_index_row srv_EXT2_DOM_indexes[] = {{"PRIMARY", "pid,did"}};
constexpr schema_index_row srv_LLG_indexes[] = {{"PRIMARY", "dy,seq"}};
constexpr schema_index_row srv_SERVER_URL2_indexes[] = {{"PRIMARY", "checksum"},
                                                        {"ID", "id,checksum"}};
constexpr schema_index_row srv_MEMBERS2_indexes[] = {
    {"primary", "domain_id, signature"},
    {"groups", "signature, rank, domain_id"},
    {"owners", "domain_id, rank, signature"},
    {"expire", "rank, expire, signature, domain_id"}};
constexpr schema_index_row srv_OASh_indexes[] = {{"id", "id"}};
constexpr schema_index_row srv_WSBU_indexes[] = {{"url", "url"}, {"nr", "nr"}};
constexpr schema_index_row srv_WSBC_indexes[] = {{"PRIMARY", "nr,page"}};
constexpr schema_index_row srv_VEHIC_indexes[] = {{"PRIMARY", "id"}};
constexpr schema_index_row srv_NLQ_indexes[] = {{"PRIMARY", "sn"}};
constexpr schema_index_row srv_OLG2_indexes[] = {{"ava", "key,obj,nr"}, {"pid", "obj,nr"}};
constexpr schema_index_row srv_PAUSEdt_indexes[] = {{"ai", "ava,obj,nr"}, {"i", "obj,nr"}};
constexpr schema_index_row srv_Ban_indexes[] = {{"PRIMARY", "serial"}};
constexpr schema_index_row srv_GROUPUSER2_indexes[] = {
    {"user", "user"}, {"cookie", "cookie"}, {"ip", "ip,user"}};
constexpr schema_index_row srv_DOMAIN5_indexes[] = {{"primary", "domain_id"},
                                                    {"rent", "rent,domain_id"}};
constexpr schema_index_row srv_RHS_indexes[] = {{"user", "user"}, {"dtf", "dtf,user"}};
constexpr schema_index_row srv_APPIF_indexes[] = {{"user", "user,app"}, {"dtf", "dtf,user,app"}};
constexpr schema_index_row srv_APPFO_indexes[] = {{"user", "user,par,app"},
                                                  {"dtf", "dtf,user,par,app"}};

// clang-format off
constexpr schema_row server_schema[] = {
    {"SIGNATURE2", "byte16 signature byte52 current byte52 previous uint4 day_number_last_login byte1876 data ", srv_SIGNATURE2_indexes},  // 0, 2000 bytes
    {"AREA_NOTIF", "byte1 x byte1 y int4  cs byte200 filler ", srv_AREA_NOTIF_indexes},  // 1, 206 bytes
    {"DOMAIN_NOTIF", "uint4 domain_id int4  cs byte194 filler ", srv_DOMAIN_NOTIF_indexes},  // 2, 202 bytes
    {"MEMBERS", "uint4   domain_id byte16  signature int1    rank byte207 filler ", srv_MEMBERS_indexes},  // 3, 228 bytes
    {"DOMAIN2", "uint4    domain_id uint4    rent byte479  filler", srv_DOMAIN2_indexes},  // 4, 487 bytes
    {"AREA_QUOTAS", "byte1 x byte1 y uint4 domain_id byte450 filler", srv_AREA_QUOTAS_indexes},  // 5, 456 bytes
    {"ID_INTERVAL2", "uint4 pool uint4 a uint4 b ", srv_ID_INTERVAL2_indexes},  // 6, 12 bytes
    {"OBJECT", "byte1 x byte1 y byte1 exists uint2 nr byte1 page uint4 id byte490 data", srv_OBJECT_indexes},  // 7, 500 bytes
    {"LOCKED_MESHES", "uint4 id uint4 mesh_nr uint4 session ", srv_LOCKED_MESHES_indexes},  // 8, 12 bytes
    {"OBJECT_ITEM", "uint4 object_id uint4 item_nr uint1 type uint3 filler1 string18 name byte450 fillerx ", srv_OBJECT_ITEM_indexes},  // 9, 480 bytes
    {"OBJECT_ITEM2", "uint4 object_id uint4 item_nr uint1 type uint7 filler1 string32 name byte432 fillerx ", srv_OBJECT_ITEM2_indexes},  // 10, 480 bytes
    {"CONTAINER", "byte1 typ byte16 sign byte1 lod uint2 page byte480 data", srv_CONTAINER_indexes},  // 11, 500 bytes
    {"CONTAINER2", "byte1 typ byte16 sign byte1 lod uint2 page byte7980 data", srv_CONTAINER2_indexes},  // 12, 8000 bytes
    {"ASYNC_DELETE2", "byte1  typ byte16 sign byte8  dts ", srv_ASYNC_DELETE2_indexes},  // 13, 25 bytes
    {"ASYNC_DELETE3", "byte1  typ byte16 sign int8   dts ", srv_ASYNC_DELETE3_indexes},  // 14, 25 bytes
    {"PARAMETER", "uint4   kind byte458 data ", srv_PARAMETER_indexes},  // 15, 462 bytes
    {"TIMER_QUEUE", "uint8 timeout uint8 id uint4 user_nr ", srv_TIMER_QUEUE_indexes},  // 16, 20 bytes
    {"SCRIPT_QUEUE", "uint8 id uint8 seq_nr byte494 data ", srv_SCRIPT_QUEUE_indexes},  // 17, 510 bytes
    {"SCRIPT_QUEUE3", "uint8 id uint8 seq_nr byte2508 data ", srv_SCRIPT_QUEUE3_indexes},  // 18, 2524 bytes
    {"SCHEDULER_QUEUE", "int4  priority uint8 id ", srv_SCHEDULER_QUEUE_indexes},  // 19, 12 bytes
    {"OBJECT_MOVE", "int8  dtf uint4 id byte3040 filler", srv_OBJECT_MOVE_indexes},  // 20, 3052 bytes
    {"SEA_OBJECT", "uint4 id byte124 filler", srv_SEA_OBJECT_indexes},  // 21, 128 bytes
    {"LISTENERS2", "byte2 area int4  session uint4 id uint4 item byte260 filler", srv_LISTENERS2_indexes},  // 22, 274 bytes
    {"STORE_FETCH", "uint4 id wstring100 index byte2052 filler", srv_STORE_FETCH_indexes},  // 23, 2156 bytes
    {"SERVER_URL", "byte16 checksum byte886 filler", srv_SERVER_URL_indexes},  // 24, 902 bytes
    {"BLOCKING", "byte16  avatar uint4   object_id int8    dtf byte440 filler", srv_BLOCKING_indexes},  // 25, 468 bytes
    {"CHEATOUT", "uint4   domain_id int8    dtf uint4   object_id byte30 filler", srv_CHEATOUT_indexes},  // 26, 46 bytes
    {"PARTICLE", "int8    dtf  uint4   id int4    mesh_nr byte64  filler", srv_PARTICLE_indexes},  // 27, 80 bytes
    {"OBJECT2", "byte1 x byte1 y byte1 exists uint2 nr byte1 page uint4 id byte490 data", srv_OBJECT2_indexes},  // 28, 500 bytes
    {"OBJECT3", "byte1 x byte1 y byte1 exists uint2 nr byte1 page uint4 id byte490 data", srv_OBJECT3_indexes},  // 29, 500 bytes
    {"SN", "byte16 sn byte16 sig ", srv_SN_indexes},  // 30, 32 bytes
    {"OBJECT4", "byte1 x byte1 y byte1 exists uint2 nr byte1 page uint4 id byte490 data", srv_OBJECT4_indexes},  // 31, 500 bytes
    {"GROUPUSER", "int8 user byte16 cookie byte456 data", srv_GROUPUSER_indexes},  // 32, 480 bytes
    {"GROUP_USER_TO_DEL", "byte8 expire byte8 user ", srv_GROUP_USER_TO_DEL_indexes},  // 33, 16 bytes
    {"GROUP_MENU", "uint domain_id uint menu_id uint order byte480 filler", srv_GROUP_MENU_indexes},  // 34, 483 bytes
    {"DOMAIN3", "uint4    domain_id uint4    rent byte480  filler", srv_DOMAIN3_indexes},  // 35, 488 bytes
    {"TOPIC", "uint4 domain_id uint4 topic_id uint4 order byte420 filler", srv_TOPIC_indexes},  // 36, 432 bytes
    {"DISCUSSION", "uint4 domain_id uint4 discussion_id uint4 topic_id char14 dtf byte416 filler", srv_DISCUSSION_indexes},  // 37, 442 bytes
    {"MESSAGE", "uint4  domain_id uint4  discussion_id uint4  message_nr byte476  filler", srv_MESSAGE_indexes},  // 38, 488 bytes
    {"SIGNALED", "uint4  domain_id uint4  discussion_id uint4  message_nr char14 dtf byte204 filler", srv_SIGNALED_indexes},  // 39, 230 bytes
    {"MSG_DATA", "uint8 msg_id uint4 page byte488 filler", srv_MSG_DATA_indexes},  // 40, 500 bytes
    {"FORUM_LINK", "uint8 seq uint1 typ uint12 link uint4 nr byte92 filler", srv_FORUM_LINK_indexes},  // 41, 117 bytes
    {"FORUM_IMAGE", "byte16 sig uint4 page byte32776 filler", srv_FORUM_IMAGE_indexes},  // 42, 32796 bytes
    {"SRV_TRANS", "int8 dtf byte16 debit byte16 credit byte40 data", srv_SRV_TRANS_indexes},  // 43, 80 bytes
    {"SRV_TRI", "byte16 sig int4 tri byte24 data", srv_SRV_TRI_indexes},  // 44, 44 bytes
    {"EXT2_DOM", "byte8 pid uint4 did byte488 data", srv_EXT2_DOM_indexes},  // 45, 500 bytes
    {"LLG", "int4 dy uint4 seq byte492 data", srv_LLG_indexes},  // 46, 500 bytes
    {"SERVER_URL2", "byte16 checksum byte8 id byte878 filler", srv_SERVER_URL2_indexes},  // 47, 902 bytes
    {"MEMBERS2", "uint4   domain_id byte16  signature int1    rank byte19  filler1 uint4   expire byte184 filler ", srv_MEMBERS2_indexes},  // 48, 228 bytes
    {"OASh", "uint4 id byte444 data", srv_OASh_indexes},  // 49, 448 bytes
    {"WSBU", "string80 url int8 nr byte12 data", srv_WSBU_indexes},  // 50, 100 bytes
    {"WSBC", "int8 nr uint4 page uint4 size byte8192 data", srv_WSBC_indexes},  // 51, 8208 bytes
    {"VEHIC", "uint4 id ", srv_VEHIC_indexes},  // 52, 4 bytes
    {"NLQ", "byte16 sn byte52 data", srv_NLQ_indexes},  // 53, 68 bytes
    {"OLG2", "byte16 key uint4 obj uint4 nr byte16 data", srv_OLG2_indexes},  // 54, 40 bytes
    {"PAUSEdt", "uint4 obj uint4 nr uint2 ava byte22 data", srv_PAUSEdt_indexes},  // 55, 32 bytes
    {"Ban", "byte16 serial byte32 data", srv_Ban_indexes},  // 56, 48 bytes
    {"GROUPUSER2", "int8 user byte16 cookie byte8 expire byte16 ip byte432 data", srv_GROUPUSER2_indexes},  // 57, 480 bytes
    {"DOMAIN5", "uint4    domain_id uint4    rent byte724   filler", srv_DOMAIN5_indexes},  // 58, 732 bytes
    {"RHS", "byte16 user int8   dtf byte104 fill", srv_RHS_indexes},  // 59, 128 bytes
    {"APPIF", "byte16 user byte32 app int8   dtf byte428 fill", srv_APPIF_indexes},  // 60, 484 bytes
    {"APPFO", "byte16 user byte16 par byte32 app int8   dtf byte88 fill", srv_APPFO_indexes},  // 61, 160 bytes
};
// clang-format on

static_assert(std::size(server_schema) == server_table_count);

}  // namespace

int server_database = -1;
int server_tables[server_table_count] = {};

std::span<const schema_row> server_schema_rows() { return server_schema; }

namespace {
std::atomic<bool> made_by_this_run{false};
}

int open_server_database(const char* file_name) {
  struct stat before;
  const bool missing = stat(file_name, &before) != 0 && errno == ENOENT;
  int rc =
      open_database_from_schema(file_name, server_schema, server_database, server_tables, true);
  if (rc == 0 && missing) made_by_this_run = true;
  return rc;
}

bool server_database_made_by_this_run() { return made_by_this_run; }

int create_server_database(const char* file_name) {
  return create_database_from_schema(file_name, server_schema, server_database);
}

uint64_t get_server_transaction_count() {
  uint64_t count = 0;
  int rc = db_query_transaction_count(server_database, count);
  if (rc != 0) {
    trace_failed_call(rc, "db_query_transaction_count()");
    fatal_check_failed("get_server_transaction_count");
  }
  return count;
}

int close_server_database() { return close_database_from_schema(server_database, server_tables); }
