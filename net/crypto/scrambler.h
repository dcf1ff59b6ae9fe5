// Block scrambler: database, backup and inc-file blocks are stored under a
// key stream that depends only on the block's number, so scrambling twice with
// the same number gives the block back and any block can be read alone.
//
// The base value and the addend are the secret of the scheme; files written
// with one pair are only readable with the same pair. Both have built-in
// defaults. A role may replace them from its .ini file, section "settings":
//   "scrambler_base"    32 hexadecimal digits (the 16 bytes in order)
//   "scrambler_addend"  a decimal number, or hexadecimal with a "0x" prefix
// The mains set them before any database is opened.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int scrambler_block_size = 512;

// Transforms one 512-byte block in place with the key stream of its number.
void scramble_block(uint64_t block_number, uint8_t block[512]);

// Replaces the constants for the whole process.
void set_scrambler_constants(const uint8_t base[16], uint32_t addend);

// The same from the setting texts; an empty text stands for the built-in
// value. Returns 0, or -1 when a text is malformed (the constants are then
// left as they were).
int set_scrambler_constants_from_text(std::string_view base_hex, std::string_view addend_text);
