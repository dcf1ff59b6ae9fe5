// A linked ELF64 little-endian program held in memory: its sections by name
// and the address ranges of its executable sections.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct elf_section {
  std::string name;
  uint64_t address = 0;  // where it is linked (0 for sections not loaded)
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t flags = 0;
  uint32_t type = 0;
};

struct elf_image {
  std::vector<uint8_t> bytes;
  std::vector<elf_section> sections;
};

// Reads the file and its section table; 0, or -1 with a message in error.
int load_elf_image(const std::string& path, elf_image& out, std::string& error);

// The section's bytes, or an empty span when it is missing or has no file data.
std::span<const uint8_t> elf_section_bytes(const elf_image& image, std::string_view name);

// Whether the section exists but is compressed (which the line reader does not take).
bool elf_section_compressed(const elf_image& image, std::string_view name);

// True when address lies inside a section that holds program code.
bool elf_address_in_code(const elf_image& image, uint64_t address);
