#pragma once
// HUDwnd: the base of the debug monitors. A layered, topmost pop-up window "HUD Debug" over the
// panel (black is its transparent colour key, opacity 240 of 255) with a rounded grey frame, a
// dark title bar with the caption, a close spot at its top left, optional title-bar buttons,
// a drag by the title bar and refresh timer 1. A monitor fills in four operations: its changing
// values, its fixed labels, a click below the title and a press on a title-bar button.
//
// UI thread only. The monitor objects are static and reused: Open makes the window and its
// fonts, Close destroys them; the figures shown are read from the automation runtime each
// refresh, without locks.
#include <cstdint>

#include "gui/KXFdc.h"
#include "platform/gfx/Shapes.h"
#include "platform/gfx/Surface.h"
#include "platform/ui/WindowTree.h"

// How many PID monitors and drive monitors there are (thePidMonitors, theDrvMonitors).
inline constexpr int MONITOR_OBJECTS = 32;

class HUDwnd : public plat::Window {
public:
    static constexpr int TITLE_ZONE = 20;        // presses above it are the title bar's
    static constexpr int TIMER_REFRESH = 1;
    static constexpr int MAX_SPANS = 16;

    HUDwnd();
    ~HUDwnd() override;

    // Nothing when open. A negative x or y counts from the screen's right or bottom edge. False
    // when no window could be made.
    bool Open(int x, int y, int w, int h, const char* caption);
    void Close();
    // The caller stores the new size first; the window keeps its place and repaints at once.
    void Resize(int w, int h);
    // The values drawn again (a timer refresh: not a full repaint).
    void Repaint();
    // Open, and its window still there (a tree that ended took the window with it).
    bool IsOpen() const { return m_Open && Exists(); }
    const char* Caption() const { return m_Caption; }
    // The span of title-bar button `index` (as OnButton numbers them) drawn last; false when
    // there is none.
    bool ButtonSpan(int index, int& left, int& right) const;
    int ButtonCount() const { return m_SpanCount; }

    // The window the monitors give the input back to when they open (the main panel).
    static void SetPanel(plat::Window* panel);

    void OnMessage(const plat::Message& m) override;

    // ---- what a monitor fills in ----
    virtual void DrawValues(KXFdc& dc);
    virtual void DrawLabels(KXFdc& dc);
    virtual void OnClick(unsigned flags, plat::Point p);
    virtual void OnButton(int index);

protected:
    // Called by Close before the window goes, however it is closed.
    virtual void OnClose() {}
    // The title-bar buttons from the right edge leftwards; the rightmost span is recorded first.
    void DrawTitleButtons(KXFdc& dc, const char* const* labels, const bool* lit, int count);
    // The whole window painted again now (frame, labels, values).
    void PaintAll();
    void SetRefresh(unsigned periodMs);
    void PresentBuffer();
    // A monitor's window rectangle on the screen.
    plat::Rect ScreenRect() const;

    // ---- fields ----
    bool m_FullRepaint = false;        // set while painting in answer to a paint request
    plat::Font m_LargeFont, m_SmallFont;   // 14 and 10 px; only while open
    plat::Pen m_FramePen{plat::Rgb(200, 200, 200), 1};
    uint32_t m_GreyBrush = plat::Rgb(128, 128, 128);
    uint32_t m_WhiteBrush = plat::Rgb(255, 255, 255);
    plat::Rect m_Client, m_Title;      // the title: the client with its bottom at top + 15
    char m_Caption[64] = {};
    int16_t m_Spans[MAX_SPANS][2] = {};   // title-bar buttons: left, right
    int32_t m_SpanCount = 0;
    int32_t m_Width = 0, m_Height = 0;
    unsigned m_CaptionFormat = plat::TEXT_CENTER;
    plat::Point m_DragOrigin, m_LastDrag;
    uint8_t m_Dragging = 0, m_Open = 0;
    plat::Surface m_Buffer;

private:
    void OnPress(unsigned flags, plat::Point p);
    void ReadRects();
};
