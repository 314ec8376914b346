// KXFwidget, the drawing part: the widget composed by kind and state from the stock pictures,
// its own picture, its state marks and its caption, into its window's frame buffer; then its
// rectangle is presented. Pixels of a widget are made here only.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "framework/Log.h"
#include "framework/Parm.h"
#include "gui/Blur.h"
#include "gui/KXFpanelLink.h"
#include "gui/KXFwidget.h"
#include "gui/KXFwnd.h"
#include "platform/Utf8.h"

namespace {

constexpr uint32_t BLACK = plat::Rgb(0, 0, 0);
constexpr uint32_t GREY = plat::Rgb(150, 150, 150);
constexpr uint32_t WHITE = plat::Rgb(255, 255, 255);
constexpr uint32_t BLUE = plat::Rgb(0, 0, 255);

// A rectangle from its edges.
plat::Rect Edges(int left, int top, int right, int bottom) { return {left, top, right - left, bottom - top}; }

void SetColour(KXFdc& dc, uint32_t c) { dc.SetTextColor(plat::RedOf(c), plat::GreenOf(c), plat::BlueOf(c)); }

// The caption placements by alignment value (bits 6-9 shifted down); others are bottom left.
unsigned Placement(uint32_t align) {
    // The cases are the style bits in place (UI_CENTER is 0x100), so the caller passes the masked
    // style without shifting it.
    switch (align) {
    case UI_BOTTOMCENTER: return plat::TEXT_BOTTOM | plat::TEXT_CENTER;
    case UI_BOTTOMRIGHT: return plat::TEXT_BOTTOM | plat::TEXT_RIGHT;
    case UI_LEFT: return plat::TEXT_VCENTER;
    case UI_CENTER: return plat::TEXT_VCENTER | plat::TEXT_CENTER;
    case UI_RIGHT: return plat::TEXT_VCENTER | plat::TEXT_RIGHT;
    case UI_TOPLEFT: return plat::TEXT_TOP;
    case UI_TOPCENTER: return plat::TEXT_TOP | plat::TEXT_CENTER;
    case UI_TOPRIGHT: return plat::TEXT_TOP | plat::TEXT_RIGHT;
    case UI_LEFT_ELLIPSIS: return plat::TEXT_VCENTER | plat::TEXT_END_ELLIPSIS;
    // Placed like UI_LEFT; the shrinking itself is done in DrawCaption before this is called.
    case UI_LEFT_SHRINK: return plat::TEXT_VCENTER;
    default: return plat::TEXT_BOTTOM;
    }
}

// The bar, its thumb and its arrows in the widget's frame, along the bar (a) and across it (b).
struct BarFrame {
    int x, y;
    bool horizontal;
    // Lets one set of bar coordinates serve both directions. With x 10 and y 20, At(5, 3, 30, 12)
    // gives {15, 23, 30, 12} on a horizontal bar and {13, 25, 12, 30} on a vertical one.
    plat::Rect At(int a, int b, int la, int lb) const {
        return horizontal ? plat::Rect{x + a, y + b, la, lb} : plat::Rect{x + b, y + a, lb, la};
    }
};

void DrawCentred(KXFdc& dc, const KXFbitmap* picture, const plat::Rect& r, int opacity) {
    if (!picture) return;
    // A picture larger than the rectangle gets a negative offset and overhangs it on both sides.
    dc.DrawBitmap(r.x + (r.w - picture->Width()) / 2, r.y + (r.h - picture->Height()) / 2, picture, opacity);
}

} // namespace

