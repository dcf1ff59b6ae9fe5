// DOMAIN5, the domain table: one 732-byte row per domain.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace domain5_table {

inline constexpr char table_name[] = "DOMAIN5";
inline constexpr int row_number = server_row::DOMAIN5;
inline constexpr uint32_t row_size = 732;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column domain_id{"domain_id", 0, 4};  // uint4
inline constexpr table_column rent{"rent", 4, 4};            // uint4
inline constexpr table_column filler{"filler", 8, 724};      // byte724
inline constexpr table_column columns[] = {domain_id, rent, filler};

// Inside filler.
inline constexpr table_column name{"name", 8, 64};  // 32 UTF-16 characters
inline constexpr table_column text{"text", 72, 256};
inline constexpr table_column listed{"listed", 328, 1};            // u8
inline constexpr table_column has_landing{"has_landing", 329, 1};  // u8
inline constexpr table_column landing{"landing", 330, 14};         // u32 x, z, y and 2 more bytes
inline constexpr table_column score{"score", 344, 4};  // f32: popularity, also the exported traffic
inline constexpr table_column score_clock{"score_clock", 348, 4};  // u32: 288 units a day
inline constexpr table_column change_time{"change_time", 352, 8};  // i64: 100-ns units since 1601
// who last blocked or unblocked the domain
inline constexpr table_column admin_signature{"admin_signature", 360, 16};
inline constexpr table_column photo{"photo", 376, 16};
inline constexpr table_column settings{"settings", 392, 11};
inline constexpr table_column adult{"adult", 399, 1};  // u8: settings byte 7
// u8: settings byte 9: blocked by an administrator
inline constexpr table_column blocked{"blocked", 401, 1};
inline constexpr table_column environment{"environment", 456, 167};  // the domain's colours
inline constexpr table_column level_4_word{"level_4_word", 488, 4};  // u32: 2 since upgrade level 4
// zeroed by upgrade level 4
inline constexpr table_column level_4_cleared{"level_4_cleared", 492, 115};
// f32: sent with the profile; 9.0 since upgrade level 6
inline constexpr table_column profile_window_value{"profile_window_value", 619, 4};
inline constexpr table_column wallpaper{"wallpaper", 716, 16};
inline constexpr table_column fields[] = {
    name,     text,     listed, has_landing, landing,      score,           score_clock,
    photo,    settings, adult,  blocked,     level_4_word, level_4_cleared, profile_window_value,
    wallpaper, change_time, admin_signature, environment};
// DOMAIN3 rows (488 bytes) become DOMAIN5 rows by these moves.
inline constexpr table_move from_domain3[] = {{0, 0, 352},
                                              {372, 352, 24},
                                              {472, photo.offset, photo.size},
                                              {352, settings.offset, 10},
                                              {396, 456, 76}};

inline uint32_t domain_id_of(const uint8_t* row) { return load_u32(row + domain_id.offset); }
inline void set_domain_id(uint8_t* row, uint32_t v) { store_u32(row + domain_id.offset, v); }
inline uint32_t rent_of(const uint8_t* row) { return load_u32(row + rent.offset); }
inline void set_rent(uint8_t* row, uint32_t v) { store_u32(row + rent.offset, v); }
inline uint8_t listed_of(const uint8_t* row) { return uint8_t(row[listed.offset]); }
inline void set_listed(uint8_t* row, uint8_t v) { row[listed.offset] = uint8_t(v); }
inline uint8_t has_landing_of(const uint8_t* row) { return uint8_t(row[has_landing.offset]); }
inline void set_has_landing(uint8_t* row, uint8_t v) { row[has_landing.offset] = uint8_t(v); }
inline float score_of(const uint8_t* row) { return load_f32(row + score.offset); }
inline void set_score(uint8_t* row, float v) { store_f32(row + score.offset, v); }
inline uint32_t score_clock_of(const uint8_t* row) { return load_u32(row + score_clock.offset); }
inline void set_score_clock(uint8_t* row, uint32_t v) { store_u32(row + score_clock.offset, v); }
inline uint8_t adult_of(const uint8_t* row) { return uint8_t(row[adult.offset]); }
inline void set_adult(uint8_t* row, uint8_t v) { row[adult.offset] = uint8_t(v); }
inline uint8_t blocked_of(const uint8_t* row) { return uint8_t(row[blocked.offset]); }
inline void set_blocked(uint8_t* row, uint8_t v) { row[blocked.offset] = uint8_t(v); }
inline uint32_t level_4_word_of(const uint8_t* row) { return load_u32(row + level_4_word.offset); }
inline void set_level_4_word(uint8_t* row, uint32_t v) { store_u32(row + level_4_word.offset, v); }
inline float profile_window_value_of(const uint8_t* row) {
  return load_f32(row + profile_window_value.offset);
}
inline void set_profile_window_value(uint8_t* row, float v) {
  store_f32(row + profile_window_value.offset, v);
}

}  // namespace domain5_table
