// The People window.
#include "client/ui/people_window.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "client/app/client_settings.h"
#include "client/app/user_port.h"
#include "client/cache/worn_data.h"
#include "client/session/server_connection.h"
#include "client/session/teleport.h"
#include "client/ui/avatar_menu.h"
#include "client/ui/basic_info_cache.h"
#include "client/ui/ui_texts.h"
#include "client/ui/webcam_grid.h"
#include "client/ui/window_results.h"
#include "client/world/avatar_list.h"
#include "client/world/world_frame.h"
#include "core/trace.h"
#include "core/user_name.h"
#include "gui/controls.h"
#include "gui/ui_scale.h"

std::atomic<bool> people_window_open{false};

namespace {

bool session_place(uint16_t& own_id, uint8_t position_and_heading[14]) {
  if (server_connection.connection_id.load() < 0) return false;
  own_id = server_connection.own_avatar_id;
  copy_published_position(std::span<uint8_t, 14>(position_and_heading, 14));
  return true;
}
float worn_radar_distance() { return combined_blocking().radar_distance; }

// Main thread only: the window's handler and the tests on it.
std::map<uint16_t, people_person> persons;
std::vector<people_row> shown;  // what the list shows now

std::u16string formatted_name(const std::array<uint8_t, 104>& info) {
  char16_t out[user_name_max + 1];
  size_t n = format_user_name(out, std::span<const uint8_t, user_names_block_size>(info));
  return std::u16string(out, n);
}

void ask_name(uint16_t avatar_id, people_person& p) {
  avatar_info_entry known;
  if (!request_avatar_info(avatar_id, INFO_FOR_PEOPLE, &known)) return;  // a kind 3 record follows
  p.name = formatted_name(known.info);
  p.name_known = true;
}

// Room for an avatar not yet kept: none past the window's limit.
people_person* person_for(uint16_t avatar_id) {
  auto it = persons.find(avatar_id);
  if (it != persons.end()) return &it->second;
  if (persons.size() >= PEOPLE_MAX_AVATARS) return nullptr;
  return &persons[avatar_id];
}

std::u16string row_text(const people_person& p, int32_t distance_cm) {
  std::u16string text = p.name_known && !p.name.empty() ? p.name : text16_in_language(TEXT_PEOPLE_UNNAMED);
  char metres[48];
  std::snprintf(metres, sizeof metres, text_in_language(TEXT_PEOPLE_DISTANCE), int(distance_cm / 100));
  text += u"  ";
  text += utf16_of_utf8(metres);
  if (p.webcam) {
    text += u" ";
    text += text16_in_language(TEXT_PEOPLE_WEBCAM);
  }
  return text;
}

// The nearest ones only: a crowd must not flood the trace at each step.
constexpr size_t TRACED_ROWS = 64;

void trace_rows(const std::vector<people_row>& rows) {
  trace_printf("info: people: %zu avatars\n", rows.size());
  for (size_t i = 0; i < rows.size() && i < TRACED_ROWS; ++i) {
    const people_row& r = rows[i];
    trace_printf("info: people:   %u %s\n", unsigned(r.avatar_id), terminal_title_line(r.text).c_str());
  }
}

// The list control made to show the rows (in the handler).
void show_rows() {
  std::vector<people_row> rows = people_rows();
  bool same = rows.size() == shown.size();
  for (size_t i = 0; same && i < rows.size(); ++i)
    same = rows[i].avatar_id == shown[i].avatar_id && rows[i].text == shown[i].text;
  if (same) return;
  int32_t count = get_item_count(PEOPLE_LIST_CONTROL);
  while (count > 0) delete_item(count--, PEOPLE_LIST_CONTROL);
  for (const people_row& r : rows) {
    item_attributes a{};
    a.data[0] = uint8_t(r.avatar_id);
    a.data[1] = uint8_t(r.avatar_id >> 8);
    insert_item(0, clamp_item_text(r.text, PEOPLE_LIST_CONTROL), a, PEOPLE_LIST_CONTROL);
  }
  shown = std::move(rows);
  trace_rows(shown);
}

int32_t stored_size(uint32_t offset, int32_t minimum) {
  int32_t v = int32_t(setting_u32(offset));
  return std::clamp(v, minimum, 4000);  // a settings file may hold anything
}

void build_window() {
  const int32_t width = stored_size(window_setting::people_window_width, PEOPLE_MIN_WIDTH);
  const int32_t height = stored_size(window_setting::people_window_height, PEOPLE_MIN_HEIGHT);
  set_dialog_position(0, 0);
  set_dialog_size(width, height);
  set_dialog_close_box(true);
  set_dialog_title(text_in_language(TEXT_PEOPLE_TITLE));
  const dialog_record& d = *current_dialog();
  const int32_t border = unscale_length(d.border), title = unscale_length(d.title_height);
  create_listbox(0, 0, width - 2 * border, height - 2 * border - title, 12, 12, PEOPLE_ITEM_LENGTH,
                 PEOPLE_LIST_CONTROL);
}

void show_menu_of_item(int32_t item) {
  if (item < 1 || item > get_item_count(PEOPLE_LIST_CONTROL)) return;
  char16_t text[PEOPLE_ITEM_LENGTH + 1];
  item_attributes a{};
  get_item_text(item, text, sizeof text / sizeof text[0], a, PEOPLE_LIST_CONTROL);
  const uint16_t avatar_id = uint16_t(a.data[0] | (a.data[1] << 8));
  if (people_hooks.show_menu) people_hooks.show_menu(avatar_id);
}

}  // namespace