// Laid out from the bottom edge upwards. With y 0 and h 60 the normal box covers 30 to 60, the
// caption sits above it in 10 to 30, and the value is drawn in 32 to 60.
void KXFwidget::DrawValueField(KXFdc& dc, int s) {
    const int x = m_X, y = m_Y, w = m_W, h = m_H;
    const bool small = m_Style & UI_SMALL;
    dc.SetTextBackground(false);
    if (m_Font) dc.SelectFont(FontCode());
    if (m_ColourOverride) dc.SetTextColor(m_TextColour[0], m_TextColour[1], m_TextColour[2]);
    else SetColour(dc, s ? BLACK : GREY);
    char spec[40];
    std::snprintf(spec, sizeof spec, "KXF/InputField%d_%s", (m_Style & UI_ALTERNATE_SKIN) ? 2 : 1,
                  s ? "enabled" : "disabled");
    const int bar = small ? 22 : 30;
    dc.DrawNineSlice(x, y + h - bar, w, bar, theStockImages.Find(spec), 255);
    if (m_Font) {
        plat::Rect r = Edges(x + 2, y + h - bar - 20, x + w, y + h - bar);
        dc.DrawTextW(m_Caption, -1, r, plat::TEXT_SINGLELINE | plat::TEXT_BOTTOM);
    }
    // The value has its own font whatever m_Font is. It is selected after the caption is drawn,
    // and so are the blink colours, so neither affects the caption.
    dc.SelectFont(small ? UI_FONT_SMALL : UI_FONT_MEDIUM);
    if (m_Blink == 1) SetColour(dc, BLACK);
    else if (m_Blink == 2) SetColour(dc, WHITE);
    wchar_t value[80] = {};
    // A parameter with options shows its current option text, translated, and bypasses
    // m_ValueText. Other values are shown as stored.
    if (m_Parm && m_Parm->m_Options) TranslateText(m_Parm->GetText(true), value, 80);
    else plat::DecodeUtf8(m_ValueText, value, 79, false);
    const uint32_t align = m_Style & UI_ALIGN_MASK;
    // Alignments other than right and centre leave the value at the left of the box.
    unsigned format = plat::TEXT_SINGLELINE | plat::TEXT_VCENTER;
    if (align == UI_RIGHT) format |= plat::TEXT_RIGHT;
    else if (align == UI_CENTER) format |= plat::TEXT_CENTER;
    plat::Rect r = Edges(x + 8, y + h - (small ? 22 : 28), x + w - 8, y + h);
    dc.DrawTextW(value, -1, r, format);
}

void KXFwidget::DrawScrollBar(KXFdc& dc, int s) {
    // The longer side sets the direction, and a square counts as vertical. L is then the length
    // and T the thickness.
    const bool horizontal = m_W > m_H;
    const int L = horizontal ? m_W : m_H, T = horizontal ? m_H : m_W;
    const BarFrame f{m_X, m_Y, horizontal};
    dc.DrawNineSlice(m_X, m_Y, m_W, m_H, theStockImages.Find("KXF/Scrollbar_container"), 255);
    // The number of scroll positions beyond the first; zero or less means that everything fits.
    const int range = m_ScrollTotal - m_ScrollPage;
    // The track is the length less both arrow squares, plus 3 pixels at each end. The thumb gives
    // up 5 pixels of it per scroll position but keeps at least 1.5 times the thickness. With L 200
    // and T 20 the track is 166: a range of 10 leaves 116, and a range of 40 falls back to 30.
    m_ThumbLen = std::max(L + 2 * (3 - T) - 5 * range, int(1.5 * T));
    // Also guards the division by range below.
    if (range > 0) {
        // Spreads the free travel over the range, in 64 bits so that the product cannot overflow.
        // In the example with range 10 the travel is 50: position 0 starts at 17, and position 10
        // starts at 67 and ends at 183, 17 short of the far end.
        m_ThumbPos = int((int64_t(L) + 2 * (3 - T) - m_ThumbLen) * m_ScrollPos / range) - 3 + T;
        plat::Rect thumb = f.At(m_ThumbPos, 3, m_ThumbLen, T - 6);
        dc.DrawButtonFrame(thumb.x, thumb.y, thumb.w, thumb.h, 0, s ? 1 : 0);
        DrawCentred(dc, theStockImages.Find(horizontal ? "KXF/Scrollbar_handle_h" : "KXF/Scrollbar_handle"), thumb,
                    255);
    } else {
        // With nothing to scroll, both arrow frames are drawn as disabled.
        s = 0;
    }
    const int arrowOpacity = range > 0 ? 192 : 128;
    plat::Rect nearBox = f.At(3, 3, T - 6, T - 6), farBox = f.At(L - T + 3, 3, T - 6, T - 6);
    dc.DrawButtonFrame(nearBox.x, nearBox.y, nearBox.w, nearBox.h, 0, s ? 1 : 0);
    // The arrow picture is centred in the full square, which has the same centre as the inset
    // frame.
    DrawCentred(dc, theStockImages.Find(horizontal ? "KXF/Scrollbar_left" : "KXF/Scrollbar_up"), f.At(0, 0, T, T),
                arrowOpacity);
    dc.DrawButtonFrame(farBox.x, farBox.y, farBox.w, farBox.h, 0, s ? 1 : 0);
    DrawCentred(dc, theStockImages.Find(horizontal ? "KXF/Scrollbar_right" : "KXF/Scrollbar_down"),
                f.At(L - T, 0, T, T), arrowOpacity);
}

