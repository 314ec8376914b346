// KXFdc: blits, nine-slice frames, stock frames, clip, fonts and text, shadows.
#include "gui/KXFdc.h"

#include <cstdio>
#include <cwchar>
#include <utility>

#include "framework/Localisation.h"
#include "gui/Blur.h"
#include "platform/InitOrder.h"
#include "platform/Utf8.h"

// Draws skin bitmaps, frames, text and soft shadows onto a target surface through an optional
// clip. Frames and shadows are built from the plain blits, so bitmap drawing ends in Blend or
// CopyWhole, which append to the recorder before they look at the target; a context with no target
// can therefore still be recorded. Stock frames are found by name through the installed look-up,
// and a picture that is not found draws nothing. Text takes the font and colours selected
// beforehand, which stay until changed.
plat::Font theFonts[8] DRYER_INIT(INIT_FONTS);

namespace {

// Built on first use, so a look-up can be installed during static initialisation whatever the
// order of the source files.
KXFstockLookup& StockLookup() {
    static KXFstockLookup lookup;
    return lookup;
}

const KXFbitmap* Stock(const std::string& spec) {
    const KXFstockLookup& lookup = StockLookup();
    // Calling an empty std::function throws, hence the test; the null answer makes DrawNineSlice
    // draw nothing.
    return lookup ? lookup(spec) : nullptr;
}

// A fresh context's font before any selection: the system's default face.
const plat::Font& SystemFont() {
    static const plat::Font font = plat::FontLibrary::Instance().Open("sans-serif", 16);
    return font;
}

constexpr int kCorner = 12;   // the nine-slice's corner size in px

} // namespace

void InstallStockLookup(KXFstockLookup lookup) { StockLookup() = std::move(lookup); }

KXFdc::KXFdc(plat::Surface* target) : m_Target(target), m_Font(SystemFont()) {}

void KXFdc::Blend(const KXFbitmap& bitmap, const plat::Rect& from, const plat::Rect& to, int opacity) {
    if (m_Calls) m_Calls->push_back({KXFdcCall::BLEND, from, to, opacity, {}, 0, &bitmap});
    // As a panel's alpha blit: a part of no size, or a source outside the bitmap, draws nothing.
    if (!m_Target || from.Empty() || to.Empty() || !(from.Intersect(bitmap.Bounds()) == from)) return;
    if (from.w == to.w && from.h == to.h) plat::Blend(*m_Target, Clip(), bitmap, from, {to.x, to.y}, opacity);
    else plat::Stretch(*m_Target, Clip(), bitmap, from, to, opacity);
}

void KXFdc::CopyWhole(int x, int y, const KXFbitmap& bitmap) {
    plat::Rect whole = bitmap.Bounds();
    if (m_Calls) m_Calls->push_back({KXFdcCall::COPY, whole, whole.Offset(x, y), -1, {}, 0, &bitmap});
    if (m_Target) plat::Copy(*m_Target, Clip(), bitmap, whole, {x, y});
}

void KXFdc::DrawBitmap(int x, int y, const KXFbitmap* bitmap, int opacity) {
    if (!bitmap) return;
    if (opacity < 0) CopyWhole(x, y, *bitmap);
    else Blend(*bitmap, bitmap->Bounds(), bitmap->Bounds().Offset(x, y), opacity);
}

void KXFdc::StretchBitmap(int x, int y, int w, int h, const KXFbitmap* bitmap, int opacity, bool skip) {
    if (!bitmap || skip) return;
    Blend(*bitmap, bitmap->Bounds(), {x, y, w, h}, opacity < 0 ? 255 : opacity);
}

