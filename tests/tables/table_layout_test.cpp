// Every table header against the schema text its table is made from: the
// row size and each field's offset and width are computed here from the text
// (and by the engine's own parser), so a header cannot drift from the stored
// layout; the fields named inside a blob must lie inside it.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "db/db.h"
#include "tables/schema_client.h"
#include "tables/schema_server.h"
#include "tables/appfo_table.h"
#include "tables/appif_table.h"
#include "tables/area_notif_table.h"
#include "tables/area_quotas_table.h"
#include "tables/async_delete2_table.h"
#include "tables/async_delete3_table.h"
#include "tables/ban_table.h"
#include "tables/blocking_table.h"
#include "tables/cache_area_changes_table.h"
#include "tables/cache_async_delete_table.h"
#include "tables/cache_cached_container2_table.h"
#include "tables/cache_cached_container_table.h"
#include "tables/cache_cached_object2_table.h"
#include "tables/cache_cached_object4_table.h"
#include "tables/cache_cached_object_table.h"
#include "tables/cache_oash_table.h"
#include "tables/cache_parameter_table.h"
#include "tables/cache_server_table.h"
#include "tables/cheatout_table.h"
#include "tables/container2_table.h"
#include "tables/container_table.h"
#include "tables/discussion_table.h"
#include "tables/domain2_table.h"
#include "tables/domain3_table.h"
#include "tables/domain5_table.h"
#include "tables/domain_notif_table.h"
#include "tables/ext2_dom_table.h"
#include "tables/forum_image_table.h"
#include "tables/forum_link_table.h"
#include "tables/group_menu_table.h"
#include "tables/group_user_to_del_table.h"
#include "tables/groupuser2_table.h"
#include "tables/groupuser_table.h"
#include "tables/id_interval2_table.h"
#include "tables/inventory_animations_table.h"
#include "tables/inventory_cl_trans_table.h"
#include "tables/inventory_cli_tri_table.h"
#include "tables/inventory_client_url2_table.h"
#include "tables/inventory_incontainer5_table.h"
#include "tables/inventory_incontainer6_table.h"
#include "tables/inventory_inventory13_table.h"
#include "tables/inventory_keys_table.h"
#include "tables/inventory_my_rls_table.h"
#include "tables/inventory_parameters_table.h"
#include "tables/inventory_pl_info_table.h"
#include "tables/inventory_profile_table.h"
#include "tables/inventory_server_url2_table.h"
#include "tables/inventory_server_url_table.h"
#include "tables/inventory_store_fetch_table.h"
#include "tables/listeners2_table.h"
#include "tables/llg_table.h"
#include "tables/locked_meshes_table.h"
#include "tables/members2_table.h"
#include "tables/members_table.h"
#include "tables/message_table.h"
#include "tables/msg_data_table.h"
#include "tables/nlq_table.h"
#include "tables/oash_table.h"
#include "tables/object2_table.h"
#include "tables/object3_table.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"
#include "tables/object_item_table.h"
#include "tables/object_move_table.h"
#include "tables/object_table.h"
#include "tables/olg2_table.h"
#include "tables/parameter_table.h"
#include "tables/particle_table.h"
#include "tables/pausedt_table.h"
#include "tables/rhs_table.h"
#include "tables/scheduler_queue_table.h"
#include "tables/script_queue3_table.h"
#include "tables/script_queue_table.h"
#include "tables/sea_object_table.h"
#include "tables/server_url2_table.h"
#include "tables/server_url_table.h"
#include "tables/signaled_table.h"
#include "tables/signature2_table.h"
#include "tables/sn_table.h"
#include "tables/srv_trans_table.h"
#include "tables/srv_tri_table.h"
#include "tables/store_fetch_table.h"
#include "tables/timer_queue_table.h"
#include "tables/topic_table.h"
#include "tables/vehic_table.h"
#include "tables/wsbc_table.h"
#include "tables/wsbu_table.h"