void KXFwidget::DrawLed(KXFdc& dc, int s) {
    const int x = m_X, y = m_Y, w = m_W, h = m_H;
    const int d = (m_Style & UI_SMALL) ? 13 : 17;
    dc.SetTextBackground(false);
    if (m_Font) dc.SelectFont(FontCode());
    if (m_ColourOverride) dc.SetTextColor(m_TextColour[0], m_TextColour[1], m_TextColour[2]);
    else SetColour(dc, s ? BLACK : GREY);
    // State 0 always gives picture 0, the unlit lamp, and state 1 gives the mark colour itself.
    // State 2 doubles it, so mark 3 becomes 6, beyond the last index 5, and is refused below.
    int colour = m_State * int(m_Style & UI_STATE_MARK_MASK);
    // Bounded: a colour beyond the stock LEDs is refused and the LED shows off.
    if (colour < 0 || colour >= LED_COLOURS) {
        theLog.Printf(0, "Widget %s: LED colour %d out of range, shown off", m_Name, colour);
        colour = 0;
    }
    const KXFbitmap* led = theStockImages.LedRound(d, colour);
    // The same bit test as in Create, which has already moved X for a lamp on the right. The two
    // must agree.
    if (!(m_Style & (UI_BOTTOMCENTER | UI_CENTER))) {
        dc.DrawBitmap(x, y + (h - d) / 2, led, 255);
        plat::Rect r = Edges(x + d + 3, y, x + d + 2 + w, y + h - 1);
        dc.DrawTextW(m_Caption, -1, r, plat::TEXT_SINGLELINE | plat::TEXT_VCENTER);
    } else {
        dc.DrawBitmap(x + w - d - 3, y + (h - d) / 2 + 1, led, 255);
        plat::Rect r = Edges(x, y, x + w - d - 4, y + h - 1);
        dc.DrawTextW(m_Caption, -1, r, plat::TEXT_SINGLELINE | plat::TEXT_VCENTER | plat::TEXT_RIGHT);
    }
}

