// The line program: a byte-coded state machine per unit whose rows map code
// addresses to source lines. Every read is bounds-checked; a unit that runs
// past its end stops the reading with an error.
#include "tools/dbg_listing/dwarf_line.h"

#include <cstring>
#include <map>
#include <string_view>

namespace {

// Standard opcodes.
enum : uint8_t {
  LNS_copy = 1,
  LNS_advance_pc = 2,
  LNS_advance_line = 3,
  LNS_set_file = 4,
  LNS_set_column = 5,
  LNS_negate_stmt = 6,
  LNS_set_basic_block = 7,
  LNS_const_add_pc = 8,
  LNS_fixed_advance_pc = 9,
};
// Extended opcodes.
enum : uint8_t { LNE_end_sequence = 1, LNE_set_address = 2, LNE_define_file = 3 };
// Entry content types of version 5 headers.
enum : uint64_t { LNCT_path = 1, LNCT_directory_index = 2 };
// Attribute forms that version 5 headers use.
enum : uint64_t {
  FORM_block2 = 0x03,
  FORM_block4 = 0x04,
  FORM_data2 = 0x05,
  FORM_data4 = 0x06,
  FORM_data8 = 0x07,
  FORM_string = 0x08,
  FORM_block = 0x09,
  FORM_block1 = 0x0a,
  FORM_data1 = 0x0b,
  FORM_sdata = 0x0d,
  FORM_strp = 0x0e,
  FORM_udata = 0x0f,
  FORM_data16 = 0x1e,
  FORM_line_strp = 0x1f,
};

struct cursor {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
  bool failed = false;

