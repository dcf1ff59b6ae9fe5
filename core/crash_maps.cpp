#include "core/crash_maps.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Refills the buffer after moving what is left to its front.
void refill(maps_reader& r) {
  if (r.position > 0) {
    std::memmove(r.buffer, r.buffer + r.position, r.fill - r.position);
    r.fill -= r.position;
    r.position = 0;
  }
  while (!r.at_end && r.fill < static_cast<int>(sizeof r.buffer)) {
    ssize_t n = ::read(r.fd, r.buffer + r.fill, sizeof r.buffer - r.fill);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.at_end = true;
      break;
    }
    r.fill += static_cast<int>(n);
  }
}

uint64_t parse_hex(const char*& p, const char* end) {
  uint64_t v = 0;
  while (p < end) {
    char c = *p;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) break;
    v = (v << 4) | static_cast<uint64_t>(d);
    ++p;
  }
  return v;
}

void skip_field(const char*& p, const char* end) {
  while (p < end && *p != ' ') ++p;
  while (p < end && *p == ' ') ++p;
}

// "start-end perms offset dev inode   path"
void parse_line(const char* p, const char* end, maps_entry& e) {
  e = maps_entry{};
  e.start = parse_hex(p, end);
  if (p < end && *p == '-') ++p;
  e.end = parse_hex(p, end);
  while (p < end && *p == ' ') ++p;
  if (end - p >= 3) {
    e.readable = p[0] == 'r';
    e.writable = p[1] == 'w';
    e.executable = p[2] == 'x';
  }
  skip_field(p, end);  // perms
  skip_field(p, end);  // offset
  skip_field(p, end);  // device
  skip_field(p, end);  // inode and the blanks after it
  size_t n = static_cast<size_t>(end - p);
  if (n > sizeof e.path - 1) n = sizeof e.path - 1;
  std::memcpy(e.path, p, n);
  e.path[n] = 0;
}

}  // namespace

bool maps_open(maps_reader& r) {
  r.fill = r.position = 0;
  r.at_end = false;
  do {
    r.fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  } while (r.fd < 0 && errno == EINTR);
  return r.fd >= 0;
}

bool maps_next(maps_reader& r, maps_entry& entry) {
  if (r.fd < 0) return false;
  for (;;) {
    const char* line = r.buffer + r.position;
    const char* nl = static_cast<const char*>(std::memchr(line, '\n', r.fill - r.position));
    if (nl) {
      parse_line(line, nl, entry);
      r.position = static_cast<int>(nl - r.buffer) + 1;
      return true;
    }
    if (r.at_end) {
      if (r.position == r.fill) return false;
      parse_line(line, r.buffer + r.fill, entry);  // a last line without its line feed
      r.position = r.fill;
      return true;
    }
    if (r.position == 0 && r.fill == static_cast<int>(sizeof r.buffer)) {
      // A line longer than the buffer: keep its start, drop the rest.
      parse_line(line, r.buffer + r.fill, entry);
      for (;;) {
        r.position = r.fill;
        refill(r);
        if (r.fill == 0) return true;
        const char* rest = static_cast<const char*>(std::memchr(r.buffer, '\n', r.fill));
        if (rest) {
          r.position = static_cast<int>(rest - r.buffer) + 1;
          return true;
        }
      }
    }
    refill(r);
  }
}

void maps_close(maps_reader& r) {
  if (r.fd >= 0) ::close(r.fd);
  r.fd = -1;
}

bool for_each_module(bool (*visit)(void* context, const module_entry& module), void* context) {
  maps_reader r;
  if (!maps_open(r)) return false;
  maps_entry e;
  module_entry current;
  bool have = false;
  while (maps_next(r, e)) {
    bool is_module = e.path[0] == '/' || std::strcmp(e.path, "[vdso]") == 0;
    if (!is_module) continue;
    if (have && std::strcmp(current.path, e.path) == 0 && e.start >= current.start) {
      if (e.end > current.end) current.end = e.end;
      continue;
    }
    if (have && !visit(context, current)) {
      maps_close(r);
      return true;
    }
    current.start = e.start;
    current.end = e.end;
    std::memcpy(current.path, e.path, sizeof current.path);
    have = true;
  }
  if (have) visit(context, current);
  maps_close(r);
  return true;
}

namespace {

struct find_context {
  uint64_t address;
  module_entry* out;
  bool found;
};

bool find_visit(void* context, const module_entry& m) {
  find_context& f = *static_cast<find_context*>(context);
  if (f.address >= m.start && f.address < m.end) {
    *f.out = m;
    f.found = true;
    return false;
  }
  return true;
}

}  // namespace

bool find_module(uint64_t address, module_entry& out) {
  find_context f{address, &out, false};
  for_each_module(find_visit, &f);
  return f.found;
}
