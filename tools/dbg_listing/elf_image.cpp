// ELF64 section table reader: just enough to find the debug sections and
// the code ranges of a program we built ourselves.
#include "tools/dbg_listing/elf_image.h"
#include "core/little_endian.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr uint32_t section_type_nobits = 8;
constexpr uint64_t section_flag_exec = 0x4;
constexpr uint64_t section_flag_compressed = 0x800;

}  // namespace

int load_elf_image(const std::string& path, elf_image& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return -1;
  }
  out.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  out.sections.clear();
  const std::vector<uint8_t>& b = out.bytes;
  // Identification: magic, 64-bit class, little-endian data.
  if (b.size() < 64 ||
      std::memcmp(b.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      b[4] != 2 || b[5] != 1) {
    error = path + " is not a 64-bit little-endian ELF file";
    return -1;
  }
  uint64_t shoff = load_u64(&b[0x28]);
  uint64_t shentsize = load_u16(&b[0x3a]);
  uint64_t shnum = load_u16(&b[0x3c]);
  uint64_t shstrndx = load_u16(&b[0x3e]);
  if (shentsize < 64 || shoff > b.size() || shnum > (b.size() - shoff) / shentsize ||
      shstrndx >= shnum) {
    error = path + ": bad section table";
    return -1;
  }
  struct raw {
    uint32_t name;
    elf_section s;
  };
  std::vector<raw> raws;
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint8_t* h = &b[shoff + i * shentsize];
    raw r;
    r.name = static_cast<uint32_t>(load_u32(h));
    r.s.type = static_cast<uint32_t>(load_u32(h + 4));
    r.s.flags = load_u64(h + 8);
    r.s.address = load_u64(h + 16);
    r.s.offset = load_u64(h + 24);
    r.s.size = load_u64(h + 32);
    if (r.s.type != section_type_nobits &&
        (r.s.offset > b.size() || r.s.size > b.size() - r.s.offset)) {
      error = path + ": a section lies past the end of the file";
      return -1;
    }
    raws.push_back(r);
  }
  const elf_section& names = raws[shstrndx].s;
  for (raw& r : raws) {
    if (r.name >= names.size) {
      error = path + ": bad section name";
      return -1;
    }
    const char* start = reinterpret_cast<const char*>(&b[names.offset + r.name]);
    r.s.name.assign(start, strnlen(start, names.size - r.name));
    out.sections.push_back(r.s);
  }
  return 0;
}

std::span<const uint8_t> elf_section_bytes(const elf_image& image, std::string_view name) {
  for (const elf_section& s : image.sections)
    if (s.name == name && s.type != section_type_nobits)
      return std::span<const uint8_t>(image.bytes.data() + s.offset, s.size);
  return {};
}

bool elf_section_compressed(const elf_image& image, std::string_view name) {
  for (const elf_section& s : image.sections)
    if (s.name == name) return (s.flags & section_flag_compressed) != 0;
  return false;
}

bool elf_address_in_code(const elf_image& image, uint64_t address) {
  for (const elf_section& s : image.sections)
    if ((s.flags & section_flag_exec) && s.address != 0 && address >= s.address &&
        address - s.address < s.size)
      return true;
  return false;
}
