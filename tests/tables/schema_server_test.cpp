// The three schemas as stored layouts: every name, text (blanks included),
// record length and index list, and what opening a database from its schema
// does with a new file, an existing one, a changed layout and a missing index.
#include <sys/stat.h>

#include <string>

#include "tables/client_db.h"
#include "tables/schema_client.h"
#include "tables/schema_rows.h"
#include "tables/schema_server.h"
#include "tests/db/schema_test_util.h"

namespace {

struct expected_row {
  int row;
  const char* name;
  const char* text;
  uint32_t length;
  const char* indexes;  // "name:fields; name:fields"
};

// The layouts of files written by every earlier version: they never change.
// clang-format off
const expected_row expected_server_rows[] = {
    {0, "SIGNATURE2", "byte16 signature byte52 current byte52 previous uint4 day_number_last_login byte1876 data ", 2000, "signature:signature; current:current, signature; previous:previous, signature; day_number_last_login:day_number_last_login, signature"},
    {1, "AREA_NOTIF", "byte1 x byte1 y int4  cs byte200 filler ", 206, "area:x,y,cs; session:cs,x,y"},
    {2, "DOMAIN_NOTIF", "uint4 domain_id int4  cs byte194 filler ", 202, "domain:domain_id,cs; session:cs,domain_id"},
    {3, "MEMBERS", "uint4   domain_id byte16  signature int1    rank byte207 filler ", 228, "primary:domain_id, signature; groups:signature, rank, domain_id; owners:domain_id, rank, signature"},
    {4, "DOMAIN2", "uint4    domain_id uint4    rent byte479  filler", 487, "primary:domain_id; rent:rent,domain_id"},
    {5, "AREA_QUOTAS", "byte1 x byte1 y uint4 domain_id byte450 filler", 456, "area:x,y; list:domain_id,x,y"},
    {6, "ID_INTERVAL2", "uint4 pool uint4 a uint4 b ", 12, "PRIMARY:pool,b"},
    {7, "OBJECT", "byte1 x byte1 y byte1 exists uint2 nr byte1 page uint4 id byte490 data", 500, "id:id,page; nr:x,y,exists,nr,page"},
    {8, "LOCKED_MESHES", "uint4 id uint4 mesh_nr uint4 session ", 12, "id:id,mesh_nr; session:session, id, mesh_nr"},
    {9, "OBJECT_ITEM", "uint4 object_id uint4 item_nr uint1 type uint3 filler1 string18 name byte450 fillerx ", 480, "key1:object_id,item_nr; key2:object_id,name; key3:type,object_id,item_nr; key4:type,name,object_id"},
    {10, "OBJECT_ITEM2", "uint4 object_id uint4 item_nr uint1 type uint7 filler1 string32 name byte432 fillerx ", 480, "key1:object_id,item_nr; key2:object_id,name; key3:type,object_id,item_nr; key4:type,name,object_id"},
    {11, "CONTAINER", "byte1 typ byte16 sign byte1 lod uint2 page byte480 data", 500, "PRIMARY:typ,sign,lod,page"},
    {12, "CONTAINER2", "byte1 typ byte16 sign byte1 lod uint2 page byte7980 data", 8000, "PRIMARY:typ,sign,lod,page"},
    {13, "ASYNC_DELETE2", "byte1  typ byte16 sign byte8  dts ", 25, "PRIMARY:typ,sign; DTS:dts,typ,sign"},
    {14, "ASYNC_DELETE3", "byte1  typ byte16 sign int8   dts ", 25, "PRIMARY:typ,sign; DTS:dts,typ,sign"},
    {15, "PARAMETER", "uint4   kind byte458 data ", 462, "PRIMARY:kind"},
    {16, "TIMER_QUEUE", "uint8 timeout uint8 id uint4 user_nr ", 20, "key1:timeout,id,user_nr; key2:id,user_nr"},
    {17, "SCRIPT_QUEUE", "uint8 id uint8 seq_nr byte494 data ", 510, "key1:id,seq_nr"},
    {18, "SCRIPT_QUEUE3", "uint8 id uint8 seq_nr byte2508 data ", 2524, "key1:id,seq_nr"},
    {19, "SCHEDULER_QUEUE", "int4  priority uint8 id ", 12, "key1:priority,id; key2:id"},
    {20, "OBJECT_MOVE", "int8  dtf uint4 id byte3040 filler", 3052, "dtf:dtf,id; id:id,dtf"},
    {21, "SEA_OBJECT", "uint4 id byte124 filler", 128, "id:id"},
    {22, "LISTENERS2", "byte2 area int4  session uint4 id uint4 item byte260 filler", 274, "area_session:area,session,id,item; pid:id,item"},
    {23, "STORE_FETCH", "uint4 id wstring100 index byte2052 filler", 2156, "PRIMARY:id,index"},
    {24, "SERVER_URL", "byte16 checksum byte886 filler", 902, "PRIMARY:checksum"},
    {25, "BLOCKING", "byte16  avatar uint4   object_id int8    dtf byte440 filler", 468, "id:object_id,avatar; avatar:avatar,dtf,object_id"},
    {26, "CHEATOUT", "uint4   domain_id int8    dtf uint4   object_id byte30 filler", 46, "domain:domain_id,dtf; id:object_id,dtf; dtf:dtf,domain_id"},
    {27, "PARTICLE", "int8    dtf  uint4   id int4    mesh_nr byte64  filler", 80, "dtf:dtf,id,mesh_nr; id:id,mesh_nr"},
    {28, "OBJECT2", "byte1 x byte1 y byte1 exists uint2 nr byte1 page uint4 id byte490 data", 500, "id:id,page; nr:x,y,exists,nr,page"},
    {29, "OBJECT3", "byte1 x byte1 y byte1 exists uint2 nr byte1 page uint4 id byte490 data", 500, "id:id,page; nr:x,y,exists,nr,page"},
    {30, "SN", "byte16 sn byte16 sig ", 32, "sn:sn,sig"},
    {31, "OBJECT4", "byte1 x byte1 y byte1 exists uint2 nr byte1 page uint4 id byte490 data", 500, "id:id,page; nr:x,y,exists,nr,page"},
    {32, "GROUPUSER", "int8 user byte16 cookie byte456 data", 480, "user:user; cookie:cookie"},
    {33, "GROUP_USER_TO_DEL", "byte8 expire byte8 user ", 16, "user:user; expire:expire,user"},
    {34, "GROUP_MENU", "uint domain_id uint menu_id uint order byte480 filler", 483, "PRIMARY:domain_id,menu_id; ORDER:domain_id,order"},
    {35, "DOMAIN3", "uint4    domain_id uint4    rent byte480  filler", 488, "primary:domain_id; rent:rent,domain_id"},
    {36, "TOPIC", "uint4 domain_id uint4 topic_id uint4 order byte420 filler", 432, "topic:domain_id,topic_id; order:domain_id,order"},
    {37, "DISCUSSION", "uint4 domain_id uint4 discussion_id uint4 topic_id char14 dtf byte416 filler", 442, "discussion:domain_id,discussion_id; last:domain_id,topic_id,dtf,discussion_id; all:domain_id,dtf,discussion_id"},
    {38, "MESSAGE", "uint4  domain_id uint4  discussion_id uint4  message_nr byte476  filler", 488, "msg:domain_id,discussion_id,message_nr"},
    {39, "SIGNALED", "uint4  domain_id uint4  discussion_id uint4  message_nr char14 dtf byte204 filler", 230, "msg:domain_id,discussion_id,message_nr; dtf:domain_id,dtf,discussion_id,message_nr"},
    {40, "MSG_DATA", "uint8 msg_id uint4 page byte488 filler", 500, "PRIMARY:msg_id,page"},
    {41, "FORUM_LINK", "uint8 seq uint1 typ uint12 link uint4 nr byte92 filler", 117, "seq:seq; link:typ,link,nr"},
    {42, "FORUM_IMAGE", "byte16 sig uint4 page byte32776 filler", 32796, "PRIMARY:sig,page"},
    {43, "SRV_TRANS", "int8 dtf byte16 debit byte16 credit byte40 data", 80, "dtf:dtf; debit:debit,dtf; credit:credit,dtf"},
    {44, "SRV_TRI", "byte16 sig int4 tri byte24 data", 44, "PRIMARY:sig,tri"},
    {45, "EXT2_DOM", "byte8 pid uint4 did byte488 data", 500, "PRIMARY:pid,did"},
    {46, "LLG", "int4 dy uint4 seq byte492 data", 500, "PRIMARY:dy,seq"},
    {47, "SERVER_URL2", "byte16 checksum byte8 id byte878 filler", 902, "PRIMARY:checksum; ID:id,checksum"},
    {48, "MEMBERS2", "uint4   domain_id byte16  signature int1    rank byte19  filler1 uint4   expire byte184 filler ", 228, "primary:domain_id, signature; groups:signature, rank, domain_id; owners:domain_id, rank, signature; expire:rank, expire, signature, domain_id"},
    {49, "OASh", "uint4 id byte444 data", 448, "id:id"},
    {50, "WSBU", "string80 url int8 nr byte12 data", 100, "url:url; nr:nr"},
    {51, "WSBC", "int8 nr uint4 page uint4 size byte8192 data", 8208, "PRIMARY:nr,page"},
    {52, "VEHIC", "uint4 id ", 4, "PRIMARY:id"},
    {53, "NLQ", "byte16 sn byte52 data", 68, "PRIMARY:sn"},
    {54, "OLG2", "byte16 key uint4 obj uint4 nr byte16 data", 40, "ava:key,obj,nr; pid:obj,nr"},
    {55, "PAUSEdt", "uint4 obj uint4 nr uint2 ava byte22 data", 32, "ai:ava,obj,nr; i:obj,nr"},
    {56, "Ban", "byte16 serial byte32 data", 48, "PRIMARY:serial"},
    {57, "GROUPUSER2", "int8 user byte16 cookie byte8 expire byte16 ip byte432 data", 480, "user:user; cookie:cookie; ip:ip,user"},
    {58, "DOMAIN5", "uint4    domain_id uint4    rent byte724   filler", 732, "primary:domain_id; rent:rent,domain_id"},
    {59, "RHS", "byte16 user int8   dtf byte104 fill", 128, "user:user; dtf:dtf,user"},
    {60, "APPIF", "byte16 user byte32 app int8   dtf byte428 fill", 484, "user:user,app; dtf:dtf,user,app"},
    {61, "APPFO", "byte16 user byte16 par byte32 app int8   dtf byte88 fill", 160, "user:user,par,app; dtf:dtf,user,par,app"},
};
// clang-format on
// clang-format off
const expected_row expected_inventory_rows[] = {
    {0, "KEYS", "uint4 nr byte1812 d", 1816, "PRIMARY:nr"},
    {1, "PARAMETERS", "uint4 nr byte1024 d", 1028, "PRIMARY:nr"},
    {2, "PROFILE", "uint4 nr byte4092 d", 4096, "PRIMARY:nr"},
    {3, "INVENTORY13", "uint8 key byte434 filler", 442, "key:key"},
    {4, "INCONTAINER5", "uint1 typ byte16 sign byte2 page byte481 filler", 500, "PRIMARY:typ,sign,page"},
    {5, "INCONTAINER6", "uint1 typ byte16 sign uint2 page byte7981 filler", 8000, "PRIMARY:typ,sign,page"},
    {6, "STORE_FETCH", "int8 ikey wstring100 index byte2052 filler", 2160, "PRIMARY:ikey,index"},
    {7, "SERVER_URL", "byte16 checksum byte886 filler", 902, "PRIMARY:checksum"},
    {8, "CLIENT_URL2", "byte16 checksum int8 dtf byte1000 data", 1024, "checksum:checksum; dtf:dtf,checksum"},
    {9, "ANIMATIONS", "byte2 key byte348 filler", 350, "PRIMARY:key"},
    {10, "CL_TRANS", "byte8 pid int8 seq int8 dtf byte72 data", 96, "pdtf:pid,dtf; seq:seq"},
    {11, "CLI_TRI", "byte8 pid int4 tri byte24 data", 36, "PRIMARY:pid,tri"},
    {12, "PL_INFO", "byte8 pid byte320 data", 328, "PRIMARY:pid"},
    {13, "MY_RLS", "byte8 pid uint4 did int1 rank byte487 data", 500, "PRIMARY:pid,did; RANK:rank,pid,did"},
    {14, "SERVER_URL2", "byte16 checksum byte8 id byte878 filler", 902, "PRIMARY:checksum; ID:id,checksum"},
};
// clang-format on
const expected_row expected_cache_rows[] = {
    {0, "SERVER", "uint4 server_id byte16 token ", 20, "server_id:server_id; token:token"},
    {1, "AREA_CHANGES", "uint4 server_id byte1 x byte1 y int8 dts_read byte116 filler ", 130,
     "PRIMARY:server_id,x,y; CLEANUP:dts_read,server_id,x,y"},
    {2, "CACHED_OBJECT", "uint4 server_id byte1 x byte1 y uint2 nr byte1 page byte491 data", 500,
     "nr:server_id,x,y,nr,page"},
    {3, "CACHED_CONTAINER", "byte1 typ byte16 sign byte1 lod uint2 page byte480 data", 500,
     "PRIMARY:typ,sign,lod,page"},
    {4, "CACHED_CONTAINER2", "byte1 typ byte16 sign byte1 lod uint2 page byte7980 data", 8000,
     "PRIMARY:typ,sign,lod,page"},
    {5, "ASYNC_DELETE", "byte1 typ byte16 sign int8 dts ", 25,
     "PRIMARY:typ,sign; DTS:dts,typ,sign"},
    {6, "PARAMETER", "uint4   kind byte454 data ", 458, "PRIMARY:kind"},
    {7, "CACHED_OBJECT2", "uint4 server_id byte1 x byte1 y uint2 nr byte1 page byte491 data", 500,
     "nr:server_id,x,y,nr,page"},
    {8, "CACHED_OBJECT4", "uint4 server_id byte1 x byte1 y uint2 nr byte1 page byte491 data", 500,
     "nr:server_id,x,y,nr,page"},
    {9, "OASh", "uint4 server_id byte1 x byte1 y uint2 nr byte440 data", 448,
     "nr:server_id,x,y,nr"},
};

std::string index_list(const schema_row& row) {
  std::string s;
  for (const schema_index_row& i : row.indexes) {
    if (!s.empty()) s += "; ";
    s += std::string(i.name) + ":" + i.fields;
  }
  return s;
}

void expect_schema(std::span<const schema_row> rows, std::span<const expected_row> expected) {
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); i++) {
    const expected_row& e = expected[i];
    ASSERT_EQ(e.row, int(i));
    EXPECT_STREQ(rows[i].table_name, e.name) << i;
    EXPECT_STREQ(rows[i].definition, e.text) << e.name;
    EXPECT_EQ(index_list(rows[i]), e.indexes) << e.name;
    table_definition def;
    ASSERT_EQ(db_construct_table_definition(def, rows[i].definition), 0) << e.name;
    EXPECT_EQ(def.record_length, e.length) << e.name;
    for (const schema_index_row& index : rows[i].indexes) {
      index_definition_record fields;
      ASSERT_EQ(db_construct_index_definition(fields, index.fields), 0)
          << e.name << " " << index.name;
      // Every key field names a field of the table; the key fits in 116 bytes.
      uint32_t key = 0;
      for (int f = 0; f < fields.field_count; f++) {
        std::string field(db_text(fields.names[f], 32));
        bool found = false;
        for (uint32_t k = 0; k < def.field_count; k++)
          if (std::string(db_text(def.fields[k].name, 32)) == field) {
            key += def.fields[k].width;
            found = true;
          }
        EXPECT_TRUE(found) << e.name << "." << index.name << " " << field;
      }
      EXPECT_GE(key, 1u);
      EXPECT_LE(key, 116u) << e.name << "." << index.name;
    }
  }
}

