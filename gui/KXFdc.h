#pragma once
// KXFdc: the toolkit's drawing context. A target surface (a window's buffer or a temporary
// bitmap), a clip region, a selected font and a text colour; the blits of skin bitmaps (alpha
// and opaque, stretched, nine-sliced), the stock bevels and button frames, wide text, and soft
// shadows. It knows nothing of widgets. A context belongs to one thread at a time (the UI thread
// for the windows' buffers). The target is not owned; the skin bitmaps drawn are the caller's.
//
// Also here: `theFonts`, the eight caption font slots (filled by the skin's font loader, read by
// SelectFont), and the look-up of the stock frame pictures that the skin installs.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/Fonts.h"
#include "platform/gfx/Raster.h"
#include "platform/gfx/Shapes.h"
#include "platform/gfx/Text.h"

// A skin bitmap: 32 bits per pixel, premultiplied B,G,R,A.
using KXFbitmap = plat::Surface;

// The caption fonts by slot (font code >> 3). An empty slot holds no font. UI thread.
extern plat::Font theFonts[8];

// The stock pictures by spec ("KXF/Bevel1_empty", "KXF/Button2_pressed"), or none. The skin
// installs it when the stock pictures load; none installed: no stock picture is found.
using KXFstockLookup = std::function<const KXFbitmap*(const std::string& spec)>;
void InstallStockLookup(KXFstockLookup lookup);

// Clip combination modes of SetClip.
enum { CLIP_SUBTRACT = 4, CLIP_REPLACE = 5 };

// One drawing call as a recording context sees it (tests that check calls, not pixels).
struct KXFdcCall {
    enum Kind { BLEND, COPY, TEXT } kind = BLEND;
    plat::Rect from;      // source rectangle in the bitmap (BLEND, COPY)
    plat::Rect to;        // target rectangle (for TEXT: the layout rectangle)
    int opacity = 255;
    std::wstring text;    // TEXT
    unsigned format = 0;  // TEXT
    const KXFbitmap* bitmap = nullptr;
};

class KXFdc {
public:
    explicit KXFdc(plat::Surface* target = nullptr);
    KXFdc(const KXFdc&) = delete;
    KXFdc& operator=(const KXFdc&) = delete;

    void Attach(plat::Surface* target) { m_Target = target; }
    plat::Surface* Target() const { return m_Target; }
    // The clip region, or none when the whole target is drawable.
    const plat::Region* Clip() const { return m_HasClip ? &m_ClipRgn : nullptr; }

    // Opacity below 0: opaque copy of the whole bitmap (its alpha too); else an alpha blit.
    void DrawBitmap(int x, int y, const KXFbitmap* bitmap, int opacity);
    // The whole bitmap stretched to (x, y, w, h); a negative opacity counts as 255.
    void StretchBitmap(int x, int y, int w, int h, const KXFbitmap* bitmap, int opacity, bool skip = false);
    // A skin frame stretched to a rectangle keeping its 12-px corners; w or h 0: the bitmap's own.
    void DrawNineSlice(int x, int y, int w, int h, const KXFbitmap* bitmap, int opacity);
    // The stock bevel of set 0..2, empty or filled, nine-sliced at opacity 255.
    void DrawBevel(int x, int y, int w, int h, int set, bool filled);
    // The stock button of set 0..1 in state 0 disabled, 1 and 2 enabled, 3 pressed, 4 highlighted.
    void DrawButtonFrame(int x, int y, int w, int h, int set, int state);
    // w or h 0: no clip. Otherwise the rectangle replaces the clip (CLIP_REPLACE) or is cut out of
    // it (CLIP_SUBTRACT; without a clip, out of the whole target). Other modes change nothing.
    void SetClip(int x, int y, int w, int h, int mode);

    // The theFonts slot of a style word or font code (bits 3-5), when it holds a font.
    void SelectFont(int styleOrCode);
    void SetFont(const plat::Font& font) { m_Font = font; }
    const plat::Font& GetFont() const { return m_Font; }
    void SetTextColor(uint8_t r, uint8_t g, uint8_t b) { m_TextColour = plat::Rgb(r, g, b); }
    uint32_t TextColor() const { return m_TextColour; }
    // Text background: transparent (the default), or the text's extent filled with a colour first.
    void SetTextBackground(bool opaque, uint32_t colour = 0xFF000000u);
    // Formatted wide text (length -1: up to the terminating zero) in the rectangle, flags of
    // platform/gfx/Text.h; with TEXT_CALCRECT the rectangle takes the extent. Returns the height.
    int DrawTextW(const wchar_t* text, int length, plat::Rect& rect, unsigned format);
    int DrawTextW(std::wstring_view text, plat::Rect& rect, unsigned format);
    // The extent in the selected font; the narrow text is UTF-8 (length -1: up to the zero).
    plat::Size GetTextExtent(const char* text, int length = -1) const;
    plat::Size GetTextExtentW(const wchar_t* text, int length = -1) const;

    // The soft shadow of a picture (radius r; offset sign >= 0: moved r right and down, else a
    // halo; mode SHADOW_FROM_ALPHA or SHADOW_FROM_BRIGHTNESS) and of a plain rectangle.
    void DrawShadow(int x, int y, const KXFbitmap* bitmap, int r, int offsetSign, int mode);
    void DrawRectShadow(int x, int y, int w, int h, int r, int offsetSign, int opacity);

    // Plain drawing in the clip (monitors, outlines, the chart): an opaque fill, and the shapes of
    // platform/gfx/Shapes.h (a null pen or fill draws no outline or inside).
    void FillRect(const plat::Rect& r, uint32_t colour) { if (m_Target) plat::Fill(*m_Target, Clip(), r, colour); }
    void DrawLine(plat::Point a, plat::Point b, const plat::Pen& pen) {
        if (m_Target) plat::DrawLine(*m_Target, Clip(), a, b, pen);
    }
    void DrawPolyline(const plat::Point* points, int count, const plat::Pen& pen) {
        if (m_Target) plat::DrawPolyline(*m_Target, Clip(), points, count, pen);
    }
    void DrawRectangle(const plat::Rect& r, const plat::Pen* pen, const uint32_t* fill) {
        if (m_Target) plat::DrawRectangle(*m_Target, Clip(), r, pen, fill);
    }
    void DrawRoundRect(const plat::Rect& r, int ellipseW, int ellipseH, const plat::Pen* pen, const uint32_t* fill) {
        if (m_Target) plat::DrawRoundRect(*m_Target, Clip(), r, ellipseW, ellipseH, pen, fill);
    }
    void DrawEllipse(const plat::Rect& r, const plat::Pen* pen, const uint32_t* fill) {
        if (m_Target) plat::DrawEllipse(*m_Target, Clip(), r, pen, fill);
    }

    // Tests: every blit and text call is also appended here (none: not recorded).
    void SetRecorder(std::vector<KXFdcCall>* calls) { m_Calls = calls; }

private:
    void Blend(const KXFbitmap& bitmap, const plat::Rect& from, const plat::Rect& to, int opacity);
    void CopyWhole(int x, int y, const KXFbitmap& bitmap);

    plat::Surface* m_Target = nullptr;
    plat::Region m_ClipRgn;
    bool m_HasClip = false;
    plat::Font m_Font;
    uint32_t m_TextColour = 0xFF000000u;
    bool m_OpaqueText = false;
    uint32_t m_TextBackground = 0xFF000000u;
    std::vector<KXFdcCall>* m_Calls = nullptr;
};
