#pragma once
// KXFwnd: the base of every full-screen window that draws itself (the panel, the keyboard, the
// message box, the list pop-up). Everything it shows is drawn into two buffers of the panel's
// size: the background (page picture and group frames, fixed while a page is shown) and the
// frame (the background with the widgets over it), whose rectangles are presented to the window
// system. It owns the list of its live widgets in creation order (the drawing and hit-test
// order), a stack of up to 10 pages, the touch and mouse input model, its window timers, the
// dispatch of widget commands to the pages and the window, and the building of widgets from
// descriptor rows. UI thread only; the draw mutex serialises drawing into the frame buffer.
//
// Sources: KXFwnd.cpp (buffers, presenting, timers, dispatch, the dialog background),
// KXFwndInput.cpp (press, move, release, double click, the input-lost release),
// KXFwndPages.cpp (the page switch, widget building, the widget list).
//
// Timers by id: 666 hides the cursor, 667 the 500 ms page refresh, 668 the busy widget's blink,
// 669/670 start and step the auto-repeat (400 ms, 100 ms), 671 the 3 s hold, 672-703 countdowns.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "gui/KXFdc.h"
#include "gui/KXFpanelLink.h"
#include "platform/ui/WindowTree.h"

class KXFwidget;
class KXFpage;
struct WidgetDescriptor;

enum : int {
    TIMER_HIDE_CURSOR = 666,
    TIMER_REFRESH = 667,
    TIMER_BLINK = 668,
    TIMER_REPEAT_DELAY = 669,
    TIMER_REPEAT = 670,
    TIMER_HOLD = 671,
    TIMER_COUNTDOWN = 672,   // 672 .. 703
    TIMER_COUNTDOWN_LAST = 703,
};
inline constexpr unsigned REFRESH_PERIOD_MS = 500;
inline constexpr unsigned HIDE_CURSOR_PERIOD_MS = 500;
inline constexpr int HIDE_CURSOR_TICKS = 40;   // the 40th tick of 666 also kills it
inline constexpr unsigned REPEAT_DELAY_MS = 400;
inline constexpr unsigned REPEAT_PERIOD_MS = 100;
inline constexpr unsigned HOLD_PERIOD_MS = 3000;
inline constexpr int64_t DOUBLE_TAP_MS = 200;   // background taps closer than this: a double tap
inline constexpr int SWIPE_MIN_DX = 350;        // a swipe to the left of more than this ...
inline constexpr int SWIPE_MAX_DY = 80;         // ... with less drift than this opens the log viewer
inline constexpr int MAX_PAGES = 10;

class KXFwnd : public plat::Window {
public:
    KXFwnd();
    ~KXFwnd() override;

    // Creates the system window in the installed window tree (the panel: no parent) and then
    // runs OnCreate. False when the tree refuses it.
    bool CreateWindow(plat::Window* parent, const plat::Rect& rect, unsigned style, bool visible = true);
    // The buffers of the panel's size and the refresh timer.
    void OnCreate();

    // ---- virtual operations ---------------------------------------------------------------
    virtual void OnTap(bool /*background*/, int /*x*/, int /*y*/) {}
    virtual void ReservedHook() {}
    virtual void OnLongPress(bool /*background*/, int /*x*/, int /*y*/) {}
    virtual void OnDrag(bool /*noWidget*/, int /*x*/, int /*y*/) {}
    virtual void OnRelease(bool /*noWidget*/, int /*x*/, int /*y*/) {}
    virtual void OnDoubleTap(bool background, int x, int y) { OnTap(background, x, y); }
    virtual void OnCountdown(int /*timerId*/) {}
    virtual void OnValueChanged() {}
    virtual void OnTick(uint8_t /*periodic*/) {}
    virtual void OnCommand(int id, intptr_t param, bool asynchronous) = 0;

    void OnMessage(const plat::Message& m) override;

    // ---- drawing -----------------------------------------------------------------------------
    // A rectangle of the frame buffer to the screen (w or h 0: the panel's); nothing until ready.
    void Present(int x = 0, int y = 0, int w = 0, int h = 0);
    // A rectangle of the background into the frame buffer (0: the panel's size): erases widgets.
    void RestoreFrame(int x = 0, int y = 0, int w = 0, int h = 0);
    // A full-panel picture (none: the stock background) into the background buffer at (0, 0).
    void DrawBackgroundImage(const KXFbitmap* bitmap);
    void RedrawWidgets();
    // The dialog background: what the screen shows under this window, blurred with the radius
    // inside (x, y, w, h) (0: the panel's size) when it is above 0, the overlay blended over it
    // at (x, y), all of it then into the frame buffer.
    void CreateBackgroundFromDisplay(const KXFbitmap* overlay, int radius, int x = 0, int y = 0, int w = 0,
                                     int h = 0);