// s is passed by reference because a blink phase replaces it, and Draw goes on to use the new
// value for the picture and caption. The opacity o was fixed before that.
void KXFwidget::DrawButtonParts(KXFdc& dc, int& s, int o) {
    const int x = m_X, y = m_Y, w = m_W, h = m_H;
    const int set = (m_Style & UI_ALTERNATE_SKIN) ? 1 : 0;
    if ((m_Style & UI_SHADOW) && w > 0 && h > 0) {
        // The frame is first drawn alone into its own bitmap, so that its alpha gives the shape of
        // the shadow. The shadow goes in before the real frame and so lies beneath it.
        KXFbitmap frame(w, h);
        KXFdc fdc(&frame);
        fdc.DrawButtonFrame(0, 0, w, h, set, s);
        dc.DrawShadow(x, y, &frame, 10, 1, SHADOW_FROM_ALPHA);
    }
    // Blink phases 1 and 2 become frame states 3 and 4; state 3 is also the one Draw uses for a
    // press.
    if (m_Blink) s = m_Blink + 2;
    dc.DrawButtonFrame(x, y, w, h, set, s);
    const KXFpanelLink& g = ThePanelLink();
    // At most one corner icon is drawn, with the lock tried first. It needs a button taller than
    // 0.7 of a grid unit, above 42 pixels for a unit of 60; a lower locked button goes on to the
    // other two tests.
    if (UserAccessLevel() < m_AccessLevel && h > 0.7 * g.m_GridUnitY) {
        if (const KXFbitmap* icon = theStockImages.Find("KXF/Button_lock"))
            dc.DrawBitmap(x + w - icon->Width() - 7, y + 7, icon, o);
    } else if (m_Parm && m_Parm->m_Options && !m_Image) {
        if (const KXFbitmap* icon = theStockImages.Find("KXF/Button_menu"))
            dc.DrawBitmap(x + w - icon->Width() - 5, y + 5, icon, o);
    } else if (m_Style & (UI_HOLD_TO_SET | UI_HOLD_TO_CLEAR)) {
        if (const KXFbitmap* icon = theStockImages.Find("KXF/Button_clock"))
            dc.DrawBitmap(x + w - icon->Width() - 5, y + 5, icon, o / 2);
    }
}

// Shared by DrawPicture and the round state mark, so both follow the icon style bits.
// UI_ICON_RIGHT wins when both bits are set.
void KXFwidget::PictureAt(const KXFbitmap& picture, int& px, int& py) const {
    const int pw = picture.Width(), ph = picture.Height();
    if (m_Style & UI_ICON_RIGHT) px = m_X + m_W - pw - 8;
    else if (m_Style & UI_ICON_LEFT) px = m_X + 8;
    else px = m_X + (m_W - pw) / 2;
    py = m_Y + (m_H - ph) / 2;
}

void KXFwidget::DrawStateMark(KXFdc& dc) {
    const int c = int(m_Style & UI_STATE_MARK_MASK);
    if (c == 0) return;
    if (!(m_Style & UI_IMAGE_SET2)) {
        // Index 0 is the unlit mark, so the mark stays visible while the state is off.
        dc.DrawBitmap(m_X + 4, m_Y + 4, theStockImages.ButtonLed(m_State > 0 ? c : 0), 255);
        // A tristate widget has two marks, one above the other: state 1 lights the upper one,
        // state 2 lights both.
        if (m_Style & UI_TRISTATE) dc.DrawBitmap(m_X + 4, m_Y + 12, theStockImages.ButtonLed(m_State > 1 ? c : 0), 255);
        return;
    }
    // The second image set has one round lamp in the picture's place, so state 2 looks like state
    // 1 here.
    const KXFbitmap* led = theStockImages.LedRound((m_Style & UI_SMALL) ? 13 : 17, m_State > 0 ? c : 0);
    if (!led) return;
    int px, py;
    PictureAt(*led, px, py);
    dc.DrawBitmap(px, py, led, 255);
}

void KXFwidget::DrawPicture(KXFdc& dc, int s, int o) {
    if (!m_Image) return;
    // A local reference, so the tinted variant can stand in for this draw while m_Image keeps the
    // plain picture.
    KXFbitmapPtr picture = m_Image;
    // Only an active widget that is on and has no state mark is tinted, since a mark already shows
    // the state. DrawCaption uses the same test for its blue text.
    if (!m_HasStateImage && m_State != 0 && s != 0 && !(m_Style & UI_NO_PRESS_TINT)) {
        // The 16 extra bytes hold the 9 character suffix even after the longest stored spec.
        char spec[sizeof m_ImageSpec + 16];
        std::snprintf(spec, sizeof spec, "%s#000000FF", m_ImageSpec);
        // If the variant cannot be loaded, the plain picture is drawn.
        if (KXFbitmapPtr blue = LoadSkinImage(spec, true, false)) picture = blue;
    }
    int px, py;
    PictureAt(*picture, px, py);
    dc.DrawBitmap(px, py, picture.get(), o);
}

