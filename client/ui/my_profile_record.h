// What My Profile shows and edits of PROFILE record 0: the user name (only
// while it is not valid yet: it names the user at every server), the title,
// the about-me text, the interface language and the over-21 choice that
// also admits adult content.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "client/app/client_settings.h"

inline constexpr uint32_t profile_title_length = 24;   // UTF-16 units at 550
inline constexpr uint32_t profile_about_length = 240;  // UTF-16 units at 68

struct my_profile_fields {
  std::u16string name;
  std::u16string title;
  std::u16string about;
  uint32_t language = 1;  // 0 French, 1 English, 2 German
  bool adult = false;
};

// The fields of a profile; a language never chosen reads as the interface's.
my_profile_fields read_profile_fields(std::span<const uint8_t, user_profile_size> profile);
// Writes the fields (texts cut to their room, zero-padded; the name only
// with with_name), the language as the user's choice, the days of creation
// (when none) and of the last change, the saved mark; with raise_version
// the profile's version (offset 548) goes one up so that the next login
// sends it again.
void write_profile_fields(std::span<uint8_t, user_profile_size> profile,
                          const my_profile_fields& fields, bool with_name, uint32_t today,
                          bool raise_version);
// Reads PROFILE record 0, writes the fields over it and stores it, in one
// INVENTORY.DB transaction; the stored bytes into stored. 0 or the database
// code (nothing stored then).
[[nodiscard]] int store_my_profile(const my_profile_fields& fields, bool with_name,
                                   bool raise_version,
                                   std::array<uint8_t, user_profile_size>& stored);
