// Re-paging of content containers from 500-byte pages into 8,000-byte pages,
// shared by the server's and the client's upgrades. Both layouts start with
// the container's key; page 0 carries a header that ends with the u32
// content length, further pages hold content from row byte 20.
#pragma once

#include <cstdint>

#include "tables/cache_cached_container2_table.h"
#include "tables/cache_cached_container_table.h"
#include "tables/container2_table.h"
#include "tables/container_table.h"
#include "tables/inventory_incontainer5_table.h"
#include "tables/inventory_incontainer6_table.h"

struct repage_layout {
  const char* from_name;  // for the trace lines
  int identity_bytes;     // key bytes before the page number: type, signature (and level of detail)
  int page_offset;        // u16 page number
  int header_end;      // page 0's content starts here; the bytes before it are carried as they are
  uint32_t from_size;  // row size of the earlier table
  uint32_t to_size;    // row size of the later table
  uint32_t page_data;  // further pages hold content from this byte, in both tables
};

// Server CONTAINER and client CACHED_CONTAINER: 20-byte key, 16-byte header.
constexpr repage_layout container_repage = {container_table::table_name,
                                            int(container_table::page.offset),
                                            int(container_table::page.offset),
                                            int(container_table::content.offset),
                                            container_table::row_size,
                                            container2_table::row_size,
                                            container2_table::further_page_content};
constexpr repage_layout cached_container_repage = {
    cache_cached_container_table::table_name,
    int(cache_cached_container_table::page.offset),
    int(cache_cached_container_table::page.offset),
    int(cache_cached_container_table::content.offset),
    cache_cached_container_table::row_size,
    cache_cached_container2_table::row_size,
    container2_table::further_page_content};
// Client INCONTAINER5: 19-byte key, 9-byte header.
constexpr repage_layout inventory_container_repage = {
    inventory_incontainer5_table::table_name,
    int(inventory_incontainer5_table::page.offset),
    int(inventory_incontainer5_table::page.offset),
    int(inventory_incontainer5_table::content.offset),
    inventory_incontainer5_table::row_size,
    inventory_incontainer6_table::row_size,
    container2_table::further_page_content};
static_assert(container_repage.identity_bytes == 18 && container_repage.header_end == 36);
static_assert(inventory_container_repage.identity_bytes == 17 &&
              inventory_container_repage.header_end == 28);
static_assert(container_table::page.offset == cache_cached_container2_table::page.offset &&
              inventory_incontainer5_table::page.offset ==
                  inventory_incontainer6_table::page.offset);

// Moves every container of the 500-byte table into the 8,000-byte table
// (both with index "PRIMARY"), page 0 first, until the earlier table is
// empty; 0 or a negative code after a trace line. Runs in the caller's
// transaction.
[[nodiscard]] int repage_containers(int from_table, int to_table, const repage_layout& layout);
