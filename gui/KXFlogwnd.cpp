// The log viewer: creation, following new lines, drawing the rows, scrolling and its buttons.
#include "gui/KXFlogwnd.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "gui/DebugCommon.h"
#include "gui/KXFautoMonitor.h"
#include "gui/KXFdc.h"
#include "gui/KXFphaseMonitor.h"
#include "platform/Clock.h"
#include "platform/Utf8.h"

// Shows the log ring in a window beside or over the panel. A logging thread enters through
// OnLogLine; Update then moves the first visible line and posts a paint request, but draws nothing
// itself. The UI thread draws into m_Buffer and presents it, on paint, timer, drag or double tap.
// Both sides share the atomic first line, page length and held flag: dragging sets held, which
// stops the view following new lines until a release with the last line in view.
int32_t KXFlogwnd::s_ChannelWidth = 40;
bool KXFlogwnd::s_DoubleTap = false;
std::atomic<int64_t> KXFlogwnd::s_LastRedraw{KXFlogwnd::NO_REDRAW_YET};

namespace {

// The viewer the log's callback reaches, and how many callbacks are inside it: the destructor
// clears the first and waits for the second, so no logging thread runs into a gone viewer.
std::atomic<KXFlogwnd*> g_Viewer{nullptr};
std::atomic<int32_t> g_InCallback{0};

struct ButtonRow {
    const char* caption;
    int right;   // left edge = panel width - right
    int top;     // negative: from the bottom (panel height + top)
};
// The position is the button's index: OnButton acts by it, and ShowButtonsByLevel leaves index 0
// alone. On a 1024 x 768 panel the first one stands at x 869, y 728.
constexpr ButtonRow kButtons[KXFlogwnd::BUTTONS] = {
    {"Close log", 155, -40},
    {"KXFauto Monitor", 155, 5},
    {"KXFphase Monitor", 155, 45},
    {"Dump Error List", 155, 85},
};

// The colour of an edge bar k lines from its end (k 0 or less: full orange).
uint32_t BarColour(int32_t k) {
    // A negative k would push the sums past 255 and wrap in the uint8_t casts. Callers pass k
    // below FADE_LINES, so neither colour part goes negative.
    if (k < 0) k = 0;
    return plat::Rgb(uint8_t(255 - k * 255 / KXFlogwnd::FADE_LINES), uint8_t(128 - k * 128 / KXFlogwnd::FADE_LINES), 0);
}

} // namespace

// Lines still held, so m_FirstLine counts from the oldest kept line and not from the first ever
// written.
int32_t KXFlogwnd::LineCount() { return std::min<int32_t>(theLog.WriteCount(), LogRing::RING_SIZE); }

KXFlogwnd::KXFlogwnd(plat::Window& parent, int panelWidth, int panelHeight, int screenWidth, int mainX)
    : m_Parent(parent), m_PanelWidth(panelWidth), m_PanelHeight(panelHeight), m_ScreenWidth(screenWidth),
      m_MainX(mainX) {
    plat::WindowTree* tree = plat::TheWindowTree();
    // Draws from the start only with room right of the panel: panel 1024 at 0 on a 1920 screen
    // gives 1, on a 1024 screen 0.
    m_Drawing = screenWidth > panelWidth + mainX ? 1 : 0;
    m_LinesPerPage = panelHeight / LINE_HEIGHT;
    m_Font = OpenDebugFont(LINE_HEIGHT);
    m_Buffer.Allocate(panelWidth, panelHeight);
    if (tree && tree->Create(*this, &parent, {panelWidth, 0, panelWidth, panelHeight}, plat::WINDOW_DBLCLKS, true)) {
        // Kept apart because Update runs on logging threads and posts by this id.
        m_WindowId = Id();
        for (int i = 0; i < BUTTONS; ++i) {
            const ButtonRow& b = kButtons[i];
            m_Buttons[i].Create(*this, i, b.caption, panelWidth - b.right, b.top < 0 ? panelHeight + b.top : b.top);
        }
        // Picks up lines whose repaint request Update held back, such as the last of a burst.
        tree->SetTimer(*this, TIMER_REFRESH, REFRESH_MS);
    }
    // Stored before the callback is set, or a line logged in between would find no viewer. All
    // that Update reads is ready by now.
    g_Viewer.store(this);
    theLog.SetNewLineCallback(&KXFlogwnd::OnLogLine, this);
}

KXFlogwnd::~KXFlogwnd() {
    theLog.SetNewLineCallback(nullptr, nullptr);
    g_Viewer.store(nullptr);
    while (g_InCallback.load() != 0) std::this_thread::yield();   // a logging thread still inside
    if (plat::WindowTree* tree = plat::TheWindowTree(); tree && Exists()) tree->Destroy(*this);
}

// ---- following new lines (any thread) --------------------------------------------------------

void KXFlogwnd::OnLogLine(void* context) {
    // Counted before the pointer is read: once the destructor has cleared the pointer and seen
    // zero, a later caller can only find null.
    g_InCallback.fetch_add(1);
    KXFlogwnd* viewer = g_Viewer.load();
    if (viewer && viewer == context) viewer->Update();
    g_InCallback.fetch_sub(1);
}