using schema_test = scratch_folder_test;

}  // namespace

TEST(schema_rows, server_schema_is_the_stored_layout) {
  expect_schema(server_schema_rows(), expected_server_rows);
}

TEST(schema_rows, inventory_schema_is_the_stored_layout) {
  expect_schema(inventory_schema_rows(), expected_inventory_rows);
}

TEST(schema_rows, cache_schema_is_the_stored_layout) {
  expect_schema(cache_schema_rows(), expected_cache_rows);
}

TEST(schema_rows, row_numbers_name_their_tables) {
  auto s = server_schema_rows();
  EXPECT_STREQ(s[server_row::SIGNATURE2].table_name, "SIGNATURE2");
  EXPECT_STREQ(s[server_row::OBJECT4].table_name, "OBJECT4");
  EXPECT_STREQ(s[server_row::CONTAINER2].table_name, "CONTAINER2");
  EXPECT_STREQ(s[server_row::PAUSEdt].table_name, "PAUSEdt");
  EXPECT_STREQ(s[server_row::APPFO].table_name, "APPFO");
  EXPECT_STREQ(inventory_schema_rows()[inventory_row::SERVER_URL2].table_name, "SERVER_URL2");
  EXPECT_STREQ(cache_schema_rows()[cache_row::OASh].table_name, "OASh");
}

