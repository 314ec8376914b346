// KXFwnd, the window part: construction, buffers, presenting, timers, command dispatch, the page
// refresh and the dialog background.
#include "gui/KXFwnd.h"

#include <cstdlib>

#include "framework/Log.h"
#include "gui/Blur.h"
#include "gui/KXFpage.h"
#include "gui/KXFwidget.h"
#include "gui/SkinImages.h"
#include "platform/ui/MessageQueue.h"

namespace {

KXFpanelLink& DefaultLink() {
    // Built on first use, so ThePanelLink has an object to return even before a link is installed.
    static KXFpanelLink link;
    return link;
}
// Not owned: the installer must keep the link alive until another one, or null, is installed. Null
// brings back the default link.
KXFpanelLink* theInstalledLink = nullptr;

// Extends a 32-bit millisecond time into 64 bits: a time smaller than the last one wrapped.
int64_t Extend(uint32_t time, uint32_t& wraps, uint32_t& last) {
    // With a last time of 4294967290, a time of 10 counts one wrap and gives 4294967306, 16 ms
    // later. An older time passed in after a newer one would count as a wrap too, so each clock
    // needs times in order.
    if (time < last) ++wraps;
    last = time;
    return int64_t((uint64_t(wraps) << 32) | time);
}

} // namespace

KXFpanelLink& ThePanelLink() { return theInstalledLink ? *theInstalledLink : DefaultLink(); }
void InstallPanelLink(KXFpanelLink* link) { theInstalledLink = link; }

KXFwnd::KXFwnd() = default;

KXFwnd::~KXFwnd() {
    // The system window goes first, so that nothing reaches a half-destroyed window.
    if (plat::WindowTree* tree = plat::TheWindowTree(); tree && Exists()) tree->Destroy(*this);
    // Pool widgets are not touched: the panel's pool is a member of the panel, gone by now.
}

bool KXFwnd::CreateWindow(plat::Window* parent, const plat::Rect& rect, unsigned style, bool visible) {
    plat::WindowTree* tree = plat::TheWindowTree();
    // When the tree refuses the window, OnCreate does not run, so there are no panel-sized buffers
    // and no refresh timer.
    if (!tree || !tree->Create(*this, parent, rect, style, false)) return false;
    OnCreate();
    if (visible) tree->Show(*this, true);
    return true;
}

void KXFwnd::OnCreate() {
    const KXFpanelLink& panel = ThePanelLink();
    // The panel size is read from the link here, so the link with the real size has to be
    // installed before the window is created.
    m_FrameBitmap.Allocate(panel.m_PanelWidth, panel.m_PanelHeight);
    m_BackgroundBitmap.Allocate(panel.m_PanelWidth, panel.m_PanelHeight);
    m_Frame.Attach(&m_FrameBitmap);
    m_Background.Attach(&m_BackgroundBitmap);
    SetTimer(TIMER_REFRESH, REFRESH_PERIOD_MS);
}

void KXFwnd::SetTimer(int id, unsigned periodMs) {
    if (plat::WindowTree* tree = plat::TheWindowTree()) tree->SetTimer(*this, id, periodMs);
}

void KXFwnd::KillTimer(int id) {
    if (plat::WindowTree* tree = plat::TheWindowTree()) tree->KillTimer(*this, id);
}

bool KXFwnd::HasTimer(int id) const {
    plat::WindowTree* tree = plat::TheWindowTree();
    return tree && tree->HasTimer(*this, id);
}

void KXFwnd::OnMessage(const plat::Message& m) {
    switch (m.type) {
    case plat::MSG_PAINT: OnPaint(); break;
    case plat::MSG_TIMER: OnTimer(int(m.wparam)); break;
    case plat::MSG_MOUSEMOVE: OnMouseMove(m); break;
    case plat::MSG_LBUTTONDOWN: OnLButtonDown(m); break;
    case plat::MSG_LBUTTONUP: OnLButtonUp(m); break;
    case plat::MSG_LBUTTONDBLCLK: OnLButtonDblClk(m); break;
    case plat::MSG_INPUT_LOST: OnInputLost(); break;
    default: break;
    }
}

