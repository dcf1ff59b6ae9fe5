// Re-paging of content containers from 500-byte pages into 8,000-byte pages,
// shared by the server's and the client's upgrades. Both layouts start with
// the container's key; page 0 carries a header that ends with the u32
// content length, further pages hold content from row byte 20.
#pragma once

struct repage_layout {
    const char* from_name;  // for the trace lines
    int identity_bytes;     // key bytes before the page number: type, signature (and level of detail)
    int page_offset;        // u16 page number
    int header_end;         // page 0's content starts here; the bytes before it are carried as they are
};

// Server CONTAINER and client CACHED_CONTAINER: 20-byte key, 16-byte header.
constexpr repage_layout container_repage = {"CONTAINER", 18, 18, 36};
constexpr repage_layout cached_container_repage = {"CACHED_CONTAINER", 18, 18, 36};
// Client INCONTAINER5: 19-byte key, 9-byte header.
constexpr repage_layout inventory_container_repage = {"INCONTAINER5", 17, 17, 28};

// Moves every container of the 500-byte table into the 8,000-byte table
// (both with index "PRIMARY"), page 0 first, until the earlier table is
// empty; 0 or a negative code after a trace line. Runs in the caller's
// transaction.
[[nodiscard]] int repage_containers(int from_table, int to_table, const repage_layout& layout);
