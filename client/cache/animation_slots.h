// The own avatar's animation slots, kept in the ANIMATIONS table of
// INVENTORY.DB (rows {2-byte key, 348 bytes}): 9 overrides of 48 bytes
// {16-byte signature, 32 bytes}, 8 personal animations of group A
// {signature, 32-byte name} and 8 pairs of group B (96 bytes of the row:
// halves A at 0 and B at 48). Loaded at world start; changed by given items
// and the animations window; synchronised with the rows and the server.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

inline constexpr uint32_t override_slot_count = 9;
inline constexpr uint32_t personal_slot_count = 8;
inline constexpr uint32_t animation_slot_size = 48;

// The row keys of the override slots 0..8, as u16.
inline constexpr uint16_t override_slot_keys[override_slot_count] = {1, 2, 3, 4, 7, 0, 256, 512, 768};
// The key bytes {5, i} of group A and {6, i} of group B.
inline constexpr uint8_t personal_a_key_byte = 5;
inline constexpr uint8_t personal_b_key_byte = 6;

using animation_slot = std::array<uint8_t, animation_slot_size>;

struct animation_slot_tables {
  std::mutex lock;
  animation_slot overrides[override_slot_count] = {};
  animation_slot personal_a[personal_slot_count] = {};
  animation_slot pair_a[personal_slot_count] = {};  // group B, first half
  animation_slot pair_b[personal_slot_count] = {};  // group B, second half
};
inline animation_slot_tables animation_slots;
