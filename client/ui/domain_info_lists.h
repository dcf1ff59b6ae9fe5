// The Domain Info window's (dialog 12) paged lists of a domain's members
// and areas, and the order of its nearby-members list.
//
// Paging: a list asks for one page at a time, on channel 4 of the server
// connection, carrying the key of the last entry it has (zero for the first
// page) and the list's tag; the server echoes the tag and the reply handler
// keeps the page only while the tag is the current one (window_results.h:
// domain_window.pending_members / pending_areas are the tags). A page of
// fewer than 200 entries completes the listing; after a full one the key of
// entry 200 starts the next request. Starting afresh raises both tags, so a
// late page of the old listing is dropped.
//
// The server answers the members after the start signature, but the areas
// from the start key on (inclusive): a continued area page repeats the last
// area of the page before, and the page step leaves that entry out.
//
// Lock: every field below and the tags are guarded by domain_window_lock,
// the one lock of the window's state; the senders take none themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "client/ui/window_results.h"
#include "core/thread_owner.h"

inline constexpr uint32_t domain_list_page_entries = 200;
inline constexpr size_t member_list_entry_size = 129;  // signature first
inline constexpr size_t area_list_entry_size = 15;     // 16-bit area key first (x, then y)
inline constexpr size_t members_request_size = 28;
inline constexpr size_t areas_request_size = 14;

// REQUEST_TYPE_GET_MEMBERS {u32 type, i32 domain, 16-byte start signature,
// i32 tag} on channel 4 to the server.
void request_members_page(int32_t domain, const std::array<uint8_t, 16>& start, int32_t tag);
// REQUEST_TYPE_GET_AREAS {u32 type, i32 domain, u16 start area key, i32 tag}.
void request_areas_page(int32_t domain, const uint16_t& start, int32_t tag);

struct domain_list_paging {
  uint8_t members_waiting = 0, members_complete = 0;
  std::array<uint8_t, 16> members_start{};
  uint8_t areas_waiting = 0, areas_complete = 0;
  uint16_t areas_start = 0;
};
extern domain_list_paging domain_lists KEROVA_GUARDED_BY(domain_window_lock);

// The next page of a list, unless its listing is complete or a page is
// awaited; then it is awaited.
void request_next_members_page() KEROVA_REQUIRES(domain_window_lock);
void request_next_areas_page() KEROVA_REQUIRES(domain_window_lock);

// Both lists afresh for the current domain: the tags raised, the paging
// and the kept pages cleared, the first pages asked for.
void start_domain_lists();

// The entries of the page that arrived (code 300, 600), count of them from
// first on; no entries when none is kept.
struct domain_list_page {
  shared_list entries;
  uint32_t first = 0;
  uint32_t count = 0;
};
// Takes the kept page, completes the listing or moves its start key on,
// and asks for the next page, all under the lock.
domain_list_page take_members_page();
domain_list_page take_areas_page();

// ---- Nearby members -----------------------------------------------------------

// As EVENT_TYPE_GET_NEARBY_MEMBERS delivers them: the 16-byte signature,
// two 52-byte fields of the displayed name, the distance (int32 at 120,
// centimetres; shown / 100 with "%4d").
inline constexpr size_t nearby_member_entry_size = 124;
inline constexpr size_t nearby_member_distance_at = 120;
struct nearby_member_entry {
  std::array<uint8_t, nearby_member_entry_size> bytes{};
};
static_assert(sizeof(nearby_member_entry) == nearby_member_entry_size);

int32_t nearby_member_distance(const nearby_member_entry& e);
// -1, 0 or +1 as a's distance is below, equal to or above b's (signed).
int32_t compare_member_distance(const nearby_member_entry& a, const nearby_member_entry& b);
// One sift-down of the heap of the first count entries from start (0-based).
void nearby_members_sift_down(std::span<nearby_member_entry> entries, int32_t start, int32_t count);
// The first count entries by ascending distance (heap sort: equal
// distances keep no particular order).
void sort_nearby_members(std::span<nearby_member_entry> entries, int32_t count);
