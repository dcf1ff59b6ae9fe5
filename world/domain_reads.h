// Reads of the domain records (DOMAIN5) and memberships (MEMBERS2) that
// the arrival rules of a login use, and the in-memory list of listed
// domains: the own domains that show in searches and the domains other
// servers sent us (EXT2_DOM), best activity score first. The callers of
// the row reads hold the server database's transaction.
#pragma once

#include <cstdint>
#include <vector>

constexpr uint32_t DOMAIN5_ROW_SIZE = 732;
constexpr uint32_t DOMAIN_ROW_NAME = 8;             // 64 bytes, 32 UTF-16 characters
constexpr uint32_t DOMAIN_ROW_TEXT = 72;            // 256 bytes
constexpr uint32_t DOMAIN_ROW_LISTED = 328;         // u8
constexpr uint32_t DOMAIN_ROW_HAS_LANDING = 329;    // u8
constexpr uint32_t DOMAIN_ROW_LANDING = 330;        // 14 bytes: x, z, y, 2 more
constexpr uint32_t DOMAIN_ROW_SCORE = 344;          // f32
constexpr uint32_t DOMAIN_ROW_SCORE_CLOCK = 348;    // u32, 288 units a day
constexpr uint32_t DOMAIN_ROW_PHOTO = 376;          // 16-byte signature
constexpr uint32_t DOMAIN_ROW_SETTINGS = 392;       // 11-byte settings block
constexpr uint32_t DOMAIN_ROW_ADULT = 399;          // settings byte 7
constexpr uint32_t DOMAIN_ROW_BLOCKED = 401;        // settings byte 9: blocked by an administrator
constexpr uint32_t DOMAIN_ROW_WALLPAPER = 716;      // 16-byte signature

constexpr uint32_t MEMBERS2_ROW_SIZE = 228;
constexpr uint32_t MEMBER_ROW_RANK = 20;            // i8, -1 banned from the domain
constexpr uint32_t MEMBER_ROW_HAS_ARRIVAL = 25;     // u8
constexpr uint32_t MEMBER_ROW_ARRIVAL = 26;         // 14 bytes

constexpr uint32_t EXT2_DOM_ROW_SIZE = 500;
constexpr uint32_t EXT2_ROW_SCORE = 348;            // f32 as received
constexpr uint32_t EXT2_ROW_ADULT = 354;

// The domain's row; false when it has none.
bool read_domain_row(uint32_t domain, uint8_t row[DOMAIN5_ROW_SIZE]);
// The membership row of the user in the domain (index "primary"); false when none.
bool read_member_row(uint32_t domain, const uint8_t signature[16], uint8_t row[MEMBERS2_ROW_SIZE]);

// Listed: the listed and landing flags are set and no administrator blocked it.
bool domain_row_is_listed(const uint8_t row[DOMAIN5_ROW_SIZE]);

struct listed_domain_entry {
  uint8_t server_identifier[8];
  uint32_t domain;
  float score;    // decayed to the list's reference clock
  uint8_t adult;  // the domain's settings byte 7
};

// Rebuilds the list in one transaction: the listed DOMAIN5 rows under the
// own identifier, then, when foreign is set, every EXT2_DOM row; ordered by
// score, highest first, equal scores in reading order.
void load_listed_domains(const uint8_t own_identifier[8], bool foreign);

// The first entry of the server in the list, adult domains only when
// include_adult; false when there is none.
bool find_listed_domain(const uint8_t server_identifier[8], bool include_adult, uint32_t& domain);

// A copy of the list (tests and the statistics).
std::vector<listed_domain_entry> listed_domains();
