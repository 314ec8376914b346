#pragma once
// KXFlogwnd: the log viewer. A child window of the main panel window (which is twice as wide as
// the panel) parked in its right half, outside the screen, that slides over the panel to show
// the newest lines of theLog as rows of time, channel and text; it follows new lines, is
// scrolled by dragging and carries the buttons that close it, toggle the automation and phase
// monitors and dump the error list.
//
// Threads: the log's new-line callback (KXFlogwnd::Update) runs on whichever thread appends a
// line; it only moves the first line shown and posts a repaint, without a lock (the fields it
// shares are atomic). Everything else runs on the UI thread. The panel creates the one viewer
// and owns it; the viewer owns its buttons and its font.
//
// The panel's entry points: construct it as a child of the panel window, then Show (the swipe,
// KXFpanel::ShowLogWindow) and Hide (KXFpanel::HideLogWindow).
#include <atomic>
#include <cstdint>

#include "gui/LOGbutton.h"
#include "platform/gfx/Fonts.h"
#include "platform/gfx/Surface.h"
#include "platform/ui/WindowTree.h"

class KXFlogwnd : public plat::Window {
public:
    static constexpr int LINE_HEIGHT = 12;
    static constexpr int BUTTONS = 4;
    static constexpr int TIMER_REFRESH = 1;        // every 100 ms
    static constexpr int REFRESH_MS = 100;
    static constexpr int FADE_LINES = 20;          // the edge bars fade out over this many lines

    // Creates the window at (panelWidth, 0) of the parent, panelWidth x panelHeight; screenWidth
    // and mainX tell whether the parked viewer lies within the screen (then it draws while
    // parked). Installs the log's new-line callback and starts the refresh timer.
    KXFlogwnd(plat::Window& parent, int panelWidth, int panelHeight, int screenWidth, int mainX = 0);
    ~KXFlogwnd() override;   // the callback removed (waiting for one that runs), buttons, window

    // KXFpanel::ShowLogWindow: draws, moves to (0, 0) of the main window and shows.
    void Show();
    // KXFpanel::HideLogWindow: parked at (panel width, 0), the hold released.
    void Hide();

    // The log's callback after every appended line, on the logging thread.
    static void OnLogLine(void* context);
    void Update();

    void OnMessage(const plat::Message& m) override;
    void OnButton(int index);
    void DrawLines();
    const plat::Font& Font() const { return m_Font; }

    // ---- fields ----
    std::atomic<int32_t> m_LinesPerPage{0};   // panel height / 12 (40 on the 480-px panel)
    std::atomic<int32_t> m_FirstLine{0};      // counted from the oldest line held in the ring
    int32_t m_LastDrawCount = 0;              // line count at the last draw
    // The log's write count at the last draw: the refresh draws when lines came since, also
    // once the ring is full and the line count stays at 8192.
    int32_t m_LastDrawWrites = 0;
    std::atomic<uint8_t> m_Drawing{0};        // the lines are painted only while set
    std::atomic<uint8_t> m_Held{0};           // the view stays where it was scrolled
    LOGbutton m_Buttons[BUTTONS];
    int32_t m_PressFirst = 0;                 // first line shown when the press began
    plat::Font m_Font;                        // 12 px
    plat::Point m_Press;                      // x 0: no press in progress

    // Shared by all viewers (one exists). UI thread, except the redraw time.
    static int32_t s_ChannelWidth;            // px; starts at 40, never narrows
    static bool s_DoubleTap;                  // alternates the double tap's jumps
    static constexpr int64_t NO_REDRAW_YET = INT64_MIN;
    static std::atomic<int64_t> s_LastRedraw; // ticks of the last redraw request

    // The line count n: the log's write count limited to the ring size.
    static int32_t LineCount();

private:
    void Park();                              // moved to x = panel width
    void OnPress(plat::Point p);
    void OnMove(plat::Point p, unsigned keyFlags);
    void OnRelease(plat::Point p);
    void OnDoubleTap();
    void PaintAll();
    void ShowButtonsByLevel();

    plat::Window& m_Parent;
    int m_PanelWidth, m_PanelHeight, m_ScreenWidth, m_MainX;
    plat::Surface m_Buffer;
    plat::WindowId m_WindowId = 0;            // for the logging thread's posts
};