void KXFwnd::Present(int x, int y, int w, int h) {
    // SetPage clears m_Ready while it rebuilds the widgets, so drawing done meanwhile changes only
    // the frame buffer. It presents the whole frame once at the end.
    if (!m_Ready || !Exists()) return;
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree) return;
    const KXFpanelLink& panel = ThePanelLink();
    if (w == 0) w = panel.m_PanelWidth;
    if (h == 0) h = panel.m_PanelHeight;
    tree->Present(*this, m_FrameBitmap, {x, y, w, h});
}

void KXFwnd::RestoreFrame(int x, int y, int w, int h) {
    const KXFpanelLink& panel = ThePanelLink();
    if (w == 0) w = panel.m_PanelWidth;
    if (h == 0) h = panel.m_PanelHeight;
    plat::Copy(m_FrameBitmap, nullptr, m_BackgroundBitmap, {x, y, w, h}, {x, y});
}

void KXFwnd::DrawBackgroundImage(const KXFbitmap* bitmap) {
    if (!bitmap) bitmap = theStockImages.Background();
    m_Background.DrawBitmap(0, 0, bitmap, -1);
}

void KXFwnd::RedrawWidgets() {
    // By index: a widget's drawing never changes the list, but a copy costs nothing here.
    for (size_t i = 0; i < m_WidgetList.size(); ++i)
        if (m_WidgetList[i]->m_Visible) m_WidgetList[i]->Draw();
}

void KXFwnd::CreateBackgroundFromDisplay(const KXFbitmap* overlay, int radius, int x, int y, int w, int h) {
    const KXFpanelLink& panel = ThePanelLink();
    if (w == 0) w = panel.m_PanelWidth;
    if (h == 0) h = panel.m_PanelHeight;
    if (plat::WindowTree* tree = plat::TheWindowTree()) {
        // What the screen shows under this window, whole panel.
        plat::Rect screen = Exists() ? tree->ScreenRect(*this) : plat::Rect{0, 0, 0, 0};
        plat::Surface shown;
        tree->ReadScreen({screen.x, screen.y, panel.m_PanelWidth, panel.m_PanelHeight}, shown, Exists() ? this : nullptr);
        plat::Copy(m_BackgroundBitmap, nullptr, shown, {0, 0});
    }
    if (radius > 0) {
        theLog.Printf(0, "CreateBackgroundFromDisplay begin");
        BlurBackground(m_BackgroundBitmap, {x, y, w, h}, radius, panel.m_PanelWidth > 1024);
        // Covers the whole bitmap, not just the blurred rectangle, so the background is opaque
        // before the overlay is blended in.
        plat::SetAlpha(m_BackgroundBitmap, m_BackgroundBitmap.Bounds(), 255);
        theLog.Printf(0, "CreateBackgroundFromDisplay end");
    }
    if (overlay) m_Background.DrawBitmap(x, y, overlay, 255);
    // Overwrites the whole frame buffer, including widgets already drawn there, so widgets have to
    // be drawn after this call.
    RestoreFrame();
}

// The first page that returns true ends the search, and the window's own OnCommand sees only what
// no page took. The page count is read again on each pass, so a stack that shrank under a handler
// is not overrun.
void KXFwnd::DispatchCommand(int id) {
    bool handled = false;
    // By index: a handler may switch the page and so rebuild the stack.
    for (int i = 0; i < m_PageCount && !handled; ++i) handled = m_PageStack[i]->OnCommand(id, false);
    if (!handled) OnCommand(id, 0, false);
    // Taken after the handlers return, because OnLButtonDown drops presses older than this. A
    // press stamped 5000 during a command that ends at 5300 is ignored.
    m_LastCommandEnd = CommandClockNow();
}

