// WindowTree, the input part: routing of back-end events, capture, focus, double clicks, the
// input-lost notice, timers and the message loops.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/Clock.h"
#include "platform/ui/WindowTree.h"

namespace plat {


namespace {

// Turns back-end events into window messages and runs the loops that hand them out. GetMessage
// asks PeekMessage first, which reads the waiting input through HandleInput into the queue and
// then looks for a queued message, a pending paint and a due timer, in that order; with nothing
// found it waits in the back-end. Dispatch finds the window by id and calls its handler.
// Input-lost notices skip the queue and run the handler at once, so the capture, focus and press
// fields are updated before each notice.
int64_t NowMs() { return TicksToMs(PerfCounter()); }

// Rounds up, so a wait until the result does not end before the given ms: at 1024 ticks a second,
// 5 ms is 5120 / 1000, which gives 6 and not 5. The first test keeps the product from overflowing.
int64_t MsToTicks(int64_t ms) {
    int64_t f = PerfFrequency();
    if (ms > INT64_MAX / f) return INT64_MAX;
    return ms * f / 1000 + ((ms * f) % 1000 ? 1 : 0);
}

} // namespace

// origin is the parent's corner on the screen. The window's own rectangle is tested before its
// children, so a child's part that sticks out of its parent cannot be hit.
Window* WindowTree::HitIn(Window& w, Point screen, Point origin) const {
    Point o{origin.x + w.m_Rect.x, origin.y + w.m_Rect.y};
    if (!w.m_Visible || !Rect{o.x, o.y, w.m_Rect.w, w.m_Rect.h}.Contains(screen.x, screen.y)) return nullptr;
    // Children are stored bottom to top, so the walk runs backwards to find the uppermost first.
    // They come before the colour key test: a child over a see-through part still gets the
    // pointer.
    for (auto it = w.m_Children.rbegin(); it != w.m_Children.rend(); ++it)
        if (Window* hit = HitIn(**it, screen, o)) return hit;
    // A layered window lets the pointer through where its colour key shows.
    if (w.m_Layered && w.m_Painted &&
        (w.m_Picture.At(screen.x - o.x, screen.y - o.y) & 0x00FFFFFFu) == w.m_ColourKey)
        return nullptr;
    return &w;
}

Window* WindowTree::HitTest(Point screen) const {
    for (auto it = m_TopLevel.rbegin(); it != m_TopLevel.rend(); ++it)
        if (Window* hit = HitIn(**it, screen, {0, 0})) return hit;
    return nullptr;
}

// The uppermost visible plain top-level window. Keys go to it when no visible window has the
// focus, so a topmost pop-up does not draw them by being shown.
Window* WindowTree::ActiveWindow() const {
    for (auto it = m_TopLevel.rbegin(); it != m_TopLevel.rend(); ++it)
        if ((*it)->m_Visible && !((*it)->m_Style & WINDOW_TOPMOST)) return *it;
    return nullptr;
}

// The handler runs inside this call and may change the tree or the input state. The point is the
// cursor in screen coordinates, unlike that of the mouse messages, which is relative to the
// window.
void WindowTree::LoseInput(WindowId window, InputLostReason reason) {
    Message m;
    m.window = window;
    m.type = MSG_INPUT_LOST;
    m.wparam = reason;
    m.pt = m_Cursor;
    m.time = MessageTimeNow();
    Dispatch(m);
}

// The owner is cleared before the notice, so a handler that comes back here cannot cause a second
// one.
void WindowTree::TakePress(WindowId except) {
    WindowId owner = m_PointerOwner;
    if (!owner || owner == except) return;
    m_PointerOwner = 0;
    LoseInput(owner, LOST_TO_WINDOW);
}

// Null or a window of another tree sets no capture, yet the former holder still gets its notice.
// Setting the same window again sends none.
void WindowTree::SetCapture(Window* window) {
    WindowId id = window && window->m_Tree == this ? window->m_Id : 0;
    WindowId before = m_Capture;
    m_Capture = id;
    if (before && before != id) LoseInput(before, LOST_CAPTURE);
}

void WindowTree::ReleaseCapture() { m_Capture = 0; }

void WindowTree::SetFocus(Window* window) {
    WindowId id = window && window->m_Tree == this ? window->m_Id : 0;
    WindowId before = m_Focus;
    m_Focus = id;
    if (before && before != id) LoseInput(before, LOST_FOCUS);
}

// Calls must balance: two hides from 0 give -2, and one show then gives -1, which is still hidden.
int WindowTree::ShowCursor(bool show) {
    m_CursorCount += show ? 1 : -1;
    m_Backend.SetCursorVisible(m_CursorCount >= 0);
    return m_CursorCount;
}

void WindowTree::Post(WindowId window, uint32_t type, int64_t wparam, intptr_t lparam) {
    Message m;
    m.window = window;
    m.type = type;
    m.wparam = wparam;
    m.lparam = lparam;
    m_Queue.Post(m);
}

void WindowTree::SetTimer(Window& window, int id, unsigned periodMs) {
    if (window.m_Tree == this && window.m_Id) m_Timers.Set(window.m_Id, id, periodMs, NowMs());
}

void WindowTree::KillTimer(Window& window, int id) { m_Timers.Kill(window.m_Id, id); }

void WindowTree::HandleInput(const InputEvent& e) {
    Message m;
    m.time = MessageTimeOf(e.ticks);
    m.keyFlags = e.flags;
    // Fills in the message for the window under the pointer or, before it, the one with the
    // capture. The cursor is updated even when there is no target. With capture the point may lie
    // outside the window: for a window at (100, 50), an event at (90, 60) gives (-10, 10).
    auto pointer = [&](uint32_t type) {
        m_Cursor = {e.x, e.y};
        Window* target = GetCapture();
        if (!target) target = HitTest(m_Cursor);
        if (!target) return (Window*)nullptr;
        Rect r = ScreenRect(*target);
        m.window = target->m_Id;
        m.type = type;
        m.pt = {e.x - r.x, e.y - r.y};
        return target;
    };
    switch (e.type) {
    case InputEvent::MOUSE_MOVE:
        if (pointer(MSG_MOUSEMOVE)) m_Queue.Post(m, true);
        return;
    case InputEvent::BUTTON_DOWN: {
        m_Buttons |= KEYFLAG_LBUTTON;
        Window* target = pointer(MSG_LBUTTONDOWN);
        if (!target) return;
        m.keyFlags |= KEYFLAG_LBUTTON;
        // Another window's press takes the press held elsewhere.
        TakePress(target->m_Id);
        m_PointerOwner = target->m_Id;
        // Both limits are inclusive: presses at 1000 ms at (10, 10) and 1500 ms at (12, 8) make a
        // double click, while 1501 ms or x = 13 starts a new first press.
        bool dbl = (target->m_Style & WINDOW_DBLCLKS) && m_LastDownValid && m_LastDownWindow == target->m_Id &&
                   m.time - m_LastDownTime <= DOUBLE_CLICK_MS && std::abs(e.x - m_LastDownAt.x) <= DOUBLE_CLICK_DISTANCE &&
                   std::abs(e.y - m_LastDownAt.y) <= DOUBLE_CLICK_DISTANCE;
        if (dbl) {
            m.type = MSG_LBUTTONDBLCLK;
            m_LastDownValid = false;   // a third press starts again
        } else {
            m_LastDownValid = true;
            m_LastDownWindow = target->m_Id;
            m_LastDownTime = m.time;
            m_LastDownAt = {e.x, e.y};
        }
        m_Queue.Post(m, true);
        return;
    }
    case InputEvent::BUTTON_UP: {
        m_Buttons &= ~unsigned(KEYFLAG_LBUTTON);
        m.keyFlags &= ~unsigned(KEYFLAG_LBUTTON);
        // The press ends whichever window gets the release, so its owner is cleared before a
        // notice can run a handler.
        WindowId owner = m_PointerOwner;
        m_PointerOwner = 0;
        Window* target = pointer(MSG_LBUTTONUP);
        Window* pressed = Find(owner);
        if (!target && pressed) {
            // Released over no window: the pressed window still gets its release.
            Rect r = ScreenRect(*pressed);
            m.window = owner;
            m.type = MSG_LBUTTONUP;
            m.pt = {e.x - r.x, e.y - r.y};
            target = pressed;
        } else if (pressed && target != pressed) {
            // Released over another window: the pressed one will not see the release.
            LoseInput(owner, LOST_TO_WINDOW);
        }
        if (target) m_Queue.Post(m, true);
        return;
    }
    case InputEvent::KEY_DOWN:
    case InputEvent::CHAR: {
        Window* target = GetFocus();
        if (!target || !target->m_Visible) target = ActiveWindow();
        if (!target) return;
        m.window = target->m_Id;
        m.type = e.type == InputEvent::KEY_DOWN ? MSG_KEYDOWN : MSG_CHAR;
        m.wparam = e.type == InputEvent::KEY_DOWN ? int64_t(e.key) : int64_t(e.ch);
        // Screen coordinates here, since a key has no place in the window.
        m.pt = m_Cursor;
        m_Queue.Post(m, true);
        return;
    }
    case InputEvent::QUIT:
        // The user closed the program's window: the main (first) window is asked to close.
        if (!m_TopLevel.empty()) {
            m.window = m_TopLevel.front()->m_Id;
            m.type = MSG_CLOSE;
            m_Queue.Post(m, true);
        }
        return;
    case InputEvent::END:
        PostQuit(-1);
        return;
    case InputEvent::EXPOSE:
        // The composed screen is still complete, so it is copied out again as a whole with no
        // paint messages.
        m_Backend.Flush(m_Compositor.Bounds(), m_Compositor.Screen());
        return;
    case InputEvent::NONE:
        return;
    }
}

void WindowTree::ReadInput() {
    InputEvent e;
    // Read once, so the deadline does not move on while events are being handled.
    int64_t now = PerfCounter();
    while (m_Backend.NextInput(e, now)) HandleInput(e);
}

bool WindowTree::PeekMessage(Message& out) {
    if (m_Quit) return false;
    ReadInput();
    if (m_Queue.TryPop(out)) {
        // From here on both PeekMessage and GetMessage return false until ClearQuit, which makes
        // nested loops end one after the other.
        if (out.type == MSG_QUIT) m_Quit = true;
        return true;
    }
    if (!m_PaintPending.empty()) {
        out = Message();
        out.window = m_PaintPending.front();
        out.type = MSG_PAINT;
        out.time = MessageTimeNow();
        // Taken off before the handler runs, so an Invalidate made while painting asks for another
        // paint.
        m_PaintPending.erase(m_PaintPending.begin());
        return true;
    }
    WindowId window = 0;
    int id = 0;
    if (m_Timers.TakeDue(NowMs(), window, id)) {
        out = Message();
        out.window = window;
        out.type = MSG_TIMER;
        out.wparam = id;
        out.time = MessageTimeNow();
        return true;
    }
    return false;
}

bool WindowTree::GetMessage(Message& out) {
    while (!m_Quit) {
        if (PeekMessage(out)) return out.type != MSG_QUIT;
        std::optional<int64_t> due = m_Timers.NextDue();
        // With no timer there is no time limit. A wait that ends without an event just goes round
        // again, and PeekMessage picks up the due timer or the posted message.
        int64_t until = due ? MsToTicks(*due) : INT64_MAX;
        InputEvent e;
        if (m_Backend.NextInput(e, until)) HandleInput(e);
    }
    return false;
}

// A message whose window is gone, or whose id is 0, is dropped.
void WindowTree::Dispatch(const Message& m) {
    if (Window* w = Find(m.window)) w->OnMessage(m);
}

bool WindowTree::RunUntilIdle() {
    Message m;
    while (PeekMessage(m)) {
        if (m.type == MSG_QUIT) return false;
        Dispatch(m);
    }
    return !m_Quit;
}

int WindowTree::RunModalLoop(Window& window) {
    if (window.m_Tree != this || !window.m_Id) return -1;
    TakePress(window.m_Id);
    // On the heap: the window points at it while the loop runs, and Destroy may end it.
    auto modal = std::make_unique<Modal>();
    // Loops for the same window form a chain from the innermost outwards, so Destroy can reach
    // each of them.
    modal->outer = window.m_Modal;
    window.m_Modal = modal.get();
    Message m;
    while (!modal->ended) {
        if (!GetMessage(m)) {
            modal->result = -1;
            break;
        }
        Dispatch(m);
    }
    // The window may have gone inside the loop (its destruction ended the loop): not touched.
    if (!modal->gone) window.m_Modal = modal->outer;
    return modal->result;
}

// Ends just the innermost loop of the window, and that loop returns after the handler now running
// has finished. If it is called again before then, the later result counts.
void WindowTree::EndModalLoop(Window& window, int result) {
    if (!window.m_Modal) return;
    window.m_Modal->ended = true;
    window.m_Modal->result = result;
}

void WindowTree::PostQuit(int code) { Post(0, MSG_QUIT, code); }

} // namespace plat
