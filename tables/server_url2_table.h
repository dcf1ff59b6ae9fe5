// SERVER_URL2: one 902-byte row per address of a known server, keyed by the MD5
// of its host text and port; the server list sent to clients is made of it.
#pragma once

#include <cstdint>

#include "core/little_endian.h"
#include "tables/schema_server.h"
#include "tables/table_layout.h"

namespace server_url2_table {

inline constexpr char table_name[] = "SERVER_URL2";
inline constexpr int row_number = server_row::SERVER_URL2;
inline constexpr uint32_t row_size = 902;
using layout = table_rows<server_tables, row_number, row_size>;

// The schema's fields, in order.
inline constexpr table_column checksum{"checksum", 0, 16};  // byte16
inline constexpr table_column id{"id", 16, 8};              // byte8
inline constexpr table_column filler{"filler", 24, 878};    // byte878
inline constexpr table_column columns[] = {checksum, id, filler};

// Inside filler.
inline constexpr table_column host{"host", 24, 256};  // host name or address text, zero padded
inline constexpr table_column port{"port", 280, 2};   // u16
// leading domain's name, 32 UTF-16 characters
inline constexpr table_column domain_name{"domain_name", 282, 64};
inline constexpr table_column domain_text{"domain_text", 346, 256};  // leading domain's description
inline constexpr table_column traffic{"traffic", 602, 4};            // f32: traffic of that domain
// u32: in 5-minute units of the system time
inline constexpr table_column information_time{"information_time", 606, 4};
// u8: 1 in the rows of this server's own addresses; never sent
inline constexpr table_column own_address{"own_address", 610, 1};
inline constexpr table_column photo{"photo", 611, 16};  // picture signature (photo container)
inline constexpr table_column domain_attribute{"domain_attribute", 627, 1};    // u8
inline constexpr table_column attribute{"attribute", 628, 1};                  // u8
inline constexpr table_column attribute_word{"attribute_word", 629, 2};        // u16
inline constexpr table_column list_version{"list_version", 631, 8};            // u64
inline constexpr table_column answer_round{"answer_round", 639, 4};            // u32
inline constexpr table_column received_sequence{"received_sequence", 643, 4};  // u32
inline constexpr table_column sent_sequence{"sent_sequence", 647, 4};          // u32
// u32: time of the last answer, units as information_time
inline constexpr table_column answer_time{"answer_time", 651, 4};
inline constexpr table_column home_change_stamp{"home_change_stamp", 655, 8};  // u64
inline constexpr table_column fields[] = {host,
                                          port,
                                          domain_name,
                                          domain_text,
                                          traffic,
                                          information_time,
                                          own_address,
                                          photo,
                                          domain_attribute,
                                          attribute,
                                          attribute_word,
                                          list_version,
                                          answer_round,
                                          received_sequence,
                                          sent_sequence,
                                          answer_time,
                                          home_change_stamp};
// A list entry is the row up to own_address, then photo to attribute_word.
inline constexpr uint32_t list_entry_head = own_address.offset;
inline constexpr uint32_t list_entry_tail = attribute_word.end() - photo.offset;

inline uint16_t port_of(const uint8_t* row) { return load_u16(row + port.offset); }
inline void set_port(uint8_t* row, uint16_t v) { store_u16(row + port.offset, v); }
inline float traffic_of(const uint8_t* row) { return load_f32(row + traffic.offset); }
inline void set_traffic(uint8_t* row, float v) { store_f32(row + traffic.offset, v); }
inline uint32_t information_time_of(const uint8_t* row) {
  return load_u32(row + information_time.offset);
}
inline void set_information_time(uint8_t* row, uint32_t v) {
  store_u32(row + information_time.offset, v);
}
inline uint8_t own_address_of(const uint8_t* row) { return uint8_t(row[own_address.offset]); }
inline void set_own_address(uint8_t* row, uint8_t v) { row[own_address.offset] = uint8_t(v); }
inline uint8_t domain_attribute_of(const uint8_t* row) {
  return uint8_t(row[domain_attribute.offset]);
}
inline void set_domain_attribute(uint8_t* row, uint8_t v) {
  row[domain_attribute.offset] = uint8_t(v);
}
inline uint8_t attribute_of(const uint8_t* row) { return uint8_t(row[attribute.offset]); }
inline void set_attribute(uint8_t* row, uint8_t v) { row[attribute.offset] = uint8_t(v); }
inline uint16_t attribute_word_of(const uint8_t* row) {
  return load_u16(row + attribute_word.offset);
}
inline void set_attribute_word(uint8_t* row, uint16_t v) {
  store_u16(row + attribute_word.offset, v);
}
inline uint64_t list_version_of(const uint8_t* row) { return load_u64(row + list_version.offset); }
inline void set_list_version(uint8_t* row, uint64_t v) { store_u64(row + list_version.offset, v); }
inline uint32_t answer_round_of(const uint8_t* row) { return load_u32(row + answer_round.offset); }
inline void set_answer_round(uint8_t* row, uint32_t v) { store_u32(row + answer_round.offset, v); }
inline uint32_t received_sequence_of(const uint8_t* row) {
  return load_u32(row + received_sequence.offset);
}
inline void set_received_sequence(uint8_t* row, uint32_t v) {
  store_u32(row + received_sequence.offset, v);
}
inline uint32_t sent_sequence_of(const uint8_t* row) {
  return load_u32(row + sent_sequence.offset);
}
inline void set_sent_sequence(uint8_t* row, uint32_t v) {
  store_u32(row + sent_sequence.offset, v);
}
inline uint32_t answer_time_of(const uint8_t* row) { return load_u32(row + answer_time.offset); }
inline void set_answer_time(uint8_t* row, uint32_t v) { store_u32(row + answer_time.offset, v); }
inline uint64_t home_change_stamp_of(const uint8_t* row) {
  return load_u64(row + home_change_stamp.offset);
}
inline void set_home_change_stamp(uint8_t* row, uint64_t v) {
  store_u64(row + home_change_stamp.offset, v);
}

}  // namespace server_url2_table
