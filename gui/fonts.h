// Toolkit fonts: faces resolved through the project's own font
// configuration, so that layouts are the same on every machine: the
// system's faces "Tahoma" and "Microsoft Sans Serif" are Liberation Sans,
// anything else falls back to DejaVu Sans. Text is measured with FreeType.
// Main thread and canvas text lock users only: the cache has no lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/dialog.h"

// The family the face resolves to ("Liberation Sans", "DejaVu Sans"), empty
// when no font file is found.
std::string resolve_font_family(const char* face, int32_t style);

// The width in pixels of a text in the font (height in pixels): the sum of
// the hinted advances; an italic font adds height >> 3 to a width above 0.
// When no font can be opened: height x number of characters.
int32_t font_text_width(const font_record& font, std::u16string_view text);

// The width of "X" in the font.
int32_t font_x_width(const font_record& font);

// Renders the text (antialiased, 8-bit coverage, row-major) into a box of
// the text's width by font_line_rows, the baseline at the font's ascent:
// the rows past the font height hold the descenders, which the painters
// draw below the text's line where their clip lets them. 0 with the
// width, or -1 when no font can be opened.
int render_font_text(const font_record& font, std::u16string_view text, int32_t& width,
                     std::vector<uint8_t>& coverage);

// The rows a whole line of the font takes (the face's ascent and descent,
// rounded; at least the height) and the baseline's row in it. The height
// and 0 when no font can be opened.
int32_t font_line_rows(const font_record& font, int32_t& baseline);
// Blends the text's glyphs (0xRRGGBB) onto the canvas inside its clip, the
// line's top row at top (canvas pixels, no origin or flips), descenders
// whole: for windows that draw their own lines of text. The width, or -1
// when no font can be opened.
int32_t draw_font_text_line(std::span<uint32_t> pixels, int32_t canvas_width, int32_t x_min,
                            int32_t x_max, int32_t y_min, int32_t y_max, const font_record& font,
                            std::u16string_view text, int32_t x, int32_t top, uint32_t rgb);

// The font a painter uses at the UI scale: at n > 1 the largest height (from
// the record's, not below 5) whose "X" is no wider than n times the "X" of
// the logical height, so scaled text never outgrows its scaled control.
font_record select_scaled_font(const font_record& record);