namespace {

constexpr std::span<const table_column> no_fields;

struct layout_case {
  std::span<const schema_row> schema;
  const char* table_name;
  int row_number;
  uint32_t row_size;
  std::span<const table_column> columns;
  std::span<const table_column> fields;  // inside blob columns
};

std::vector<layout_case> all_layouts() {
  return {
      {server_schema_rows(), signature2_table::table_name, signature2_table::row_number,
       signature2_table::row_size, signature2_table::columns, signature2_table::fields},
      {server_schema_rows(), area_notif_table::table_name, area_notif_table::row_number,
       area_notif_table::row_size, area_notif_table::columns, no_fields},
      {server_schema_rows(), domain_notif_table::table_name, domain_notif_table::row_number,
       domain_notif_table::row_size, domain_notif_table::columns, no_fields},
      {server_schema_rows(), members_table::table_name, members_table::row_number,
       members_table::row_size, members_table::columns, no_fields},
      {server_schema_rows(), domain2_table::table_name, domain2_table::row_number,
       domain2_table::row_size, domain2_table::columns, no_fields},
      {server_schema_rows(), area_quotas_table::table_name, area_quotas_table::row_number,
       area_quotas_table::row_size, area_quotas_table::columns, area_quotas_table::fields},
      {server_schema_rows(), id_interval2_table::table_name, id_interval2_table::row_number,
       id_interval2_table::row_size, id_interval2_table::columns, no_fields},
      {server_schema_rows(), object_table::table_name, object_table::row_number,
       object_table::row_size, object_table::columns, no_fields},
      {server_schema_rows(), locked_meshes_table::table_name, locked_meshes_table::row_number,
       locked_meshes_table::row_size, locked_meshes_table::columns, no_fields},
      {server_schema_rows(), object_item_table::table_name, object_item_table::row_number,
       object_item_table::row_size, object_item_table::columns, no_fields},
      {server_schema_rows(), object_item2_table::table_name, object_item2_table::row_number,
       object_item2_table::row_size, object_item2_table::columns, object_item2_table::fields},
      {server_schema_rows(), container_table::table_name, container_table::row_number,
       container_table::row_size, container_table::columns, container_table::fields},
      {server_schema_rows(), container2_table::table_name, container2_table::row_number,
       container2_table::row_size, container2_table::columns, container2_table::fields},
      {server_schema_rows(), async_delete2_table::table_name, async_delete2_table::row_number,
       async_delete2_table::row_size, async_delete2_table::columns, no_fields},
      {server_schema_rows(), async_delete3_table::table_name, async_delete3_table::row_number,
       async_delete3_table::row_size, async_delete3_table::columns, no_fields},
      {server_schema_rows(), parameter_table::table_name, parameter_table::row_number,
       parameter_table::row_size, parameter_table::columns, parameter_table::fields},
      {server_schema_rows(), timer_queue_table::table_name, timer_queue_table::row_number,
       timer_queue_table::row_size, timer_queue_table::columns, no_fields},
      {server_schema_rows(), script_queue_table::table_name, script_queue_table::row_number,
       script_queue_table::row_size, script_queue_table::columns, no_fields},
      {server_schema_rows(), script_queue3_table::table_name, script_queue3_table::row_number,
       script_queue3_table::row_size, script_queue3_table::columns, no_fields},
      {server_schema_rows(), scheduler_queue_table::table_name, scheduler_queue_table::row_number,
       scheduler_queue_table::row_size, scheduler_queue_table::columns, no_fields},
      {server_schema_rows(), object_move_table::table_name, object_move_table::row_number,
       object_move_table::row_size, object_move_table::columns, no_fields},
      {server_schema_rows(), sea_object_table::table_name, sea_object_table::row_number,
       sea_object_table::row_size, sea_object_table::columns, sea_object_table::fields},
      {server_schema_rows(), listeners2_table::table_name, listeners2_table::row_number,
       listeners2_table::row_size, listeners2_table::columns, no_fields},
      {server_schema_rows(), store_fetch_table::table_name, store_fetch_table::row_number,
       store_fetch_table::row_size, store_fetch_table::columns, store_fetch_table::fields},
      {server_schema_rows(), server_url_table::table_name, server_url_table::row_number,
       server_url_table::row_size, server_url_table::columns, no_fields},
      {server_schema_rows(), blocking_table::table_name, blocking_table::row_number,
       blocking_table::row_size, blocking_table::columns, blocking_table::fields},
      {server_schema_rows(), cheatout_table::table_name, cheatout_table::row_number,
       cheatout_table::row_size, cheatout_table::columns, cheatout_table::fields},
      {server_schema_rows(), particle_table::table_name, particle_table::row_number,
       particle_table::row_size, particle_table::columns, no_fields},
      {server_schema_rows(), object2_table::table_name, object2_table::row_number,
       object2_table::row_size, object2_table::columns, no_fields},
      {server_schema_rows(), object3_table::table_name, object3_table::row_number,
       object3_table::row_size, object3_table::columns, no_fields},
      {server_schema_rows(), sn_table::table_name, sn_table::row_number, sn_table::row_size,
       sn_table::columns, no_fields},
      {server_schema_rows(), object4_table::table_name, object4_table::row_number,
       object4_table::row_size, object4_table::columns, object4_table::fields},
      {server_schema_rows(), groupuser_table::table_name, groupuser_table::row_number,
       groupuser_table::row_size, groupuser_table::columns, no_fields},
      {server_schema_rows(), group_user_to_del_table::table_name,
       group_user_to_del_table::row_number, group_user_to_del_table::row_size,
       group_user_to_del_table::columns, no_fields},
      {server_schema_rows(), group_menu_table::table_name, group_menu_table::row_number,
       group_menu_table::row_size, group_menu_table::columns, no_fields},
      {server_schema_rows(), domain3_table::table_name, domain3_table::row_number,
       domain3_table::row_size, domain3_table::columns, domain3_table::fields},
      {server_schema_rows(), topic_table::table_name, topic_table::row_number,
       topic_table::row_size, topic_table::columns, no_fields},
      {server_schema_rows(), discussion_table::table_name, discussion_table::row_number,
       discussion_table::row_size, discussion_table::columns, no_fields},
      {server_schema_rows(), message_table::table_name, message_table::row_number,
       message_table::row_size, message_table::columns, no_fields},
      {server_schema_rows(), signaled_table::table_name, signaled_table::row_number,
       signaled_table::row_size, signaled_table::columns, no_fields},
      {server_schema_rows(), msg_data_table::table_name, msg_data_table::row_number,
       msg_data_table::row_size, msg_data_table::columns, no_fields},
      {server_schema_rows(), forum_link_table::table_name, forum_link_table::row_number,
       forum_link_table::row_size, forum_link_table::columns, no_fields},
      {server_schema_rows(), forum_image_table::table_name, forum_image_table::row_number,
       forum_image_table::row_size, forum_image_table::columns, no_fields},
      {server_schema_rows(), srv_trans_table::table_name, srv_trans_table::row_number,
       srv_trans_table::row_size, srv_trans_table::columns, no_fields},
      {server_schema_rows(), srv_tri_table::table_name, srv_tri_table::row_number,
       srv_tri_table::row_size, srv_tri_table::columns, no_fields},
      {server_schema_rows(), ext2_dom_table::table_name, ext2_dom_table::row_number,
       ext2_dom_table::row_size, ext2_dom_table::columns, ext2_dom_table::fields},
      {server_schema_rows(), llg_table::table_name, llg_table::row_number, llg_table::row_size,
       llg_table::columns, llg_table::fields},
      {server_schema_rows(), server_url2_table::table_name, server_url2_table::row_number,
       server_url2_table::row_size, server_url2_table::columns, server_url2_table::fields},
      {server_schema_rows(), members2_table::table_name, members2_table::row_number,
       members2_table::row_size, members2_table::columns, members2_table::fields},
      {server_schema_rows(), oash_table::table_name, oash_table::row_number, oash_table::row_size,
       oash_table::columns, oash_table::fields},
      {server_schema_rows(), wsbu_table::table_name, wsbu_table::row_number, wsbu_table::row_size,
       wsbu_table::columns, no_fields},
      {server_schema_rows(), wsbc_table::table_name, wsbc_table::row_number, wsbc_table::row_size,
       wsbc_table::columns, no_fields},
      {server_schema_rows(), vehic_table::table_name, vehic_table::row_number,
       vehic_table::row_size, vehic_table::columns, no_fields},
      {server_schema_rows(), nlq_table::table_name, nlq_table::row_number, nlq_table::row_size,
       nlq_table::columns, nlq_table::fields},
      {server_schema_rows(), olg2_table::table_name, olg2_table::row_number, olg2_table::row_size,
       olg2_table::columns, no_fields},
      {server_schema_rows(), pausedt_table::table_name, pausedt_table::row_number,
       pausedt_table::row_size, pausedt_table::columns, no_fields},
      {server_schema_rows(), ban_table::table_name, ban_table::row_number, ban_table::row_size,
       ban_table::columns, ban_table::fields},
      {server_schema_rows(), groupuser2_table::table_name, groupuser2_table::row_number,
       groupuser2_table::row_size, groupuser2_table::columns, no_fields},
      {server_schema_rows(), domain5_table::table_name, domain5_table::row_number,
       domain5_table::row_size, domain5_table::columns, domain5_table::fields},
      {server_schema_rows(), rhs_table::table_name, rhs_table::row_number, rhs_table::row_size,
       rhs_table::columns, rhs_table::fields},
      {server_schema_rows(), appif_table::table_name, appif_table::row_number,
       appif_table::row_size, appif_table::columns, no_fields},
      {server_schema_rows(), appfo_table::table_name, appfo_table::row_number,
       appfo_table::row_size, appfo_table::columns, no_fields},
      {inventory_schema_rows(), inventory_keys_table::table_name, inventory_keys_table::row_number,
       inventory_keys_table::row_size, inventory_keys_table::columns, no_fields},
      {inventory_schema_rows(), inventory_parameters_table::table_name,
       inventory_parameters_table::row_number, inventory_parameters_table::row_size,
       inventory_parameters_table::columns, no_fields},
      {inventory_schema_rows(), inventory_profile_table::table_name,
       inventory_profile_table::row_number, inventory_profile_table::row_size,
       inventory_profile_table::columns, no_fields},
      {inventory_schema_rows(), inventory_inventory13_table::table_name,
       inventory_inventory13_table::row_number, inventory_inventory13_table::row_size,
       inventory_inventory13_table::columns, no_fields},
      {inventory_schema_rows(), inventory_incontainer5_table::table_name,
       inventory_incontainer5_table::row_number, inventory_incontainer5_table::row_size,
       inventory_incontainer5_table::columns, inventory_incontainer5_table::fields},
      {inventory_schema_rows(), inventory_incontainer6_table::table_name,
       inventory_incontainer6_table::row_number, inventory_incontainer6_table::row_size,
       inventory_incontainer6_table::columns, inventory_incontainer6_table::fields},
      {inventory_schema_rows(), inventory_store_fetch_table::table_name,
       inventory_store_fetch_table::row_number, inventory_store_fetch_table::row_size,
       inventory_store_fetch_table::columns, no_fields},
      {inventory_schema_rows(), inventory_server_url_table::table_name,
       inventory_server_url_table::row_number, inventory_server_url_table::row_size,
       inventory_server_url_table::columns, no_fields},
      {inventory_schema_rows(), inventory_client_url2_table::table_name,
       inventory_client_url2_table::row_number, inventory_client_url2_table::row_size,
       inventory_client_url2_table::columns, no_fields},
      {inventory_schema_rows(), inventory_animations_table::table_name,
       inventory_animations_table::row_number, inventory_animations_table::row_size,
       inventory_animations_table::columns, no_fields},
      {inventory_schema_rows(), inventory_cl_trans_table::table_name,
       inventory_cl_trans_table::row_number, inventory_cl_trans_table::row_size,
       inventory_cl_trans_table::columns, no_fields},
      {inventory_schema_rows(), inventory_cli_tri_table::table_name,
       inventory_cli_tri_table::row_number, inventory_cli_tri_table::row_size,
       inventory_cli_tri_table::columns, no_fields},
      {inventory_schema_rows(), inventory_pl_info_table::table_name,
       inventory_pl_info_table::row_number, inventory_pl_info_table::row_size,
       inventory_pl_info_table::columns, no_fields},
      {inventory_schema_rows(), inventory_my_rls_table::table_name,
       inventory_my_rls_table::row_number, inventory_my_rls_table::row_size,
       inventory_my_rls_table::columns, no_fields},
      {inventory_schema_rows(), inventory_server_url2_table::table_name,
       inventory_server_url2_table::row_number, inventory_server_url2_table::row_size,
       inventory_server_url2_table::columns, no_fields},
      {cache_schema_rows(), cache_server_table::table_name, cache_server_table::row_number,
       cache_server_table::row_size, cache_server_table::columns, no_fields},
      {cache_schema_rows(), cache_area_changes_table::table_name,
       cache_area_changes_table::row_number, cache_area_changes_table::row_size,
       cache_area_changes_table::columns, no_fields},
      {cache_schema_rows(), cache_cached_object_table::table_name,
       cache_cached_object_table::row_number, cache_cached_object_table::row_size,
       cache_cached_object_table::columns, no_fields},
      {cache_schema_rows(), cache_cached_container_table::table_name,
       cache_cached_container_table::row_number, cache_cached_container_table::row_size,
       cache_cached_container_table::columns, cache_cached_container_table::fields},
      {cache_schema_rows(), cache_cached_container2_table::table_name,
       cache_cached_container2_table::row_number, cache_cached_container2_table::row_size,
       cache_cached_container2_table::columns, no_fields},
      {cache_schema_rows(), cache_async_delete_table::table_name,
       cache_async_delete_table::row_number, cache_async_delete_table::row_size,
       cache_async_delete_table::columns, no_fields},
      {cache_schema_rows(), cache_parameter_table::table_name, cache_parameter_table::row_number,
       cache_parameter_table::row_size, cache_parameter_table::columns, no_fields},
      {cache_schema_rows(), cache_cached_object2_table::table_name,
       cache_cached_object2_table::row_number, cache_cached_object2_table::row_size,
       cache_cached_object2_table::columns, no_fields},
      {cache_schema_rows(), cache_cached_object4_table::table_name,
       cache_cached_object4_table::row_number, cache_cached_object4_table::row_size,
       cache_cached_object4_table::columns, cache_cached_object4_table::fields},
      {cache_schema_rows(), cache_oash_table::table_name, cache_oash_table::row_number,
       cache_oash_table::row_size, cache_oash_table::columns, cache_oash_table::fields},
  };
}

struct parsed_field {
  std::string type, name;
  uint32_t offset, size;
};

// "uint4   kind byte458 data ": type word with its width (1 when none), then
// the name; blanks of any length between.
std::vector<parsed_field> parse_schema_text(const std::string& text, uint32_t& total) {
  static const char* const type_words[] = {"wstring", "string", "float", "uint",
                                           "char",    "byte",   "int"};
  std::vector<std::string> words;
  std::string w;
  for (char c : text + " ") {
    if (c == ' ') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  std::vector<parsed_field> out;
  total = 0;
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    std::string type;
    for (const char* t : type_words)
      if (words[i].rfind(t, 0) == 0) {
        type = t;
        break;
      }
    EXPECT_FALSE(type.empty()) << words[i];
    std::string digits = words[i].substr(type.size());
    uint32_t size = digits.empty() ? 1 : uint32_t(std::stoul(digits));
    out.push_back({type, words[i + 1], total, size});
    total += size;
  }
  EXPECT_EQ(words.size() % 2, 0u) << text;
  return out;
}

TEST(table_layouts, every_schema_row_has_one_header) {
  std::vector<std::pair<const schema_row*, int>> seen;
  for (const layout_case& c : all_layouts()) {
    ASSERT_GE(c.row_number, 0);
    ASSERT_LT(size_t(c.row_number), c.schema.size()) << c.table_name;
    const schema_row* row = &c.schema[size_t(c.row_number)];
    for (auto& s : seen) EXPECT_NE(s.first, row) << c.table_name << " has two headers";
    seen.push_back({row, 0});
  }
  EXPECT_EQ(seen.size(), server_schema_rows().size() + inventory_schema_rows().size() +
                             cache_schema_rows().size());
}

TEST(table_layouts, constants_match_the_schema_text) {
  for (const layout_case& c : all_layouts()) {
    const schema_row& row = c.schema[size_t(c.row_number)];
    SCOPED_TRACE(c.table_name);
    EXPECT_STREQ(row.table_name, c.table_name);
    uint32_t total = 0;
    std::vector<parsed_field> parsed = parse_schema_text(row.definition, total);
    EXPECT_EQ(c.row_size, total);
    ASSERT_EQ(c.columns.size(), parsed.size());
    for (size_t i = 0; i < parsed.size(); i++) {
      EXPECT_EQ(c.columns[i].name, parsed[i].name);
      EXPECT_EQ(c.columns[i].offset, parsed[i].offset) << parsed[i].name;
      EXPECT_EQ(c.columns[i].size, parsed[i].size) << parsed[i].name;
    }
    // The engine reads the same text the same way.
    table_definition def;
    ASSERT_EQ(db_construct_table_definition(def, row.definition), 0);
    EXPECT_EQ(def.record_length, c.row_size);
    ASSERT_EQ(def.field_count, c.columns.size());
    for (size_t i = 0; i < c.columns.size(); i++) {
      EXPECT_EQ(std::string(db_text(def.fields[i].name, sizeof def.fields[i].name)),
                c.columns[i].name);
      EXPECT_EQ(def.fields[i].offset, c.columns[i].offset);
      EXPECT_EQ(def.fields[i].width, c.columns[i].size);
    }
  }
}

TEST(table_layouts, named_fields_lie_inside_a_blob_column) {
  for (const layout_case& c : all_layouts()) {
    const schema_row& row = c.schema[size_t(c.row_number)];
    uint32_t total = 0;
    std::vector<parsed_field> parsed = parse_schema_text(row.definition, total);
    for (const table_column& f : c.fields) {
      SCOPED_TRACE(std::string(c.table_name) + "." + f.name);
      EXPECT_GT(f.size, 0u);
      EXPECT_LE(f.end(), c.row_size);
      bool inside = false;
      for (const parsed_field& p : parsed)
        if ((p.type == "byte" || p.type == "char") && f.offset >= p.offset &&
            f.end() <= p.offset + p.size)
          inside = true;
      EXPECT_TRUE(inside) << "not inside one byte field of the schema";
    }
  }
}

// The accessors are the shared little-endian helpers at the header's offsets.
TEST(table_layouts, accessors_store_little_endian_at_their_offsets) {
  std::vector<uint8_t> row(signature2_table::row_size, 0);
  signature2_table::set_day_number_last_login(row.data(), 0x04030201u);
  EXPECT_EQ(row[120], 1);
  EXPECT_EQ(row[123], 4);
  EXPECT_EQ(signature2_table::day_number_last_login_of(row.data()), 0x04030201u);
  signature2_table::set_activity_score(row.data(), 1.5f);
  EXPECT_EQ(row[1221 + 3], 0x3F);  // 1.5f is 0x3FC00000
  EXPECT_EQ(row[1221 + 2], 0xC0);
  std::vector<uint8_t> url(server_url2_table::row_size, 0);
  server_url2_table::set_traffic(url.data(), 9.0f);
  EXPECT_EQ(url[602 + 3], 0x41);  // 9.0f is 0x41100000
  EXPECT_EQ(url[602 + 2], 0x10);
  EXPECT_EQ(server_url2_table::list_entry_head + server_url2_table::list_entry_tail, 630u);
}

}  // namespace
