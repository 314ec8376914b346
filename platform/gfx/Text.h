#pragma once
// Text layout and drawing with a Font: wide text (32-bit wchar_t), lines broken at '\n', the
// placements a panel's formatted text output offers (single line with vertical centre or bottom,
// left / centre / right, an ellipsis at the end of a line that is too long, and a rectangle
// calculation that draws nothing). Glyph coverage is blended in one colour; drawing is clipped
// to the layout rectangle and the clip region. UI thread, as the fonts.
#include <cstdint>
#include <string_view>

#include "platform/gfx/Fonts.h"
#include "platform/gfx/Raster.h"

namespace plat {

// Format bits; the default (0) is top, left, lines broken at '\n'.
enum TextFormat : unsigned {
    TEXT_TOP = 0x0,
    TEXT_LEFT = 0x0,
    TEXT_CENTER = 0x1,          // each line centred horizontally
    TEXT_RIGHT = 0x2,
    TEXT_VCENTER = 0x4,         // single line only
    TEXT_BOTTOM = 0x8,          // single line only
    TEXT_SINGLELINE = 0x20,     // '\n' is not a break (it is drawn as the face draws it)
    TEXT_NOCLIP = 0x100,        // not clipped to the layout rectangle
    TEXT_CALCRECT = 0x400,      // only measure: the rectangle becomes the text's extent
    TEXT_END_ELLIPSIS = 0x8000, // a line wider than the rectangle ends in "..." that fits
};

// The width (advances with kerning, rounded) of one line and the font's cell height.
Size MeasureLine(const Font& font, std::wstring_view line);
// The extent of a text with its lines: the widest line, and the cell height times the lines.
Size MeasureText(const Font& font, std::wstring_view text, unsigned format = 0);
// The longest start of the line that fits maxWidth with "..." after it, joined to it (the line
// itself when it fits).
std::wstring EllipsisFit(const Font& font, std::wstring_view line, int maxWidth);

// Lays out and draws `text` in `rect` by the format in a premultiplied colour. With
// TEXT_CALCRECT nothing is drawn and `rect` keeps its top-left corner and takes the text's
// width and height. Returns the height of the text (0 for no font or an empty text).
int DrawText(Surface& dst, const Region* clip, const Font& font, std::wstring_view text, Rect& rect, unsigned format,
             uint32_t colour);

} // namespace plat