void KXFlogwnd::Update() {
    const int32_t n = LineCount();
    const int32_t page = m_LinesPerPage.load();
    if (m_Held.load()) {
        // With a full ring the indices slide: the line at 40 is now at 39. Nothing visible
        // changed, so no repaint is asked for. At index 0 the top line itself is lost, so the view
        // stays at 0 and goes on to the repaint.
        if (theLog.WriteCount() >= LogRing::RING_SIZE) {
            // The ring dropped its oldest line: the same lines stay in view.
            const int32_t first = m_FirstLine.fetch_sub(1) - 1;
            if (first >= 0) return;
            m_FirstLine.store(0);
        }
    } else if (m_FirstLine.load() + page < n) {
        // With 100 lines and a page of 40, the first line becomes 60.
        m_FirstLine.store(n - page);
    }
    const int64_t now = plat::PerfCounter();
    int64_t last = s_LastRedraw.load();
    // The first line logged only starts the clock; the timer draws it.
    if (last == NO_REDRAW_YET) {
        s_LastRedraw.compare_exchange_strong(last, now);
        return;
    }
    // At most one repaint request per 100 ms, whichever thread logs.
    if (plat::TicksToMs(now - last) >= REFRESH_MS && s_LastRedraw.compare_exchange_strong(last, now))
        plat::PostToWindow(m_WindowId, plat::MSG_PAINT);
}

// ---- drawing (UI thread) ---------------------------------------------------------------------

void KXFlogwnd::DrawLines() {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree || !Exists()) return;
    const int32_t n = LineCount();
    const int32_t written = theLog.WriteCount();
    m_LastDrawCount = n;
    // Noted before the rows are drawn, so a line arriving meanwhile still differs at the next
    // timer tick and is drawn then.
    m_LastDrawWrites = written;
    KXFdc dc(&m_Buffer);
    dc.SetFont(m_Font);
    dc.SetTextColor(192, 192, 192);
    while (theLog.m_ChannelsChanged.load() > 0) {
        // Taken off before the names are read: a change during the scan raises the count again and
        // brings another pass.
        theLog.m_ChannelsChanged.fetch_sub(1);
        for (int c = 1; c < LogRing::CHANNELS; ++c) {
            char name[LogRing::CHANNEL_NAME];
            theLog.CopyChannelName(c, name);   // a place the boot may be filling right now
            name[sizeof name - 1] = 0;
            if (!name[0]) continue;
            // Only grows, so the text column never jumps back to the left.
            s_ChannelWidth = std::max(s_ChannelWidth, dc.GetTextExtent(name).w + 10);
        }
    }
    const int32_t page = m_LinesPerPage.load();
    const int32_t first = m_FirstLine.load();
    const int W = m_PanelWidth;
    for (int32_t r = 0; r < page; ++r) {
        const int y = LINE_HEIGHT * r;
        dc.FillRect({0, y, W - 64, LINE_HEIGHT}, plat::Rgb(0, 0, 0));
        const int32_t i = first + r;
        if (i < 0 || i >= n) continue;
        const int32_t line = written >= LogRing::RING_SIZE ? i + written - LogRing::RING_SIZE : i;
        LogEntry e;
        if (!theLog.CopyEntry(line, e)) continue;   // being overwritten: skipped, as the writer does
        e.text[sizeof e.text - 1] = 0;
        plat::Rect time{0, y, 70, LINE_HEIGHT};
        dc.DrawTextW(plat::DecodeUtf8(FormatTime(6, e.time, e.milliseconds, false)), time, plat::TEXT_SINGLELINE);
        char channel[LogRing::CHANNEL_NAME];
        memcpy(channel, theLog.ChannelName(e.channel), sizeof channel);
        channel[sizeof channel - 1] = 0;
        plat::Rect chan{70, y, s_ChannelWidth, LINE_HEIGHT};
        dc.DrawTextW(plat::DecodeUtf8(channel), chan, plat::TEXT_SINGLELINE);
        plat::Rect text{70 + s_ChannelWidth, y, W - 70 - s_ChannelWidth, LINE_HEIGHT};
        dc.DrawTextW(plat::DecodeUtf8(e.text), text, plat::TEXT_SINGLELINE);
    }
    // Drawn after the rows, which would cover it. The bar brightens as the view nears the oldest
    // line, and the lower one likewise towards the newest.
    if (first < FADE_LINES) dc.FillRect({0, 0, W, 2}, BarColour(first));
    const int32_t below = n - (first + page);
    if (below < FADE_LINES) dc.FillRect({0, m_PanelHeight - 2, W, 2}, BarColour(below));
    tree->Present(*this, m_Buffer, m_Buffer.Bounds());
}

void KXFlogwnd::PaintAll() {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree || !Exists()) return;
    m_Buffer.Clear(plat::Rgb(0, 0, 0));
    if (m_Drawing.load()) DrawLines();
    else tree->Present(*this, m_Buffer, m_Buffer.Bounds());
}

// ---- messages --------------------------------------------------------------------------------

