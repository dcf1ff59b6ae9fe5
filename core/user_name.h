// A user's display name from the 104-byte names block that sessions, user
// records and replies carry: the current name (24 UTF-16 units, zero-ended
// when shorter) with its u32 number at 48, and the previous name with its
// number at 52 and 100, all little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr size_t user_names_block_size = 104;
constexpr size_t user_name_max = 71;  // characters of a formatted display name

// "name" or "name<number>" (the number left out when 0), followed by
// " (previous)" formatted the same way when the previous name is not empty;
// at most 71 characters and a zero into out. Returns the length.
size_t format_user_name(char16_t out[user_name_max + 1],
                        std::span<const uint8_t, user_names_block_size> names);
