// SIGNATURE2, the user table: one 2,000-byte row per user key signature, written
// by the login and the upkeep.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace signature2_table {

inline constexpr char table_name[] = "SIGNATURE2";
inline constexpr int row_number = server_row::SIGNATURE2;
inline constexpr uint32_t row_size = 2000;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column signature{"signature", 0, 16};                           // byte16
inline constexpr table_column current{"current", 16, 52};                              // byte52
inline constexpr table_column previous{"previous", 68, 52};                            // byte52
inline constexpr table_column day_number_last_login{"day_number_last_login", 120, 4};  // uint4
inline constexpr table_column data{"data", 124, 1876};                                 // byte1876
inline constexpr table_column columns[] = {signature, current, previous, day_number_last_login,
                                           data};

// Inside data.
// u16: year x 12 + month the current name was chosen
inline constexpr table_column name_month{"name_month", 124, 2};
// u8: byte 85 of the last login response
inline constexpr table_column response_byte_85{"response_byte_85", 126, 1};
// u32: server day of the first login
inline constexpr table_column creation_day{"creation_day", 128, 4};
inline constexpr table_column last_login_day{"last_login_day", 132, 4};  // u32
inline constexpr table_column login_days{"login_days", 136, 4};          // u32: days with a login
inline constexpr table_column public_key{"public_key", 140, 260};  // the stored public key record
inline constexpr table_column tokens{"tokens", 400, 48};           // 3 x 16 bytes, newest first
// arrival position: u32 x, z, y, u16 heading, u16 0
inline constexpr table_column last_position{"last_position", 448, 16};
inline constexpr table_column last_address{"last_address", 464, 16};
inline constexpr table_column lowest_ipv4{"lowest_ipv4", 480, 4};
inline constexpr table_column highest_ipv4{"highest_ipv4", 484, 4};
inline constexpr table_column lowest_ipv6{"lowest_ipv6", 488, 16};
inline constexpr table_column highest_ipv6{"highest_ipv6", 504, 16};
inline constexpr table_column experience{"experience", 532, 4};            // u32
inline constexpr table_column key_extra{"key_extra", 536, 4};              // u32
inline constexpr table_column appearance_kind{"appearance_kind", 540, 1};  // u8
inline constexpr table_column profile_version{"profile_version", 543, 2};
// u32: calendar day of the last profile change
inline constexpr table_column profile_day{"profile_day", 545, 4};
inline constexpr table_column title{"title", 549, 48};   // 24 UTF-16 characters
inline constexpr table_column about{"about", 597, 480};  // four lines of 60 UTF-16 characters
inline constexpr table_column photo{"photo", 1077, 16};      // photo container signature
inline constexpr table_column language{"language", 1096, 4};  // u32
inline constexpr table_column country{"country", 1100, 6};    // u16 country code, four more bytes
inline constexpr table_column aliases{"aliases", 1106, 32};  // 2 x 16 bytes
inline constexpr table_column machine_identifier{"machine_identifier", 1138, 16};
inline constexpr table_column profile_change_key{"profile_change_key", 1154, 16};
inline constexpr table_column balance{"balance", 1170, 8};  // i64: hundredths of a unit
inline constexpr table_column over_21{"over_21", 1182, 1};        // u8
inline constexpr table_column area_count{"area_count", 1187, 4};  // u32: areas the user holds
inline constexpr table_column activity_score{"activity_score", 1221, 4};  // f32
// u32: length of the last crash report the server kept from the user
inline constexpr table_column crash_report_length{"crash_report_length", 1996, 4};
inline constexpr table_column fields[] = {
    name_month,         response_byte_85, creation_day,  last_login_day, login_days,
    public_key,         tokens,           last_position, last_address,   lowest_ipv4,
    highest_ipv4,       lowest_ipv6,      highest_ipv6,  experience,     key_extra,
    appearance_kind,    profile_version,  profile_day,   title,          about,
    photo,              language,         country,       aliases,        machine_identifier,
    profile_change_key, over_21,          area_count,    activity_score, balance,
    crash_report_length};
// A name: 24 UTF-16 characters and a u32 number.
inline constexpr uint32_t name_size = 52;
static_assert(current.size == name_size && previous.size == name_size);

inline uint32_t day_number_last_login_of(const uint8_t* row) {
  return load_u32(row + day_number_last_login.offset);
}
inline void set_day_number_last_login(uint8_t* row, uint32_t v) {
  store_u32(row + day_number_last_login.offset, v);
}
inline uint16_t name_month_of(const uint8_t* row) { return load_u16(row + name_month.offset); }
inline void set_name_month(uint8_t* row, uint16_t v) { store_u16(row + name_month.offset, v); }
inline uint8_t response_byte_85_of(const uint8_t* row) {
  return uint8_t(row[response_byte_85.offset]);
}
inline void set_response_byte_85(uint8_t* row, uint8_t v) {
  row[response_byte_85.offset] = uint8_t(v);
}
inline uint32_t creation_day_of(const uint8_t* row) { return load_u32(row + creation_day.offset); }
inline void set_creation_day(uint8_t* row, uint32_t v) { store_u32(row + creation_day.offset, v); }
inline uint32_t last_login_day_of(const uint8_t* row) {
  return load_u32(row + last_login_day.offset);
}
inline void set_last_login_day(uint8_t* row, uint32_t v) {
  store_u32(row + last_login_day.offset, v);
}
inline uint32_t login_days_of(const uint8_t* row) { return load_u32(row + login_days.offset); }
inline void set_login_days(uint8_t* row, uint32_t v) { store_u32(row + login_days.offset, v); }
inline uint32_t experience_of(const uint8_t* row) { return load_u32(row + experience.offset); }
inline void set_experience(uint8_t* row, uint32_t v) { store_u32(row + experience.offset, v); }
inline uint32_t key_extra_of(const uint8_t* row) { return load_u32(row + key_extra.offset); }
inline void set_key_extra(uint8_t* row, uint32_t v) { store_u32(row + key_extra.offset, v); }
inline uint8_t appearance_kind_of(const uint8_t* row) {
  return uint8_t(row[appearance_kind.offset]);
}
inline void set_appearance_kind(uint8_t* row, uint8_t v) {
  row[appearance_kind.offset] = uint8_t(v);
}
inline uint8_t over_21_of(const uint8_t* row) { return uint8_t(row[over_21.offset]); }
inline void set_over_21(uint8_t* row, uint8_t v) { row[over_21.offset] = uint8_t(v); }
inline uint32_t area_count_of(const uint8_t* row) { return load_u32(row + area_count.offset); }
inline void set_area_count(uint8_t* row, uint32_t v) { store_u32(row + area_count.offset, v); }
inline float activity_score_of(const uint8_t* row) { return load_f32(row + activity_score.offset); }
inline void set_activity_score(uint8_t* row, float v) { store_f32(row + activity_score.offset, v); }

}  // namespace signature2_table
