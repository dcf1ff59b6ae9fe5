// The profile windows.
#include "client/ui/profile_windows.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/cache_store.h"
#include "client/session/server_connection.h"
#include "client/ui/ui_texts.h"
#include "client/ui/window_results.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "core/user_name.h"
#include "gui/controls.h"
#include "image/image.h"
#include "image/pixel_image.h"
#include "net/job_types.h"
#include "tables/schema_client.h"

namespace {

namespace pc = profile_control;
namespace at = display_profile_at;

constexpr uint8_t photo_container_kind = 11;  // PHO
constexpr int32_t photo_background = 0x3E3E3E;
// A photo is a small picture: far fewer pixels than the decoder's default.
constexpr uint64_t photo_pixel_budget = 4096ull * 4096ull;

constexpr int32_t window_width = 560;
constexpr int32_t window_height = 396;
constexpr int32_t label_width = 120;
constexpr int32_t line_height = 22;

int slot_of(int32_t dialog) { return dialog - PROFILE_DIALOG_FIRST; }
bool is_profile_dialog(int32_t dialog) {
  return dialog >= PROFILE_DIALOG_FIRST && dialog <= PROFILE_DIALOG_LAST;
}

bool is_control_unit(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::u16string formatted(ui_text id, unsigned long value) {
  char text[160];
  std::snprintf(text, sizeof text, text_in_language(id), value);
  return utf16_of_utf8(text);
}

std::u16string formatted_signed(ui_text id, long value) {
  char text[160];
  std::snprintf(text, sizeof text, text_in_language(id), value);
  return utf16_of_utf8(text);
}

void set_field(int32_t id, std::u16string_view text) { set_edit_text(clamp_edit_text(text, id), id); }

std::u16string name_of(const uint8_t* names, bool previous) {
  // The formatter gives "name<number>" of the current name; the previous
  // one is formatted alone by moving it into the current place.
  std::array<uint8_t, user_names_block_size> block{};
  std::memcpy(block.data(), names + (previous ? 52 : 0), 52);
  char16_t out[user_name_max + 1] = {};
  size_t n = format_user_name(out, block);
  std::u16string raw(out, n);
  std::u16string clean;
  for (char16_t c : raw)
    if (!is_control_unit(c)) clean.push_back(c);
  return clean;
}

void clear_photo() {
  set_window_fill_color(photo_background, pc::photo);
  fill_window_rect(0, 0, pc::photo_width - 1, pc::photo_height - 1, pc::photo);
}

void show_profile(const std::array<uint8_t, display_profile_size>& p) {
  const uint8_t* b = p.data();
  set_field(pc::name, name_of(b + at::names, false));
  set_field(pc::previous, name_of(b + at::names, true));
  set_field(pc::title, profile_text(b + at::title, profile_title_units));
  for (size_t i = 0; i < profile_about_lines; ++i)
    set_field(pc::about_first + int32_t(i),
              profile_text(b + at::about + i * profile_about_line_units * 2,
                           profile_about_line_units));
  set_text_string(formatted(TEXT_SHOWN_PROFILE_EXPERIENCE, load_u32(b + at::experience)),
                  pc::experience);
  set_text_string(formatted(TEXT_SHOWN_PROFILE_LANGUAGE, load_u32(b + at::language)), pc::language);
  set_text_string(formatted(TEXT_SHOWN_PROFILE_COUNTRY, load_u16(b + at::country)), pc::country);
  set_text_string(text16_in_language(b[at::over_21] ? TEXT_SHOWN_PROFILE_OVER_21 : TEXT_SHOWN_PROFILE_UNDER_21),
                  pc::over_21);
  set_text_string(formatted_signed(TEXT_SHOWN_PROFILE_AREAS, long(load_i32(b + at::areas))), pc::areas);
  uint32_t days = load_u32(b + at::ban_days);
  set_text_string(days != 0 ? formatted(TEXT_SHOWN_PROFILE_BANNED, days) : std::u16string(), pc::ban);
}

void show_photo(const std::array<uint8_t, 16>& sign) {
  if (is_zero_signature(sign.data())) {
    clear_photo();
    return;
  }
  std::optional<std::vector<uint8_t>> blob;
  if (cache_database >= 0) blob = read_client_blob(photo_container_kind, 0, sign.data());
  pixel_image picture, shown;
  const uint32_t background = make_pixel(0x3E, 0x3E, 0x3E);
  if (!blob || decode_image_blob(*blob, picture, photo_pixel_budget) != 0 ||
      create_pixel_image(picture, pc::photo_width, pc::photo_height, background, true, shown,
                         false, true) != 0) {
    // The frame stays empty; the rest of the profile is shown.
    trace_printf("warning: profile photo %s\n", blob ? "does not decode" : "not in the cache");
    clear_photo();
    return;
  }
  draw_image(0, 0, pc::photo_width, pc::photo_height,
             std::span<const uint8_t>(shown.data(), shown.byte_count()), pc::photo, true, true);
}

void build_window(int32_t dialog) {
  dialog_record& d = assert_in_dialog_handler();
  d.title = text16_in_language(TEXT_SHOWN_PROFILE_TITLE);
  const int32_t offset = 20 * (dialog - PROFILE_DIALOG_FIRST);
  set_dialog_position(40 + offset, 40 + offset);
  set_dialog_size(window_width, window_height);
  set_dialog_close_box(true);
  create_window_control(10, 10, pc::photo_width, pc::photo_height, pc::photo);
  clear_photo();
  const int32_t x = 180, w = window_width - x - 14;
  int32_t y = 10;
  auto labelled_edit = [&](int32_t id, ui_text label, int32_t length) {
    create_text(x, y, label_width, line_height - 4, id + 100);
    set_text_string(text16_in_language(label), id + 100);
    create_edit(x + label_width, y, w - label_width, line_height - 2, length, id);
    set_editable(false, id);
    y += line_height + 4;
  };
  labelled_edit(pc::name, TEXT_SHOWN_PROFILE_NAME, int32_t(user_name_max));
  labelled_edit(pc::previous, TEXT_SHOWN_PROFILE_PREVIOUS, int32_t(user_name_max));
  labelled_edit(pc::title, TEXT_SHOWN_PROFILE_USER_TITLE, int32_t(profile_title_units));
  for (int32_t id : {pc::experience, pc::language, pc::country}) {
    create_text(x, y, w, line_height - 4, id);
    y += line_height;
  }
  y = std::max(y, 10 + pc::photo_height) + 8;
  create_text(10, y, window_width - 24, line_height - 4, pc::about_first + 100);
  set_text_string(text16_in_language(TEXT_SHOWN_PROFILE_ABOUT), pc::about_first + 100);
  y += line_height;
  for (size_t i = 0; i < profile_about_lines; ++i) {
    const int32_t id = pc::about_first + int32_t(i);
    create_edit(10, y, window_width - 24, line_height - 2, int32_t(profile_about_line_units), id);
    set_editable(false, id);
    y += line_height + 2;
  }
  y += 8;
  for (int32_t id : {pc::over_21, pc::areas, pc::ban}) {
    create_text(10, y, window_width - 24, line_height - 4, id);
    y += line_height;
  }
}

// The slot's profile when its window may show it.
std::optional<std::array<uint8_t, display_profile_size>> slot_profile(int slot) {
  checked_lock g(profile_windows_lock);
  const profile_slot& s = profile_windows[size_t(slot)];
  if (!s.open) return std::nullopt;
  return s.profile;
}

}  // namespace

std::u16string profile_text(const uint8_t* p, size_t units) {
  std::u16string out;
  for (size_t i = 0; i < units; ++i) {
    char16_t c = char16_t(load_u16(p + 2 * i));
    if (c == 0) break;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      char16_t low = char16_t(load_u16(p + 2 * i + 2));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.push_back(c);
        out.push_back(low);
        ++i;
      }
      continue;
    }
    if (is_control_unit(c) || (c >= 0xD800 && c <= 0xDFFF)) continue;
    out.push_back(c);
  }
  return out;
}

