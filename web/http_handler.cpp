// Receiving, parsing and answering one HTTP request.
#include "web/http_handler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/time.h"
#include "core/trace.h"
#include "web/parameters.h"
#include "web/reply.h"
#include "web/slot_watch.h"

namespace {

struct content_type_row {
  const char* extension;
  const char* type;
};

constexpr content_type_row content_type_table[] = {
    {"APK", "application/vnd.android.package-archive"},
    {"ASF", "video/x-ms-asf"},
    {"ASX", "video/x-ms-asf"},
    {"AU", "audio/basic"},
    {"AVI", "video/x-msvideo"},
    {"BMP", "image/bmp"},
    {"CSS", "text/css"},
    {"CSV", "application/vnd.ms-excel"},
    {"DIF", "video/x-dv"},
    {"DOC", "application/msword"},
    {"DV", "video/x-dv"},
    {"EXE", "application/binary"},
    {"GIF", "image/gif"},
    {"GZ", "application/x-zip"},
    {"ICO", "image/x-icon"},
    {"JPE", "image/jpeg"},
    {"JPEG", "image/jpeg"},
    {"JFIF", "image/jpeg"},
    {"JIF", "image/jpeg"},
    {"JPG", "image/jpeg"},
    {"MP3", "audio/wav"},
    {"MP4", "video/mp4"},
    {"MPE", "video/mpeg"},
    {"MPEG", "video/mpeg"},
    {"MPG", "video/mpeg"},
    {"HTM", "text/html"},
    {"HTML", "text/html"},
    {"MID", "audio/mid"},
    {"MOV", "video/quicktime"},
    {"PDF", "application/pdf"},
    {"PNG", "image/png"},
    {"PPS", "application/vnd.ms-powerpoint"},
    {"PPT", "application/vnd.ms-powerpoint"},
    {"QT", "video/quicktime"},
    {"RA", "audio/x-pn-realaudio"},
    {"RAM", "audio/x-pn-realaudio"},
    {"RM", "audio/x-pn-realaudio"},
    {"RV", "video/vnd.rn-realvideo"},
    {"SND", "audio/basic"},
    {"SWF", "application/x-shockwave-flash"},
    {"TIF", "image/tiff"},
    {"TIFF", "image/tiff"},
    {"TXT", "text/plain"},
    {"WAV", "audio/wav"},
    {"WMA", "audio/x-ms-wma"},
    {"WMV", "video/x-ms-wmv"},
    {"XLS", "application/vnd.ms-excel"},
    {"Z", "application/x-zip"},
    {"ZIP", "application/x-zip"},
};
static_assert(std::size(content_type_table) == 49);

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

bool equal_no_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// A field name whose value the trace never shows.
bool is_secret_line(std::string_view line) {
  for (std::string_view name : {"Cookie:", "Set-Cookie:"})
    if (line.size() >= name.size() && equal_no_case(line.substr(0, name.size()), name))
      return true;
  return false;
}

// read_tcpip_block for the body, with each piece counted for the slot
// watch: a body that keeps coming keeps its 1200 s a read; one that sends
// too little while others wait for slots is closed (web/slot_watch.h).
int read_body_block(connection_context& c, uint8_t* buffer, uint32_t n, uint32_t seconds) {
  uint32_t received = 0;
  tick_deadline deadline;
  deadline_after_seconds(deadline, seconds);
  for (;;) {
    uint32_t before = received;
    int r = received < n ? TCP_receive(c.connection, {buffer, n}, received) : 0;
    watch_slot_progress(c.handler, received - before);
    if (received >= n) return 0;
    if (r < 0) {
      if (c.trace) {
        if (r == TCP_CONNECTION_LOST)
          trace_printf("handler %d : read cancelled by broken connection\n", int(c.handler));
        else
          trace_printf("error: handler %d : TCP_receive() returned %d\n", int(c.handler), r);
      }
      return -1;
    }
    if (deadline_passed(deadline)) {
      if (c.trace)
        trace_printf("handler %d : read cancelled after waiting %u secs\n", int(c.handler),
                     seconds);
      return -1;
    }
    (void)TCP_wait_event(c.connection, seconds);
  }
}

// Spools a multipart body to the handler's file; false after deleting it.
bool spool_multipart(connection_context& c, const std::string& file, const char* already,
                     uint32_t already_count, uint32_t remaining, bool traced) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (traced) trace_printf("handler %d : error: cannot create temp file\n", int(c.handler));
    return false;
  }
  auto fail = [&](bool write_error) {
    close(fd);
    unlink(file.c_str());
    if (write_error) trace_printf("handler %d : error: cannot write to temp file\n", int(c.handler));
    return false;
  };
  if (already_count && write(fd, already, already_count) != ssize_t(already_count))
    return fail(true);
  if (remaining > 0) {
    if (traced)
      trace_printf("handler %d : receive additional %u bytes\n", int(c.handler), remaining);
    std::vector<uint8_t> chunk(8192);
    while (remaining > 0) {
      uint32_t n = remaining < 8192 ? remaining : 8192;
      if (read_body_block(c, chunk.data(), n, HTTP_BODY_READ_SECONDS) != 0) return fail(false);
      if (write(fd, chunk.data(), n) != ssize_t(n)) return fail(true);
      remaining -= n;
    }
  }
  if (close(fd) != 0) {
    trace_printf("handler %d : error: cannot close temp file\n", int(c.handler));
    unlink(file.c_str());
    return false;
  }
  return true;
}

