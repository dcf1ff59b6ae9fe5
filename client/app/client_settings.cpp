// The settings record, the profile and the PARAMETERS records of the client.
#include "client/app/client_settings.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/os_services.h"
#include "core/trace.h"
#include "db/db.h"
#include "tables/inventory_parameters_table.h"
#include "tables/inventory_profile_table.h"
#include "tables/schema_client.h"

namespace {

constexpr int err_not_found = -238;
constexpr uint32_t parameters_data_max =
    inventory_parameters_table::d.size - 4;  // after the u32 length

// The initial image, 16 bytes a line; the comment gives the line's offset.
// clang-format off
constexpr uint8_t initial_image_bytes[client_settings_size] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8A, 0x02, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x00,  // 0
    0x00, 0xD0, 0x00, 0x00, 0x00, 0x71, 0x00, 0x00, 0x00, 0x90, 0x01, 0x00, 0x00, 0xF0, 0x00, 0x00,  // 16
    0x00, 0xB4, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x20, 0x00, 0x00,  // 32
    0x00, 0x00, 0x0F, 0x27, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 48
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 64
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 80
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 96
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00,  // 112
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xC0, 0xC0, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,  // 128
    0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x26, 0x02, 0x00, 0x00,  // 144
    0x28, 0x00, 0x00, 0x00, 0x01, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,  // 160
    0x00, 0x64, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,  // 176
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 192
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 208
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // 224
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 240
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 256
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 272
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 288
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 304
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 320
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 336
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 352
    0x00, 0x00, 0x00, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 368
    0x00, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 384
    0x64, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 400
    0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x01, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 416
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // 432
    0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x99, 0x00, 0x00, 0x00, 0x5F, 0x00,  // 448
    0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0,  // 464
    0x3F, 0x01,  // 480
};
// clang-format on
static_assert(sizeof(initial_image_bytes) == client_settings_size);

client_settings_record make_initial_image() {
  client_settings_record r;
  std::memcpy(r.data(), initial_image_bytes, r.size());
  return r;
}

int parameters_table() { return inventory_tables[inventory_row::PARAMETERS]; }
int profile_table() { return inventory_tables[inventory_row::PROFILE]; }

}  // namespace

const client_settings_record& initial_client_settings() {
  static const client_settings_record image = make_initial_image();
  return image;
}

client_settings_record client_settings = initial_client_settings();