  bool has(size_t n) {
    if (failed || n > bytes.size() - pos) failed = true;
    return !failed;
  }
  uint64_t fixed(int n) {
    if (!has(n)) return 0;
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes[pos + i];
    pos += n;
    return v;
  }
  uint64_t uleb() {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      if (!has(1)) return 0;
      uint8_t b = bytes[pos++];
      if (shift < 64) v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
  }
  int64_t sleb() {
    uint64_t v = 0;
    int shift = 0;
    uint8_t b = 0;
    do {
      if (!has(1)) return 0;
      b = bytes[pos++];
      if (shift < 64) v |= static_cast<uint64_t>(b & 0x7f) << shift;
      shift += 7;
    } while (b & 0x80);
    if (shift < 64 && (b & 0x40)) v |= ~uint64_t{0} << shift;
    return static_cast<int64_t>(v);
  }
  std::string cstring() {
    if (failed) return {};
    const void* end = std::memchr(bytes.data() + pos, 0, bytes.size() - pos);
    if (!end) {
      failed = true;
      return {};
    }
    size_t n = static_cast<const uint8_t*>(end) - (bytes.data() + pos);
    std::string s(reinterpret_cast<const char*>(bytes.data() + pos), n);
    pos += n + 1;
    return s;
  }
  void skip(uint64_t n) {
    if (has(n)) pos += n;
  }
};

std::string string_at(std::span<const uint8_t> section, uint64_t offset, bool& ok) {
  if (offset >= section.size()) {
    ok = false;
    return {};
  }
  const char* start = reinterpret_cast<const char*>(section.data() + offset);
  size_t n = strnlen(start, section.size() - offset);
  if (n == section.size() - offset) ok = false;
  return std::string(start, n);
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (name.empty() || name[0] == '/' || dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// One entry of a version 5 directory or file table.
struct entry_format {
  uint64_t content;
  uint64_t form;
};

// Reads one value; strings land in text, numbers in number.
bool read_form(cursor& c, uint64_t form, bool offset64, const debug_sections& s, std::string& text,
               uint64_t& number) {
  bool ok = true;
  switch (form) {
    case FORM_string:
      text = c.cstring();
      break;
    case FORM_line_strp:
      text = string_at(s.line_str, c.fixed(offset64 ? 8 : 4), ok);
      break;
    case FORM_strp:
      text = string_at(s.str, c.fixed(offset64 ? 8 : 4), ok);
      break;
    case FORM_udata:
      number = c.uleb();
      break;
    case FORM_sdata:
      number = static_cast<uint64_t>(c.sleb());
      break;
    case FORM_data1:
      number = c.fixed(1);
      break;
    case FORM_data2:
      number = c.fixed(2);
      break;
    case FORM_data4:
      number = c.fixed(4);
      break;
    case FORM_data8:
      number = c.fixed(8);
      break;
    case FORM_data16:
      c.skip(16);
      break;
    case FORM_block:
      c.skip(c.uleb());
      break;
    case FORM_block1:
      c.skip(c.fixed(1));
      break;
    case FORM_block2:
      c.skip(c.fixed(2));
      break;
    case FORM_block4:
      c.skip(c.fixed(4));
      break;
    default:
      return false;  // forms through .debug_str_offsets are not used by our compilers
  }
  return ok && !c.failed;
}

// Reads a version 5 directory or file table into names (and their directory indexes).
bool read_entry_table(cursor& c, bool offset64, const debug_sections& s,
                      std::vector<std::string>& names, std::vector<uint64_t>& dirs) {
  uint64_t format_count = c.fixed(1);
  std::vector<entry_format> formats;
  for (uint64_t i = 0; i < format_count && !c.failed; ++i) {
    entry_format f;
    f.content = c.uleb();
    f.form = c.uleb();
    formats.push_back(f);
  }
  uint64_t count = c.uleb();
  if (c.failed || count > c.bytes.size()) return false;
  for (uint64_t i = 0; i < count; ++i) {
    std::string name;
    uint64_t dir = 0;
    for (const entry_format& f : formats) {
      std::string text;
      uint64_t number = 0;
      if (!read_form(c, f.form, offset64, s, text, number)) return false;
      if (f.content == LNCT_path) name = text;
      if (f.content == LNCT_directory_index) dir = number;
    }
    names.push_back(name);
    dirs.push_back(dir);
  }
  return !c.failed;
}

struct table_builder {
  line_table& table;
  std::map<std::string, uint32_t> file_ids;

  uint32_t file_id(const std::string& name) {
    auto [it, added] = file_ids.emplace(name, static_cast<uint32_t>(table.files.size()));
    if (added) table.files.push_back(name);
    return it->second;
  }
};

// Reads the unit whose length field starts at c.pos; the cursor ends past it.
int read_unit(cursor& whole, const debug_sections& s, table_builder& builder, std::string& error) {
  size_t unit_start = whole.pos;
  uint64_t length = whole.fixed(4);
  bool offset64 = false;
  if (length == 0xffffffff) {
    offset64 = true;
    length = whole.fixed(8);
  }
  if (whole.failed || length > whole.bytes.size() - whole.pos) {
    error = "line unit at " + std::to_string(unit_start) + " runs past the section";
    return -1;
  }
  cursor c{whole.bytes.subspan(whole.pos, length)};
  whole.pos += length;

  uint64_t version = c.fixed(2);
  if (version < 2 || version > 5) {
    error =
        "line unit at " + std::to_string(unit_start) + " has version " + std::to_string(version);
    return -1;
  }
  int address_size = 8;
  if (version >= 5) {
    address_size = static_cast<int>(c.fixed(1));
    c.fixed(1);  // segment selector size
  }
  uint64_t header_length = c.fixed(offset64 ? 8 : 4);
  size_t program_start = c.pos + header_length;
  uint64_t min_inst = c.fixed(1);
  if (version >= 4) c.fixed(1);  // operations per instruction: 1 on our machines
  c.fixed(1);                    // default is_stmt: every row is kept
  int64_t line_base = static_cast<int8_t>(c.fixed(1));
  uint64_t line_range = c.fixed(1);
  uint64_t opcode_base = c.fixed(1);
  std::vector<uint8_t> opcode_lengths;
  for (uint64_t i = 1; i < opcode_base; ++i)
    opcode_lengths.push_back(static_cast<uint8_t>(c.fixed(1)));
  if (c.failed || line_range == 0 || opcode_base == 0 || (address_size != 4 && address_size != 8)) {
    error = "line unit at " + std::to_string(unit_start) + " has a bad header";
    return -1;
  }

  // File names made whole; index as the unit's program refers to them.
  std::vector<std::string> file_names;
  if (version >= 5) {
    std::vector<std::string> dir_names, names;
    std::vector<uint64_t> unused, dirs;
    if (!read_entry_table(c, offset64, s, dir_names, unused) ||
        !read_entry_table(c, offset64, s, names, dirs)) {
      error = "line unit at " + std::to_string(unit_start) + " has a bad file table";
      return -1;
    }
    for (size_t i = 0; i < names.size(); ++i)
      file_names.push_back(
          join_path(dirs[i] < dir_names.size() ? dir_names[dirs[i]] : "", names[i]));
  } else {
    std::vector<std::string> dir_names{""};  // 0: the compilation folder, not named here
    for (;;) {
      std::string d = c.cstring();
      if (c.failed || d.empty()) break;
      dir_names.push_back(d);
    }
    file_names.push_back("");  // numbering starts at 1
    for (;;) {
      std::string name = c.cstring();
      if (c.failed || name.empty()) break;
      uint64_t dir = c.uleb();
      c.uleb();  // modification time
      c.uleb();  // length
      file_names.push_back(join_path(dir < dir_names.size() ? dir_names[dir] : "", name));
    }
    if (c.failed) {
      error = "line unit at " + std::to_string(unit_start) + " has a bad file table";
      return -1;
    }
  }
  if (program_start > c.bytes.size()) {
    error = "line unit at " + std::to_string(unit_start) + " has a bad header length";
    return -1;
  }
  c.pos = program_start;

  auto file_of = [&](uint64_t index) -> uint32_t {
    return builder.file_id(index < file_names.size() ? file_names[index] : "?");
  };

  // The state machine's registers.
  uint64_t address = 0;
  uint64_t file = 1;
  int64_t line = 1;
  line_sequence seq;
  auto emit = [&]() {
    seq.rows.push_back({address, file_of(file), line > 0 ? static_cast<uint32_t>(line) : 0});
  };
  auto reset = [&]() {
    address = 0;
    file = 1;
    line = 1;
    seq = line_sequence{};
  };

  while (c.pos < c.bytes.size() && !c.failed) {
    uint8_t op = static_cast<uint8_t>(c.fixed(1));
    if (op >= opcode_base) {
      uint64_t adjusted = op - opcode_base;
      address += (adjusted / line_range) * min_inst;
      line += line_base + static_cast<int64_t>(adjusted % line_range);
      emit();
      continue;
    }
    switch (op) {
      case 0: {
        uint64_t len = c.uleb();
        if (len == 0 || !c.has(len)) break;
        size_t next = c.pos + len;
        uint8_t sub = static_cast<uint8_t>(c.fixed(1));
        if (sub == LNE_end_sequence) {
          seq.end = address;
          if (!seq.rows.empty()) builder.table.sequences.push_back(std::move(seq));
          reset();
        } else if (sub == LNE_set_address) {
          address = c.fixed(static_cast<int>(len - 1 <= 8 ? len - 1 : 8));
        } else if (sub == LNE_define_file) {
          std::string name = c.cstring();
          c.uleb();
          c.uleb();
          c.uleb();
          file_names.push_back(name);
        }
        c.pos = next;
        break;
      }
      case LNS_copy:
        emit();
        break;
      case LNS_advance_pc:
        address += c.uleb() * min_inst;
        break;
      case LNS_advance_line:
        line += c.sleb();
        break;
      case LNS_set_file:
        file = c.uleb();
        break;
      case LNS_const_add_pc:
        address += ((255 - opcode_base) / line_range) * min_inst;
        break;
      case LNS_fixed_advance_pc:
        address += c.fixed(2);
        break;
      case LNS_negate_stmt:
      case LNS_set_basic_block:
        break;
      default:
        // Any other standard opcode: skip its operands as the header counts them.
        for (uint8_t i = 0; i < opcode_lengths[op - 1]; ++i) c.uleb();
        break;
    }
  }
  if (c.failed) {
    error = "line unit at " + std::to_string(unit_start) + " ends inside an instruction";
    return -1;
  }
  return 0;
}

}  // namespace

int read_line_table(const debug_sections& sections, line_table& out, std::string& error) {
  table_builder builder{out, {}};
  for (size_t i = 0; i < out.files.size(); ++i) builder.file_ids.emplace(out.files[i], i);
  cursor whole{sections.line};
  while (whole.pos < whole.bytes.size()) {
    if (read_unit(whole, sections, builder, error) < 0) return -1;
  }
  return 0;
}
