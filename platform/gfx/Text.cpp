// Text: line measuring, placement by format bits, glyph coverage blended onto a surface.
#include "platform/gfx/Text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace plat {

namespace {

// Breaks wide text into lines, measures them and blends their glyph coverage onto a surface.
// DrawText splits the text, shortens lines if asked, works out a pen start for each line and
// passes it to DrawLine with the clip parts. LineAdvance and DrawLine add up kerning and advances
// in the same way, in 1/64 pixel units, so alignment computed from a measured width fits what is
// drawn; change both together.
constexpr std::wstring_view kEllipsis = L"...";

// Returns the unrounded sum so that rounding happens once per line: three advances of 666 units
// make 1998, which rounds to 31 pixels, where rounding each first would give 30.
int64_t LineAdvance(const Font& font, std::wstring_view line) {
    int64_t pen = 0;
    uint32_t prev = 0;
    for (wchar_t c : line) {
        uint32_t gi = font.GlyphIndex(char32_t(c));
        pen += font.Kerning(prev, gi) + font.GlyphFor(gi).advance;
        prev = gi;
    }
    return pen;
}

// The lines are views into `text`, which must outlive them. There is always at least one: an empty
// text gives one empty line, and "a\r\n" gives "a" and an empty line.
std::vector<std::wstring_view> SplitLines(std::wstring_view text, unsigned format) {
    std::vector<std::wstring_view> lines;
    if (format & TEXT_SINGLELINE) {
        lines.push_back(text);
        return lines;
    }
    size_t start = 0;
    for (;;) {
        size_t nl = text.find(L'\n', start);
        std::wstring_view line = text.substr(start, nl == std::wstring_view::npos ? std::wstring_view::npos : nl - start);
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::wstring_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

// Blends one line's glyphs with the pen starting at (x, baseline), inside the parts given.
void DrawLine(Surface& dst, const std::vector<Rect>& parts, const Font& font, std::wstring_view line, int x,
              int baseline, uint32_t colour) {
    int64_t pen = int64_t(x) * 64;
    uint32_t prev = 0;
    for (wchar_t c : line) {
        uint32_t gi = font.GlyphIndex(char32_t(c));
        pen += font.Kerning(prev, gi);
        prev = gi;
        const Glyph& g = font.GlyphFor(gi);
        // Only the drawn position is rounded; the pen keeps its fraction, so errors do not add up
        // along the line. A pen of 680 gives (680 + 32) >> 6 = 11.
        int gx = int((pen + 32) >> 6) + g.left, gy = baseline - g.top;
        pen += g.advance;
        Rect box{gx, gy, g.width, g.height};
        // The parts must not overlap, or the shared pixels would be blended twice.
        for (const Rect& part : parts) {
            Rect p = box.Intersect(part);
            for (int row = 0; row < p.h; ++row) {
                // Coverage is one byte per pixel in rows of g.width, while p is in surface
                // coordinates: a glyph at gx 5 clipped to start at 8 is read from column 3.
                const uint8_t* cov = g.coverage.data() + size_t(p.y + row - gy) * size_t(g.width) + size_t(p.x - gx);
                uint32_t* d = dst.Row(p.y + row) + p.x;
                for (int i = 0; i < p.w; ++i)
                    if (cov[i]) d[i] = BlendPixel(d[i], colour, cov[i]);
            }
        }
    }
}

} // namespace

Size MeasureLine(const Font& font, std::wstring_view line) {
    if (!font.Valid()) return {};
    return {int((LineAdvance(font, line) + 32) >> 6), font.Height()};
}

// An empty text still measures one line high here, whereas DrawText reports 0 for it.
Size MeasureText(const Font& font, std::wstring_view text, unsigned format) {
    if (!font.Valid()) return {};
    Size s;
    for (std::wstring_view line : SplitLines(text, format)) {
        s.w = std::max(s.w, MeasureLine(font, line).w);
        s.h += font.Height();
    }
    return s;
}

// Searches by halving for the longest prefix. Length 0 is accepted untested, so a width too small
// even for the dots still returns "...".
std::wstring EllipsisFit(const Font& font, std::wstring_view line, int maxWidth) {
    if (MeasureLine(font, line).w <= maxWidth) return std::wstring(line);
    // Longest prefix whose width with the ellipsis fits (widths grow with the prefix).
    size_t lo = 0, hi = line.size();
    auto fits = [&](size_t n) {
        std::wstring t(line.substr(0, n));
        t += kEllipsis;
        return MeasureLine(font, t).w <= maxWidth;
    };
    while (lo < hi) {
        // Rounds up so that the range shrinks each time: with lo 1 and hi 2, rounding down would
        // give mid 1 and never end.
        size_t mid = (lo + hi + 1) / 2;
        if (fits(mid)) lo = mid;
        else hi = mid - 1;
    }
    std::wstring t(line.substr(0, lo));
    t += kEllipsis;
    return t;
}

int DrawText(Surface& dst, const Region* clip, const Font& font, std::wstring_view text, Rect& rect, unsigned format,
             uint32_t colour) {
    if (!font.Valid() || text.empty()) {
        if (format & TEXT_CALCRECT) rect.w = rect.h = 0;
        return 0;
    }
    std::vector<std::wstring_view> lines = SplitLines(text, format);
    std::vector<std::wstring> fitted;
    fitted.reserve(lines.size());
    for (std::wstring_view line : lines)
        fitted.push_back((format & TEXT_END_ELLIPSIS) ? EllipsisFit(font, line, rect.w) : std::wstring(line));
    int lineH = font.Height();
    int height = lineH * int(fitted.size());
    // Measuring comes after the shortening, so with TEXT_END_ELLIPSIS the width passed in `rect`
    // still limits the lines.
    if (format & TEXT_CALCRECT) {
        int w = 0;
        for (const auto& line : fitted) w = std::max(w, MeasureLine(font, line).w);
        rect.w = w;
        rect.h = height;
        return height;
    }
    int top = rect.y;
    // Bottom wins if both bits are set. With rect.y 10, height 40 and a line height of 20, bottom
    // gives 30 and centre gives 20.
    if (format & TEXT_SINGLELINE) {
        if (format & TEXT_BOTTOM) top = rect.Bottom() - lineH;
        else if (format & TEXT_VCENTER) top = rect.y + (rect.h - lineH) / 2;
    }
    std::vector<Rect> parts;
    // TEXT_NOCLIP lifts only the layout rectangle; the surface bounds and the clip region are
    // still passed on.
    if (format & TEXT_NOCLIP) parts = ClipParts(dst, clip, dst.Bounds());
    else parts = ClipParts(dst, clip, rect);
    if (parts.empty()) return height;
    for (size_t i = 0; i < fitted.size(); ++i) {
        int w = MeasureLine(font, fitted[i]).w;
        int x = rect.x;
        if (format & TEXT_CENTER) x = rect.x + (rect.w - w) / 2;
        else if (format & TEXT_RIGHT) x = rect.Right() - w;
        DrawLine(dst, parts, font, fitted[i], x, top + int(i) * lineH + font.Ascent(), colour);
    }
    return height;
}

} // namespace plat
