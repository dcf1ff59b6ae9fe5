// Turns a program's line table into the listing that the crash report reads
// (its layout is in core/code_location.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/dbg_listing/dwarf_line.h"

struct listing_options {
  std::string strip_prefix;  // taken off the front of file names that start with it
  // Keeps a sequence only when its first address is program code; null keeps all.
  bool (*in_code)(const void* context, uint64_t address) = nullptr;
  const void* context = nullptr;
};

// The listing's bytes: header, address-ordered line pairs, end pair, file table.
std::vector<uint8_t> build_listing(const line_table& table, const listing_options& options);
