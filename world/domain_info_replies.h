// The replies of the land and domain information requests (channels 2 and
// 4), built from the area, domain and member rows, and the change of a
// domain's settings by its managers. The server's handlers check the
// session, take the day clocks and send; everything here runs inside the
// handler's database transaction.
//
// Day clocks: now is the server day clock in 288 units a day; day is the
// same clock in whole days.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tables/domain5_table.h"
#include "tables/server_url2_table.h"

constexpr size_t AREA_INFO_EVENT_SIZE = 93;
constexpr size_t MY_DOMAINS_EVENT_SIZE = 4624;
constexpr size_t MY_DOMAINS_MAX = 64;
constexpr size_t DOMAIN_INFO_EVENT_SIZE = 449;
constexpr size_t AREAS_EVENT_MAX = 200;
constexpr size_t AREAS_ENTRY_SIZE = 15;
constexpr size_t DOMAINS_SHORT_INFO_MAX = 128;
constexpr size_t DOMAIN_INFORMATION_EVENT_SIZE = 396;
constexpr size_t EXTERN_ACTION_EVENT_SIZE = 278;
constexpr size_t WALLPAPER_CHANGED_EVENT_SIZE = 24;
constexpr size_t PUT_DOMAIN_INFO_SIZE = 376;
constexpr uint8_t PHOTO_CONTAINER_TYPE = 11;

// Activity bits of the session record these requests set.
enum : uint32_t {
  ACTIVITY_AREA_INFO = 0x4,
  ACTIVITY_DOMAIN_INFO = 0x8,
  ACTIVITY_FREE_AREA_LIST = 0x40,
  ACTIVITY_TELEPORT_POSITION = 0x80,
  ACTIVITY_DOMAIN_CHANGE = 0x40000,
};

// Masks of REQUEST_TYPE_PUT_DOMAIN_INFO.
enum : uint32_t {
  DOMAIN_SET_NAME = 0x01,
  DOMAIN_SET_KEYWORDS = 0x02,
  DOMAIN_SET_PICTURES = 0x04,
  DOMAIN_SET_LISTED = 0x08,
  DOMAIN_SET_LANDING = 0x10,
  DOMAIN_SET_SETTINGS = 0x20,
  DOMAIN_SET_BLOCK = 0x40,
};

// 0.0 without a row; else the area's score decayed to now.
float get_area_activity_score(uint8_t x, uint8_t y, uint32_t now);
float get_domain_activity_score(const uint8_t record[domain5_table::row_size], uint32_t now);
// 240 - 10 x the land-neighbour count.
uint32_t area_rent_price(uint8_t land_neighbours);
// 732 for a land owner; else 366 - days since the owners' latest login, 0..366.
int32_t count_domain_days_left(const uint8_t signature[16], uint32_t domain, uint32_t day);
// The position's area names the domain.
bool area_belongs_to_domain(uint32_t domain, const uint8_t position[16]);

void build_area_info_event(uint8_t x, uint8_t y, uint32_t now, uint8_t out[AREA_INFO_EVENT_SIZE]);
void build_my_domains_event(const uint8_t signature[16], uint32_t a, uint32_t b, uint32_t now,
                            uint8_t out[MY_DOMAINS_EVENT_SIZE]);
// false when the domain has no record (nothing is sent).
bool build_domain_info_event(const uint8_t signature[16], uint32_t domain, uint32_t tag,
                             uint32_t now, uint32_t day, uint8_t out[DOMAIN_INFO_EVENT_SIZE]);
std::vector<uint8_t> build_areas_event(uint32_t domain, uint8_t x, uint8_t y, uint32_t tag,
                                       uint32_t now);
std::vector<uint8_t> build_free_area_list_event();

// Who asks for a domain change.
struct domain_requester {
  const uint8_t* signature;    // 16 bytes
  bool administrator;          // a server administrator's session
  const uint8_t* position;     // 16 bytes: the avatar's position
};
struct domain_change_outcome {
  bool found = false;              // the domain has a record
  bool refused = false;            // a picture that is not stored: nothing changed
  bool notify_enter_info = false;  // name, settings or block flag asked for
  bool wallpaper_changed = false;
  uint8_t wallpaper[16] = {};
  bool block_changed = false;  // an administrator blocked or unblocked it
  uint8_t new_block = 0;
  char16_t domain_name[33] = {};  // for the event-log line
};
// REQUEST_TYPE_PUT_DOMAIN_INFO (376 bytes) on the record, the search index
// and the containers' reference counts.
domain_change_outcome apply_put_domain_info(std::span<const uint8_t> job, const domain_requester& r,
                                            const uint8_t own_id[8]);

// REQUEST_TYPE_SEARCH_DOMAINS (at most 166 bytes; shorter reads as zeros).
std::vector<uint8_t> build_search_domains_event(std::span<const uint8_t> job,
                                                const uint8_t own_id[8]);
// REQUEST_TYPE_GET_DOMAINS_SHORT_INFO; false when it asks for more than 128.
bool build_domains_short_info_event(std::span<const uint8_t> job, const uint8_t own_id[8],
                                    uint32_t now, std::vector<uint8_t>& out);
// REQUEST_TYPE_GET_DOMAIN_INFORMATION (20 bytes); false: no reply.
bool build_domain_information_event(std::span<const uint8_t> job, const uint8_t signature[16],
                                    const uint8_t own_id[8], uint32_t now,
                                    uint8_t out[DOMAIN_INFORMATION_EVENT_SIZE]);
// The first address record of the server of that kind: 1 a host text
// without ':' (IPv4), 2 one with ':' (IPv6).
bool find_server_url_by_id(uint8_t out[server_url2_table::row_size], int kind,
                           const uint8_t kerova_id[8]);
// REQUEST_TYPE_EXTERN_ACTION (20 bytes); false: no reply.
bool build_extern_action_event(std::span<const uint8_t> job, bool session_ipv4,
                               uint8_t out[EXTERN_ACTION_EVENT_SIZE]);
// REQUEST_TYPE_SET_TELEPORT_POSITION's change; true when the member's row changed.
bool set_teleport_position(uint32_t domain, const uint8_t signature[16],
                           const uint8_t position[16]);
