#pragma once
// KXFwidget: a rectangle of a self-drawn window (KXFwnd) that the toolkit paints itself and that
// turns touches into commands. Not a system window: pool widgets belong to the panel (element N
// for the rows with id N), heap widgets to the dialog window that made them; the window keeps the
// list of the live ones, hit-tests them and routes the pointer to the pressed one. Pages read and
// write the fields; m_Pressed tells the press of a UI_NOTIFY_RELEASE widget from its release.
// UI thread only.
//
// Sources: KXFwidget.cpp (creation, setters), KXFwidgetInput.cpp (press, move, release,
// activation), KXFwidgetDraw.cpp (drawing and captions).
#include <cstdint>

#include "gui/SkinImages.h"

class KXFwnd;
class KXFdc;
class Parm;
struct WidgetDescriptor;

// ---- the style word ------------------------------------------------------------------------
enum : uint32_t {
    UI_STATE_MARK_MASK = 0x7,   // bits 0-2: state-mark colour index (0 none)

    UI_FONT_MASK = 0x38,        // bits 3-5: the theFonts slot times 8
    UI_FONT_DEFAULT = 0x00,
    UI_FONT_TINY = 0x08,
    UI_FONT_SMALL = 0x10,
    UI_FONT_MEDIUM = 0x18,
    UI_FONT_BIG = 0x20,
    UI_FONT_HUGE = 0x28,
    UI_FONT_BOOT = 0x30,
    UI_FONT_NONE = 0x38,

    UI_ALIGN_MASK = 0x3C0,      // bits 6-9: caption alignment
    UI_BOTTOMLEFT = 0x000,
    UI_BOTTOMCENTER = 0x040,
    UI_BOTTOMRIGHT = 0x080,
    UI_LEFT = 0x0C0,
    UI_CENTER = 0x100,
    UI_RIGHT = 0x140,
    UI_TOPLEFT = 0x180,
    UI_TOPCENTER = 0x1C0,
    UI_TOPRIGHT = 0x200,
    UI_LEFT_ELLIPSIS = 0x240,
    UI_LEFT_SHRINK = 0x280,

    UI_KIND_MASK = 0x1C00,      // bits 10-12: the kind
    UI_KIND_PLAIN = 0x0000,
    UI_KIND_BUTTON = 0x0400,
    UI_KIND_VALUE = 0x0800,
    UI_KIND_SCROLLBAR = 0x0C00,
    UI_KIND_LED = 0x1000,
    UI_KIND_FRAME = 0x1400,     // painted by the window, makes no widget

    UI_SMALL = 0x2000,
    UI_TRISTATE = 0x4000,
    UI_ALTERNATE_SKIN = 0x8000,
    UI_FILLED = 0x10000,
    UI_SHADOW = 0x20000,
    UI_OVERLAY = 0x40000,
    UI_NO_PRESS_TINT = 0x80000,
    UI_NOTIFY_RELEASE = 0x100000,
    UI_ACCESS_SHIFT = 21,       // bits 21-23: required access level
    UI_ACCESS_MASK = 0xE00000,
    UI_ICON_LEFT = 0x1000000,
    UI_ICON_RIGHT = 0x2000000,
    UI_HOLD_TO_SET = 0x4000000,
    UI_HOLD_TO_CLEAR = 0x8000000,
    UI_IMAGE_SET2 = 0x10000000,
};

// The required access level as style bits.
constexpr uint32_t UI_ACCESS(int level) { return uint32_t(level & 7) << UI_ACCESS_SHIFT; }

// Edit modes of the layout-edit drag.
enum : uint8_t { EDIT_NONE = 0, EDIT_MOVE = 53, EDIT_RESIZE = 57 };
// Scroll-bar parts under a press.
enum : int32_t {
    SCROLL_NONE = 0,
    SCROLL_NEAR_ARROW = 1,
    SCROLL_PAGE_BEFORE = 2,
    SCROLL_THUMB = 3,
    SCROLL_PAGE_AFTER = 4,
    SCROLL_FAR_ARROW = 5,
};

// The number of button-mark and round-LED colours of the stock pictures.
inline constexpr int BUTTON_MARK_COLOURS = 5;
inline constexpr int LED_COLOURS = 6;

class KXFwidget {
public:
    KXFwidget() = default;
    virtual ~KXFwidget() = default;
    KXFwidget(const KXFwidget&) = delete;
    KXFwidget& operator=(const KXFwidget&) = delete;

    // (Re)initialises the widget from a descriptor row's values.
    void Create(KXFwnd* window, double x, double y, double w, double h, const char* textKey, const char* imageSpec,
                int id, const char* name, uint32_t style, Parm* parm);

    // Pointer handling, called by the window.
    void OnButtonDown(unsigned keyFlags, plat::Point point);
    void OnMouseMove(unsigned keyFlags, plat::Point point);
    void OnButtonUp();
    void Click() { Activate(); }
    void Activate();

    // Draws the widget into its window's frame buffer and presents its rectangle.
    void Draw();
    // The caption into a context with the widget's rectangle placed at (x, y); a negative state
    // paints it white (the shadow's source).
    void DrawCaption(KXFdc& dc, int x, int y, int state);

