// Character classes and text comparison: the fixed rules on 16-bit units
// that names, searches and links share. Pure functions, any thread.
//
// A text argument is an array of known capacity (the view's size); the text
// in it ends at the first zero unit or at the end of the array. Case folding
// knows only a-z, accent folding only the Latin-1 letters in the table of
// text_compare.cpp; no locale is consulted.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// A-Z, a-z and the Latin-1 letters 0xC0..0xFF except 0xD7 and 0xF7.
bool is_name_letter(char16_t c);
// Hyphen, apostrophe or blank.
bool is_name_separator(char16_t c);
// After accent folding: A-Z, a-z, 0-9, or any unit of 0x100 or more.
bool is_word_char(char16_t c);
// The text editor's rule (word moves, double clicks, Ctrl+T): A-Z, a-z, 0-9,
// '_', any unit of 0x80 or more, and '.' when the neighbour the caller
// passes is a digit (so "3.5" is one word and "x.5" is not).
bool is_word_char(char16_t c, char16_t neighbour);
bool is_wide_digit(char16_t c);   // 0-9
bool is_wide_letter(char16_t c);  // A-Z, a-z

// The accented Latin-1 letters that fold to a base letter; others unchanged.
char16_t fold_accented_letter(char16_t c);
// a-z to A-Z; others unchanged.
char16_t to_upper_wide(char16_t c);

// -1, 0 or 1, ignoring ASCII case; capacities count as in the file comment.
int compare_wide_strings(std::u16string_view a, std::u16string_view b);

// -1, 0 or 1 over at most n bytes compared as unsigned values; case counts.
int compare_counted_strings(std::string_view a, std::string_view b, std::size_t n);

// First position of pattern in text ignoring ASCII case, or -1. An empty
// pattern is found at 0.
std::ptrdiff_t find_text_ignoring_case(std::u16string_view text, std::u16string_view pattern);

// Appends the word as its length unit followed by its units folded and in
// capitals ("Rén" gives 3 R E N) at out[pos], advancing pos. The caller
// guarantees the room; running out of it is a failed check.
void append_folded_word(std::u16string_view word, std::span<char16_t> out, std::size_t& pos);

// Latin-1 widening of an 8-bit text (up to its zero byte).
std::u16string make_wide_string(std::string_view text);

// Clears out over its whole capacity, then writes each unit of text below 256
// as that byte and every other unit as '?'. At most capacity - 1 bytes are
// written so the result always ends with a zero byte; returns their count.
std::size_t narrow_wide_string(std::span<char> out, std::u16string_view text);
