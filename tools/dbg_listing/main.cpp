// dbg_listing PROGRAM LISTING [SOURCE_ROOT]: writes the line listing that the
// crash report reads beside the program, from the program's DWARF line
// table. A program built without line information gets no listing (an old
// one is removed), which is not an error: reports then show addresses and
// module names only.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/dbg_listing/dwarf_line.h"
#include "tools/dbg_listing/elf_image.h"
#include "tools/dbg_listing/listing_writer.h"

namespace {

bool address_in_code(const void* context, uint64_t address) {
  return elf_address_in_code(*static_cast<const elf_image*>(context), address);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: dbg_listing PROGRAM LISTING [SOURCE_ROOT]\n");
    return 2;
  }
  std::string program = argv[1], listing = argv[2];
  elf_image image;
  std::string error;
  if (load_elf_image(program, image, error) < 0) {
    std::fprintf(stderr, "dbg_listing: %s\n", error.c_str());
    return 1;
  }
  if (elf_section_compressed(image, ".debug_line")) {
    std::fprintf(stderr, "dbg_listing: %s: compressed line table is not supported\n",
                 program.c_str());
    return 1;
  }
  debug_sections sections{elf_section_bytes(image, ".debug_line"),
                          elf_section_bytes(image, ".debug_line_str"),
                          elf_section_bytes(image, ".debug_str")};
  if (sections.line.empty()) {
    std::remove(listing.c_str());
    std::printf("dbg_listing: %s has no line table; no listing written\n", program.c_str());
    return 0;
  }
  line_table table;
  if (read_line_table(sections, table, error) < 0) {
    std::fprintf(stderr, "dbg_listing: %s: %s\n", program.c_str(), error.c_str());
    return 1;
  }
  listing_options options;
  if (argc == 4) options.strip_prefix = argv[3];
  options.in_code = address_in_code;
  options.context = &image;
  std::vector<uint8_t> bytes = build_listing(table, options);

  // Written aside and renamed, so a reader never sees half a listing.
  std::string temp = listing + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "dbg_listing: cannot write %s\n", temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), listing.c_str()) != 0) {
    std::fprintf(stderr, "dbg_listing: cannot rename %s\n", temp.c_str());
    return 1;
  }
  return 0;
}
