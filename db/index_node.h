// Index tree nodes: a u16 of used bytes, an inner-node flag and a 505-byte
// entry area of compressed entries in key order (inner nodes begin it with
// the u64 leftmost child).
#pragma once

#include <cstdint>
#include <vector>

#include "db/index_key.h"

constexpr int node_area_size = 505;
constexpr int node_area_offset = 3;
constexpr int node_half = 256;
constexpr int work_area_size = 1010;

// Reads the entry at cursor (relative to the entry area) into out, using prev
// for the shared prefix; advances the cursor. -233, -234 or -236 on damage.
int decode_next_entry(const index_definition& def, const uint8_t* node, uint32_t& cursor,
                      const working_entry* prev, working_entry& out);

// Writes an entry at cursor into an entry area of the given capacity; -255
// when it does not fit. The caller sets the used bytes.
int encode_entry(const index_definition& def, uint8_t* area, uint32_t capacity, uint32_t& cursor,
                 const working_entry* prev, const working_entry& entry, bool inner);

// The result of searching one node for a key.
struct node_search {
  bool found;
  int index;        // found entry, or the first greater entry (count when none)
  uint32_t cursor;  // its start in the entry area
  int64_t record;   // of the found entry
  int64_t child;    // subtree to descend into when not found
  // Indexes without compressed parts: the whole key of the entry before
  // index (when index > 0), so that a change in place decodes nothing before it.
  bool knows_before = false;
  uint8_t before_key[max_key_length];
};
int search_node(const index_definition& def, const uint8_t* node, const uint8_t key[max_key_length],
                node_search& out);

// In-place changes of one node at the place search_node found: the entry
// after it is re-encoded for its new predecessor, the rest stays as it is.
// Return 1 with the node's new used bytes, 0 when the node would overflow
// (then it is unchanged), or a damage code.
int insert_entry_in_node(const index_definition& def, uint8_t* node, const node_search& s,
                         const working_entry& entry, uint32_t& used_after);
int remove_entry_from_node(const index_definition& def, uint8_t* node, const node_search& s,
                           uint32_t& used_after);

// A whole node decoded, each entry with its expanded key beside it.
struct node_entry {
  working_entry w;
  uint8_t full[max_key_length];
};
struct node_image {
  bool inner = false;
  int64_t leftmost = 0;
  std::vector<node_entry> entries;
};

// Decodes every entry; expand also fills each entry's full key.
int decode_node(const index_definition& def, const uint8_t* node, node_image& out,
                bool expand = true);

// Encodes entries [first, first+count) into an area as a node body; fills
// starts (entry offsets, and one past the end) when given. Returns the used
// bytes or -255.
int encode_node_area(const index_definition& def, const node_image& image, size_t first,
                     size_t count, int64_t leftmost, uint8_t* area, uint32_t capacity,
                     std::vector<uint32_t>* starts);

// Writes a node image into a 512-byte block (content only; -255 when too big).
int store_node(const index_definition& def, const node_image& image, uint8_t* block);

// Largest entry size and the underfull limit of an index's nodes.
uint32_t max_entry_size(const index_definition& def, bool inner);
uint32_t underfull_limit(const index_definition& def, bool inner);

int compare_keys(const uint8_t* a, const uint8_t* b, uint32_t length);
