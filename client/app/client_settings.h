// The client's own records in INVENTORY.DB: the settings record (PARAMETERS
// record 0, kept in memory for the whole run), the user profile (PROFILE
// record 0) and the small PARAMETERS records of one-time steps; and the rule
// for user names.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/little_endian.h"

constexpr uint32_t client_settings_size = 482;
constexpr uint32_t user_profile_size = 650;
constexpr uint32_t user_identity_size = 48;
constexpr uint32_t user_name_length = 24;  // UTF-16 units

// PARAMETERS records of the client core.
namespace parameters_record {
enum : uint32_t {
  SETTINGS = 0,
  OLD_CACHE_DELETED = 2,
  INVENTORY_CHECK = 13,
  BACKUP_REMINDER = 14,
  MACHINE_IDENTIFIER = 99,
};
}  // namespace parameters_record

// Byte offsets of the settings fields the client core uses. Every other
// byte belongs to the windows that show it and keeps its stored value.
namespace client_setting {
enum : uint32_t {
  window_x = 0,
  window_y = 4,
  window_width = 8,
  window_height = 12,
  chat_panel_width = 25,
  chat_panel_height = 29,
  max_view_distance = 41,
  max_lights = 45,
  defragment_at_start = 49,
  max_particles = 50,
  max_texture_level = 140,
  tutorial_step = 144,
  max_particle_distance = 173,
  master_volume = 177,  // percent
  start_count = 194,
  computer_name = 198,  // 32 bytes
  media_streams = 234,
  gpu_stream_decoding = 235,
  shadow_level = 236,
  shadows = 241,
  wasd_off = 379,
  voice_volume = 400,  // percent, at most 300
  initialised = 404,
  several_instances = 406,
  combat_key = 412,
  first_edit_pending = 429,
  mic_free_hands = 430,
  antialiasing = 432,
  ui_scale = 444,
  camera_rollback = 448,
  old_discard_mode = 456,
  stored_settings_void = 474,
  use_dxr_mirrors = 475,
  hdr_monitor = 476,
  hdr_brightness = 477,
  pbr_reflections = 481,
};
}  // namespace client_setting
static_assert(client_setting::pbr_reflections + 1 == client_settings_size);

using client_settings_record = std::array<uint8_t, client_settings_size>;

// The record's bytes before start-up reads anything.
const client_settings_record& initial_client_settings();

// The settings of this run (the initial image until load_client_settings).
extern client_settings_record client_settings;

inline uint32_t setting_u32(uint32_t offset) { return load_u32(client_settings.data() + offset); }
inline void set_setting_u32(uint32_t offset, uint32_t v) {
  store_u32(client_settings.data() + offset, v);
}
inline uint8_t setting_byte(uint32_t offset) { return client_settings[offset]; }
inline void set_setting_byte(uint32_t offset, uint8_t v) { client_settings[offset] = v; }
float setting_float(uint32_t offset);
void set_setting_float(uint32_t offset, float v);

// Old settings file, imported once into record 0 and then deleted.
inline constexpr char old_preferences_file_name[] = "preferences.dat";

// Record 0, or the import of "preferences.dat", or a new record. 0 or the
// failing database code (the caller ends the process).
[[nodiscard]] int load_client_settings();
// Record 0 written back (update by PRIMARY). 0 or the database code.
[[nodiscard]] int save_client_settings();
// The defaults of the graphics fields (the Graphics window's reset too).
void apply_default_settings();
// The ranges the world start enforces.
void clamp_graphics_settings();

// PARAMETERS record nr: its data bytes (at most 1020) into out, the rest of
// out zero. The stored length, or -238 when missing, or another code.
[[nodiscard]] int read_parameters_record(uint32_t nr, std::span<uint8_t> out);
// Update, or insert when missing, with length data.size(). The caller may
// hold a transaction; 0 or the database code.
[[nodiscard]] int write_parameters_record(uint32_t nr, std::span<const uint8_t> data);

// The first 650 bytes of PROFILE record 0; zeros when missing.
[[nodiscard]] int read_user_profile(std::span<uint8_t, user_profile_size> out);
// Update, or insert when missing. The caller holds an INVENTORY.DB transaction.
[[nodiscard]] int write_user_profile(std::span<const uint8_t, user_profile_size> profile);
// The experience value (profile offset 63); 0 for a new user.
uint32_t get_profile_int();
// Profile offsets 12..59: the name and gender block sent at login.
void get_user_identity(std::span<uint8_t, user_identity_size> out);

// True when name (up to 24 units, to its first zero) is a valid user name:
// letters with single separators (space, '-', '\'') between them, no
// "Administrator" in any letter case. With allow a separator may lead, end
// or repeat, and the empty name passes.
bool validate_user_name(bool allow, std::u16string_view name);
