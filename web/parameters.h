// The inputs of pages and forms: query parameters, url-encoded or multipart
// POST fields, uploaded files copied out of a spooled body, and the index of
// a spooled multipart body. Readers never fail towards their caller: a
// missing parameter or a file error gives the default.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "web/http.h"

// out (of out_size bytes, at least 1) receives the decoded value cut to
// out_size - 1 and a 0, or the default. 0 when the parameter exists.
int get_query_parameter(const http_request& request, std::string_view name, char* out,
                        size_t out_size, std::string_view default_value);
// out is cleared, then receives the value or the default; always
// 0-terminated (values are cut to out_size - 1 bytes).
void get_post_parameter(const http_request& request, std::string_view name, char* out,
                        size_t out_size, std::string_view default_value);
// The whole body of a multipart part into a new file. 0 or -1.
int copy_post_parameter_to_file(const http_request& request, std::string_view name,
                                const std::string& destination);
// The whole body of a multipart part read from the spooled body where it
// lies (no copy on disk): 0; 1 when it holds more than limit bytes (nothing
// read); -1 when the part is missing or empty or cannot be read.
int read_post_parameter_file(const http_request& request, std::string_view name, uint64_t limit,
                             std::vector<uint8_t>& out);
// Indexes a spooled multipart body. 0 with the list, or -1 and no list.
int setup_part_list(const std::string& temp_file_name, const web_server_config& config,
                    part_list& out);
void free_part_list(part_list& list);
// The quoted value of the attribute in a part header; false when none.
bool get_quoted_attribute(std::string_view header, std::string_view attribute,
                          std::string& value);
// Decodes '+' and "%xx" of a url-encoded text.
std::string url_decode(std::string_view text);
