// KXFwidget, the model part: creation from a descriptor row's values and the setters.
#include "gui/KXFwidget.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "framework/Parm.h"
#include "gui/KXFdc.h"
#include "gui/KXFpanelLink.h"
#include "gui/KXFwnd.h"
#include "platform/Utf8.h"

namespace {

// Copies at most size - 1 bytes, never cutting a UTF-8 character in two.
void CopyText(char* out, size_t size, const char* text) {
    // A null text counts as empty. The size must be at least 1, because the terminator is written
    // in every case.
    size_t n = text ? std::strlen(text) : 0;
    if (n > size - 1) n = plat::Utf8CompleteLength(text, size - 1);
    if (n) std::memcpy(out, text, n);
    out[n] = 0;
}

// A coordinate comes in three codings. -1 takes the window's running position, 4096 and above is
// an absolute pixel in the low 12 bits (4196 gives 100), and anything else counts grid units from
// the origin: 1.5 with a unit of 80 and an origin of 10 gives 130.
int Pixels(double v, int nextOrMinus, int unit, int origin) {
    if (v == -1) return nextOrMinus;
    if (v >= 4096) return int(v) & 0xFFF;
    return int(unit * v + origin);
}

// Works like Pixels but without an origin, and 0 means automatic: the measured caption plus extra,
// or one grid unit when there is no caption.
int Size(double v, bool hasCaption, int captionSize, int extra, int unit) {
    if (v == 0 && hasCaption) return captionSize + extra;
    if (v >= 4096) return int(v) & 0xFFF;
    if (v == 0) return unit;
    return int(unit * v);
}

// The most colour indexes a state mark of the style may name.
int MarkColours(uint32_t style) { return (style & UI_IMAGE_SET2) ? LED_COLOURS : BUTTON_MARK_COLOURS; }

} // namespace

Parm* WidgetParm(int id) {
    Parm* parm = Parms::ById(id);
    return parm == &theNullParm ? nullptr : parm;
}

int UserAccessLevel() { return theKXFapp ? theKXFapp->m_AccessLevel.load() : 0; }

uint32_t TranslateText(const char* text, wchar_t* out, size_t outSize) {
    if (theKXFapp) return theKXFapp->Translate(text, out, outSize);
    // One element is held back for the terminator. The result 0 means that the text asks for no
    // colour of its own.
    size_t n = plat::DecodeUtf8(text ? text : "", out, outSize ? outSize - 1 : 0, false);
    if (outSize) out[n] = 0;
    return 0;
}

KXFwidget& TheNullWidget() {
    // One shared object for all callers. Its id of 0 makes Drawable false, so drawing it has no
    // effect.
    static KXFwidget widget;
    return widget;
}

// m_Font must point into theFonts, as the slot is found by pointer difference. Slot 3 gives 24,
// which is UI_FONT_MEDIUM.
int KXFwidget::FontCode() const { return m_Font ? int(m_Font - theFonts) << 3 : int(UI_FONT_NONE); }

bool KXFwidget::Drawable() const { return m_Id != 0 && m_Listed; }

// With whole false the text is split at its first line break into title and caption. With whole
// true all of it becomes the caption and m_Title is left alone, so a title from Create stays when
// SetText replaces the caption.
void KXFwidget::SetCaptionText(const char* text, bool whole) {
    wchar_t translated[160] = {};
    uint32_t colour = TranslateText(text, translated, 160);
    // A colour of 0 leaves an override set earlier in force.
    if (colour) {
        m_ColourOverride = 1;
        m_TextColour[0] = uint8_t(colour);   // check colours are red in the low byte
        m_TextColour[1] = uint8_t(colour >> 8);
        m_TextColour[2] = uint8_t(colour >> 16);
    }
    const wchar_t* caption = translated;
    if (!whole) {
        m_Title[0] = 0;
        if (const wchar_t* brk = std::wcschr(translated, L'\n')) {
            size_t n = std::min<size_t>(size_t(brk - translated), 79);
            std::wmemcpy(m_Title, translated, n);
            m_Title[n] = 0;
            caption = brk + 1;
        }
    }
    std::wcsncpy(m_Caption, caption, 79);
    // wcsncpy writes no terminator when the source fills all 79 places.
    m_Caption[79] = 0;
}

