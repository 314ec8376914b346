// KXFwnd, the input part: the hit test, press, move, release and double click, the background
// double tap, the swipe to the log viewer, and the release of a held press when the input goes.
#include <cstdlib>

#include "gui/KXFwidget.h"
#include "gui/KXFwnd.h"

plat::Point KXFwnd::WindowPoint(plat::Point p) const {
    if (m_Scale > 0) return {int(p.x / m_Scale), int(p.y / m_Scale)};
    return p;
}

KXFwidget* KXFwnd::HitTestChild(KXFwidget* widget, int x, int y) const {
    // The overlay successor is tested first, recursively: the deepest one wins.
    if (widget->m_Overlay)
        if (KXFwidget* hit = HitTestChild(widget->m_Overlay, x, y)) return hit;
    return widget->m_Visible && widget->Hits(x, y) ? widget : nullptr;
}

KXFwidget* KXFwnd::HitTest(int x, int y) const {
    if (m_InputLocked) return nullptr;
    for (KXFwidget* w : m_WidgetList)
        if (KXFwidget* hit = HitTestChild(w, x, y)) return hit;
    return nullptr;
}

void KXFwnd::OnLButtonDown(const plat::Message& m) {
    const int64_t time = ExtendMessageClock(m.time);
    // Queued while a command ran: the operator did not see what that tap would hit.
    if (time < m_LastCommandEnd) return;
    plat::Point p = WindowPoint(m.pt);
    m_ButtonDown = 1;
    m_PressX = p.x;
    m_PressY = p.y;
    if (KXFwidget* hit = HitTest(p.x, p.y)) {
        OnTap(false, p.x, p.y);
        m_Pressed = hit;
        hit->OnButtonDown(m.keyFlags, p);
        return;
    }
    if (m_LastBackgroundTap != 0 && time - m_LastBackgroundTap < DOUBLE_TAP_MS) {
        OnDoubleTap(true, p.x, p.y);
        m_LastBackgroundTap = 0;
    } else {
        OnTap(true, p.x, p.y);
        m_LastBackgroundTap = time;
    }
}

void KXFwnd::OnMouseMove(const plat::Message& m) {
    plat::Point p = WindowPoint(m.pt);
    if ((m.keyFlags & plat::KEYFLAG_LBUTTON) && m_ButtonDown) {
        if (m_PressX - p.x > SWIPE_MIN_DX && std::abs(p.y - m_PressY) < SWIPE_MAX_DY && ThePanelLink().m_LogSwipe) {
            ThePanelLink().ShowLogWindow();
            // The viewer now has the screen: whatever this press holds is let go.
            if (m_Pressed) {
                EndPress(p.x, p.y);
                return;
            }
        }
        OnDrag(m_Pressed == nullptr, p.x, p.y);
    }
    if (m_Pressed) m_Pressed->OnMouseMove(m.keyFlags, p);
}

void KXFwnd::KillPressTimers() {
    KillTimer(TIMER_REPEAT_DELAY);
    KillTimer(TIMER_REPEAT);
    KillTimer(TIMER_HOLD);
}

void KXFwnd::EndPress(int x, int y) {
    m_ButtonDown = 0;
    KXFwidget* pressed = m_Pressed;
    // Timers first: nothing may repeat or hold while the release notification runs, and a
    // handler that starts them again (a new press) is not undone below.
    KillPressTimers();
    m_Pressed = nullptr;
    if (pressed) pressed->OnButtonUp();
    OnRelease(pressed == nullptr, x, y);
}

void KXFwnd::OnLButtonUp(const plat::Message& m) {
    if (!m_ButtonDown) return;
    plat::Point p = WindowPoint(m.pt);
    EndPress(p.x, p.y);
}

void KXFwnd::OnLButtonDblClk(const plat::Message& m) {
    plat::Point p = WindowPoint(m.pt);
    m_PressX = p.x;
    m_PressY = p.y;
    if (KXFwidget* hit = HitTest(p.x, p.y)) {
        m_Pressed = hit;
        hit->OnButtonDown(m.keyFlags, p);
    }
}

void KXFwnd::OnInputLost() {
    m_LosingInput = true;
    // A widget pressed by a double click has no button-down flag; it is released all the same.
    if (m_ButtonDown || m_Pressed) EndPress(m_PressX, m_PressY);
    else KillPressTimers();
    m_LosingInput = false;
}

void KXFwnd::TakeFocus() {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (tree && !m_LosingInput && Exists()) tree->SetFocus(this);
}