void reply_and_route(connection_context& c, web_server_config& config, std::string_view path,
                     http_request& request, web_router router) {
  std::string type = content_type_for(get_path_extension(path));
  std::string header =
      "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nConnection: close\r\n";
  std::string extra;
  if (config.prehandler) config.prehandler(c.handler, c, path, request, extra);
  if (extra.size() > HTTP_EXTRA_HEADER_MAX - 1) extra.resize(HTTP_EXTRA_HEADER_MAX - 1);
  header += extra;
  header += "\r\n";
  if (web_traced(request)) {
    trace_printf("handler %d : send reply :\n", int(c.handler));
    trace_text_block(header.data(), header.size());
  }
  // The header waits for the body's first piece, so that a small reply goes
  // out in one segment (and the caller wakes once for it); the close sends
  // it when the router writes nothing.
  if (write_tcpip_block(c, reinterpret_cast<const uint8_t*>(header.data()), header.size(), 10,
                        true) != 0)
    return;
  if (router) router(c.handler, c, path, request);
}

}  // namespace

std::string get_path_extension(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = path.substr(dot + 1);
  if (ext.find('/') != std::string_view::npos) return {};
  if (ext.size() > 16) ext = ext.substr(0, 16);
  return std::string(ext);
}

std::string content_type_for(std::string_view extension) {
  if (!extension.empty())
    for (const auto& row : content_type_table)
      if (equal_no_case(extension, row.extension)) return std::string(row.type).substr(0, 31);
  return "text/html";
}

long find_in_block(const char* block, size_t size, std::string_view text) {
  if (text.empty() || text.size() > size) return -1;
  for (size_t i = 0; i + text.size() <= size; i++)
    if (std::memcmp(block + i, text.data(), text.size()) == 0) return long(i);
  return -1;
}

long find_in_block_no_case(const char* block, size_t size, std::string_view text) {
  if (text.empty() || text.size() > size) return -1;
  for (size_t i = 0; i + text.size() <= size; i++)
    if (equal_no_case({block + i, text.size()}, text)) return long(i);
  return -1;
}

int compare_no_case(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    char x = upper(a[i]), y = upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) break;
  }
  return 0;
}

int resolve_request_url(std::string_view target, const url_parts& base, url_parts& out) {
  std::memset(&out, 0, sizeof out);
  if (target.empty()) return URL_BAD_SYNTAX;
  if (target[0] == '/' && !(target.size() > 1 && target[1] == '/')) {
    // An origin form: the base's scheme and host with the target's path.
    std::string full = "http://";
    full += url_field_text(base.host);
    if (base.port) full += ":" + std::to_string(base.port);
    full += target;
    int r = split_url(full, out);
    if (r < 0) return r;
  } else {
    int r = split_url(target, out);
    if (r < 0) return r;
    if (out.host[0] == 0) {
      std::memcpy(out.host, base.host, sizeof out.host);
      out.port = base.port;
    }
    if (out.path[0] != '/') {
      // Relative to the base path up to its last '/'.
      std::string_view bp = url_field_text(base.path);
      std::string joined(bp.substr(0, bp.rfind('/') + 1));
      joined += url_field_text(out.path);
      if (joined.size() >= url_path_size) return URL_PATH_TOO_LONG;
      std::memset(out.path, 0, sizeof out.path);
      std::memcpy(out.path, joined.data(), joined.size());
    }
  }
  return finish_url(out);
}

