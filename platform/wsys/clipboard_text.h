// Clipboard text between the client's blocks and other programs' bytes.
// Inside the client a text block is UTF-16LE with a 2-byte zero
// terminator (format 13) or 8-bit Latin-1 with a 1-byte one (format 1);
// other programs hand over UTF-8 (or Latin-1 STRING). Their bytes are
// outside input: broken sequences become U+FFFD, and nothing larger than
// the limit is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The largest clipboard text we take or make, in bytes.
constexpr size_t CLIPBOARD_TEXT_LIMIT = size_t{1} << 20;

// A UTF-16LE block to UTF-8: cut at the first zero cell, a trailing odd
// byte dropped, an unpaired surrogate replaced by U+FFFD. Nothing when the
// text would pass limit bytes.
std::optional<std::string> clipboard_utf8_of_utf16(std::span<const uint8_t> block,
                                                   size_t limit = CLIPBOARD_TEXT_LIMIT);
// An 8-bit Latin-1 block to UTF-8, cut at the first zero.
std::optional<std::string> clipboard_utf8_of_latin1(std::span<const uint8_t> block,
                                                    size_t limit = CLIPBOARD_TEXT_LIMIT);
// UTF-8 to a UTF-16LE block with its terminator: cut at the first zero;
// invalid bytes (overlong forms, surrogates, past U+10FFFF, cut sequences)
// replaced by U+FFFD, one for each maximal broken part. Nothing when the
// block would pass limit bytes.
std::optional<std::vector<uint8_t>> clipboard_utf16_of_utf8(std::string_view utf8,
                                                            size_t limit = CLIPBOARD_TEXT_LIMIT);
// UTF-8 to a Latin-1 block with its terminator ('?' for what Latin-1 has
// not), by the same decoding rules.
std::optional<std::vector<uint8_t>> clipboard_latin1_of_utf8(std::string_view utf8,
                                                             size_t limit = CLIPBOARD_TEXT_LIMIT);

// UTF-8 to UTF-16 units by the same decoding rules, zeros kept (key
// characters, file names); *valid (when given) tells whether no sequence
// was broken.
std::u16string utf16_units_of_utf8(std::string_view utf8, bool* valid = nullptr);