TEST_F(schema_test, first_start_creates_every_server_table_and_the_next_creates_nothing) {
  ASSERT_EQ(open_server_database(server_database_file_name), 0);
  EXPECT_EQ(server_database % 256, 0);
  for (int i = 0; i < server_table_count; i++) {
    EXPECT_GT(server_tables[i], server_database) << i;
    EXPECT_EQ(server_tables[i] / 256, server_database / 256);
    table_definition def;
    EXPECT_GE(db_construct_table_definition(def, server_schema_rows()[size_t(i)].definition), 0);
    std::vector<uint8_t> row(def.record_length);
    const char* index = server_schema_rows()[size_t(i)].indexes[0].name;
    EXPECT_EQ(db_retrieve(server_tables[i], row, db_first, index), db_err_no_record) << i;
  }
  int tables = 0;
  for (char name[32] = {}; db_query_table_name(server_database, tables, name) == 0;
       std::memset(name, 0, 32))
    tables++;
  EXPECT_EQ(tables, server_table_count);
  uint64_t count = get_server_transaction_count();
  EXPECT_EQ(close_server_database(), 0);
  EXPECT_EQ(server_database, -1);
  EXPECT_EQ(trace_text(), "info: creating new database 'kerova_server_database.db'\n");

  ASSERT_EQ(open_server_database(server_database_file_name), 0);
  EXPECT_EQ(get_server_transaction_count(), count);  // opening wrote nothing
  EXPECT_EQ(close_server_database(), 0);
  EXPECT_EQ(trace_text(), "info: creating new database 'kerova_server_database.db'\n");
}