    // ---- widgets and pages -------------------------------------------------------------------
    void AddToList(KXFwidget* widget);
    // A heap widget owned by this window, created, listed and appended (dialogs).
    KXFwidget* AddWidget(double x, double y, double w, double h, const char* textKey, const char* imageSpec, int id,
                         const char* name, uint32_t style, bool visible);
    // The first listed widget with the id, else the null widget.
    KXFwidget& GetWidget(int id);
    // Widgets from descriptor rows: pool widgets by id (none: heap widgets), group frames painted.
    void BuildWidgets(KXFwidget* pool, WidgetDescriptor* list, int selectedId, bool visible);
    // The page switch (none: the current widgets dropped, nothing shown).
    void SetPage(KXFpage* page);
    // A page onto the stack behind the others; false when the stack is full.
    bool PushPage(KXFpage* page);
    // The id offered to the stacked pages in stack order, else to OnCommand.
    void DispatchCommand(int id);
    // KXFpage::Update of every stacked page in stack order, then OnTick.
    void PeriodicUpdate(uint8_t periodic);
    // The press is let go as if the finger lifted: the pressed widget's release (and its
    // release notification), OnRelease, the repeat and hold timers stopped. The window system
    // calls it through MSG_INPUT_LOST when another window takes the input.
    void OnInputLost();
    // The keyboard focus to this window (a release does it), except while the input is being
    // taken away by another window.
    void TakeFocus();

    // Buffers, for dialogs, pages and tests.
    KXFdc& Background() { return m_Background; }
    KXFdc& Frame() { return m_Frame; }
    const plat::Surface& FrameBitmap() const { return m_FrameBitmap; }
    const plat::Surface& BackgroundBitmap() const { return m_BackgroundBitmap; }
    int WidgetCount() const { return int(m_WidgetList.size()); }
    KXFwidget* WidgetAt(int i) const { return m_WidgetList[size_t(i)]; }
    int PageCount() const { return m_PageCount; }
    KXFpage* PageAt(int i) const { return i >= 0 && i < m_PageCount ? m_PageStack[i] : nullptr; }

    // Timers of this window in the installed tree.
    void SetTimer(int id, unsigned periodMs);
    void KillTimer(int id);
    bool HasTimer(int id) const;

    // ---- fields ----------------------------------------------------------------------------
    plat::Surface m_BackgroundBitmap, m_FrameBitmap;   // panel-sized
    KXFdc m_Background{&m_BackgroundBitmap};
    KXFdc m_Frame{&m_FrameBitmap};
    int32_t m_NextX = 0, m_NextY = 0;   // placement cursor: right and bottom edges of the widget made last
    int32_t m_OffsetX = 0, m_OffsetY = 0;   // 0 here
    double m_Scale = 0;                 // 0 here; above 0 pointer positions are divided by it
    int32_t m_PressX = 0, m_PressY = 0; // the last press, window coordinates
    std::vector<KXFwidget*> m_WidgetList;   // live widgets in creation order
    KXFpage* m_PageStack[MAX_PAGES] = {};   // the shown page first, then the pages it included
    int32_t m_PageCount = 0;
    KXFwidget* m_Pressed = nullptr;     // under the current press
    std::recursive_mutex m_DrawMutex;   // held by KXFwidget::Draw; its owner may take it again
    uint8_t m_Ready = 0;                // presenting allowed (0 during every page switch)
    uint8_t m_InputLocked = 0;          // no widget is hit (nothing sets it here)
    uint8_t m_ButtonDown = 0;           // a press is in progress
    uint32_t m_MessageWraps = 0, m_LastMessageTime = 0;   // the message clock from 32-bit ms
    uint32_t m_CommandWraps = 0, m_LastCommandTime = 0;   // the command clock from 32-bit ms
    int64_t m_LastCommandEnd = 0;       // command clock at the end of the last dispatch
    int64_t m_LastBackgroundTap = 0;    // message clock of the last single empty-spot tap, 0 after a double
    KXFwidget* m_BusyWidget = nullptr;  // the busy widget blinking (nothing sets it here)
    int32_t m_PendingCommand = 0;
    int16_t m_Countdowns[32] = {};      // one per countdown timer 672 + i
    int32_t m_HideCursorTicks = 0;      // ticks of timer 666 so far

protected:
    void OnLButtonDown(const plat::Message& m);
    void OnLButtonUp(const plat::Message& m);
    void OnLButtonDblClk(const plat::Message& m);
    void OnMouseMove(const plat::Message& m);
    void OnTimer(int id);
    void OnPaint() { Present(); }

private:
    int64_t ExtendMessageClock(uint32_t time);
    int64_t CommandClockNow();
    plat::Point WindowPoint(plat::Point p) const;
    KXFwidget* HitTest(int x, int y) const;
    KXFwidget* HitTestChild(KXFwidget* widget, int x, int y) const;
    void EndPress(int x, int y);
    void KillPressTimers();
    void PaintFrameRow(const WidgetDescriptor& row);

    bool m_LosingInput = false;   // inside OnInputLost
    std::vector<std::unique_ptr<KXFwidget>> m_HeapWidgets;   // made by AddWidget, freed with the window or the next page switch
};
