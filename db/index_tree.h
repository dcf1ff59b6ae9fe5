// Index trees: unique B-trees of 512-byte nodes mapping keys to the first
// block of a record chain. The root of slot i lives in the table descriptor block.
#pragma once

#include <cstdint>
#include <span>

#include "db/index_key.h"

struct db_descriptor;

// Inserts the key of record; returns 0, or 1 when the key exists already (the
// tree is unchanged and existing, when given, receives its record block).
int insert_index_key(db_descriptor& d, int64_t table_block, int slot, const index_definition& def,
                     std::span<const uint8_t> record, int64_t record_block, int64_t* existing);
int insert_index_key_bytes(db_descriptor& d, int64_t table_block, int slot,
                           const index_definition& def, const uint8_t key[max_key_length],
                           int64_t record_block, int64_t* existing);

// Removes the key of record; returns 1 with the record block it led to, or 0
// when the key was not there.
int delete_index_key(db_descriptor& d, int64_t table_block, int slot, const index_definition& def,
                     std::span<const uint8_t> record, int64_t* removed);
int delete_index_key_bytes(db_descriptor& d, int64_t table_block, int slot,
                           const index_definition& def, const uint8_t key[max_key_length],
                           int64_t* removed);

// Looks a key up; 1 with its record block, 0 when absent.
int find_index_key(db_descriptor& d, int64_t root, const index_definition& def,
                   const uint8_t key[max_key_length], int64_t* record);

// The root block of slot i of a table, 0 for an empty tree.
int read_index_root(db_descriptor& d, int64_t table_block, int slot, int64_t* root);

// Visits every entry of a tree in key order. The visitor must leave this tree
// alone: the nodes on the path stay locked in the cache during the walk.
using index_visitor = int (*)(void* context, const uint8_t key[max_key_length], int64_t record);
int walk_index_tree(db_descriptor& d, int64_t root, const index_definition& def,
                    index_visitor visit, void* context);

// Reads each record that the source tree leads to and inserts its key into
// the new index; 1 on the first duplicate.
int insert_keys_from_index(db_descriptor& d, int64_t source_root,
                           const index_definition& source_def, int64_t table_block, int new_slot,
                           const index_definition& new_def, std::span<uint8_t> record_buffer);

// Frees every block of a tree, children first.
int free_index_tree(db_descriptor& d, int64_t root, const index_definition& def);

constexpr int max_tree_depth = 40;
