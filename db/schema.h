// Schema language: table definition texts ("int4 id byte500 data") and index
// field lists ("id, name") parsed into the definition records the engine takes.
#pragma once

#include <cstdint>
#include <string_view>

enum field_type : uint8_t {
  field_int = 0,
  field_float = 1,
  field_uint = 2,
  field_char = 3,
  field_byte = 4,
  field_string = 5,
  field_wstring = 6,
};
constexpr int field_type_count = 7;

constexpr uint32_t max_fields = 64;
constexpr uint32_t max_field_width = 65500;
constexpr uint32_t max_record_length = 65500;
constexpr uint32_t max_index_fields = 32;
constexpr uint32_t max_name_length = 32;

struct table_field {
  uint32_t offset;
  uint32_t width;
  uint8_t type;
  char name[32];  // zero padded; a 32-character name has no terminator
};

struct table_definition {
  uint32_t record_length;
  uint32_t field_count;
  table_field fields[64];
};

struct index_definition_record {
  uint8_t field_count;
  char names[32][32];
};

// The effective text: the given bytes up to the first zero byte.
std::string_view db_text(std::string_view text);
std::string_view db_text(const char* name, size_t max_length);

// 1 to max_length characters of A-Z a-z 0-9 _, not starting with a digit; else -210.
[[nodiscard]] int check_object_name(std::string_view name, size_t max_length = max_name_length);

// Parses a table definition text into out (zeroed first); 0 or -210..-217.
[[nodiscard]] int db_construct_table_definition(table_definition& out, std::string_view text);

// Parses an index field list into out (zeroed first); 0, -210, -217 or -219.
[[nodiscard]] int db_construct_index_definition(index_definition_record& out,
                                                std::string_view text);

// Checks a definition record: fields in order, no overlap, good names and types.
[[nodiscard]] int check_table_definition(const table_definition& def);