bool scan_request_line(const char* header, std::string& method, std::string& target,
                       std::string& version) {
  char m[33] = {}, t[513] = {}, v[17] = {};
  if (std::sscanf(header, "%32s %512s %16s \r", m, t, v) < 3) return false;
  method = m;
  target = t;
  version = v;
  return true;
}

void trace_text_block(const char* block, size_t size) {
  size_t end = 0;
  while (end < size && block[end] != 0) end++;
  size_t i = 0;
  while (i < end) {
    size_t j = i;
    while (j < end && block[j] != '\r') j++;
    std::string_view line(block + i, j - i);
    if (is_secret_line(line)) {
      size_t colon = line.find(':');
      trace_printf("   \"%.*s ...\"\n", int(colon + 1), line.data());
    } else {
      trace_printf("   \"%.*s\"\n", int(line.size()), line.data());
    }
    i = j + 1;
    if (i < end && block[i] == '\n') i++;
  }
}

void handle_http_connection(connection_context& c, web_server_config& config,
                            std::span<const uint8_t> prefix) {
  const int h = int(c.handler);
  const bool traced = config.trace.load() != 0;
  std::vector<char> buffer(HTTP_HEADER_MAX + 1, 0);
  uint32_t received = uint32_t(prefix.size() < 8 ? prefix.size() : 8);
  std::memcpy(buffer.data(), prefix.data(), received);

  tick_deadline deadline, overall;
  deadline_after_seconds(deadline, HTTP_INACTIVITY_SECONDS);
  deadline_after_seconds(overall, HTTP_HEADER_TOTAL_SECONDS);
  long end_of_header = -1;
  for (;;) {
    uint32_t before = received;
    uint32_t ask = received < 8 ? 8 : HTTP_HEADER_MAX;
    int r = TCP_receive(c.connection, {reinterpret_cast<uint8_t*>(buffer.data()), ask}, received);
    watch_slot_progress(c.handler, received - before);
    if (received > before) deadline_after_seconds(deadline, HTTP_INACTIVITY_SECONDS);
    end_of_header = find_in_block(buffer.data(), received, "\r\n\r\n");
    if (end_of_header >= 0) {
      buffer[received] = 0;
      break;
    }
    if (received >= HTTP_HEADER_MAX) {
      if (traced) {
        trace_printf("handler %d : received request (%u bytes) :\n", h, received);
        trace_text_block(buffer.data(), received);
        trace_printf("handler %d : input buffer is full but header is incomplete - abort\n", h);
      }
      return;
    }
    if (r < 0 && r != TCP_BUFFER_FULL) {
      if (traced) {
        trace_printf("handler %d : received request (%u bytes) :\n", h, received);
        trace_text_block(buffer.data(), received);
        trace_printf("handler %d : TCP_receive() returned %d\n", h, r);
      }
      return;
    }
    if (deadline_passed(deadline)) {
      if (traced)
        trace_printf("handler %d : timeout after %u seconds inactivity\n", h,
                     HTTP_INACTIVITY_SECONDS);
      return;
    }
    if (deadline_passed(overall)) {
      if (traced)
        trace_printf("handler %d : header not complete after %u seconds - abort\n", h,
                     HTTP_HEADER_TOTAL_SECONDS);
      return;
    }
    (void)TCP_wait_event(c.connection, 1);
  }
  if (traced) {
    // The header only: a body that came with it may hold a login code.
    trace_printf("handler %d : received request (%u bytes) :\n", h, received);
    trace_text_block(buffer.data(), size_t(end_of_header) + 2);
  }

  std::string method, target, version;
  if (!scan_request_line(buffer.data(), method, target, version)) {
    if (traced) trace_printf("handler %d : unrecognized http request\n", h);
    return;
  }
  bool is_get = equal_no_case(method, "GET");
  bool is_post = equal_no_case(method, "POST");
  if (!is_get && !is_post) {
    if (traced) trace_printf("handler %d : unrecognized http command '%s'\n", h, method.c_str());
    return;
  }
  url_parts base{};
  (void)parse_url("http://H", base);
  if (base.port == 0) base.port = 80;
  url_parts url{};
  if (resolve_request_url(target, base, url) < 0) {
    if (traced) trace_printf("handler %d : bad url '%s'\n", h, target.c_str());
    return;
  }
  if (std::strcmp(url.path, "/") == 0) {
    std::memset(url.path, 0, sizeof url.path);
    std::snprintf(url.path, sizeof url.path, "%s", config.default_page);
  }
  std::string_view path = url_field_text(url.path);

  http_request request;
  request.header = buffer.data();
  request.header_size = received;
  request.config = &config;
  request.url = &url;
  if (is_get) {
    watch_slot_end(c.handler);
    reply_and_route(c, config, path, request, config.get_router);
    return;
  }

  bool multipart = false;
  // Field names are compared without regard to case: clients such as
  // node's fetch send them in lower case.
  long ct = find_in_block_no_case(buffer.data(), size_t(end_of_header) + 2, "\r\nContent-Type:");
  if (ct >= 0) {
    const char* p = buffer.data() + ct + 15;
    while (*p == ' ' || *p == '\t') p++;
    multipart = compare_no_case(p, "multipart", 9) == 0;
  }
  long cl = find_in_block_no_case(buffer.data(), size_t(end_of_header) + 2, "\r\nContent-Length:");
  if (cl < 0) {
    if (traced)
      trace_printf("handler %d : error: attribute Content-Length was not found in request\n", h);
    return;
  }
  unsigned content_length = 0;
  (void)std::sscanf(buffer.data() + cl + 17, " %u", &content_length);
  uint32_t body_start = uint32_t(end_of_header + 4);
  uint32_t already = received - body_start;
  if (already > content_length) already = content_length;
  uint32_t remaining = content_length - already;

  if (!multipart) {
    if (content_length > HTTP_URLENCODED_MAX) {
      if (traced)
        trace_printf("handler %d : error: post data (%uKB) exceeds 32KB\n", h,
                     content_length / 1024);
      return;
    }
    request.post_data.assign(content_length + 1, 0);
    std::memcpy(request.post_data.data(), buffer.data() + body_start, already);
    if (remaining > 0) {
      if (traced) trace_printf("handler %d : receive additional %u bytes\n", h, remaining);
      if (read_body_block(c, request.post_data.data() + already, remaining,
                          HTTP_BODY_READ_SECONDS) != 0)
        return;
    }
    request.post_data[content_length] = 0;
    // The login form's body holds a login code: it stays out of the trace.
    if (traced && path != "/login2.html") {
      trace_printf("handler %d : POST parameter block :\n", h);
      trace_text_block(reinterpret_cast<const char*>(request.post_data.data()), content_length);
    }
    watch_slot_end(c.handler);
    request.kind = HTTP_URLENCODED;
    reply_and_route(c, config, path, request, config.post_router);
    return;
  }

  if (content_length > HTTP_MULTIPART_MAX) {
    if (traced)
      trace_printf("handler %d : error: post data (%u MB) exceeds 1GB\n", h,
                   content_length / 1024 / 1024);
    return;
  }
  request.temp_file_name = config.spool_folder + "/" + std::to_string(c.handler) + ".post.temp";
  if (!spool_multipart(c, request.temp_file_name, buffer.data() + body_start, already, remaining,
                       traced))
    return;
  watch_slot_end(c.handler);
  if (setup_part_list(request.temp_file_name, config, request.parts) != 0) {
    trace_printf("handler %d : scanning post data failed\n", h);
    unlink(request.temp_file_name.c_str());
    return;
  }
  request.kind = HTTP_MULTIPART;
  reply_and_route(c, config, path, request, config.post_router);
  free_part_list(request.parts);
  unlink(request.temp_file_name.c_str());
}
