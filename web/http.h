// What every page and action of the site reads: the connection of a request
// with its handler number (its slot 0..511), the request as received, and
// the configuration of the web server.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/url.h"
#include "net/tcp.h"

constexpr uint32_t WEB_SLOTS = 512;
constexpr uint32_t HTTP_HEADER_MAX = 8192;
constexpr uint32_t HTTP_URLENCODED_MAX = 0x8000;
constexpr uint32_t HTTP_MULTIPART_MAX = 0x40000000;
constexpr uint32_t HTTP_EXTRA_HEADER_MAX = 4096;
constexpr uint32_t HTTP_REPLY_HEADER_MAX = 5120;
constexpr uint32_t HTTP_INACTIVITY_SECONDS = 10;
// However slowly the bytes trickle in, a header must be whole within this.
constexpr uint32_t HTTP_HEADER_TOTAL_SECONDS = 30;
constexpr uint32_t HTTP_BODY_READ_SECONDS = 1200;
constexpr uint32_t WEB_PAGE_SECONDS = 6;

struct connection_context {
  tcp_connection connection{};
  uint32_t handler = 0;
  uint8_t trace = 0;
};

// One part of a spooled multipart body; the list ends with the closing
// separator's record, which has no name.
struct multipart_part {
  uint32_t start = 0;
  bool has_name = false;
  std::string name;
  uint32_t body_offset = 0;
  int32_t body_size = 0;
  bool has_file_name = false;
  std::string file_name;
};
using part_list = std::vector<multipart_part>;

struct web_server_config;

enum : uint32_t { HTTP_NO_BODY = 0, HTTP_URLENCODED = 1, HTTP_MULTIPART = 2 };

struct http_request {
  uint32_t kind = HTTP_NO_BODY;
  std::vector<uint8_t> post_data;  // the body and one 0 byte (kind 1)
  std::string temp_file_name;      // kind 2
  part_list parts;                 // kind 2
  const char* header = nullptr;    // request line and fields, 0-terminated
  size_t header_size = 0;
  const web_server_config* config = nullptr;
  const url_parts* url = nullptr;
};

using web_router = void (*)(uint32_t handler, connection_context& c, std::string_view path,
                            http_request& request);
using web_prehandler_function = void (*)(uint32_t handler, connection_context& c,
                                         std::string_view path, http_request& request,
                                         std::string& extra);

struct web_server_config {
  char default_page[64] = "/default.html";
  web_router get_router = nullptr;
  web_router post_router = nullptr;
  std::atomic<uint8_t> trace{0};
  web_prehandler_function prehandler = nullptr;
  // The private folder (mode 0700) that holds the spooled bodies.
  std::string spool_folder = ".";
};

extern web_server_config web_config;

// The web trace flag of the request's configuration.
inline bool web_traced(const http_request& r) { return r.config && r.config->trace.load(); }
