// The reader finds a line by one rule: a pair at or below the target, with a
// line, matches when the very next pair lies above the target. So every run
// of rows ends with a "no line" pair at the first address past it, and a file
// switch is preceded by such a pair at the address where the new file starts;
// otherwise addresses just before a switch or past a sequence would lose
// their line or take a wrong one.
#include "tools/dbg_listing/listing_writer.h"

#include <algorithm>
#include <map>

#include "core/code_location.h"
#include "core/little_endian.h"

namespace {

void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  store_u32(b, v);
  out.insert(out.end(), b, b + 4);
}

struct pair_writer {
  std::vector<uint8_t>& out;
  uint32_t file = 0;  // number in force, 0 before the first switch
  uint32_t last_line = 0;
  bool open = false;  // the last pair written has a line

  void pair(uint32_t a, uint32_t b) {
    append_u32(out, a);
    append_u32(out, b);
  }
  void row(uint32_t address, uint32_t file_number, uint32_t line) {
    if (file_number != file) {
      if (open) pair(address, 0);
      pair(0, file_number);
      file = file_number;
      open = false;
    } else if (open && line == last_line) {
      return;  // same line goes on
    } else if (!open && line == 0) {
      return;  // already without a line
    }
    pair(address, line);
    last_line = line;
    open = line != 0;
  }
  void end(uint32_t address) {
    if (open) pair(address, 0);
    open = false;
  }
};

}  // namespace

std::vector<uint8_t> build_listing(const line_table& table, const listing_options& options) {
  // Sequences that lie in the program's code, fit the 32-bit pairs, in address order.
  std::vector<const line_sequence*> order;
  for (const line_sequence& s : table.sequences) {
    if (s.rows.empty() || s.rows.front().address == 0 || s.end > listing_end_line ||
        s.end <= s.rows.front().address)
      continue;
    if (options.in_code && !options.in_code(options.context, s.rows.front().address)) continue;
    order.push_back(&s);
  }
  std::stable_sort(order.begin(), order.end(), [](const line_sequence* a, const line_sequence* b) {
    return a->rows.front().address < b->rows.front().address;
  });

  // Listing file numbers start at 1, given in order of first use.
  std::map<uint32_t, uint32_t> numbers;
  std::vector<uint32_t> used;
  auto number_of = [&](uint32_t file) {
    auto [it, added] = numbers.emplace(file, static_cast<uint32_t>(used.size() + 1));
    if (added) used.push_back(file);
    return it->second;
  };

  std::vector<uint8_t> out;
  append_u32(out, listing_magic_1);
  append_u32(out, listing_magic_2);
  pair_writer w{out};
  uint64_t covered = 0;  // end of the last sequence written
  for (const line_sequence* s : order) {
    if (s->rows.front().address < covered) continue;  // overlaps one already written
    const std::vector<line_row>& rows = s->rows;
    for (size_t i = 0; i < rows.size(); ++i) {
      // Of several rows at one address the last is the one in force.
      if (i + 1 < rows.size() && rows[i + 1].address == rows[i].address) continue;
      if (rows[i].address >= s->end) break;
      w.row(static_cast<uint32_t>(rows[i].address), number_of(rows[i].file), rows[i].line);
    }
    w.end(static_cast<uint32_t>(s->end));
    covered = s->end;
  }
  append_u32(out, 0xffffffff);
  append_u32(out, listing_end_line);

  for (size_t i = 0; i < used.size(); ++i) {
    std::string name = table.files[used[i]];
    const std::string& prefix = options.strip_prefix;
    if (!prefix.empty() && name.size() > prefix.size() &&
        name.compare(0, prefix.size(), prefix) == 0) {
      name.erase(0, prefix.size());
      while (!name.empty() && name[0] == '/') name.erase(0, 1);
    }
    append_u32(out, static_cast<uint32_t>(i + 1));
    append_u32(out, 0);  // the unused text
    append_u32(out, static_cast<uint32_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
  }
  append_u32(out, 0);
  return out;
}