TEST_F(schema_test, a_changed_layout_fails_with_227) {
  // SN with a field added at the end: same index, longer record.
  const schema_row changed[] = {
      {"SN", "byte16 sn byte16 sig byte4 extra", server_schema_rows()[server_row::SN].indexes}};
  int database = -1;
  ASSERT_EQ(create_database_from_schema("kerova_server_database.db", changed, database), 0);
  EXPECT_EQ(open_server_database("kerova_server_database.db"), db_err_definition_differs);
  EXPECT_EQ(server_database, -1);
  EXPECT_EQ(trace_text(), "error: db_open_table(SN) returned -227\n");
  // The file is closed again: it can be opened.
  int h = db_open_database("kerova_server_database.db");
  EXPECT_GE(h, 0);
  (void)db_close_database(h);
}

TEST_F(schema_test, only_the_server_creates_a_missing_index_over_existing_records) {
  // A SIGNATURE2 and a KEYS table as another program left them: one index short.
  const schema_index_row signature_only[] = {{"signature", "signature"},
                                             {"current", "current, signature"},
                                             {"previous", "previous, signature"}};
  const schema_row old_server[] = {
      {"SIGNATURE2", server_schema_rows()[0].definition, signature_only}};
  int database = -1;
  ASSERT_EQ(create_database_from_schema("kerova_server_database.db", old_server, database), 0);
  database = db_open_database("kerova_server_database.db");
  table_definition def;
  EXPECT_GE(db_construct_table_definition(def, server_schema_rows()[0].definition), 0);
  int table = db_open_table(database, "SIGNATURE2", &def);
  ASSERT_GT(table, 0);
  for (uint32_t i = 0; i < 5; i++) {
    std::vector<uint8_t> row(2000, 0);
    row[0] = uint8_t(i + 1);
    row[16] = uint8_t(i);                        // current
    row[68] = uint8_t(i);                        // previous
    store_u32(row.data() + 120, 1000 - i * 10);  // day_number_last_login
    ASSERT_EQ(db_insert(table, row), 0);
  }
  (void)db_close_database(database);

  ASSERT_EQ(open_server_database("kerova_server_database.db"), 0);
  index_definition_record fields;
  EXPECT_EQ(
      db_query_index_definition(server_database, "SIGNATURE2", "day_number_last_login", fields), 0);
  // The new index holds the existing records in its order.
  auto rows = all_rows(server_tables[server_row::SIGNATURE2], 2000, "day_number_last_login");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][0], 5);
  EXPECT_EQ(rows[4][0], 1);
  (void)close_server_database();

  const schema_index_row no_index[] = {{"PRIMARY", "nr"}};
  const schema_row bare_keys[] = {{"KEYS", "uint4 nr byte1812 d", std::span(no_index, 0)}};
  database = -1;
  ASSERT_EQ(create_database_from_schema("INVENTORY.DB", bare_keys, database), 0);
  ASSERT_EQ(open_inventory_database("INVENTORY.DB"), 0);
  EXPECT_EQ(db_query_index_definition(inventory_database, "KEYS", "PRIMARY", fields),
            db_err_no_index);
  (void)close_inventory_database();
}