void KXFwidget::Draw() {
    if (!Drawable() || !m_Window) return;
    KXFwnd& window = *m_Window;
    // The overlay's Draw below takes its window's lock while this one is still held. For an
    // overlay in the same window a mutex that is not recursive would deadlock.
    std::lock_guard<std::recursive_mutex> lock(window.m_DrawMutex);
    KXFdc& dc = window.m_Frame;
    const int x = m_X, y = m_Y, w = m_W, h = m_H;
    const bool sized = w > 0 && h > 0;   // a widget of no size erases and presents nothing
    // Erases the old content first. The parts drawn below may be translucent and would otherwise
    // build up with each redraw.
    if (sized) window.RestoreFrame(x, y, w, h);
    const KXFpanelLink& g = ThePanelLink();
    if (g.m_Outlines && sized) {
        plat::Surface& frame = window.m_FrameBitmap;
        plat::Fill(frame, nullptr, {x, y, w, 1}, BLACK);
        plat::Fill(frame, nullptr, {x, y + h - 1, w, 1}, BLACK);
        plat::Fill(frame, nullptr, {x, y, 1, h}, BLACK);
        plat::Fill(frame, nullptr, {x + w - 1, y, 1, h}, BLACK);
    }
    if (!m_Visible) {
        // The restored background has to be presented, or a widget just hidden would stay on the
        // screen.
        if (sized) window.Present(x, y, w, h);
        return;
    }
    // s is the look passed to the parts: 0 disabled, 1 enabled, 3 pressed. The order matters, as a
    // press overrides both the disabled look and a missing access level.
    int s = m_Enabled ? 1 : 0;
    // Plain widgets are not dimmed for a missing access level.
    if (m_Kind != UI_KIND_PLAIN && UserAccessLevel() < m_AccessLevel) s = 0;
    // For a bound parameter without options the live value replaces m_State on each draw, so a
    // state given through SetState does not last. Value fields show the parameter as text instead.
    if (m_Parm && !m_Parm->m_Options && m_Kind != UI_KIND_VALUE) m_State = int(m_Parm->CurrentValue());
    if (m_Pressed) s = 3;

    if (m_Kind == UI_KIND_VALUE) {
        DrawValueField(dc, s);
    } else if (m_Kind == UI_KIND_SCROLLBAR) {
        DrawScrollBar(dc, s);
    } else if (m_Kind == UI_KIND_LED) {
        DrawLed(dc, s);
    } else {
        const int o = s ? 255 : 100;
        bool buttonShadow = false;
        if (m_Kind == UI_KIND_BUTTON) {
            DrawButtonParts(dc, s, o);
            buttonShadow = true;
        }
        DrawStateMark(dc);
        // Set only after the frame, its shadow and the mark, so it limits just the picture, the
        // caption and the caption's shadow to the widget.
        dc.SetClip(x, y, w, h, CLIP_REPLACE);
        DrawPicture(dc, s, o);
        // Buttons already cast a shadow from their frame. For other widgets the caption is drawn
        // white on black, by way of state -1, and its brightness becomes the shadow.
        if ((m_Style & UI_SHADOW) && !buttonShadow && sized) {
            KXFbitmap text(w, h);
            text.Clear(BLACK);
            KXFdc tdc(&text);
            DrawCaption(tdc, 0, 0, -1);
            dc.DrawShadow(x, y, &text, 2, 1, SHADOW_FROM_BRIGHTNESS);
        }
        DrawCaption(dc, x, y, s);
        // The context belongs to the window and is shared by its widgets, so this widget's clip
        // must not stay in force.
        dc.SetClip(0, 0, 0, 0, CLIP_REPLACE);
    }
    // Drawn after this widget's own content, so the overlay lies on top and is refreshed along
    // with it.
    if (m_Overlay) m_Overlay->Draw();
    // In outline mode a widget with no text and no picture shows its name, so that it can be
    // identified.
    if (g.m_Outlines && !m_Title[0] && !m_Caption[0] && !m_Image) {
        const plat::Font previous = dc.GetFont();
        dc.SelectFont(UI_FONT_TINY);
        SetColour(dc, BLACK);
        plat::Rect r{x, y, w, h};
        std::wstring name = plat::DecodeUtf8(m_Name);
        dc.DrawTextW(name, r, plat::TEXT_SINGLELINE | plat::TEXT_TOP | plat::TEXT_RIGHT);
        dc.SetFont(previous);
    }
    if (sized) window.Present(x, y, w, h);
}