// Works in a fixed order: position, field reset, caption, size measured from that caption, then
// the adjustments for the kind. m_Listed, m_Visible and m_Row are not touched, so a repeated call
// keeps them.
void KXFwidget::Create(KXFwnd* window, double x, double y, double w, double h, const char* textKey,
                       const char* imageSpec, int id, const char* name, uint32_t style, Parm* parm) {
    const KXFpanelLink& g = ThePanelLink();
    m_Window = window;
    m_State = 0;
    m_Pressed = 0;
    m_Style = style;
    CopyText(m_Name, sizeof m_Name, name);

    int X = Pixels(x, window ? window->m_NextX : 0, g.m_GridUnitX, g.m_GridOriginX);
    int Y = Pixels(y, window ? window->m_NextY : 0, g.m_GridUnitY, g.m_GridOriginY);
    if (window) {
        X += window->m_OffsetX;
        Y += window->m_OffsetY;
    }

    m_Kind = style & UI_KIND_MASK;
    m_Image.reset();
    // Must come before SetCaptionText, which may switch the override on again for a translation
    // that carries a colour.
    m_ColourOverride = 0;
    m_AccessLevel = int32_t((style & UI_ACCESS_MASK) >> UI_ACCESS_SHIFT);
    m_Id = id;
    m_ImageSpec[0] = 0;
    m_Font = nullptr;
    m_ValueText[0] = 0;
    m_Parm = parm;
    m_Enabled = 1;
    m_Blink = 0;
    m_MarginX = m_MarginY = 0;
    m_ScrollPos = m_ScrollPage = m_ScrollStep = m_ScrollTotal = 0;
    m_ThumbPos = m_ThumbLen = 0;
    m_ScrollPart = SCROLL_NONE;
    m_EditMode = EDIT_NONE;
    m_Overlay = nullptr;
    m_HasStateImage = 0;

    CopyText(m_TextKey, sizeof m_TextKey, textKey);
    SetCaptionText(textKey, false);
    if (m_Kind == UI_KIND_VALUE && parm) CopyText(m_ValueText, sizeof m_ValueText, parm->GetText(true));
    // The font bits hold the slot times 8, so 0x18 selects slot 3.
    if ((style & UI_FONT_MASK) != UI_FONT_NONE) m_Font = &theFonts[(style & UI_FONT_MASK) >> 3];

    const bool hasCaption = m_Caption[0] != 0;
    plat::Size text;
    KXFdc measure;
    if (m_Font) measure.SelectFont(FontCode());
    // Only the caption is measured, not the title, and only when a dimension is left automatic.
    if ((w == 0 || h == 0) && hasCaption) text = measure.GetTextExtentW(m_Caption);
    // Bit 0x400 is set in the button kind. Its 14 extra pixels match the two 7 pixel margins: a
    // caption 60 wide gives a width of 74, and the margins leave 60 again.
    int W = Size(w, hasCaption, text.w, (style & 0x400) ? 14 : 10, g.m_GridUnitX);
    int H = Size(h, hasCaption, text.h, 0, g.m_GridUnitY);
    if (window) {
        // The right and bottom edges become the position for a later widget that passes -1. They
        // use the size found so far; an LED or picture size chosen below does not move them.
        window->m_NextX = X + W;
        window->m_NextY = Y + H;
    }

    if (m_Kind == UI_KIND_LED) {
        m_Image = LoadSkinImage("Led_Round[17,17]#FFA0A0A0", true, false);
        text = measure.GetTextExtentW(m_Caption);
        const int d = (style & UI_SMALL) ? 13 : 17;
        if (w == 0) W = text.w + 27;
        if (h == 0) H = std::max(text.h, d);
        // Keeps the lamp near the requested X. With X 100 and a 50 pixel text, W is 77 and X
        // becomes 40, so DrawLed puts a 17 pixel lamp at 97. The test matches alignments with bit
        // 6 or bit 8 set, UI_RIGHT (0x140) among them.
        if (style & (UI_BOTTOMCENTER | UI_CENTER)) X = X + 17 - W;   // the LED right of its text
    } else {
        // Bounded: a mark colour beyond the stock pictures is refused, not looked up.
        if (int(style & UI_STATE_MARK_MASK) >= MarkColours(style)) {
            theLog.Printf(0, "Widget %s: state mark %u out of range, none shown", m_Name, style & UI_STATE_MARK_MASK);
            m_Style &= ~uint32_t(UI_STATE_MARK_MASK);
        }
        // Reads m_Style rather than the argument, because a refused mark has just been cleared
        // there.
        m_HasStateImage = (m_Style & UI_STATE_MARK_MASK) != 0;
        if (m_Kind == UI_KIND_BUTTON) {
            m_MarginX = 7;
            m_MarginY = 5;
        }
        if (imageSpec && imageSpec[0]) {
            CopyText(m_ImageSpec, sizeof m_ImageSpec, imageSpec);
            m_Image = LoadSkinImage(m_ImageSpec, true, false);
            // One automatic dimension is enough for the picture to set both.
            if ((w == 0 || h == 0) && m_Image) {
                W = m_Image->Width();
                H = m_Image->Height();
            }
        }
    }
    m_X = X;
    m_Y = Y;
    m_W = W;
    m_H = H;
}

