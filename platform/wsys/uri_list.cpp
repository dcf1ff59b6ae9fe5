#include "platform/wsys/uri_list.h"

#include <optional>

#include "platform/wsys/clipboard_text.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The local path of one URI, or nothing.
std::optional<std::string> local_path(std::string_view uri) {
  if (!starts_with_nocase(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !starts_with_nocase(host, "localhost")) return std::nullopt;
    if (!host.empty() && host.size() != 9) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path;
  for (size_t i = 0; i < rest.size(); i++) {
    char c = rest[i];
    if (c == '%') {
      int hi = i + 2 < rest.size() ? hex_value(rest[i + 1]) : -1;
      int lo = hi >= 0 ? hex_value(rest[i + 2]) : -1;
      if (lo < 0) return std::nullopt;  // a broken escape: not a URI we trust
      c = static_cast<char>(hi << 4 | lo);
      i += 2;
    }
    if (c == 0) return std::nullopt;
    path.push_back(c);
  }
  return path;
}

}  // namespace

std::vector<std::u16string> decode_uri_list(std::string_view text) {
  std::vector<std::u16string> files;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line[0] == '#') continue;
    if (std::optional<std::string> path = local_path(line)) files.push_back(utf16_units_of_utf8(*path));
  }
  return files;
}