void KXFwidget::DrawCaption(KXFdc& dc, int x, int y, int state) {
    if (!m_Font) return;
    const plat::Font previous = dc.GetFont();
    dc.SelectFont(FontCode());
    dc.SetTextBackground(false);
    // The order sets the priority: the shadow source must be white whatever the widget's colours
    // are, then comes an explicit override, then blue for on, and last black or grey.
    if (state < 0) SetColour(dc, WHITE);
    else if (m_ColourOverride) dc.SetTextColor(m_TextColour[0], m_TextColour[1], m_TextColour[2]);
    else if (!m_HasStateImage && m_State != 0 && state != 0) SetColour(dc, BLUE);
    else SetColour(dc, state != 0 ? BLACK : GREY);
    const int w = m_W, h = m_H;
    const uint32_t align = m_Style & UI_ALIGN_MASK;
    if (m_Title[0]) {
        if (align == UI_CENTER) {
            // Both lines as one block, centred in the widget.
            std::wstring block = std::wstring(m_Title) + L'\n' + m_Caption;
            // Title, break and caption can reach 159 characters; the end of the caption is dropped
            // beyond 127.
            if (block.size() > 127) block.resize(127);
            plat::Rect ext{0, 0, w, h};
            // This pass only measures: TEXT_CALCRECT puts the size of the block into ext, and the
            // second call draws it. A block 60 wide in a widget of 100 starts 20 pixels in.
            dc.DrawTextW(block, ext, plat::TEXT_CENTER | plat::TEXT_CALCRECT);
            plat::Rect r{x + (w - ext.w) / 2, y + (h - ext.h) / 2, ext.w, ext.h};
            dc.DrawTextW(block, r, plat::TEXT_CENTER);
        } else {
            // Other alignments stack the two lines at the bottom edge, each in a strip 16 pixels
            // high. The strips overlap by 2 pixels, and both lines are bottom aligned.
            plat::Rect t = Edges(x + 7, y + h - 36, x + w - 5, y + h - 20);
            dc.DrawTextW(m_Title, -1, t, plat::TEXT_SINGLELINE | plat::TEXT_BOTTOM);
            plat::Rect c = Edges(x + 7, y + h - 22, x + w - 5, y + h - 6);
            dc.DrawTextW(m_Caption, -1, c, plat::TEXT_SINGLELINE | plat::TEXT_BOTTOM);
        }
    } else {
        if (align == UI_LEFT_SHRINK) {
            int code = FontCode();
            if (code != int(UI_FONT_TINY) && code != int(UI_FONT_DEFAULT)) {
                // Goes down one font slot at a time until the caption fits in w - 10 or the tiny
                // font is reached, so a long caption can still be too wide. From UI_FONT_BIG the
                // codes run 0x20, 0x18, 0x10, 0x08.
                while (code > int(UI_FONT_TINY) && dc.GetTextExtentW(m_Caption).w > w - 10) {
                    code -= 8;
                    // An unusable slot is passed over; the font before it stays selected and the
                    // next smaller one is tried.
                    if (theFonts[code >> 3].Valid()) dc.SelectFont(code);
                }
            }
        }
        // The margins are 7 and 5 for buttons and 0 otherwise after Create, so a 100 by 40 button
        // leaves 86 by 30 for its caption.
        plat::Rect r = Edges(x + m_MarginX, y + m_MarginY, x + w - m_MarginX, y + h - m_MarginY);
        dc.DrawTextW(m_Caption, -1, r, plat::TEXT_SINGLELINE | Placement(align));
    }
    // Puts back the caller's font, as the shared context outlives this call.
    dc.SetFont(previous);
}
