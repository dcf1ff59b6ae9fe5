// Parsers and checks of the schema language. Both parsers zero their record
// first and stop at the first error, leaving it partly filled.
#include "db/schema.h"

#include <cstring>

#include "db/db_errors.h"

namespace {

const char* const type_names[field_type_count] = {"int",  "float",  "uint",   "char",
                                                  "byte", "string", "wstring"};

bool is_blank(unsigned char c) { return c <= 32; }

void skip_blanks(std::string_view text, size_t& pos) {
  while (pos < text.size() && is_blank(text[pos])) pos++;
}

}  // namespace

std::string_view db_text(std::string_view text) {
  size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

std::string_view db_text(const char* name, size_t max_length) {
  return db_text(std::string_view(name, max_length));
}

int check_object_name(std::string_view name, size_t max_length) {
  name = db_text(name);
  if (name.empty() || name.size() > max_length) return db_err_bad_name;
  for (unsigned char c : name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return db_err_bad_name;
  }
  if (name[0] >= '0' && name[0] <= '9') return db_err_bad_name;
  return 0;
}

int db_construct_table_definition(table_definition& out, std::string_view text) {
  std::memset(&out, 0, sizeof out);
  text = db_text(text);
  size_t pos = 0;
  while (pos < text.size()) {
    if (out.field_count == max_fields) return db_err_field_count;
    skip_blanks(text, pos);
    int type = -1;
    for (int t = 0; t < field_type_count; t++) {
      if (text.substr(pos).starts_with(type_names[t])) {
        type = t;
        break;
      }
    }
    if (type < 0) return db_err_field_type;
    pos += std::strlen(type_names[type]);
    table_field& f = out.fields[out.field_count];
    f.type = uint8_t(type);
    f.offset = out.record_length;

    uint32_t width;
    if (pos < text.size() && text[pos] == ' ') {
      width = 1;
    } else if (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      width = uint32_t(text[pos++] - '0');
      // Digits that would take the width past 65,500 stay in the text and
      // become the start of the field name.
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        uint32_t d = uint32_t(text[pos] - '0');
        if (width > 6550 || d > max_field_width - 10 * width) break;
        width = width * 10 + d;
        pos++;
      }
    } else {
      return db_err_syntax;
    }
    f.width = width;
    out.record_length += width;

    skip_blanks(text, pos);
    size_t length = 0;
    while (pos < text.size() && !is_blank(text[pos])) {
      if (length == max_name_length) return db_err_bad_name;
      f.name[length++] = text[pos++];
    }
    if (length == 0) return db_err_bad_name;
    out.field_count++;
    skip_blanks(text, pos);
  }
  return check_table_definition(out);
}

int check_table_definition(const table_definition& def) {
  if (def.record_length < 1 || def.record_length > max_record_length) return db_err_record_length;
  if (def.field_count < 1 || def.field_count > max_fields) return db_err_field_count;
  uint32_t end = 0;
  for (uint32_t i = 0; i < def.field_count; i++) {
    const table_field& f = def.fields[i];
    if (f.offset < end || f.offset > max_record_length) return db_err_field_offset;
    end = f.offset;
    if (f.width < 1 || f.width > max_field_width) return db_err_field_width;
    if (f.width > max_record_length - end) return db_err_record_length;
    end += f.width;
    if (f.type >= field_type_count) return db_err_field_type;
    std::string_view name = db_text(f.name, sizeof f.name);
    if (check_object_name(name) < 0) return db_err_bad_name;
    for (uint32_t j = 0; j < i; j++) {
      if (db_text(def.fields[j].name, sizeof def.fields[j].name) == name) return db_err_exists;
    }
  }
  if (end > def.record_length) return db_err_record_length;
  return 0;
}

int db_construct_index_definition(index_definition_record& out, std::string_view text) {
  std::memset(&out, 0, sizeof out);
  text = db_text(text);
  size_t pos = 0;
  while (pos < text.size()) {
    if (out.field_count == max_index_fields) return db_err_index_field_count;
    skip_blanks(text, pos);
    size_t length = 0;
    char* name = out.names[out.field_count];
    while (pos < text.size() && !is_blank(text[pos]) && text[pos] != ',') {
      if (length == max_name_length) return db_err_bad_name;
      name[length++] = text[pos++];
    }
    if (length == 0) return db_err_bad_name;
    out.field_count++;
    skip_blanks(text, pos);
    if (pos < text.size()) {
      if (text[pos] != ',') return db_err_syntax;
      pos++;
    }
  }
  if (out.field_count < 1 || out.field_count > max_index_fields) return db_err_index_field_count;
  for (int i = 0; i < out.field_count; i++) {
    if (check_object_name(db_text(out.names[i], sizeof out.names[i])) < 0) return db_err_bad_name;
  }
  return 0;
}
