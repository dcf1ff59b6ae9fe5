// Text files: read and write text in one of four encodings through a 16 KB
// buffer. Reading recognises the byte-order mark and folds every line end
// to a single line feed; writing turns a line feed into CR LF.
//
// Results are 0 or a negative code (the file layer's, or -1); reading
// gives 1 at the end of the file. A record keeps its first error: later
// reads give it again and writes stop.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/files.h"

enum : int {
  TEXT_ENCODING_NONE = 0,  // one byte per character
  TEXT_ENCODING_UTF8 = 1,
  TEXT_ENCODING_UTF16_LE = 2,
  TEXT_ENCODING_UTF16_BE = 3,
};

constexpr size_t text_file_buffer_size = 16384;
constexpr size_t text_file_max_name = 260;
constexpr int TEXT_FILE_END = 1;

// One open text file, owned by its caller.
struct text_file {
  os_file handle;
  int error = 0;  // 0, a negative code, or TEXT_FILE_END
  int encoding = TEXT_ENCODING_NONE;
  bool writing = false;
  bool end_reached = false;  // the last refill read less than it asked for
  bool has_pending_unit = false;
  char16_t pending_unit = 0;  // second unit of a character decoded from UTF-8
  bool has_look_ahead = false;
  char16_t look_ahead = 0;  // the character read after a lone CR
  bool push_back = false;
  char16_t last_char = 0;  // returned again when push_back is set
  bool has_waiting_surrogate = false;
  char16_t waiting_surrogate = 0;  // writing UTF-8: waits for its partner
  uint32_t buffer_fill = 0;
  uint32_t buffer_position = 0;
  uint8_t buffer[text_file_buffer_size];
};

// Opens for reading (others may read too) and detects the encoding.
[[nodiscard]] int text_file_open(text_file& f, std::u16string_view name);
// Opens for appending, creating the file when missing; a new or empty file
// first gets the encoding's byte-order mark. Names longer than 260 bytes are
// refused with FILE_INVALID_NAME.
[[nodiscard]] int text_file_create(text_file& f, std::string_view name, int encoding);
// Writes the mark of the encoding straight to the file: 0, or -1 when it
// was not written in full.
[[nodiscard]] int text_file_write_bom(text_file& f);

// The next UTF-16 unit in the file's encoding.
[[nodiscard]] int text_file_read_raw_char(text_file& f, char16_t& unit);
// The next character with CR, LF and CR LF read as one line feed.
[[nodiscard]] int text_file_get_char(text_file& f, char16_t& c);
// Makes the next text_file_get_char return the last character again.
void text_file_unget_char(text_file& f);

// Appends one unit in the file's encoding.
[[nodiscard]] int text_file_put_char(text_file& f, char16_t unit);
// As text_file_put_char, with a line feed written as CR LF.
[[nodiscard]] int text_file_put_text_char(text_file& f, char16_t unit);
// Formats with the conventions of core/format.h (the 8-bit format is widened
// as Latin-1, "%S" takes UTF-16) and writes every character as text. Gives
// 0 or the record's error; -1 for a record not open for writing.
[[nodiscard]] int text_file_printf(text_file& f, const char* format, ...);
[[nodiscard]] int text_file_vprintf(text_file& f, const char* format, va_list args);
// Writes the buffer; a failed write sets the error to its code, a short one to -1.
[[nodiscard]] int text_file_flush(text_file& f);
// Writes out a waiting surrogate and the buffer (writing only), then closes.
// 0 or the record's error; -1 when the record holds no file.
[[nodiscard]] int text_file_close(text_file& f);
