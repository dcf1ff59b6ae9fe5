// Address lookups for crash reports. Code addresses are moved back by the
// program's load offset before the listing is searched, since the listing
// holds them as linked.
#include "core/code_location.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include "core/crash_maps.h"
#include "core/crash_text.h"

namespace {

constexpr int max_code_ranges = 8;
constexpr size_t path_capacity = 4096;

struct code_range {
  uint64_t start, end;
};

// Written once by prepare_code_locations, then only read.
code_range code_ranges[max_code_ranges];
int code_range_count = 0;
uint64_t load_offset = 0;
char listing_paths[2][path_capacity];  // beside the program's path, then beside the running file
std::atomic<bool> prepared{false};

int note_main_program(dl_phdr_info* info, size_t, void*) {
  // The first object reported is the program itself.
  load_offset = info->dlpi_addr;
  code_range_count = 0;
  for (int i = 0; i < info->dlpi_phnum && code_range_count < max_code_ranges; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X))
      code_ranges[code_range_count++] = {info->dlpi_addr + ph.p_vaddr,
                                         info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
  }
  return 1;
}

struct listing_reader {
  int fd;
  uint8_t buffer[4096];
  int fill = 0;
  int position = 0;

  bool read_u32(uint32_t& v) {
    uint8_t b[4];
    for (uint8_t& x : b)
      if (!read_byte(x)) return false;
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
  }
  bool read_byte(uint8_t& x) {
    if (position == fill) {
      ssize_t n;
      do {
        n = ::read(fd, buffer, sizeof buffer);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return false;
      fill = static_cast<int>(n);
      position = 0;
    }
    x = buffer[position++];
    return true;
  }
};

void set_name_tail(char out[code_location_name_max + 1], const char* text) {
  size_t n = crash_text_length(text);
  const char* start = n > code_location_name_max ? text + (n - code_location_name_max) : text;
  size_t keep = n > code_location_name_max ? code_location_name_max : n;
  std::memcpy(out, start, keep);
  out[keep] = 0;
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

bool make_listing_path(const char* program_path, char* out, size_t capacity) {
  size_t n = crash_text_length(program_path);
  const char* name = base_name(program_path);
  size_t name_length = crash_text_length(name);
  size_t keep = n;
  if (name_length > 4 && name[name_length - 4] == '.') keep = n - 4;
  if (keep + 5 > capacity) return false;
  std::memcpy(out, program_path, keep);
  std::memcpy(out + keep, ".dbg", 5);
  return true;
}

void prepare_code_locations(const char* program_path) {
  dl_iterate_phdr(note_main_program, nullptr);
  char exe[path_capacity];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = 0;
  if (!program_path || !make_listing_path(program_path, listing_paths[0], path_capacity))
    listing_paths[0][0] = 0;
  if (!make_listing_path(exe, listing_paths[1], path_capacity) ||
      std::strcmp(listing_paths[0], listing_paths[1]) == 0)
    listing_paths[1][0] = 0;
  prepared.store(true, std::memory_order_release);
}

bool address_in_program_code(uint64_t address) {
  if (!prepared.load(std::memory_order_acquire)) prepare_code_locations(nullptr);
  for (int i = 0; i < code_range_count; ++i)
    if (address >= code_ranges[i].start && address < code_ranges[i].end) return true;
  return false;
}

int lookup_listing_line(const char* listing_path, uint32_t address,
                        char name[code_location_name_max + 1]) {
  name[0] = 0;
  listing_reader r;
  do {
    r.fd = ::open(listing_path, O_RDONLY | O_CLOEXEC);
  } while (r.fd < 0 && errno == EINTR);
  if (r.fd < 0) return 0;
  int result = 0;
  uint32_t m1 = 0, m2 = 0;
  if (r.read_u32(m1) && r.read_u32(m2) && m1 == listing_magic_1 && m2 == listing_magic_2) {
    uint32_t file = 0, candidate_line = 0, candidate_file = 0, found_line = 0, found_file = 0;
    bool after_candidate = false, searching = true;
    uint32_t a, b;
    while (r.read_u32(a) && r.read_u32(b)) {
      if (b == listing_end_line) break;
      if (!searching) continue;  // read on to the file table
      if (a == 0) {
        file = b;
        after_candidate = false;
        continue;
      }
      if (after_candidate && a > address) {
        found_line = candidate_line;
        found_file = candidate_file;
        searching = false;
        continue;
      }
      after_candidate = false;
      // Ascending order: once past the target nothing later can match.
      if (a > address) break;
      if (b != 0) {
        candidate_line = b;
        candidate_file = file;
        after_candidate = true;
      }
    }
    if (found_line != 0) {
      uint32_t number, length;
      while (r.read_u32(number) && number != 0) {
        bool ok = r.read_u32(length);
        for (uint32_t i = 0; ok && i < length; ++i) {
          uint8_t x;
          ok = r.read_byte(x);
        }
        if (!ok || !r.read_u32(length)) break;
        // The last 32 bytes of the name, kept in a ring as they stream by.
        char tail[code_location_name_max];
        for (uint32_t i = 0; ok && i < length; ++i) {
          uint8_t x;
          ok = r.read_byte(x);
          tail[i % code_location_name_max] = static_cast<char>(x);
        }
        if (!ok) break;
        if (number == found_file) {
          uint32_t keep = length < code_location_name_max ? length : code_location_name_max;
          uint32_t first = length - keep;
          for (uint32_t k = 0; k < keep; ++k) name[k] = tail[(first + k) % code_location_name_max];
          name[keep] = 0;
          result = static_cast<int>(found_line);
          break;
        }
      }
    }
  }
  ::close(r.fd);
  return result;
}

void lookup_code_location(uint64_t address, code_location& out) {
  out.name[0] = 0;
  out.line = 0;
  if (address_in_program_code(address) && address - load_offset <= UINT32_MAX) {
    for (const char* listing : listing_paths) {
      if (listing[0] == 0) continue;
      out.line =
          lookup_listing_line(listing, static_cast<uint32_t>(address - load_offset), out.name);
      if (out.line != 0) return;
    }
  }
  // Without a line, the module still tells where the address lies.
  module_entry module;
  if (find_module(address, module)) set_name_tail(out.name, base_name(module.path));
}

size_t format_code_location(uint64_t address, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  code_location where;
  lookup_code_location(address, where);
  crash_text t(out, capacity);
  if (where.line != 0) {
    crash_put(t, where.name);
    crash_put_char(t, ':');
    crash_put_dec(t, where.line);
  } else if (where.name[0] != 0) {
    crash_put_hex(t, address);
    crash_put(t, " (");
    crash_put(t, where.name);
    crash_put_char(t, ')');
  } else {
    crash_put_hex(t, address);
  }
  crash_text_end(t);
  return t.length;
}