int32_t open_profile_window(const uint8_t user_id[16]) {
  int slot = -1;
  bool showing = false;
  {
    checked_lock g(profile_windows_lock);
    for (int i = 0; i < profile_slot_count && slot < 0; ++i) {
      const profile_slot& s = profile_windows[size_t(i)];
      if (s.open && std::memcmp(s.user_id.data(), user_id, 16) == 0) {
        slot = i;
        showing = true;
      }
    }
    for (int i = 0; i < profile_slot_count && slot < 0; ++i) {
      profile_slot& s = profile_windows[size_t(i)];
      if (s.open) continue;
      s.open = true;
      s.flag = 0;
      std::memcpy(s.user_id.data(), user_id, 16);
      s.profile.fill(0);
      slot = i;
    }
  }
  if (slot < 0) {
    trace_printf("warning: every profile window is open - no new one\n");
    return -1;
  }
  const int32_t dialog = PROFILE_DIALOG_FIRST + slot;
  if (showing) {
    current_user_port().post_to_dialog(dialog, PROFILE_CODE_SHOW);
    return dialog;
  }
  current_user_port().open_dialog(dialog);
  if (!current_user_port().is_dialog_open(dialog)) {
    // No window system: the slot is not kept for a window that never was.
    checked_lock g(profile_windows_lock);
    profile_windows[size_t(slot)].open = false;
    return -1;
  }
  std::array<uint8_t, 20> request{};
  store_u32(request.data(), REQUEST_TYPE_GET_DISPLAY_PROFILE);
  std::memcpy(request.data() + 4, user_id, 16);
  window_put_job(4, server_connection.connection_id.load(), request);
  return dialog;
}

void profile_window_procedure(dialog_event* event) {
  const int32_t dialog = event->dialog_id;
  if (!is_profile_dialog(dialog)) return;
  const int slot = slot_of(dialog);
  switch (event->kind) {
    case DIALOG_EVENT_CREATE: {
      build_window(dialog);
      // A profile that came before the window (or a window opened again
      // over its slot) is shown at once.
      std::optional<std::array<uint8_t, display_profile_size>> p = slot_profile(slot);
      if (p && !is_zero_signature(p->data())) {
        show_profile(*p);
        std::array<uint8_t, 16> sign{};
        std::memcpy(sign.data(), p->data() + at::photo, 16);
        show_photo(sign);
      }
      break;
    }
    case DIALOG_EVENT_POSTED:
      switch (event->payload[1]) {
        case 100:
          if (std::optional<std::array<uint8_t, display_profile_size>> p = slot_profile(slot))
            show_profile(*p);
          break;
        case 200:
          if (std::optional<std::array<uint8_t, display_profile_size>> p = slot_profile(slot)) {
            std::array<uint8_t, 16> sign{};
            std::memcpy(sign.data(), p->data() + at::photo, 16);
            show_photo(sign);
          }
          break;
        case PROFILE_CODE_SHOW:
          show_dialog(true, dialog);
          break;
        default:
          break;
      }
      break;
    case DIALOG_EVENT_BUTTON:
      break;
    case DIALOG_EVENT_CLOSE: {
      checked_lock g(profile_windows_lock);
      profile_slot& s = profile_windows[size_t(slot)];
      s.open = false;
      s.flag = 0;
      s.user_id.fill(0);
      s.profile.fill(0);
      break;
    }
    default:
      break;
  }
}
