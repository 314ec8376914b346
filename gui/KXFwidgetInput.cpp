// KXFwidget, the input part: press (layout-edit drag, scroll-bar parts with repeat, the 3 s hold),
// move (the edit drag, the thumb drag), release with its notification, and activation.
#include <algorithm>

#include "framework/Parm.h"
#include "gui/KXFpage.h"
#include "gui/KXFpanelLink.h"
#include "gui/KXFwidget.h"
#include "gui/KXFwnd.h"

namespace {

// A value of the layout-edit drag, in single precision, cut down to a multiple of 0.05.
double EditValue(float v) {
    // The cut goes toward zero on both sides: 2.375 gives 237, less the remainder 2 is 235, so
    // 2.35; -2.375 gives -2.35.
    int n = int(v * 100.0f);
    return double(n - n % 5) / 100.0;
}

constexpr int LIST_ROW_HEIGHT = 35;

} // namespace

// Decides whether a press must be held before it acts. A user below the access level gets false,
// so that the press goes straight on to Activate and its login request instead of waiting for the
// hold.
bool KXFwidget::HoldNeeded() const {
    if (!(m_Style & (UI_HOLD_TO_SET | UI_HOLD_TO_CLEAR))) return false;
    if (UserAccessLevel() < m_AccessLevel) return false;
    // With no parameter, or on a value widget, there is no on/off state to compare, so either hold
    // flag alone asks for the hold.
    if (!m_Parm || m_Kind == UI_KIND_VALUE) return true;
    const bool zero = m_Parm->IsZero();
    return ((m_Style & UI_HOLD_TO_SET) && zero) || ((m_Style & UI_HOLD_TO_CLEAR) && !zero);
}

void KXFwidget::OnButtonDown(unsigned keyFlags, plat::Point point) {
    if (!m_Visible) return;
    // The layout edit comes before every other kind of press: nothing is activated and no timer
    // starts, even on a disabled widget.
    if ((keyFlags & plat::KEYFLAG_CONTROL) || ThePanelLink().m_LayoutEdit) {
        m_EditPressX = point.x;
        m_EditPressY = point.y;
        m_EditX = m_X;
        m_EditY = m_Y;
        m_EditRight = m_X + m_W;
        m_EditBottom = m_Y + m_H;
        // The last 10 pixels on both axes resize, anything else moves. On a 100 by 40 widget that
        // is an offset of at least 90 across and 30 down.
        const bool corner = point.x - m_X >= m_W - 10 && point.y - m_Y >= m_H - 10;
        m_EditMode = corner ? EDIT_RESIZE : EDIT_MOVE;
        return;
    }
    if (m_Kind == UI_KIND_SCROLLBAR) {
        // With the whole content on one page there is nothing to scroll, so no part is chosen and
        // no repeat starts.
        if (!m_Enabled || m_ScrollTotal <= m_ScrollPage) return;
        const bool horizontal = m_W > m_H;
        const int d = horizontal ? point.x - m_X : point.y - m_Y;
        // L is the length along the bar and T its thickness, which is also the length of each
        // arrow. With L 200 and T 20, offsets 0 to 19 are the near arrow and 181 upward the far
        // one.
        const int L = horizontal ? m_W : m_H, T = horizontal ? m_H : m_W;
        if (d > L - T) m_ScrollPart = SCROLL_FAR_ARROW;
        else if (d < T) m_ScrollPart = SCROLL_NEAR_ARROW;
        else if (d < m_ThumbPos) m_ScrollPart = SCROLL_PAGE_BEFORE;
        else if (d <= m_ThumbPos + m_ThumbLen) {
            m_ScrollPart = SCROLL_THUMB;
            m_DragOffset = d;
            m_DragThumbPos = m_ThumbPos;
            return;
        } else m_ScrollPart = SCROLL_PAGE_AFTER;
        // Started before the first step, because the command sent by that step may switch the
        // page. The switch ends the press and stops its timers; a timer started afterwards would
        // outlive the press.
        if (m_Window) m_Window->SetTimer(TIMER_REPEAT_DELAY, REPEAT_DELAY_MS);
        Activate();
        return;
    }
    if (HoldNeeded()) {
        if (m_Window) m_Window->SetTimer(TIMER_HOLD, HOLD_PERIOD_MS);
        // Besides the drawing, this flag lets the first hold tick in KXFwnd::OnTimer act without
        // asking HoldNeeded again.
        m_Pressed = 1;
        Draw();
        return;
    }
    Activate();
}

