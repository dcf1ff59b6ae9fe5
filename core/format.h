// The program's own printf: one engine behind the trace, text files and
// every formatted text. The same conventions hold for 8-bit and 16-bit
// output, whatever the user's locale (numbers are always written the C way):
//
//   %d %i %u %x %X %o   integers; h, hh, l, ll, z, j, t, I32, I64 and I as size
//   %c                  one 8-bit character (int argument)
//   %C %lc              one UTF-16 unit (int argument)
//   %s %hs              8-bit text, const char*, up to its zero byte
//   %S %ls              UTF-16 text, const char16_t*, up to its zero unit
//   %f %F %e %E %g %G   doubles
//   %p                  a pointer as 16 upper-case hex digits
//   %%                  a percent sign
// with the flags '-', '0', '+', ' ' and '#', a width and a precision (either
// may be '*'). A precision on %s or %S is the most units read from the
// argument, so "%.50s" is safe on a 50-byte field without a zero byte.
//
// 16-bit text written to 8-bit output becomes UTF-8 (a surrogate pair gives
// 4 bytes; a lone surrogate, taking the unit after it with it, and U+FFFE and
// U+FFFF give '?'). 8-bit text written to 16-bit output is widened as
// Latin-1. A null text pointer prints "(null)". Unknown conversions are
// written out as they stand; %n is never honoured.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Receives the formatted output piece by piece; returns 0 to go on, or a
// non-zero value that stops the formatting and becomes its result.
using format_put_8 = int (*)(void* context, const char* text, size_t count);
using format_put_16 = int (*)(void* context, const char16_t* text, size_t count);

// Runs the engine into a sink: the number of units handed over, or the
// sink's non-zero stop value.
int64_t format_to_sink_v(format_put_8 put, void* context, const char* format, va_list args);
int64_t format_wide_to_sink_v(format_put_16 put, void* context, const char16_t* format,
                              va_list args);

// Bounded formatting into out[capacity]: never writes past it, always ends
// with a zero when capacity > 0 (cutting the text short if it must). Returns
// the units written before the zero.
int format_text_v(char* out, size_t capacity, const char* format, va_list args);
int format_text(char* out, size_t capacity, const char* format, ...);
int format_wide_text_v(char16_t* out, size_t capacity, const char16_t* format, va_list args);
int format_wide_text(char16_t* out, size_t capacity, const char16_t* format, ...);

std::string format_string_v(const char* format, va_list args);
std::string format_string(const char* format, ...);
std::u16string format_wide_string_v(const char16_t* format, va_list args);
std::u16string format_wide_string(const char16_t* format, ...);

// Encodes the character at the start of units into out as UTF-8 and returns
// the byte count (1..4); used tells how many units it took (1 or 2). A
// surrogate pair gives 4 bytes; a surrogate not forming a pair gives '?' and
// takes the following unit too, when there is one; U+FFFE and U+FFFF give
// '?'. units must not be empty.
int utf16_to_utf8(std::u16string_view units, char out[4], size_t* used);
