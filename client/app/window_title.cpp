// Window title and placement.
#include "client/app/window_title.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "client/app/client_settings.h"
#include "client/app/client_start.h"
#include "client/app/client_states.h"
#include "client/session/domain_info.h"
#include "client/session/server_connection.h"
#include "client/session/server_link.h"
#include "client/app/user_port.h"
#include "client/app/window_renderer.h"
#include "client/ui/ui_texts.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "core/process_role.h"
#include "core/user_name.h"

std::u16string title_place_text;
std::u16string main_window_title;

namespace {

int64_t overlap(const screen_rect& a, const screen_rect& b) {
  int64_t w =
      std::min<int64_t>(int64_t(a.x) + a.width, int64_t(b.x) + b.width) - std::max(a.x, b.x);
  int64_t h =
      std::min<int64_t>(int64_t(a.y) + a.height, int64_t(b.y) + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between the two rectangles (0 when they touch).
int64_t distance(const screen_rect& a, const screen_rect& b) {
  int64_t dx = std::max<int64_t>(
      {0, int64_t(b.x) - (int64_t(a.x) + a.width), int64_t(a.x) - (int64_t(b.x) + b.width)});
  int64_t dy = std::max<int64_t>(
      {0, int64_t(b.y) - (int64_t(a.y) + a.height), int64_t(a.y) - (int64_t(b.y) + b.height)});
  return dx * dx + dy * dy;
}

std::u16string ascii16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

int nearest_monitor(std::span<const screen_rect> monitors, const screen_rect& r) {
  int best = -1;
  int64_t best_overlap = 0, best_distance = INT64_MAX;
  for (size_t i = 0; i < monitors.size(); ++i) {
    int64_t o = overlap(monitors[i], r);
    if (o > best_overlap) {
      best_overlap = o;
      best = int(i);
    }
  }
  if (best >= 0) return best;
  for (size_t i = 0; i < monitors.size(); ++i) {
    int64_t d = distance(monitors[i], r);
    if (d < best_distance) {
      best_distance = d;
      best = int(i);
    }
  }
  return best;
}

void fit_rect_to_monitor(std::span<const screen_rect> work_areas, const window_frame_sizes& frame,
                         screen_rect& r) {
  int i = nearest_monitor(work_areas, r);
  if (i < 0) return;
  const screen_rect& w = work_areas[size_t(i)];
  int32_t left = w.x - frame.horizontal, right = w.x + w.width + frame.horizontal;
  int32_t top = w.y - frame.vertical, bottom = w.y + w.height + frame.vertical;
  r.width = std::min(r.width, right - left);
  r.height = std::min(r.height, bottom - top);
  if (r.x + r.width > right) r.x = right - r.width;
  if (r.y + r.height > bottom) r.y = bottom - r.height;
  if (r.x < left) r.x = left;
  if (r.y < top) r.y = top;
}

void reset_connection_title() {
  std::memset(server_connection.parts.host, 0, sizeof server_connection.parts.host);
  title_place_text = text16_in_language(TEXT_TITLE_CONNECT);
}

std::u16string build_window_title(std::u16string_view user_text, bool chat,
                                  std::u16string_view web_url) {
  std::u16string product = chat ? text16_in_language(TEXT_CHAT_PRODUCT) : u"Kerova";
  std::u16string title(user_text.substr(0, 71));
  title += u" - ";
  title += std::u16string_view(title_place_text).substr(0, 32);
  title += u" - ";
  title += product;
  title += ascii16(" v" + std::to_string(client_version_major) + "." +
                   std::to_string(client_version_minor));
  if (title.size() > 314) title.resize(314);
  if (!web_url.empty()) {
    title += u" - ";
    title += web_url.substr(0, 100);
  }
  return title;
}

void set_place_text_from_server_name() {
  std::u16string name;
  for (size_t i = 0; i + 1 < sizeof server_connection.server_name; i += 2) {
    char16_t c = char16_t(load_u16(server_connection.server_name + i));
    if (c == 0) break;
    name.push_back(c);
  }
  if (!name.empty()) title_place_text = name;
}

void update_window_title() {
  take_domain_place_text(title_place_text);  // the target domain's, when it changed
  std::u16string name;
  uint32_t state = client_state;
  if (state >= IN_WORLD && state <= STATE_RUNNING) {
    char16_t text[user_name_max + 1];
    size_t n = format_user_name(text, server_connection.basic_user_info);
    name.assign(text, n);
  } else {
    std::array<uint8_t, user_identity_size> identity;
    get_user_identity(identity);
    for (uint32_t i = 0; i < user_name_length; ++i) {
      char16_t c = char16_t(load_u16(identity.data() + 2 * i));
      if (c == 0) break;
      name.push_back(c);
    }
  }
  std::u16string title = build_window_title(name, process_role == PROCESS_ROLE_CHAT_CLIENT,
                                            format_server_web_url(server_connection.parts));
  if (title == main_window_title) return;
  main_window_title = title;
  // Without a window the user follows the title where the messages go.
  if (process_role == PROCESS_ROLE_CHAT_CLIENT || !window_display_open())
    current_user_port().window_title(main_window_title);
}
