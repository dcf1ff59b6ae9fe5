// Link texts: the split into url_parts, path normalising, and opening the
// links that the user picks in the client.
#include "core/url.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "core/client_link.h"
#include "core/text_compare.h"

extern char** environ;

namespace {

bool is_control_or_delete(unsigned char c) { return c < 32 || c == 127; }

bool ends_host(char c) {
  return c == '/' || c == '\\' || c == ':' || c == ';' || c == '?' || c == '#';
}

bool starts_rest(char c) { return c == ';' || c == '?' || c == '#'; }

// Length up to the first zero unit.
std::u16string_view text_of(std::u16string_view s) {
  const std::size_t zero = s.find(u'\0');
  return zero == std::u16string_view::npos ? s : s.substr(0, zero);
}

}  // namespace

char to_lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int hex_digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

int split_url(std::string_view text, url_parts& parts) {
  std::memset(&parts, 0, sizeof parts);
  const std::size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  const std::size_t n = text.size();
  std::size_t pos = 0;

  const std::size_t colon = text.find_first_of(":/");
  if (colon != std::string_view::npos && text[colon] == ':') {
    if (colon > url_scheme_size) return URL_SCHEME_TOO_LONG;
    std::memcpy(parts.scheme, text.data(), colon);
    pos = colon + 1;
    if (text.substr(pos, 2) != "//") return URL_BAD_SYNTAX;
    pos += 2;

    // Inside brackets the colons belong to an IPv6 literal.
    const std::size_t host_start = pos;
    bool in_brackets = false;
    for (; pos < n; ++pos) {
      const char c = text[pos];
      if (!in_brackets && ends_host(c)) break;
      const auto u = static_cast<unsigned char>(c);
      if (u <= 32 || u == 127) return URL_BAD_HOST;
      if (c == '[') in_brackets = true;
      if (c == ']') in_brackets = false;
    }
    const std::size_t host_length = pos - host_start;
    if (host_length == 0) return URL_BAD_HOST;
    if (host_length > url_host_size) return URL_HOST_TOO_LONG;
    for (std::size_t i = 0; i < host_length; ++i)
      parts.host[i] = to_lower_ascii(text[host_start + i]);

    if (pos < n && text[pos] == ':') {
      ++pos;
      const std::size_t digits_start = pos;
      uint32_t port = 0;
      for (; pos < n && is_digit(text[pos]); ++pos) {
        port = port * 10 + static_cast<uint32_t>(text[pos] - '0');
        // A port that no 16-bit field holds is refused, not cut.
        if (port > 65535) return URL_BAD_PORT;
      }
      if (pos == digits_start) return URL_BAD_PORT;
      parts.port = port;
    }
    if (pos < n && text[pos] != '/') return URL_BAD_SYNTAX;
  }

  std::size_t path_length = 0;
  while (pos < n && !starts_rest(text[pos])) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == '%' && n - pos >= 3 && is_hex_digit(text[pos + 1]) && is_hex_digit(text[pos + 2])) {
      c = static_cast<unsigned char>(hex_digit_value(text[pos + 1]) * 16 +
                                     hex_digit_value(text[pos + 2]));
      pos += 3;
    } else {
      ++pos;
    }
    if (is_control_or_delete(c)) return URL_BAD_SYNTAX;
    if (path_length == url_path_size) return URL_PATH_TOO_LONG;
    parts.path[path_length++] = static_cast<char>(c);
  }

  std::size_t rest_length = 0;
  for (; pos < n; ++pos) {
    if (is_control_or_delete(static_cast<unsigned char>(text[pos]))) return URL_BAD_SYNTAX;
    if (rest_length == url_rest_size) return URL_REST_TOO_LONG;
    parts.rest[rest_length++] = text[pos];
  }
  return 0;
}

int normalize_url_path(std::span<char, url_path_size> path) {
  char* p = path.data();
  const void* zero = std::memchr(p, 0, url_path_size);
  std::size_t length = zero ? static_cast<const char*>(zero) - p : url_path_size;
  if (length == 0 || p[0] != '/') return URL_PATH_NOT_ROOTED;

  // Invariant: p[slash] is the '/' that begins the segment being looked at.
  // Every step keeps the text or shortens it, so it always fits the field.
  std::size_t slash = 0;
  int result = 0;
  for (;;) {
    const std::size_t begin = slash + 1;
    std::size_t end = begin;
    while (end < length && p[end] != '/') ++end;
    const std::string_view segment(p + begin, end - begin);

    if (segment.empty()) {
      if (begin == length) break;  // trailing slash
      result = URL_BAD_SYNTAX;     // "//"
      break;
    }
    if (segment == ".." || segment == ".") {
      std::size_t target = slash;
      if (segment == "..") {
        if (slash == 0) {
          result = URL_ABOVE_ROOT;
          break;
        }
        target = slash - 1;
        while (p[target] != '/') --target;  // p[0] is '/', so this stops
      }
      const std::size_t tail = length - end;
      std::memmove(p + target, p + end, tail);
      length = target + tail;
      if (tail == 0) {
        p[length++] = '/';
        break;
      }
      slash = target;
      continue;
    }
    if (end == length) break;
    slash = end;
  }
  std::memset(p + length, 0, url_path_size - length);
  return result;
}

int finish_url(url_parts& parts) {
  if (parts.host[0] == 0) return URL_NO_HOST;
  if (parts.path[0] == 0) {
    parts.path[0] = '/';
    return 0;
  }
  return normalize_url_path(parts.path);
}

int parse_url(std::string_view text, url_parts& parts) {
  const int rc = split_url(text, parts);
  if (rc < 0) return rc;
  return finish_url(parts);
}

web_browser_launcher launch_web_browser = spawn_web_browser;

int spawn_web_browser(char* const argv[]) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  // The browser must not inherit our sockets and database files (and with
  // them their locks), as a child started by the desktop never would.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

void open_web_link(std::u16string_view link) {
  if (link.starts_with(u"kerova://")) {
    // Copied as text, up to a zero unit. A link that does not fit with its
    // zero byte would lead somewhere else once cut, so it is not taken.
    const std::u16string_view text = text_of(link);
    if (text.size() >= client_link_size) return;
    narrow_wide_string(client_link_field, text);
    link_pending_flag.store(1, std::memory_order_release);
    disconnect_from_world(1);
    return;
  }
  if (!link.starts_with(u"http://") && !link.starts_with(u"https://")) return;
  // The whole counted link is checked, so a zero unit refuses it too.
  for (char16_t c : link) {
    if (c == u'\\' || c == u'"' || c <= 32 || c > 126) return;
  }
  std::string copy(link.size(), '\0');
  for (std::size_t i = 0; i < link.size(); ++i) copy[i] = static_cast<char>(link[i]);
  const web_browser_launcher launcher = launch_web_browser;
  // The caller never waits for the browser; the thread reaps the process.
  try {
    std::thread([launcher, copy = std::move(copy)]() mutable {
      char program[] = "xdg-open";
      char* const argv[] = {program, copy.data(), nullptr};
      launcher(argv);
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no browser: the link simply stays closed.
  }
}