    // Setters of the pages and dialogs: each redraws on change.
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The same with a ready text, never read as a format (status lines, names from outside).
    int SetText(const char* text);
    void RefreshValue();
    void SetImage(const char* imageSpec);
    void SetState(int on);
    void SetStateImage(int state, int colourIndex);
    void SetTextColor(uint8_t r, uint8_t g, uint8_t b);
    void Enable(int enabled);
    void Show(int visible);

    // The list pop-up at the widget: with a parameter 1 when the choice changed its value, else
    // 0; without one the chosen index + 1, or 0 when nothing was chosen.
    static int ChooseFromList(KXFwidget* widget, const char* title, const char* const* items, Parm* parm,
                              int rowHeight);

    // Whether a point hits the widget (strictly inside its rectangle).
    bool Hits(int x, int y) const { return m_X < x && x < m_X + m_W && m_Y < y && y < m_Y + m_H; }
    int FontCode() const;           // style bits 3-5 of the font used, UI_FONT_NONE without one

    // ---- fields ------------------------------------------------------------------------
    char m_Name[64] = {};           // the row's name, empty for heap widgets
    int32_t m_X = 0, m_Y = 0, m_W = 0, m_H = 0;   // window pixels
    int32_t m_Id = 0;               // 0: no widget, setters and drawing ignore it
    uint8_t m_Listed = 0;           // in its window's list (the window sets and clears it)
    uint8_t m_Visible = 0;          // drawn and hit-tested
    uint8_t m_Pressed = 0;          // a press is on it
    int32_t m_ScrollPos = 0;        // first shown item
    int32_t m_ScrollPage = 0;       // items per page
    int32_t m_ScrollStep = 0;       // step of the page areas (0: the page size)
    int32_t m_ScrollTotal = 0;      // item count
    WidgetDescriptor* m_Row = nullptr;   // the row it was built from (layout editing writes it)
    KXFwidget* m_Overlay = nullptr;      // its overlay successor
    KXFwnd* m_Window = nullptr;
    Parm* m_Parm = nullptr;
    uint32_t m_Kind = 0;            // style bits 10-12
    uint32_t m_Style = 0;
    int32_t m_Enabled = 0;
    int32_t m_Blink = 0;            // 0, or the busy widget's blink phase 1 or 2
    int32_t m_State = 0;            // on/off, or 0/1/2
    int32_t m_AccessLevel = 0;      // style bits 21-23
    int32_t m_HasStateImage = 0;    // style bits 0-2 not 0 (not for LEDs)
    uint8_t m_ColourOverride = 0;   // m_TextColour replaces the state colours
    uint8_t m_TextColour[3] = {};   // red, green, blue
    int32_t m_MarginX = 0, m_MarginY = 0;   // caption margins: 7 and 5 for buttons
    KXFbitmapPtr m_Image;           // the picture (shared with the image cache) or none
    const plat::Font* m_Font = nullptr;    // a theFonts slot or none
    char m_ImageSpec[120] = {};
    char m_ValueText[80] = {};      // a value field's text
    wchar_t m_Title[80] = {};       // the translated text before its first line break
    wchar_t m_Caption[80] = {};     // after it (all of it without a break)
    char m_TextKey[160] = {};       // the untranslated text
    uint8_t m_EditMode = EDIT_NONE;
    int32_t m_EditPressX = 0, m_EditPressY = 0;   // the layout-edit drag's reference at the press
    int32_t m_EditX = 0, m_EditY = 0, m_EditRight = 0, m_EditBottom = 0;
    int32_t m_ThumbPos = 0;         // scroll thumb start from the widget's start, px, as last drawn
    int32_t m_ThumbLen = 0;         // thumb length, px; at least 1.5 x the bar's thickness
    int32_t m_ScrollPart = SCROLL_NONE;
    int32_t m_DragOffset = 0;       // press offset along the bar
    int32_t m_DragThumbPos = 0;     // thumb start at the press

private:
    friend class KXFwnd;
    bool HoldNeeded() const;        // a press must be held 3 s before it acts
    bool Drawable() const;          // listed, with an id
    void SetCaptionText(const char* text, bool whole);
    void RefreshValueText();        // the value text from the bound parameter's display text
    void DrawValueField(KXFdc& dc, int s);
    void DrawScrollBar(KXFdc& dc, int s);
    void DrawLed(KXFdc& dc, int s);
    void DrawButtonParts(KXFdc& dc, int& s, int o);
    void DrawStateMark(KXFdc& dc);
    void DrawPicture(KXFdc& dc, int s, int o);
    void PictureAt(const KXFbitmap& picture, int& px, int& py) const;
    void StepScroll(int newPos);
};

// The widget that GetWidget gives for an id no listed widget has: id 0, never listed.
KXFwidget& TheNullWidget();

// The parameter a widget of the id is bound to: Parms::ById, where the null parameter (an id
// beyond the id table) binds none, so that a plain button does not become a toggle of it.
Parm* WidgetParm(int id);

// The user's access level (0 without an application object).
int UserAccessLevel();
// KXFapp::Translate, or the text decoded as it is without an application object.
uint32_t TranslateText(const char* text, wchar_t* out, size_t outSize);
