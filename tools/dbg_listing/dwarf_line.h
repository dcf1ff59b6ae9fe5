// Reader of the DWARF line table (.debug_line, versions 2 to 5): runs each
// unit's line program and hands back its rows grouped in sequences, with
// file names made whole from the unit's directory table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct line_row {
  uint64_t address;
  uint32_t file;  // index into line_table::files
  uint32_t line;  // 0: no line
};

// Rows of one address range in ascending order; end is the first address past it.
struct line_sequence {
  std::vector<line_row> rows;
  uint64_t end = 0;
};

struct line_table {
  std::vector<std::string> files;  // full names, one entry per distinct name
  std::vector<line_sequence> sequences;
};

struct debug_sections {
  std::span<const uint8_t> line;      // .debug_line
  std::span<const uint8_t> line_str;  // .debug_line_str
  std::span<const uint8_t> str;       // .debug_str
};

// Appends every unit of the sections to out; 0, or -1 with a message in error
// for a unit that cannot be read (the rows read before it stay).
int read_line_table(const debug_sections& sections, line_table& out, std::string& error);
