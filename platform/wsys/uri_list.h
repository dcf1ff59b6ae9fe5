// The text/uri-list of a drag: one URI a line (CR LF, or LF alone), lines
// starting with '#' are comments. Only local files count: file:///path,
// file://localhost/path or file:/path, percent-decoded; other schemes,
// other hosts, a decoded zero and relative paths are left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The local file paths (UTF-8 made UTF-16), in the list's order.
std::vector<std::u16string> decode_uri_list(std::string_view text);
