// The Webcams window's grid.
#include "client/ui/webcam_grid.h"

#include <algorithm>
#include <array>

#include "client/app/client_settings.h"
#include "gui/client_input.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/ui_scale.h"

std::vector<webcam_grid_picture> webcam_grid_pictures;
webcam_rect webcam_window_rect;
webcam_size webcam_canvas_size;
webcam_size last_applied_window_size;
webcam_grid_request webcam_grid_layout;

namespace {

void toolkit_main_client_size(int32_t& width, int32_t& height) {
  get_main_client_size(width, height, true);
}

int32_t setting_i32(uint32_t offset) { return int32_t(setting_u32(offset)); }

// Stored sizes are whatever the record holds: the sums are taken wide.
int32_t clamp_lines(int64_t q) {
  return int32_t(std::max<int64_t>(2, std::min<int64_t>(WEBCAM_GRID_MAX, q)));
}

using cell_map = std::array<std::array<bool, WEBCAM_GRID_MAX>, WEBCAM_GRID_MAX>;

bool block_free(const cell_map& used, int32_t column, int32_t row, int32_t span) {
  for (int32_t r = row; r < row + span; ++r)
    for (int32_t c = column; c < column + span; ++c)
      if (used[size_t(r)][size_t(c)]) return false;
  return true;
}

// The first free block in the fill order; false when there is none.
bool find_block(const cell_map& used, int32_t columns, int32_t rows, int32_t span, bool row_major,
                int32_t& column, int32_t& row) {
  if (span > columns || span > rows) return false;
  const int32_t outer = row_major ? rows : columns, inner = row_major ? columns : rows;
  for (int32_t a = 0; a + span <= outer; ++a)
    for (int32_t b = 0; b + span <= inner; ++b) {
      const int32_t c = row_major ? b : a, r = row_major ? a : b;
      if (block_free(used, c, r, span)) {
        column = c;
        row = r;
        return true;
      }
    }
  return false;
}

// Places every picture; false at the first that finds no room (it and
// the rest stay unplaced).
bool place_all(std::vector<webcam_grid_picture>& pictures, int32_t columns, int32_t rows,
               bool row_major) {
  cell_map used{};
  for (webcam_grid_picture& p : pictures) p.column = p.row = -1;
  for (webcam_grid_picture& p : pictures) {
    int32_t c, r;
    if (!find_block(used, columns, rows, p.span, row_major, c, r)) return false;
    for (int32_t y = r; y < r + p.span; ++y)
      for (int32_t x = c; x < c + p.span; ++x) used[size_t(y)][size_t(x)] = true;
    p.column = c;
    p.row = r;
  }
  return true;
}

}  // namespace

void (*webcam_main_client_size)(int32_t& width, int32_t& height) = toolkit_main_client_size;

void pack_webcam_pictures(webcam_grid_request& request) {
  const int32_t columns = std::clamp(request.max_columns, 1, WEBCAM_GRID_MAX);
  const int32_t rows = std::clamp(request.max_rows, 1, WEBCAM_GRID_MAX);
  std::vector<webcam_grid_picture>& pictures = webcam_grid_pictures;
  for (webcam_grid_picture& p : pictures) p.span = std::clamp(p.span, 1, WEBCAM_GRID_MAX);
  while (!place_all(pictures, columns, rows, request.row_major != 0)) {
    auto widest = std::max_element(pictures.begin(), pictures.end(),
                                   [](const auto& a, const auto& b) { return a.span < b.span; });
    if (widest == pictures.end() || widest->span <= 1) break;  // single cells: the rest stay out
    widest->span /= 2;
  }
  request.used_columns = request.used_rows = 0;
  for (const webcam_grid_picture& p : pictures) {
    if (p.column < 0) continue;
    request.used_columns = std::max(request.used_columns, p.column + p.span);
    request.used_rows = std::max(request.used_rows, p.row + p.span);
  }
}

void set_webcam_grid_size(int32_t width, int32_t height) {
  webcam_canvas_size.width = std::max(width, WEBCAM_CELL_WIDTH);
  webcam_canvas_size.height = std::max(height - WEBCAM_TITLE_HEIGHT, WEBCAM_CELL_HEIGHT);
  webcam_window_rect.width = webcam_canvas_size.width;
  webcam_window_rect.height = webcam_canvas_size.height + WEBCAM_TITLE_HEIGHT;
}

void layout_webcam_grid() {
  int32_t w = 0, h = 0;
  webcam_main_client_size(w, h);
  const int32_t pw = setting_i32(window_setting::people_window_width);
  const int32_t ph = setting_i32(window_setting::people_window_height);
  const int32_t ch = setting_i32(window_setting::conversation_window_height);
  const int32_t x = webcam_window_rect.x, y = webcam_window_rect.y;
  webcam_grid_request request;
  if (x < -50 || x > w || y < -50 || y > h) {
    request.row_major = 1;
    request.max_columns = WEBCAM_GRID_MAX;
    request.max_rows = WEBCAM_GRID_MAX;
  } else if (x < 2 * int64_t(pw / 3) || x >= w / 2) {
    request.row_major = 0;
    request.max_columns = WEBCAM_GRID_MAX;
    request.max_rows = clamp_lines(x < w / 2 ? (int64_t(h) - ch - ph) / WEBCAM_CELL_HEIGHT
                                             : h / WEBCAM_CELL_HEIGHT);
  } else {
    request.row_major = 1;
    request.max_columns = clamp_lines((int64_t(w) - pw) / WEBCAM_CELL_WIDTH);
    request.max_rows = WEBCAM_GRID_MAX;
  }
  pack_webcam_pictures(request);
  webcam_grid_layout = request;
  set_webcam_grid_size(request.used_columns * WEBCAM_CELL_WIDTH,
                       request.used_rows * WEBCAM_CELL_HEIGHT + WEBCAM_TITLE_HEIGHT);
}

void apply_webcam_grid_size(int32_t what) {
  if (what & 1)
    set_control_size(webcam_canvas_size.width, webcam_canvas_size.height, WEBCAM_CANVAS_CONTROL);
  if (what & 2) {
    if (webcam_window_rect.width == last_applied_window_size.width &&
        webcam_window_rect.height == last_applied_window_size.height)
      return;
    last_applied_window_size = {webcam_window_rect.width, webcam_window_rect.height};
    set_dialog_size(last_applied_window_size.width, last_applied_window_size.height);
  }
}

void place_webcam_window() {
  const int32_t pw = setting_i32(window_setting::people_window_width);
  const int32_t ph = setting_i32(window_setting::people_window_height);
  int32_t x = setting_i32(window_setting::webcam_window_x);
  int32_t y = setting_i32(window_setting::webcam_window_y);
  if (x < int64_t(pw) + 50 && y < ph) {
    x = pw;
    y = 0;
  }
  webcam_window_rect = {x, y, WEBCAM_CELL_WIDTH, WEBCAM_CELL_HEIGHT + WEBCAM_TITLE_HEIGHT};
}

void note_webcam_window_moved(int32_t x, int32_t y) {
  webcam_window_rect.x = x;
  webcam_window_rect.y = y;
  set_setting_u32(window_setting::webcam_window_x, uint32_t(x));
  set_setting_u32(window_setting::webcam_window_y, uint32_t(y));
}
