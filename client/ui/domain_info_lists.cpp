// The Domain Info window's paged lists and the nearby members' order.
#include "client/ui/domain_info_lists.h"

#include <cstring>
#include <utility>

#include "client/session/server_connection.h"
#include "core/fatal.h"
#include "core/little_endian.h"
#include "net/job_types.h"

domain_list_paging domain_lists;

namespace {

void put_on_channel_4(std::span<const uint8_t> job) {
  window_put_job(4, server_connection.connection_id.load(), job);
}

}  // namespace

void request_members_page(int32_t domain, const std::array<uint8_t, 16>& start, int32_t tag) {
  uint8_t job[members_request_size];
  store_u32(job, REQUEST_TYPE_GET_MEMBERS);
  store_u32(job + 4, uint32_t(domain));
  std::memcpy(job + 8, start.data(), 16);
  store_u32(job + 24, uint32_t(tag));
  put_on_channel_4(job);
}

void request_areas_page(int32_t domain, const uint16_t& start, int32_t tag) {
  uint8_t job[areas_request_size];
  store_u32(job, REQUEST_TYPE_GET_AREAS);
  store_u32(job + 4, uint32_t(domain));
  store_u16(job + 8, start);
  store_u32(job + 10, uint32_t(tag));
  put_on_channel_4(job);
}

void request_next_members_page() {
  domain_list_paging& p = domain_lists;
  if (p.members_complete || p.members_waiting) return;
  request_members_page(int32_t(domain_window.current_domain), p.members_start,
                       int32_t(domain_window.pending_members));
  p.members_waiting = 1;
}

void request_next_areas_page() {
  domain_list_paging& p = domain_lists;
  if (p.areas_complete || p.areas_waiting) return;
  request_areas_page(int32_t(domain_window.current_domain), p.areas_start,
                     int32_t(domain_window.pending_areas));
  p.areas_waiting = 1;
}

void start_domain_lists() {
  shared_list members, areas;  // released after the lock
  checked_lock g(domain_window_lock);
  ++domain_window.pending_members;
  ++domain_window.pending_areas;
  std::swap(members, domain_window.members);
  std::swap(areas, domain_window.areas);
  domain_window.member_count = domain_window.area_count = 0;
  domain_lists = {};
  request_next_members_page();
  request_next_areas_page();
}

namespace {

// The kept list and its count, taken out of the window's state.
bool take_kept(shared_list& slot, uint32_t& slot_count, domain_list_page& page)
    KEROVA_REQUIRES(domain_window_lock) {
  if (!slot) return false;
  page.entries = std::move(slot);
  slot = nullptr;
  page.count = slot_count;
  slot_count = 0;
  return true;
}

}  // namespace

domain_list_page take_members_page() {
  domain_list_page page;
  checked_lock g(domain_window_lock);
  if (!take_kept(domain_window.members, domain_window.member_count, page)) return page;
  domain_list_paging& p = domain_lists;
  if (page.count < domain_list_page_entries) {
    p.members_complete = 1;
  } else {
    const uint8_t* last = page.entries->data() + size_t(page.count - 1) * member_list_entry_size;
    std::memcpy(p.members_start.data(), last, 16);
  }
  p.members_waiting = 0;
  request_next_members_page();
  return page;
}

domain_list_page take_areas_page() {
  domain_list_page page;
  checked_lock g(domain_window_lock);
  if (!take_kept(domain_window.areas, domain_window.area_count, page)) return page;
  domain_list_paging& p = domain_lists;
  const uint8_t* entries = page.entries->data();
  // The start is inclusive: a continued page (start key not 0, the key of
  // the first area of any domain's order) begins with the last area shown.
  const bool continued = p.areas_start != 0;
  if (continued && page.count > 0 && load_u16(entries) == p.areas_start) page.first = 1;
  if (page.count < domain_list_page_entries) {
    p.areas_complete = 1;
  } else {
    p.areas_start = load_u16(entries + size_t(page.count - 1) * area_list_entry_size);
  }
  p.areas_waiting = 0;
  request_next_areas_page();
  page.count -= page.first;
  return page;
}

// ---- Nearby members -----------------------------------------------------------

int32_t nearby_member_distance(const nearby_member_entry& e) {
  return int32_t(load_u32(e.bytes.data() + nearby_member_distance_at));
}

int32_t compare_member_distance(const nearby_member_entry& a, const nearby_member_entry& b) {
  const int32_t da = nearby_member_distance(a), db = nearby_member_distance(b);
  return da < db ? -1 : da > db ? 1 : 0;
}

void nearby_members_sift_down(std::span<nearby_member_entry> entries, int32_t start,
                              int32_t count) {
  fatal_check(
      count >= 0 && size_t(count) <= entries.size() && start >= 0 && (count == 0 || start < count),
      "nearby_members_sift_down() : start or count outside the list");
  if (count == 0) return;
  // Positions p are 1-based: entry p - 1.
  auto at = [&](int32_t p) -> nearby_member_entry& { return entries[size_t(p - 1)]; };
  const nearby_member_entry moving = entries[size_t(start)];
  int32_t p = start + 1;
  while (p <= count / 2) {
    int32_t c = 2 * p;
    if (c < count && compare_member_distance(at(c), at(c + 1)) < 0) ++c;  // the larger child
    if (compare_member_distance(moving, at(c)) >= 0) break;
    at(p) = at(c);
    p = c;
  }
  at(p) = moving;
}

void sort_nearby_members(std::span<nearby_member_entry> entries, int32_t count) {
  for (int32_t start = count / 2 - 1; start >= 0; --start)
    nearby_members_sift_down(entries, start, count);
  for (int32_t k = count - 1; k >= 1; --k) {
    std::swap(entries[0], entries[size_t(k)]);
    nearby_members_sift_down(entries, 0, k);
  }
}