// The refresh timer passes 1 and SetPage passes 0, so pages can tell a regular tick from the first
// update after a switch.
void KXFwnd::PeriodicUpdate(uint8_t periodic) {
    for (int i = 0; i < m_PageCount; ++i) m_PageStack[i]->Update(periodic);
    OnTick(periodic);
}

// Has its own wrap state, apart from the command clock. A queued message can be older than the
// present time, and with shared state that step back would count as a wrap.
int64_t KXFwnd::ExtendMessageClock(uint32_t time) { return Extend(time, m_MessageWraps, m_LastMessageTime); }

int64_t KXFwnd::CommandClockNow() { return Extend(plat::MessageTimeNow(), m_CommandWraps, m_LastCommandTime); }

void KXFwnd::OnTimer(int id) {
    plat::WindowTree* tree = plat::TheWindowTree();
    switch (id) {
    case TIMER_HIDE_CURSOR:
        if (tree) tree->ShowCursor(false);
        // At the 500 ms period the 40 ticks last 20 s.
        if (++m_HideCursorTicks >= HIDE_CURSOR_TICKS) KillTimer(id);
        return;
    case TIMER_REFRESH:
        PeriodicUpdate(1);
        return;
    case TIMER_BLINK:
        // A page switch clears m_BusyWidget without touching the timer; the next tick stops it
        // here.
        if (!m_BusyWidget) {
            KillTimer(id);
            return;
        }
        m_BusyWidget->m_Blink = m_BusyWidget->m_Blink == 1 ? 2 : 1;
        m_BusyWidget->Draw();
        return;
    case TIMER_REPEAT_DELAY:
        // Window timers are periodic, so the delay is stopped by hand to fire once. The first
        // repeat comes 400 ms after the press, the following ones 100 ms apart.
        KillTimer(TIMER_REPEAT_DELAY);
        if (!m_Pressed) return;
        m_Pressed->Click();
        // Tested again because the click may have ended the press, for example through a page
        // switch; the repeat must not start then.
        if (m_Pressed) SetTimer(TIMER_REPEAT, REPEAT_PERIOD_MS);
        return;
    case TIMER_REPEAT:
        if (!m_Pressed) {
            KillTimer(id);
            return;
        }
        m_Pressed->Click();
        return;
    case TIMER_HOLD:
        if (m_Pressed) {
            // A hold that goes on acts again only where the hold rule still asks for a hold: a
            // hold-to-set control that has set its parameter does not clear it 3 s later.
            if (!m_Pressed->m_Pressed && !m_Pressed->HoldNeeded()) return;
            m_Pressed->Click();
            // Ends the pressed state of the widget but not the window's press. The hold timer
            // keeps running until the finger lifts, and on later ticks the cleared flag brings in
            // the HoldNeeded test above.
            if (m_Pressed) m_Pressed->OnButtonUp();
            return;
        }
        if (tree) {
            plat::Rect r = tree->ScreenRect(*this);
            // Brought into the same scaled window coordinates as the press point, so the two can
            // be compared.
            plat::Point c = WindowPoint({tree->CursorPos().x - r.x, tree->CursorPos().y - r.y});
            // The pointer must still be less than 10 away on both axes: from a press at 100, 109
            // counts and 110 does not.
            if (std::abs(c.x - m_PressX) < 10 && std::abs(c.y - m_PressY) < 10) OnLongPress(true, m_PressX, m_PressY);
        }
        KillTimer(id);
        return;
    default:
        break;
    }
    if (id >= TIMER_COUNTDOWN && id <= TIMER_COUNTDOWN_LAST) {
        // Timer 675 uses entry 3; the range test above keeps the index within 0 to 31.
        int16_t& count = m_Countdowns[id - TIMER_COUNTDOWN];
        if (--count <= 0) {
            count = 0;
            // Stopped before OnCountdown, so a handler may start the same timer again. A count of
            // 3 reports 2, 1 and 0, and the handler reads the end from the 0.
            KillTimer(id);
        }
        OnCountdown(id);
    }
}