void KXFwidget::OnMouseMove(unsigned /*keyFlags*/, plat::Point point) {
    const KXFpanelLink& g = ThePanelLink();
    if (m_EditMode != EDIT_NONE) {
        if (!m_Row) return;
        if (m_EditMode == EDIT_MOVE) {
            // Only the descriptor row changes, not m_X or m_Y. With the widget at 200, the press
            // at 210, the pointer at 263, origin 50 and unit 40, this is 203 / 40 = 5.075, stored
            // as 5.05.
            m_Row->x = EditValue(float(m_EditX - m_EditPressX + point.x - g.m_GridOriginX) / float(g.m_GridUnitX));
            m_Row->y = EditValue(float(m_EditY - m_EditPressY + point.y - g.m_GridOriginY) / float(g.m_GridUnitY));
        } else {
            m_Row->w = EditValue(float(m_EditRight - m_EditX - m_EditPressX + point.x) / float(g.m_GridUnitX));
            m_Row->h = EditValue(float(m_EditBottom - m_EditY - m_EditPressY + point.y) / float(g.m_GridUnitY));
        }
        return;
    }
    if (m_Kind != UI_KIND_SCROLLBAR || m_ScrollPart != SCROLL_THUMB) return;
    if (m_Window) {
        // The window measures its log swipe from the press point. Moving that point along with the
        // thumb keeps a long drag to the left from adding up to a swipe.
        m_Window->m_PressX = point.x;
        m_Window->m_PressY = point.y;
    }
    const bool horizontal = m_W > m_H;
    const int d = horizontal ? point.x - m_X : point.y - m_Y;
    const int L = horizontal ? m_W : m_H, T = horizontal ? m_H : m_W;
    const int t = m_DragThumbPos + (d - m_DragOffset);
    // The thumb runs from T - 3 to L - T + 3. With L 200, T 20 and a thumb of 46, travel is 120; a
    // thumb at 77 is 60 along it, and a range of 30 gives position 15.
    const int travel = L - 2 * T + 6 - m_ThumbLen;
    // A bar too short for its thumb has no travel: the thumb does not drag.
    if (travel <= 0) return;
    const int range = std::max(0, m_ScrollTotal - m_ScrollPage);
    const int pos = std::clamp(int((int64_t(t) - (T - 3)) * range / travel), 0, range);
    if (pos == m_ScrollPos) return;
    m_ScrollPos = pos;
    Draw();
    if (m_Window) m_Window->DispatchCommand(m_Id);
}

// Also called by the hold timer while the finger is still down, so one long press can run it, and
// its release notification, more than once.
void KXFwidget::OnButtonUp() {
    if (m_EditMode != EDIT_NONE) {
        m_EditMode = EDIT_NONE;
        return;
    }
    if (m_Kind == UI_KIND_SCROLLBAR) {
        m_ScrollPart = SCROLL_NONE;
        return;
    }
    m_Pressed = 0;
    if (m_Visible) Draw();
    if (!m_Window) return;
    if (m_Style & UI_NOTIFY_RELEASE) m_Window->DispatchCommand(m_Id);
    m_Window->TakeFocus();
}

void KXFwidget::StepScroll(int newPos) {
    // The lower bound of 0 keeps the clamp limits in order when the page is larger than the total.
    const int range = std::max(0, m_ScrollTotal - m_ScrollPage);
    newPos = std::clamp(newPos, 0, range);
    // At either end a repeated step stops here, without a redraw or a command.
    if (newPos == m_ScrollPos) return;
    m_ScrollPos = newPos;
    Draw();
    if (m_Window) m_Window->DispatchCommand(m_Id);
}

void KXFwidget::Activate() {
    if (!m_Enabled || !m_Window) return;
    KXFwnd& window = *m_Window;
    if (UserAccessLevel() < m_AccessLevel) {
        ThePanelLink().Login(true);
        return;
    }
    if (m_Kind == UI_KIND_SCROLLBAR) {
        // Without a step of its own the bar moves by a whole page. With total 100, page 20 and
        // position 70, a page step asks for 90 and StepScroll stops it at 80.
        const int step = m_ScrollStep ? m_ScrollStep : m_ScrollPage;
        switch (m_ScrollPart) {
        case SCROLL_NEAR_ARROW: StepScroll(m_ScrollPos - 1); break;
        case SCROLL_PAGE_BEFORE: StepScroll(m_ScrollPos - step); break;
        case SCROLL_PAGE_AFTER: StepScroll(m_ScrollPos + step); break;
        case SCROLL_FAR_ARROW: StepScroll(m_ScrollPos + 1); break;
        default: break;
        }
        return;
    }
    if (m_Kind == UI_KIND_VALUE) {
        if (!m_Parm) {
            window.DispatchCommand(m_Id);
            return;
        }
        Parm* parm = m_Parm;
        const int result = parm->m_Options
                               ? ChooseFromList(this, m_TextKey, parm->m_Options, parm, LIST_ROW_HEIGHT)
                               : ThePanelLink().RunKeyboard(window, m_TextKey, parm);
        RefreshValueText();
        if (result != 0) {
            window.OnValueChanged();
            window.DispatchCommand(m_Id);
        }
        Draw();
        return;
    }
    if (m_Parm && m_Parm->m_Options) {
        const int result = ChooseFromList(this, m_TextKey, m_Parm->m_Options, nullptr, LIST_ROW_HEIGHT);
        if (result == 0) return;
        // The list result counts from 1, with 0 for no choice: result 3 stores value 2.
        m_Parm->SetValue(result - 1);
        window.OnValueChanged();
        window.DispatchCommand(m_Id);
        return;
    }
    if (m_Parm) {
        int value;
        // Three states go round as 0, 1, 2, 0. Otherwise any nonzero value becomes 0, and zero
        // becomes 1.
        if (m_Style & UI_TRISTATE) value = (int(m_Parm->CurrentValue()) + 1) % 3;
        else value = m_Parm->IsZero() ? 1 : 0;
        m_Parm->SetValue(value);
        window.OnValueChanged();
    }
    m_Pressed = 1;
    Draw();
    // Sent last: a handler that switches the page frees the window's heap widgets, and this may be
    // one of them.
    window.DispatchCommand(m_Id);
}