// Cuts the bitmap at 12 px from each side into nine parts. A 32x32 frame drawn at 100x40 keeps its
// corners, stretches the 8-px run of the top edge to 76 px and that of the left edge to 16 px, and
// fills the 76x16 centre from the middle 8x8.
void KXFdc::DrawNineSlice(int x, int y, int w, int h, const KXFbitmap* bitmap, int opacity) {
    if (!bitmap) return;
    const int bw = bitmap->Width(), bh = bitmap->Height(), c = kCorner;
    if (w == 0) w = bw;
    if (h == 0) h = bh;
    // At the bitmap's own size one blit does, and a negative opacity keeps its meaning of an
    // opaque copy; the sliced path has only alpha blits, so there it becomes 255.
    if (w == bw && h == bh) {
        DrawBitmap(x, y, bitmap, opacity);
        return;
    }
    int o = opacity < 0 ? 255 : opacity;
    // Corners unscaled.
    Blend(*bitmap, {0, 0, c, c}, {x, y, c, c}, o);
    Blend(*bitmap, {bw - c, 0, c, c}, {x + w - c, y, c, c}, o);
    Blend(*bitmap, {0, bh - c, c, c}, {x, y + h - c, c, c}, o);
    Blend(*bitmap, {bw - c, bh - c, c, c}, {x + w - c, y + h - c, c, c}, o);
    // Left and right edges stretched in height, top and bottom in width, then the centre.
    Blend(*bitmap, {0, c, c, bh - 2 * c}, {x, y + c, c, h - 2 * c}, o);
    Blend(*bitmap, {bw - c, c, c, bh - 2 * c}, {x + w - c, y + c, c, h - 2 * c}, o);
    Blend(*bitmap, {c, 0, bw - 2 * c, c}, {x + c, y, w - 2 * c, c}, o);
    Blend(*bitmap, {c, bh - c, bw - 2 * c, c}, {x + c, y + h - c, w - 2 * c, c}, o);
    Blend(*bitmap, {c, c, bw - 2 * c, bh - 2 * c}, {x + c, y + c, w - 2 * c, h - 2 * c}, o);
}

void KXFdc::DrawBevel(int x, int y, int w, int h, int set, bool filled) {
    if (set < 0 || set > 2) return;
    char spec[40];
    // Sets count from 0 but picture names from 1: set 0, filled, gives "KXF/Bevel1_filled".
    std::snprintf(spec, sizeof spec, "KXF/Bevel%d_%s", set + 1, filled ? "filled" : "empty");
    DrawNineSlice(x, y, w, h, Stock(spec), 255);
}

void KXFdc::DrawButtonFrame(int x, int y, int w, int h, int set, int state) {
    static const char* const kStates[5] = {"disabled", "enabled", "enabled", "pressed", "hilight"};
    if (set < 0 || set > 1 || state < 0 || state > 4) return;
    char spec[40];
    std::snprintf(spec, sizeof spec, "KXF/Button%d_%s", set + 1, kStates[state]);
    DrawNineSlice(x, y, w, h, Stock(spec), 255);
}

// m_HasClip, not the region's content, decides whether Clip() hands out the region. A region cut
// down to nothing thus stays a clip that lets nothing through, instead of turning into "no clip".
void KXFdc::SetClip(int x, int y, int w, int h, int mode) {
    if (w == 0 || h == 0) {
        m_HasClip = false;
        m_ClipRgn.Clear();
        return;
    }
    plat::Rect r{x, y, w, h};
    if (mode == CLIP_REPLACE) {
        m_ClipRgn.Set(r);
        m_HasClip = true;
    } else if (mode == CLIP_SUBTRACT) {
        if (!m_HasClip) m_ClipRgn.Set(m_Target ? m_Target->Bounds() : plat::Rect{});
        m_ClipRgn.Subtract(r);
        m_HasClip = true;
    }
}

void KXFdc::SelectFont(int styleOrCode) {
    // Bits outside 3-5 are ignored: code 42 gives 42 >> 3 = 5, slot 5. An empty slot leaves the
    // font selected before.
    const plat::Font& f = theFonts[(styleOrCode >> 3) & 7];
    if (f.Valid()) m_Font = f;
}

