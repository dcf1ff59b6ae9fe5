// The list of known world servers (SERVER_URL2 of INVENTORY.DB), merged
// with every server's EVENT_TYPE_URL_LIST and answered with the entries that
// server lacks, so that lists spread between servers through their
// clients; the lag table a window shows; and the backup files' names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/thread_owner.h"

// A server-list entry, the same in EVENT_TYPE_URL_LIST and
// REQUEST_TYPE_URL_LIST, and bytes 0..629 of a SERVER_URL2 row.
namespace server_list_entry {
inline constexpr size_t size = 630;
inline constexpr size_t checksum = 0;   // 16 bytes, the key
inline constexpr size_t id = 16;        // 8 bytes
inline constexpr size_t host = 24;      // 256 bytes of text
inline constexpr size_t port = 280;     // u16
inline constexpr size_t name = 282;     // 64 bytes, UTF-16
inline constexpr size_t text = 346;     // 256 bytes
inline constexpr size_t traffic = 602;  // u32
inline constexpr size_t stamp = 606;    // u32, 5-minute units
inline constexpr size_t picture = 610;  // 16-byte signature
// 626, 627 detail bytes, 628 detail u16.
}  // namespace server_list_entry

// Entries of one list, each way.
inline constexpr uint32_t server_list_max_entries = 2000;
// A stored entry no server refreshed for this long (5-minute units, five
// days) is deleted at the next exchange.
inline constexpr uint32_t server_list_fresh_units = 1440;

// Windows file time in 5-minute units.
inline uint32_t five_minute_units(int64_t stamp) { return uint32_t(stamp / 3000000000LL); }

// EVENT_TYPE_URL_LIST: u32 type, u32 n, n entries. -1 (traced) when the
// length is not 8 + 630 n or n passes the limit; else the merge in one
// transaction and REQUEST_TYPE_URL_LIST back on the job's channel and
// session. 0.
[[nodiscard]] int treat_event_url_list(uint8_t channel, int32_t session,
                                       std::span<const uint8_t> job);

// The lag table: u32 n and n rows of 74 bytes, replaced whole.
inline constexpr size_t lag_row_size = 74;
inline constexpr uint32_t lag_max_rows = 100000;
struct lag_table {
  uint32_t n = 0;
  std::vector<uint8_t> rows;
};
extern checked_mutex lag_lock;
extern lag_table lag_information KEROVA_GUARDED_BY(lag_lock);
extern bool lag_request_pending KEROVA_GUARDED_BY(lag_lock);
// The lag window asks for new data.
void raise_lag_request();

// EVENT_TYPE_GET_LAG_INFO: u32 type, u32 n, n rows. -1 (traced) when n
// passes 100,000 or the length is not 8 + 74 n; else the table replaced,
// the request flag cleared and code 200 posted to dialog 23. 0.
[[nodiscard]] int treat_event_get_lag_info(uint8_t channel, int32_t session,
                                           std::span<const uint8_t> job);

// Up to the first zero byte or n bytes: upper case to lower case; lower
// case, digits, '.', '-' and '_' stay; any other byte becomes '-'.
void sanitize_file_name(char* text, size_t n);