people_window_hooks people_hooks{session_place, worn_radar_distance, show_avatar_menu};

void use_default_people_hooks() { people_hooks = {session_place, worn_radar_distance, show_avatar_menu}; }

bool drain_people_sources() {
  bool changed = false;
  for (const avatar_list_record& r : take_avatar_list_records()) {
    changed = true;
    if (r.kind == AVATAR_LIST_GONE) {
      persons.erase(r.avatar_id);
      continue;
    }
    if (r.kind != AVATAR_LIST_POSITION) continue;
    people_person* p = person_for(r.avatar_id);
    if (!p) continue;
    const bool is_new = !p->has_position;
    p->has_position = true;
    p->position = r.position;
    if (is_new && !p->name_known) ask_name(r.avatar_id, *p);
  }
  while (std::optional<people_message> m = people_queue().try_take()) {
    auto it = persons.find(m->avatar_id);
    if (it == persons.end()) {
      if (m->kind != 4) continue;  // a name for an avatar gone meanwhile
      people_person* p = person_for(m->avatar_id);
      if (!p) continue;
      it = persons.find(m->avatar_id);
    }
    changed = true;
    if (m->kind == 3) {
      it->second.name = formatted_name(m->info);
      it->second.name_known = true;
    } else if (m->kind == 4) {
      it->second.webcam = m->flag;
    }
  }
  return changed;
}

std::vector<people_row> people_rows() {
  std::vector<people_row> rows;
  uint16_t own_id = 0xFFFF;
  uint8_t own[14] = {};
  if (!people_hooks.own_place || !people_hooks.own_place(own_id, own)) return rows;
  const float radar = people_hooks.radar_distance ? people_hooks.radar_distance() : 999999.0f;
  const bool limited = radar < 999999.0f;
  for (const auto& [id, p] : persons) {
    if (id == own_id || !p.has_position) continue;
    const int32_t cm = packed_position_distance_cm(own, p.position.data());
    if (limited && double(cm) > double(radar) * 100.0) continue;
    rows.push_back({id, cm, row_text(p, cm)});
  }
  std::sort(rows.begin(), rows.end(), [](const people_row& a, const people_row& b) {
    return a.distance_cm != b.distance_cm ? a.distance_cm < b.distance_cm : a.avatar_id < b.avatar_id;
  });
  return rows;
}

// The records queued after the reset are the new world's: they stay.
void clear_people_list() { persons.clear(); }

size_t people_person_count() { return persons.size(); }

const people_person* find_people_person(uint16_t avatar_id) {
  auto it = persons.find(avatar_id);
  return it == persons.end() ? nullptr : &it->second;
}

void people_window_procedure(dialog_event* event) {
  switch (event->kind) {
    case DIALOG_EVENT_CREATE:
      people_window_open = true;
      shown.clear();
      build_window();
      (void)drain_people_sources();
      show_rows();
      people_refresh_asked = true;
      break;
    case DIALOG_EVENT_CLOSE:
      people_window_open = false;
      people_refresh_asked = false;
      shown.clear();
      break;
    case DIALOG_EVENT_POSTED:
      switch (event->payload[1]) {
        case PEOPLE_CODE_RESET:
          clear_people_list();
          show_rows();
          break;
        case PEOPLE_CODE_DRAIN:
        case PEOPLE_CODE_REFRESH:
        case PEOPLE_CODE_WORN_CHANGED:
        case PEOPLE_CODE_RANK_CHANGED:
          // Names wait in the People queue between the list's wake-ups.
          (void)drain_people_sources();
          show_rows();
          // The own avatar moves without a record: asked again, the frame
          // posts 200 once a second while the window is open.
          if (event->payload[1] == PEOPLE_CODE_REFRESH) people_refresh_asked = true;
          break;
        default:
          break;
      }
      break;
    case DIALOG_EVENT_RIGHT_RELEASE:
      if (event->control_id == PEOPLE_LIST_CONTROL) show_menu_of_item(event->payload[2]);
      break;
    default:
      break;
  }
}