void KXFdc::SetTextBackground(bool opaque, uint32_t colour) {
    m_OpaqueText = opaque;
    m_TextBackground = colour;
}

int KXFdc::DrawTextW(std::wstring_view text, plat::Rect& rect, unsigned format) {
    if (m_Calls) m_Calls->push_back({KXFdcCall::TEXT, {}, rect, 255, std::wstring(text), format, nullptr});
    if (!m_Target) {
        // Measuring needs no pixels, so it works without a target, on an empty surface; drawing
        // does not, and answers 0.
        if (!(format & plat::TEXT_CALCRECT)) return 0;
        plat::Surface none;
        return plat::DrawText(none, nullptr, m_Font, text, rect, format, m_TextColour);
    }
    if (m_OpaqueText && !(format & plat::TEXT_CALCRECT)) {
        // The opaque background covers the text's own cells, placed as the text is.
        plat::Rect ext = rect;
        plat::DrawText(*m_Target, nullptr, m_Font, text, ext, format | plat::TEXT_CALCRECT, 0);
        int x = rect.x, y = rect.y;
        // In a rectangle at x 10, 100 wide, a text 40 wide starts at 10 + (100 - 40) / 2 = 40.
        if (format & plat::TEXT_CENTER) x = rect.x + (rect.w - ext.w) / 2;
        else if (format & plat::TEXT_RIGHT) x = rect.Right() - ext.w;
        if (format & plat::TEXT_SINGLELINE) {
            if (format & plat::TEXT_BOTTOM) y = rect.Bottom() - ext.h;
            else if (format & plat::TEXT_VCENTER) y = rect.y + (rect.h - ext.h) / 2;
        }
        plat::Rect cell{x, y, ext.w, ext.h};
        if (!(format & plat::TEXT_NOCLIP)) cell = cell.Intersect(rect);
        plat::Fill(*m_Target, Clip(), cell, m_TextBackground);
    }
    return plat::DrawText(*m_Target, Clip(), m_Font, text, rect, format, m_TextColour);
}

int KXFdc::DrawTextW(const wchar_t* text, int length, plat::Rect& rect, unsigned format) {
    if (!text) return 0;
    size_t n = length < 0 ? std::wcslen(text) : size_t(length);
    return DrawTextW(std::wstring_view(text, n), rect, format);
}

// The length counts UTF-8 bytes, not characters; the text is decoded before it is measured.
plat::Size KXFdc::GetTextExtent(const char* text, int length) const {
    if (!text) return {};
    std::string_view s(text, length < 0 ? std::char_traits<char>::length(text) : size_t(length));
    return plat::MeasureLine(m_Font, plat::DecodeUtf8(s));
}

plat::Size KXFdc::GetTextExtentW(const wchar_t* text, int length) const {
    if (!text) return {};
    return plat::MeasureLine(m_Font, std::wstring_view(text, length < 0 ? std::wcslen(text) : size_t(length)));
}

void KXFdc::DrawShadow(int x, int y, const KXFbitmap* bitmap, int r, int offsetSign, int mode) {
    std::unique_ptr<KXFbitmap> shadow = MakeShadowBitmap(bitmap, r, 192, mode);
    if (!shadow) return;
    // With r 4 and x 100 the shadow bitmap lands at 104 - 12 = 92 when moved, or at 88 as a halo.
    int X = offsetSign >= 0 ? x + r : x, Y = offsetSign >= 0 ? y + r : y;
    DrawBitmap(X - 3 * r, Y - 3 * r, shadow.get(), 255);
}

void KXFdc::DrawRectShadow(int x, int y, int w, int h, int r, int offsetSign, int opacity) {
    std::unique_ptr<KXFbitmap> shadow = MakeRectShadowBitmap(w, h, r, opacity);
    if (!shadow) return;
    int X = offsetSign >= 0 ? x + r : x, Y = offsetSign >= 0 ? y + r : y;
    DrawBitmap(X - 3 * r, Y - 3 * r, shadow.get(), 255);
}
