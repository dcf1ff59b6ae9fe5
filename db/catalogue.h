// The table catalogue: a chain of table descriptor blocks from the header,
// each with the table's name, record length, fields, its 16 index slots and
// its lock block.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/cache/block_cache.h"
#include "db/index_key.h"
#include "db/schema.h"

struct db_descriptor;

constexpr int table_next_offset = 0;
constexpr int table_name_offset = 8;
constexpr int table_record_length_offset = 296;
constexpr int table_lock_block_offset = 304;
constexpr int table_field_list_offset = 312;
constexpr int table_field_count_offset = 320;
constexpr int table_fields_offset = 322;
constexpr int max_indexes = 16;
constexpr int table_index_offset(int slot) { return 40 + 8 * slot; }
constexpr int table_root_offset(int slot) { return 168 + 8 * slot; }

// Finds a loop in a chain of blocks (Brent's method): fed each block number
// in turn, it answers true within about twice the chain's length once the
// chain comes back to a block it passed. The block count bound still applies.
struct chain_loop_check {
  int64_t mark = 0;
  uint64_t power = 1, length = 0;
  bool loops(int64_t block) {
    if (block == mark) return true;
    if (++length == power) {
      mark = block;
      power *= 2;
      length = 0;
    }
    return false;
  }
};

// The descriptor block of the named table (its entry kept locked in holder),
// or 0 when there is none.
int64_t find_table_block(db_descriptor& d, std::string_view name, cached_block& holder);

// Rebuilds and checks a table's definition from its descriptor block chain (-263).
int load_table_definition(db_descriptor& d, int64_t table_block, table_definition& def);

// Body of db_create_table.
int intern_db_create_table(int database, std::string_view name, const table_definition& def);

// Builds the definition of a new index over a table's fields (-220, -221).
int build_index_definition(const table_definition& table, std::string_view index_name,
                           const index_definition_record& fields, index_definition& out);

// Body of db_create_index: builds the tree over the existing records.
int intern_db_create_index(int database, std::string_view table_name, std::string_view index_name,
                           const index_definition_record& fields);

// Loads the index definition block of a slot of a table; 0 when the slot is free.
int load_table_index(db_descriptor& d, int64_t table_block, int slot, uint32_t record_length,
                     index_definition& def, int64_t* definition_block);
