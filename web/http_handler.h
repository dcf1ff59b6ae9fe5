// One HTTP request on a connection: request line and header fields, GET or
// POST, the body (in memory when url-encoded, spooled when multipart), the
// reply header, then the router. One request per connection; every reply is
// "200 OK" with "Connection: close"; a request that cannot be served gets no
// reply bytes at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "web/http.h"

void handle_http_connection(connection_context& context, web_server_config& config,
                            std::span<const uint8_t> prefix);

// The characters after the last '.' when no '/' follows it, at most 16.
std::string get_path_extension(std::string_view path);
// The MIME type of the extension (no match: "text/html"), at most 31 bytes.
std::string content_type_for(std::string_view extension);
// Index of the first occurrence of text in the first size bytes, or -1.
long find_in_block(const char* block, size_t size, std::string_view text);
// The same with ASCII letters folded (header field names).
long find_in_block_no_case(const char* block, size_t size, std::string_view text);
// n characters compared with ASCII letters folded: 0 when equal.
int compare_no_case(const char* a, const char* b, size_t n);
// The target completed against the base and normalised. 0 or negative.
int resolve_request_url(std::string_view target, const url_parts& base, url_parts& out);

// Request line, method, target and version, as "%32s %512s %16s \r" reads
// them. false when the line does not scan.
bool scan_request_line(const char* header, std::string& method, std::string& target,
                       std::string& version);

// Each line of the block (cut at its first 0 or size) as a trace line in
// quotes; the values of Cookie and Set-Cookie fields are left out.
void trace_text_block(const char* block, size_t size);
