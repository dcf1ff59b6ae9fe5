// The emoticons: 401 text codes, the picture each stands for, and the
// picker that shows one picture per group member. The pictures are cells of
// one sheet (resource 5000), 21 x 21 pixels each, in id order row by row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "image/pixel_image.h"

constexpr int EMOTICON_ROWS = 401;
constexpr int EMOTICON_IDS = 395;    // distinct pictures the table uses
constexpr int EMOTICON_GROUPS = 50;  // picker groups 0..49
constexpr int EMOTICON_CELL = 21;    // cell side in pixels
constexpr int EMOTICON_SHEET_ID = 5000;

struct emoticon_row {
  const char16_t* code;  // 2 to 5 characters
  int16_t id;            // picture number
  int16_t group;         // picker group
};

struct emoticon_index_record {
  int16_t ids[EMOTICON_IDS];
  int count;
};

extern const emoticon_row emoticon_table[EMOTICON_ROWS];
// The decoded sheet; empty until load_emoticon_sheet succeeds.
extern pixel_image emoticon_sheet;
// The picker's ids in group order.
extern emoticon_index_record emoticon_index;

// Fills emoticon_index: each group in turn, its rows in table order, an id repeated just before not
// again.
void build_emoticon_index();
// Decodes resource 5000 into emoticon_sheet; on a decoding error the sheet stays empty. Returns the
// decoder's code.
[[nodiscard]] int load_emoticon_sheet();
// Cells of the sheet in a row, and in all.
int emoticon_cells_per_row();
int emoticon_cell_count();
// The top-left pixel of the picture of id in the sheet; false when the id has none.
bool emoticon_picture_position(int id, int& x, int& y);

// Copies source into out (never longer than source), each emoticon
// text code of the table turned into the two units {0, picture id}; a code
// that starts with ':' and a letter counts only when no letter follows it.
// References already in the text are copied as they are (a control unit 0
// to 3 with the next unit, 4 to 7 with the next two, 8 to 11 with the next
// eight); a control unit 12 to 31, or a reference cut off by the end,
// becomes '?' and ends the text.
void resolve_emoticon_codes(std::u16string& out, std::u16string_view source);
