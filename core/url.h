// Links: splitting scheme://host:port/path;rest texts into a fixed record,
// decoding and normalising the path, and opening links the user picks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

inline constexpr std::size_t url_scheme_size = 256;
inline constexpr std::size_t url_host_size = 256;
inline constexpr std::size_t url_path_size = 260;
inline constexpr std::size_t url_rest_size = 1024;

// Result codes of the parse.
enum url_result : int {
  URL_SCHEME_TOO_LONG = -1,
  URL_BAD_SYNTAX = -2,  // no "//", bad character after host or port, control character, bad path
  URL_BAD_HOST = -3,    // empty, or a blank, control character or 127 in it
  URL_HOST_TOO_LONG = -4,
  URL_BAD_PORT = -5,  // no digits, or above 65535
  URL_PATH_TOO_LONG = -6,
  URL_NO_HOST = -7,
  URL_PATH_NOT_ROOTED = -8,
  URL_ABOVE_ROOT = -9,  // ".." past the first segment
  URL_REST_TOO_LONG = -10,
};

// Zero-filled before each parse. A text that fills its whole field has no
// zero byte: read the fields through url_field_text, which stops at the end.
struct url_parts {
  char scheme[url_scheme_size];  // as written
  char host[url_host_size];      // lower case; an IPv6 literal keeps its brackets
  uint32_t port;                 // 0 when the text names none
  char path[url_path_size];      // decoded and normalised; "/" when empty
  char rest[url_rest_size];      // from the first ';', '?' or '#' on, undecoded
};
static_assert(sizeof(url_parts) == 1800);

// The text of a field, up to its zero byte or the end of the field.
template <std::size_t N>
std::string_view url_field_text(const char (&field)[N]) {
  const void* zero = std::memchr(field, 0, N);
  return std::string_view(field, zero ? static_cast<const char*>(zero) - field : N);
}

// split_url, then finish_url. 0 or a url_result.
[[nodiscard]] int parse_url(std::string_view text, url_parts& parts);
// The split alone; the text also ends at a zero byte. 0 or a url_result.
[[nodiscard]] int split_url(std::string_view text, url_parts& parts);
// -7 without a host; an empty path becomes "/", any other is normalised.
[[nodiscard]] int finish_url(url_parts& parts);
// Removes "." and ".." segments in place. 0, -2, -8 or -9.
[[nodiscard]] int normalize_url_path(std::span<char, url_path_size> path);

char to_lower_ascii(char c);
bool is_digit(char c);
bool is_hex_digit(char c);
int hex_digit_value(char c);  // 0..15; only for hex digits

// Opens a link chosen in the client. "kerova://" links go to the client's
// pending link and the client leaves its world; "http://" and "https://"
// links made only of printable ASCII other than '\' and '"' open in the
// desktop's browser on a short-lived thread. Anything else is ignored.
void open_web_link(std::u16string_view link);

// Starts the browser with argv (null-terminated, argv[0] the program) and
// waits for that process; 0 or a negative code. Tests replace it.
using web_browser_launcher = int (*)(char* const argv[]);
extern web_browser_launcher launch_web_browser;
// The default launcher: posix_spawnp, no shell.
[[nodiscard]] int spawn_web_browser(char* const argv[]);
