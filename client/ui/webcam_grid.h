// The picture grid of the Webcams window (dialog 38): its cells are
// 161 x 111 logical units, each picture spans an n x n block of them, and
// the window (20 units of title bar above its canvas, window control 1000)
// grows with the grid. Where the window stands chooses how the grid grows:
// far out of the main window a 9 x 9 block filled row by row; beside the
// People window, or right of the main window's middle, a column that fits
// the free height; in between a row that fits the free width. Main thread,
// inside the window's handler.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int32_t WEBCAMS_DIALOG = 38;
inline constexpr int32_t WEBCAM_CANVAS_CONTROL = 1000;
inline constexpr int32_t WEBCAM_CELL_WIDTH = 161;
inline constexpr int32_t WEBCAM_CELL_HEIGHT = 111;
inline constexpr int32_t WEBCAM_TITLE_HEIGHT = 20;
inline constexpr int32_t WEBCAM_GRID_MAX = 9;  // columns and rows

// The bytes of the settings record the windows beside the webcams keep
// (logical units, int32): the People window's size, the Conversation
// window's height and the Webcams window's position.
namespace window_setting {
enum : uint32_t {
  people_window_width = 33,
  people_window_height = 37,
  webcam_window_x = 148,
  webcam_window_y = 152,
  conversation_window_height = 392,
};
}  // namespace window_setting

// What the layout asks of the packer; used_columns and used_rows come back.
struct webcam_grid_request {
  uint8_t row_major =
      0;  // 1: left to right, then the next row; 0: top to bottom, then the next column
  int32_t max_columns = 0;
  int32_t max_rows = 0;
  int32_t used_columns = 0;
  int32_t used_rows = 0;
};

// A picture shown: its span (n x n cells) and, once packed, its top-left
// cell (-1 when it found no room).
struct webcam_grid_picture {
  int32_t span = 1;
  int32_t column = -1;
  int32_t row = -1;
};
// The window's pictures in the order they are placed.
extern std::vector<webcam_grid_picture> webcam_grid_pictures;

struct webcam_rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
struct webcam_size {
  int32_t width = 0, height = 0;
};
// The window (x and y follow its moves), its canvas, and the size last
// given to set_dialog_size.
extern webcam_rect webcam_window_rect;
extern webcam_size webcam_canvas_size;
extern webcam_size last_applied_window_size;

// The request of the last layout, with the used columns and rows.
extern webcam_grid_request webcam_grid_layout;

// The main window's client size in logical units (get_main_client_size
// unless tests replace it).
extern void (*webcam_main_client_size)(int32_t& width, int32_t& height);

// Places the pictures in at most max_columns x max_rows cells (each held
// to 1 .. 9) in the request's order; while one does not fit, the span of
// the widest multi-cell picture is halved and all are placed again. Fills
// the used columns and rows (0 x 0 without pictures).
void pack_webcam_pictures(webcam_grid_request& request);
// The canvas becomes (max(width, 161), max(height - 20, 111)), the window
// 20 units higher than the canvas.
void set_webcam_grid_size(int32_t width, int32_t height);
// Chooses the fill order and the limits from the window's place, packs
// the pictures and sizes the canvas and the window.
void layout_webcam_grid();
// Bit 1: the canvas size to control 1000; bit 2: the window's size to the
// dialog when it changed since the last time.
void apply_webcam_grid_size(int32_t what);
// The window's creation: its stored position, or (People window width, 0)
// when that lies left of the People window's width + 50 and above its
// height; 161 x 131.
void place_webcam_window();
// The window moved to x, y (logical): kept here and in the settings record.
void note_webcam_window_moved(int32_t x, int32_t y);