float setting_float(uint32_t offset) {
  uint32_t bits = setting_u32(offset);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

void set_setting_float(uint32_t offset, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  set_setting_u32(offset, bits);
}

int read_parameters_record(uint32_t nr, std::span<uint8_t> out) {
  std::fill(out.begin(), out.end(), uint8_t(0));
  std::vector<uint8_t> row(inventory_parameters_table::row_size, 0);
  inventory_parameters_table::set_nr(row.data(), nr);
  int rc = db_retrieve(parameters_table(), row, db_equal, "PRIMARY");
  if (rc < 0) return rc;
  const uint8_t* d = row.data() + inventory_parameters_table::d.offset;
  uint32_t length = load_u32(d);
  // A damaged length never reads past the record.
  if (length > parameters_data_max) length = parameters_data_max;
  std::memcpy(out.data(), d + 4, std::min<size_t>(length, out.size()));
  return int(length);
}

int write_parameters_record(uint32_t nr, std::span<const uint8_t> data) {
  if (data.size() > parameters_data_max) return db_err_record_size;
  std::vector<uint8_t> row(inventory_parameters_table::row_size, 0);
  inventory_parameters_table::set_nr(row.data(), nr);
  uint8_t* d = row.data() + inventory_parameters_table::d.offset;
  store_u32(d, uint32_t(data.size()));
  if (!data.empty()) std::memcpy(d + 4, data.data(), data.size());
  int rc = db_update(parameters_table(), row, "PRIMARY");
  if (rc == err_not_found) rc = db_insert(parameters_table(), row);
  return rc < 0 ? rc : 0;
}

int load_client_settings() {
  client_settings_record stored{};
  int rc = read_parameters_record(parameters_record::SETTINGS, stored);
  if (rc >= 0) {
    if (stored[client_setting::stored_settings_void] == 0) client_settings = stored;
    return 0;
  }
  if (rc != err_not_found) return rc;
  if (FILE* f = std::fopen(old_preferences_file_name, "rb")) {
    client_settings_record old{};
    size_t n = std::fread(old.data(), 1, old.size(), f);
    if (n > 0) std::memcpy(client_settings.data(), old.data(), n);
    std::fclose(f);
    std::remove(old_preferences_file_name);
  }
  return write_parameters_record(parameters_record::SETTINGS, client_settings);
}

int save_client_settings() {
  return write_parameters_record(parameters_record::SETTINGS, client_settings);
}

void apply_default_settings() {
  using namespace client_setting;
  set_setting_u32(max_lights, 32);
  set_setting_byte(defragment_at_start, 0);
  set_setting_u32(max_particles, 9999);
  set_setting_u32(max_particle_distance, 256);
  set_setting_u32(max_view_distance, 256);
  set_setting_u32(max_texture_level, 9);
  set_setting_byte(use_dxr_mirrors, 0);
  set_setting_byte(shadows, 0);
  set_setting_u32(shadow_level, 0);
  set_setting_byte(hdr_monitor, 0);
  float b = setting_float(hdr_brightness);
  if (!(b >= 1.0f && b <= 4.0f)) set_setting_float(hdr_brightness, 1.5f);
  set_setting_byte(pbr_reflections, 1);
  set_setting_byte(media_streams, 1);
}

void clamp_graphics_settings() {
  using namespace client_setting;
  if (int32_t(setting_u32(max_lights)) < 0 || setting_u32(max_lights) > 512)
    set_setting_u32(max_lights, 512);
  int32_t view = int32_t(setting_u32(max_view_distance));
  if (view < 64) set_setting_u32(max_view_distance, 64);
  if (view > 1024) set_setting_u32(max_view_distance, 1024);
  if (int32_t(setting_u32(max_particles)) < 0 || setting_u32(max_particles) > 999999)
    set_setting_u32(max_particles, 256000);
  if (int32_t(setting_u32(max_particle_distance)) > 1024)
    set_setting_u32(max_particle_distance, 1024);
  if (int32_t(setting_u32(max_texture_level)) < 0 || setting_u32(max_texture_level) > 12)
    set_setting_u32(max_texture_level, 12);
  float b = setting_float(hdr_brightness);
  if (!(b >= 1.0f && b <= 4.0f)) set_setting_float(hdr_brightness, 2.5f);
}

int read_user_profile(std::span<uint8_t, user_profile_size> out) {
  std::fill(out.begin(), out.end(), uint8_t(0));
  std::vector<uint8_t> row(inventory_profile_table::row_size, 0);
  inventory_profile_table::set_nr(row.data(), 0);
  int rc = db_retrieve(profile_table(), row, db_equal, "PRIMARY");
  if (rc == err_not_found) return 0;
  if (rc < 0) return rc;
  std::memcpy(out.data(), row.data() + inventory_profile_table::d.offset, user_profile_size);
  return 0;
}

int write_user_profile(std::span<const uint8_t, user_profile_size> profile) {
  std::vector<uint8_t> row(inventory_profile_table::row_size, 0);
  inventory_profile_table::set_nr(row.data(), 0);
  std::memcpy(row.data() + inventory_profile_table::d.offset, profile.data(), user_profile_size);
  int rc = db_update(profile_table(), row, "PRIMARY");
  if (rc == err_not_found) rc = db_insert(profile_table(), row);
  return rc < 0 ? rc : 0;
}

uint32_t get_profile_int() {
  std::array<uint8_t, user_profile_size> p;
  if (read_user_profile(p) != 0) return 0;
  return load_u32(p.data() + 63);
}

void get_user_identity(std::span<uint8_t, user_identity_size> out) {
  std::array<uint8_t, user_profile_size> p;
  if (read_user_profile(p) != 0) p.fill(0);
  std::memcpy(out.data(), p.data() + 12, user_identity_size);
}

namespace {

bool is_name_letter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFF);
}

char16_t fold(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

bool contains_administrator(std::u16string_view name) {
  constexpr std::u16string_view word = u"ADMINISTRATOR";
  for (size_t i = 0; i + word.size() <= name.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && fold(name[i + k]) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

}  // namespace

bool validate_user_name(bool allow, std::u16string_view name) {
  size_t n = 0;
  while (n < name.size() && n < user_name_length && name[n] != 0) ++n;
  name = name.substr(0, n);
  bool after_letter = false;
  for (char16_t c : name) {
    if (is_name_letter(c)) {
      after_letter = true;
    } else if (c == u' ' || c == u'-' || c == u'\'') {
      if (!after_letter && !allow) return false;
      after_letter = false;
    } else {
      return false;
    }
  }
  if (contains_administrator(name)) return false;
  return allow || after_letter;
}