void KXFlogwnd::OnMessage(const plat::Message& m) {
    switch (m.type) {
    case plat::MSG_PAINT: PaintAll(); break;
    case plat::MSG_TIMER:
        if (m.wparam == TIMER_REFRESH && !m_Held.load() && theLog.WriteCount() != m_LastDrawWrites) DrawLines();
        break;
    case plat::MSG_LBUTTONDOWN: OnPress(m.pt); break;
    case plat::MSG_MOUSEMOVE: OnMove(m.pt, m.keyFlags); break;
    case plat::MSG_LBUTTONUP: OnRelease(m.pt); break;
    case plat::MSG_LBUTTONDBLCLK: OnDoubleTap(); break;
    // Ends the drag, as OnMove takes a press x of 0 for no press.
    case plat::MSG_INPUT_LOST: m_Press = {}; break;
    default: break;
    }
}

void KXFlogwnd::OnPress(plat::Point p) {
    // Moves and the release then arrive even when the pointer leaves the window.
    if (plat::WindowTree* tree = plat::TheWindowTree()) tree->SetCapture(this);
    m_Press = p;
    m_PressFirst = m_FirstLine.load();
}

void KXFlogwnd::OnMove(plat::Point p, unsigned keyFlags) {
    if (m_Press.x == 0) return;
    const int32_t n = LineCount();
    // Dragging up by three line heights shows lines three places later.
    int32_t first = (m_Press.y - p.y) / LINE_HEIGHT + m_PressFirst;
    // Keeps at least ten lines in view: 100 lines allow 0 to 90. Below ten the upper bound is 0,
    // since clamp needs it no lower than the first.
    first = std::clamp<int32_t>(first, 0, n < 10 ? 0 : n - 10);
    if (first != m_FirstLine.load()) {
        m_FirstLine.store(first);
        m_Held.store(1);
        DrawLines();
    }
    // A swipe right by more than 200 px with the button down puts the viewer away.
    if ((keyFlags & plat::KEYFLAG_LBUTTON) && p.x > m_Press.x + 200) {
        m_Drawing.store(0);
        Park();
    }
}

void KXFlogwnd::OnRelease(plat::Point p) {
    m_Press = {};
    if (plat::WindowTree* tree = plat::TheWindowTree(); tree && tree->GetCapture() == this) tree->ReleaseCapture();
    // A release in the top right 64 px corner also parks the window and refreshes the buttons for
    // the current access level.
    if (p.x > m_PanelWidth - 64 && p.y < 64) {
        m_Drawing.store(m_ScreenWidth > m_PanelWidth ? 1 : 0);
        Park();
        ShowButtonsByLevel();
    }
    if (m_FirstLine.load() + m_LinesPerPage.load() >= LineCount()) m_Held.store(0);
}

void KXFlogwnd::OnDoubleTap() {
    const int32_t n = LineCount();
    const int32_t page = m_LinesPerPage.load();
    // Alternates between the oldest line and the end. The end goes five rows past the last full
    // page, so new lines fill the blank rows before Update scrolls again.
    s_DoubleTap = !s_DoubleTap;
    if (s_DoubleTap) m_FirstLine.store(0);
    else if (m_FirstLine.load() < n - page) m_FirstLine.store(n - page + 5);
    DrawLines();
}

// ---- placement and buttons -------------------------------------------------------------------

void KXFlogwnd::Park() {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree || !Exists()) return;
    plat::Rect r = GetRect();
    tree->Move(*this, {m_PanelWidth, 0, r.w, r.h});
}

void KXFlogwnd::Show() {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree || !Exists()) return;
    // Set before the repaint, since PaintAll shows plain black without it.
    m_Drawing.store(1);
    plat::Rect r = GetRect();
    tree->Move(*this, {0, 0, r.w, r.h});
    tree->Show(*this, true);
    tree->Invalidate(*this);
}

void KXFlogwnd::Hide() {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree || !Exists()) return;
    tree->Move(*this, {m_PanelWidth, 0, m_PanelWidth, m_PanelHeight});
    m_Drawing.store(m_ScreenWidth > m_PanelWidth ? 1 : 0);
    // Dropping the hold lets the next logged line bring the view back to the end.
    m_Held.store(0);
    m_LinesPerPage.store(m_PanelHeight / LINE_HEIGHT);
}

void KXFlogwnd::ShowButtonsByLevel() {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree) return;
    const bool allowed = HasAccessLevel(DEBUG_ACCESS_LEVEL);
    for (int i = 1; i < BUTTONS; ++i)
        if (m_Buttons[i].Exists()) tree->Show(m_Buttons[i], allowed);
}

void KXFlogwnd::OnButton(int index) {
    // Handled before the access check, so closing works at any level.
    if (index == 0) {
        Hide();
        return;
    }
    // Checked at every press: a button still shown after a logout does nothing, and goes.
    if (!HasAccessLevel(DEBUG_ACCESS_LEVEL)) {
        ShowButtonsByLevel();
        return;
    }
    if (index == 1) KXFautoMonitor::Toggle();
    else if (index == 2) KXFphaseMonitor::Toggle();
    else if (index == 3 && theKXFapp) theKXFapp->dump_errors();
}
