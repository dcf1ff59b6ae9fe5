// Where a code address lies: source file and line from the listing beside
// the program, or the name of the loaded module that holds it.
//
// The listing (the program's path with ".dbg" for its extension, or ".dbg"
// appended when it has none) is made by the build from the line table.
// Little-endian u32 values:
//   header      listing_magic_1, listing_magic_2; anything else: no listing
//   line table  pairs (a, b) in ascending address order. a = 0: b is the file
//               number in force for the pairs after it; otherwise a is a code
//               address (as linked, before relocation) and b its line, 0 for
//               none. b = listing_end_line, or the end of the file, ends it.
//   file table  entries {number (not 0), length a, a unused bytes, length b,
//               b bytes of file name}; a number of 0 or the end of the file ends it.
// An address takes the line of the last pair at or below it only when the
// pair right after that one lies above it.
//
// The lookups use only open, read and close on stack buffers, so the crash
// handler may call them once prepare_code_locations has run.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t listing_magic_1 = 0xF2761287;
constexpr uint32_t listing_magic_2 = 0xD5016423;
constexpr uint32_t listing_end_line = 0x80000000;
constexpr int code_location_name_max = 32;

struct code_location {
  char name[code_location_name_max + 1];  // file or module name (its last 32 characters), or ""
  int line;                               // 0: no line
};

// Notes the program's code ranges and load offset and the listing's name.
// program_path null: the running file as the kernel names it. Not for signal handlers.
void prepare_code_locations(const char* program_path);

// True when address lies in the program's own code (not a library's).
bool address_in_program_code(uint64_t address);

// The line of a linked address in the listing file; name gets the file's name
// (last 32 characters). 0 and "" when there is no listing or no line.
[[nodiscard]] int lookup_listing_line(const char* listing_path, uint32_t address,
                                      char name[code_location_name_max + 1]);

// Program code through the listing; anything else (or program code without a
// line) by the module holding it; "" and 0 when nothing holds it.
void lookup_code_location(uint64_t address, code_location& out);

// "file:line", "address (module)" or "address" (hex) into out; returns the length.
size_t format_code_location(uint64_t address, char* out, size_t capacity);

// The listing name for a program path: a three-letter extension replaced by
// ".dbg", otherwise ".dbg" appended. False when it does not fit.
bool make_listing_path(const char* program_path, char* out, size_t capacity);
