// Query and POST parameters, and the index of spooled multipart bodies.
#include "web/parameters.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/trace.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

bool equal_no_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void copy_out(char* out, size_t out_size, std::string_view value) {
  if (out_size == 0) return;
  size_t n = value.size() < out_size - 1 ? value.size() : out_size - 1;
  std::memcpy(out, value.data(), n);
  out[n] = 0;
}

const multipart_part* find_part(const http_request& r, std::string_view name) {
  for (const auto& p : r.parts) {
    if (!p.has_name) break;
    if (equal_no_case(p.name, name)) return &p;
  }
  return nullptr;
}

}  // namespace

std::string url_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0) {
      // "%x" on the two characters: a first hex digit is enough to scan.
      int v = hex_value(text[i + 1]);
      if (i + 2 < text.size() && hex_value(text[i + 2]) >= 0) {
        out += char(v * 16 + hex_value(text[i + 2]));
      } else {
        out += char(v);
      }
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

int get_query_parameter(const http_request& request, std::string_view name, char* out,
                        size_t out_size, std::string_view default_value) {
  copy_out(out, out_size, default_value);
  if (!request.url) return -1;
  std::string_view q = url_field_text(request.url->rest);
  if (q.empty() || q[0] != '?') return -1;
  q.remove_prefix(1);
  size_t hash = q.find('#');
  if (hash != std::string_view::npos) q = q.substr(0, hash);
  while (true) {
    size_t amp = q.find('&');
    std::string_view item = q.substr(0, amp);
    size_t eq = item.find('=');
    std::string key = url_decode(item.substr(0, eq));
    if (key == name) {
      std::string value = eq == std::string_view::npos ? "" : url_decode(item.substr(eq + 1));
      copy_out(out, out_size, value);
      return 0;
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return -1;
}

void get_post_parameter(const http_request& request, std::string_view name, char* out,
                        size_t out_size, std::string_view default_value) {
  if (out_size == 0) return;
  std::memset(out, 0, out_size);
  if (request.kind == HTTP_URLENCODED && !request.post_data.empty()) {
    const char* data = reinterpret_cast<const char*>(request.post_data.data());
    size_t size = request.post_data.size() - 1;
    size_t pos = 0;
    while (pos <= size) {
      if (pos + name.size() < size + 1 && pos + name.size() <= size &&
          equal_no_case({data + pos, name.size()}, name) && pos + name.size() < size &&
          data[pos + name.size()] == '=') {
        size_t v = pos + name.size() + 1, e = v;
        while (e < size && data[e] != '&' && uint8_t(data[e]) >= 0x20) e++;
        copy_out(out, out_size, url_decode({data + v, e - v}));
        return;
      }
      const void* amp = std::memchr(data + pos, '&', size - pos);
      if (!amp) break;
      pos = size_t(static_cast<const char*>(amp) - data) + 1;
    }
    copy_out(out, out_size, default_value);
    return;
  }
  if (request.kind == HTTP_MULTIPART) {
    const multipart_part* p = find_part(request, name);
    if (!p) {
      copy_out(out, out_size, default_value);
      return;
    }
    int fd = open(request.temp_file_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      trace_printf("error: get_post_parameter() : open file failed\n");
      copy_out(out, out_size, default_value);
      return;
    }
    if (lseek(fd, p->body_offset, SEEK_SET) != off_t(p->body_offset)) {
      trace_printf("error: get_post_parameter() : lseek file failed\n");
      close(fd);
      copy_out(out, out_size, default_value);
      return;
    }
    // One byte is kept for the terminator, whatever the part's size.
    size_t n = size_t(p->body_size) < out_size - 1 ? size_t(p->body_size) : out_size - 1;
    if (read(fd, out, n) != ssize_t(n)) {
      trace_printf("error: get_post_parameter() : read file failed\n");
      close(fd);
      copy_out(out, out_size, default_value);
      return;
    }
    out[n] = 0;
    close(fd);
    return;
  }
  copy_out(out, out_size, default_value);
}

int copy_post_parameter_to_file(const http_request& request, std::string_view name,
                                const std::string& destination) {
  if (request.kind != HTTP_MULTIPART) {
    trace_printf(
        "error: copy_post_parameter_to_file() : bad html option : multipart required !\n");
    return -1;
  }
  const multipart_part* p = find_part(request, name);
  if (!p || p->body_size == 0) return -1;
  int in = open(request.temp_file_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    trace_printf("error: copy_post_parameter_to_file() : open file failed\n");
    return -1;
  }
  if (lseek(in, p->body_offset, SEEK_SET) != off_t(p->body_offset)) {
    trace_printf("error: copy_post_parameter_to_file() : lseek file failed\n");
    close(in);
    return -1;
  }
  int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    trace_printf("error: copy_post_parameter_to_file() : create file failed\n");
    close(in);
    return -1;
  }
  std::vector<uint8_t> chunk(8192);
  uint32_t left = uint32_t(p->body_size);
  const char* failure = nullptr;
  while (left > 0 && !failure) {
    uint32_t n = left < 8192 ? left : 8192;
    if (read(in, chunk.data(), n) != ssize_t(n)) {
      failure = "error: copy_post_parameter_to_file() : read file failed\n";
    } else if (write(out, chunk.data(), n) != ssize_t(n)) {
      failure = "error: copy_post_parameter_to_file() : write file failed\n";
    }
    left -= n;
  }
  close(in);
  if (close(out) != 0 && !failure) failure = "error: copy_post_parameter_to_file() : close file failed\n";
  if (failure) {
    trace_printf("%s", failure);
    unlink(destination.c_str());
    return -1;
  }
  return 0;
}

int read_post_parameter_file(const http_request& request, std::string_view name, uint64_t limit,
                             std::vector<uint8_t>& out) {
  out.clear();
  if (request.kind != HTTP_MULTIPART) return -1;
  const multipart_part* p = find_part(request, name);
  if (!p || p->body_size <= 0) return -1;
  if (uint64_t(p->body_size) > limit) return 1;
  int in = open(request.temp_file_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    trace_printf("error: read_post_parameter_file() : open file failed\n");
    return -1;
  }
  out.resize(size_t(p->body_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = pread(in, out.data() + got, out.size() - got, off_t(p->body_offset + got));
    if (n <= 0) break;
    got += size_t(n);
  }
  close(in);
  if (got != out.size()) {
    trace_printf("error: read_post_parameter_file() : read file failed\n");
    out.clear();
    return -1;
  }
  return 0;
}

bool get_quoted_attribute(std::string_view header, std::string_view attribute,
                          std::string& value) {
  size_t i = 0;
  bool quoted = false;
  while (i < header.size()) {
    unsigned char c = uint8_t(header[i]);
    if (c < 0x20) return false;
    if (quoted) {
      if (c == '"') quoted = false;
      i++;
      continue;
    }
    if (c == '"') {
      quoted = true;
      i++;
      continue;
    }
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter) {
      i++;
      continue;
    }
    size_t w = i;
    while (i < header.size() && ((header[i] >= 'a' && header[i] <= 'z') ||
                                 (header[i] >= 'A' && header[i] <= 'Z')))
      i++;
    if (!equal_no_case(header.substr(w, i - w), attribute)) continue;
    while (i < header.size() && uint8_t(header[i]) >= 0x20 && header[i] != '"') i++;
    if (i >= header.size() || header[i] != '"') return false;
    size_t start = ++i;
    while (i < header.size() && header[i] != '"') {
      if (uint8_t(header[i]) < 0x20) return false;
      i++;
    }
    if (i >= header.size()) return false;
    value.assign(header.substr(start, i - start));
    return true;
  }
  return false;
}

void free_part_list(part_list& list) { list.clear(); }

int setup_part_list(const std::string& temp_file_name, const web_server_config& config,
                    part_list& out) {
  const bool traced = config.trace.load() != 0;
  out.clear();
  int fd = open(temp_file_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    trace_printf("error: setup_part_list() : cannot open '%s'\n", temp_file_name.c_str());
    return -1;
  }
  part_list parts;
  auto fail = [&]() {
    close(fd);
    return -1;
  };

  // Pass 1: every separator through a 64 KB window; the separator's length
  // minus one byte is carried over so that one across two windows is found.
  constexpr size_t window_size = 65536;
  std::vector<char> window(window_size);
  std::string separator;
  size_t kept = 0;         // bytes carried at the window's start
  uint64_t window_at = 0;  // file offset of window[0]
  bool first = true;
  uint64_t resume = 0;  // file offset from which the next separator may start
  for (;;) {
    ssize_t got = read(fd, window.data() + kept, window_size - kept);
    if (got < 0) {
      trace_printf("error: setup_part_list() : cannot read '%s'\n", temp_file_name.c_str());
      return fail();
    }
    size_t filled = kept + size_t(got);
    if (first) {
      first = false;
      const void* cr = std::memchr(window.data(), '\r', filled);
      size_t len = cr ? size_t(static_cast<const char*>(cr) - window.data()) : 0;
      if (len < 10 || len > 1024) {
        if (traced) trace_printf("warning: post data has no separator\n");
        return fail();
      }
      separator.assign(window.data(), len);
    }
    const size_t s = separator.size();
    for (size_t i = 0; i + s <= filled; i++) {
      uint64_t at = window_at + i;
      if (at < resume || window[i] != separator[0] ||
          std::memcmp(window.data() + i, separator.data(), s) != 0)
        continue;
      multipart_part p;
      p.start = uint32_t(at + s + 2);
      parts.push_back(p);
      resume = at + s;
    }
    if (got == 0) break;
    size_t carry = filled >= s - 1 ? s - 1 : filled;
    std::memmove(window.data(), window.data() + filled - carry, carry);
    window_at += filled - carry;
    kept = carry;
  }
  if (parts.size() < 2) {
    if (traced) trace_printf("warning: empty post data\n");
    return fail();
  }

  // Pass 2: the header of every part but the last.
  std::vector<char> head(8192);
  for (size_t k = 0; k + 1 < parts.size(); k++) {
    multipart_part& p = parts[k];
    if (lseek(fd, p.start, SEEK_SET) != off_t(p.start)) {
      trace_printf("error: setup_part_list() : lseek() failed\n");
      return fail();
    }
    uint64_t span = parts[k + 1].start > p.start ? parts[k + 1].start - p.start : 0;
    size_t want = span < 8192 ? size_t(span) : 8192;
    ssize_t got = read(fd, head.data(), want);
    if (got < 0) {
      trace_printf("error: setup_part_list() : read() failed\n");
      return fail();
    }
    const char* h = head.data();
    long end = -1;
    for (ssize_t i = 0; i + 4 <= got; i++)
      if (std::memcmp(h + i, "\r\n\r\n", 4) == 0) {
        end = long(i);
        break;
      }
    if (end < 0) {
      if (traced) trace_printf("warning: setup_part_list() : bad format\n");
      return fail();
    }
    p.body_offset = p.start + uint32_t(end) + 4;
    if (traced) trace_printf("PART (offset=%d) :\n", int(p.start));
    std::string_view header(h, size_t(end));
    std::string v;
    if (get_quoted_attribute(header, "name", v)) p.has_name = true, p.name = v;
    if (get_quoted_attribute(header, "filename", v)) p.has_file_name = true, p.file_name = v;
    if (!p.has_name) {
      trace_printf("warning: setup_part_list() : missing parameter 'name'\n");
      return fail();
    }
    if (traced) {
      trace_printf("header:\n");
      for (size_t i = 0, j; i < header.size(); i = j + 2) {
        j = header.find("\r\n", i);
        if (j == std::string_view::npos) j = header.size();
        trace_printf("   \"%.*s\"\n", int(j - i), header.data() + i);
      }
      trace_printf("\n");
    }
  }
  uint32_t last = parts.back().start;
  char dashes[2] = {};
  if (lseek(fd, last - 2, SEEK_SET) != off_t(last - 2) || read(fd, dashes, 2) != 2 ||
      dashes[0] != '-' || dashes[1] != '-') {
    if (traced) trace_printf("warning : missing double minus\n");
    return fail();
  }
  if (close(fd) != 0) {
    trace_printf("error: setup_part_list() : cannot close '%s'\n", temp_file_name.c_str());
    return -1;
  }
  const int64_t s = int64_t(separator.size());
  for (size_t k = 0; k + 1 < parts.size(); k++) {
    int64_t size = int64_t(parts[k + 1].start) - s - 4 - int64_t(parts[k].body_offset);
    if (size < 0) {
      if (traced) trace_printf("error: setup_part_list() : negative body size\n");
      return -1;
    }
    parts[k].body_size = int32_t(size);
  }
  out = std::move(parts);
  return 0;
}