int KXFwidget::Printf(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 bytes is cut, while n is still the length of the uncut result, or negative
    // when formatting fails.
    int n = std::vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    SetText(text);
    return n;
}

// Returns the length of the given text even when it was cut to fit or changed nothing.
int KXFwidget::SetText(const char* text) {
    if (!text) text = "";
    const int n = int(std::strlen(text));
    if (m_Kind == UI_KIND_VALUE) {
        char cut[sizeof m_ValueText];
        CopyText(cut, sizeof cut, text);
        // The cut copy is compared, not the given text. Otherwise a text too long for the field
        // would differ from the stored one on each call and redraw every time.
        if (std::strcmp(cut, m_ValueText) == 0) return n;
        std::memcpy(m_ValueText, cut, sizeof cut);
    } else {
        char cut[sizeof m_TextKey];
        CopyText(cut, sizeof cut, text);
        if (std::strcmp(cut, m_TextKey) == 0) return n;
        std::memcpy(m_TextKey, cut, sizeof cut);
        SetCaptionText(m_TextKey, true);
    }
    // A hidden widget only stores the text; a later Show(1) draws it.
    if (m_Id && m_Listed && m_Visible) Draw();
    return n;
}

void KXFwidget::RefreshValueText() {
    if (m_Parm) CopyText(m_ValueText, sizeof m_ValueText, m_Parm->GetText(true));
}

void KXFwidget::RefreshValue() {
    if (!Drawable() || !m_Parm) return;
    RefreshValueText();
    Draw();
}

void KXFwidget::SetImage(const char* imageSpec) {
    if (!Drawable()) return;
    const char* spec = imageSpec ? imageSpec : "";
    // The same spec again costs neither a load nor a redraw.
    if (std::strcmp(spec, m_ImageSpec) == 0) return;
    CopyText(m_ImageSpec, sizeof m_ImageSpec, spec);
    if (m_ImageSpec[0]) m_Image = LoadSkinImage(m_ImageSpec, true, false);
    else m_Image.reset();
    Draw();
}

void KXFwidget::SetState(int on) {
    // Only the id is checked, so a widget that is not listed still takes the state, although Draw
    // does nothing for it.
    if (m_Id == 0) return;
    if (on ? m_State == 1 : m_State == 0) return;
    m_State = on;
    Draw();
}

void KXFwidget::SetStateImage(int state, int colourIndex) {
    // LEDs may take indexes up to 7 here because DrawLed bounds the final colour itself. Other
    // kinds must stay below their own picture count.
    if (colourIndex < 0 || colourIndex > 7 || (m_Kind != UI_KIND_LED && colourIndex >= MarkColours(m_Style))) {
        theLog.Printf(0, "Widget %s: state mark %d out of range, kept", m_Name, colourIndex);
        colourIndex = 0;
    }
    // Index 0 keeps the mark colour already in the style, which is also how a refused index ends
    // up as "kept".
    const uint32_t style = colourIndex ? (m_Style & ~uint32_t(UI_STATE_MARK_MASK)) | uint32_t(colourIndex) : m_Style;
    const bool changed = state != m_State || style != m_Style;
    m_State = state;
    m_Style = style;
    if (changed) Draw();
}

// Draws on each call, without comparing the new colour with the old one.
void KXFwidget::SetTextColor(uint8_t r, uint8_t g, uint8_t b) {
    m_ColourOverride = 1;
    m_TextColour[0] = r;
    m_TextColour[1] = g;
    m_TextColour[2] = b;
    Draw();
}

void KXFwidget::Enable(int enabled) {
    if (!Drawable()) return;
    // Reduced to 0 or 1 first, so that 1 and 2 count as the same setting.
    const int32_t on = enabled != 0;
    if (m_Enabled == on) return;
    m_Enabled = on;
    Draw();
}

void KXFwidget::Show(int visible) {
    if (!Drawable()) return;
    const uint8_t on = visible != 0;
    if (m_Visible == on) return;
    m_Visible = on;
    // Hiding needs the draw too: Draw restores the background under the widget and presents it.
    Draw();
}

int KXFwidget::ChooseFromList(KXFwidget* widget, const char* title, const char* const* items, Parm* parm,
                              int rowHeight) {
    if (!widget) return 0;
    return ThePanelLink().RunListPopup(*widget, title, items, parm, rowHeight);
}