TEST_F(schema_test, a_failing_schema_row_is_traced_with_its_call) {
  const schema_index_row bad_index[] = {{"PRIMARY", "nr,missing"}};
  const schema_row bad_type[] = {{"T", "long4 nr", {}}};
  const schema_row bad_field[] = {{"T", "uint4 nr", bad_index}};
  int database = -1;
  EXPECT_EQ(create_database_from_schema("a.db", bad_type, database), db_err_field_type);
  EXPECT_EQ(database, -1);
  EXPECT_EQ(create_database_from_schema("b.db", bad_field, database), db_err_no_field);
  EXPECT_EQ(trace_text(),
            "error: db_construct_table_definition(T) returned -215\n"
            "error: create_table_and_index(0) returned -215\n"
            "error: db_create_index(T,PRIMARY) returned -221\n"
            "error: create_table_and_index(0) returned -221\n");
}

TEST_F(schema_test, client_databases_are_created_with_their_tables_and_the_inventory_is_private) {
  ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
  ASSERT_EQ(open_cache_database(cache_database_file_name), 0);
  for (int t : inventory_tables) EXPECT_GT(t, inventory_database);
  for (int t : cache_tables) EXPECT_GT(t, cache_database);
  EXPECT_EQ(cache_database_name, "client-cache.db");
  EXPECT_EQ(permission_bits(inventory_database_file_name), 0600u);
  (void)close_inventory_database();
  (void)close_cache_database();
  // An inventory created wider by an earlier version is narrowed at open.
  chmod(inventory_database_file_name, 0644);
  ASSERT_EQ(open_inventory_database(inventory_database_file_name), 0);
  EXPECT_EQ(permission_bits(inventory_database_file_name), 0600u);
  (void)close_inventory_database();
  EXPECT_EQ(trace_text(),
            "info: creating new database 'INVENTORY.DB'\n"
            "info: creating new database 'client-cache.db'\n");
}
