// The web site's three kinds of text and the conversions between them:
// Latin-1 (texts compiled into the program), UTF-16 (names and lines kept in
// the database and exchanged with cabins) and UTF-8 (everything a browser
// sends and receives), with the HTML escaping every page uses. Plain
// functions without state, called from any connection thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Up to the first zero byte; the output needs twice the input's room. Returns
// the bytes written (cut at capacity, whole characters only).
size_t latin1_to_utf8(char* out, size_t capacity, const char* text);
// "<" ">" "&" '"' and "'" become entities; up to the first zero byte, cut at
// capacity before an entity that does not fit. Returns the bytes written.
size_t html_escape(char* out, size_t capacity, const char* text);
// Surrogate pairs joined; a lone surrogate, 0xFFFE and 0xFFFF become the
// replacement. Stops at a zero unit or the end of the view. Returns bytes.
size_t utf16_to_utf8(std::u16string_view text, char* out, size_t capacity, char replacement = '?');
// Overlong forms, surrogates, 0xFFFE/0xFFFF, codes above 0x10FFFF, missing
// or stray continuation bytes give one replacement each. Returns units.
size_t utf8_to_utf16(std::string_view text, char16_t* out, size_t capacity,
                     char16_t replacement = u'?');

std::string utf16_to_utf8_string(std::u16string_view text);
std::u16string utf8_to_utf16_string(std::string_view text);

// A UTF-16 text up to its first zero or n units (n at most 1024), as
// escaped UTF-8 appended to the page.
void append_wide_text(std::string& page, const char16_t* text, size_t n);
// The same for a UTF-16 text held as little-endian bytes in a stored row.
void append_stored_wide_text(std::string& page, const uint8_t* bytes, size_t units);
// Escaped UTF-8 of any UTF-8 text (host names from other servers).
void append_escaped(std::string& page, std::string_view text);
// The UTF-16 units of a stored little-endian text, up to its first zero.
std::u16string load_stored_wide_text(const uint8_t* bytes, size_t units);
void store_wide_text(uint8_t* bytes, size_t units, std::u16string_view text);

// The value in decimal padded with zeros to width (at most 24), as "%0*d"
// gives it (a sign counts in the width), appended: pages format thousands
// of numbers.
void append_padded_decimal(std::string& out, long long value, int width);
// The six fields of a date as "%04d%02d%02d%02d%02d%02d" gives them.
std::string date_digits(int year, int month, int day, int hour, int minute, int second);
