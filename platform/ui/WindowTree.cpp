// WindowTree, the tree part: windows, z-order, pictures, composition and exposure.
#include "platform/ui/WindowTree.h"

#include <algorithm>
#include <atomic>

namespace plat {


// Keeps the window tree and turns the windows' pictures into the screen. A change of place, order
// or visibility leads to Recompose, which gathers the visible windows as layers from bottom to
// top, lets the compositor draw the area and flushes what changed. Invalidate just notes a window
// in m_PaintPending, from which the message loop later makes a MSG_PAINT; Present takes in new
// pixels and shows them. The tree holds plain pointers to windows owned elsewhere, so Destroy has
// to clear each reference to a window.
Window::~Window() {
    if (m_Tree && m_Id) m_Tree->Destroy(*this);
}

WindowTree::WindowTree(Backend& backend, int screenWidth, int screenHeight)
    : m_Backend(backend), m_Compositor(screenWidth, screenHeight) {
    // GetMessage sleeps in the back-end and not on the queue, so the queue needs this way to end
    // that wait.
    m_Queue.SetWaker([this] { m_Backend.Wake(); });
}

// The window objects live on with id 0, so their own destructors then leave the tree alone.
// Destroy may still flush, so the back-end must outlive the tree.
WindowTree::~WindowTree() {
    while (!m_TopLevel.empty()) Destroy(*m_TopLevel.back());
}

// Depends on m_Parent, so it must be called before that is cleared.
std::vector<Window*>& WindowTree::Siblings(Window& w) { return w.m_Parent ? w.m_Parent->m_Children : m_TopLevel; }

Window* WindowTree::Find(WindowId id) const {
    if (id == 0) return nullptr;
    auto it = m_Windows.find(id);
    return it == m_Windows.end() ? nullptr : it->second;
}

// A window counts as being in itself.
bool WindowTree::IsIn(const Window& w, const Window& ancestor) const {
    for (const Window* p = &w; p; p = p->m_Parent)
        if (p == &ancestor) return true;
    return false;
}

// Adds up the parents' corners without clipping: a child at (10, 10) in a parent at (100, 50) is
// at (110, 60), even where it sticks out.
Rect WindowTree::ScreenRect(const Window& window) const {
    Rect r = window.m_Rect;
    for (const Window* p = window.m_Parent; p; p = p->m_Parent) r = r.Offset(p->m_Rect.x, p->m_Rect.y);
    return r;
}

bool WindowTree::Create(Window& window, Window* parent, const Rect& rect, unsigned style, bool visible) {
    // All checks come before the first change, so a failed call leaves the window as it was.
    if (window.m_Id || rect.Empty() || (parent && (parent->m_Tree != this || !parent->m_Id))) return false;
    window.m_Tree = this;
    // Ids count upwards and a destroyed window's id is not handed out again, so a late message for
    // it does not reach a newer window.
    window.m_Id = m_NextId++;
    window.m_Parent = parent;
    window.m_Rect = rect;
    window.m_Style = style;
    // Starts hidden even if it is to be visible, because Show returns early when the state is
    // already the one asked for.
    window.m_Visible = false;
    window.m_Painted = false;
    window.m_Picture.Allocate(rect.w, rect.h);
    m_Windows[window.m_Id] = &window;
    std::vector<Window*>& sib = Siblings(window);
    if (!parent && !(style & WINDOW_TOPMOST)) {
        // Plain top-levels go under the topmost ones.
        auto firstTop = std::find_if(sib.begin(), sib.end(), [](Window* w) { return w->m_Style & WINDOW_TOPMOST; });
        sib.insert(firstTop, &window);
    } else {
        sib.push_back(&window);
    }
    if (visible) Show(window, true);
    return true;
}

void WindowTree::Unlink(Window& window) {
    std::vector<Window*>& sib = Siblings(window);
    sib.erase(std::remove(sib.begin(), sib.end(), &window), sib.end());
}

void WindowTree::Destroy(Window& window) {
    if (window.m_Tree != this || !window.m_Id) return;
    while (!window.m_Children.empty()) Destroy(*window.m_Children.back());
    // Read while the parent link is still there; the area on the screen is needed at the end.
    Rect area = ScreenRect(window);
    bool shown = window.m_Visible;
    WindowId id = window.m_Id;
    Unlink(window);
    m_Windows.erase(id);
    m_Timers.KillAll(id);
    m_Queue.RemoveFor(id);
    m_PaintPending.erase(std::remove(m_PaintPending.begin(), m_PaintPending.end(), id), m_PaintPending.end());
    // No notice is sent for what the window held, as it is going away itself.
    if (m_Capture == id) m_Capture = 0;
    if (m_Focus == id) m_Focus = 0;
    if (m_PointerOwner == id) m_PointerOwner = 0;
    // The Modal objects belong to RunModalLoop calls still on the stack. The flags end these loops
    // and keep them from touching the window afterwards.
    for (Modal* m = window.m_Modal; m; m = m->outer) m->ended = m->gone = true;
    window.m_Modal = nullptr;
    window.m_Id = 0;
    window.m_Parent = nullptr;
    window.m_Visible = false;
    window.m_Tree = nullptr;
    // Done last, when the window is out of the tree and can no longer be drawn or asked to paint.
    if (shown) {
        Recompose(area);
        ExposeBelow(area, nullptr);
    }
}

void WindowTree::Show(Window& window, bool visible) {
    if (window.m_Tree != this || !window.m_Id || window.m_Visible == visible) return;
    window.m_Visible = visible;
    Rect area = ScreenRect(window);
    if (visible) {
        // A window shown over a press takes it: the pressed window lets go.
        if (m_PointerOwner && m_PointerOwner != window.m_Id) TakePress(window.m_Id);
        Invalidate(window);
        Recompose(area);
        return;
    }
    // Hidden: what it (and its children) held goes.
    for (WindowId held : {m_Capture, m_Focus, m_PointerOwner}) {
        // The three ids were copied before the first notice, and a handler may change the fields,
        // so each is compared again with the present holder. A window that holds all three gets
        // its three notices in the first round, and the other rounds find nothing left.
        Window* w = Find(held);
        if (!w || !IsIn(*w, window)) continue;
        if (held == m_Capture) {
            m_Capture = 0;
            LoseInput(held, LOST_CAPTURE);
        }
        if (held == m_Focus) {
            m_Focus = 0;
            LoseInput(held, LOST_FOCUS);
        }
        if (held == m_PointerOwner) {
            m_PointerOwner = 0;
            LoseInput(held, LOST_TO_WINDOW);
        }
    }
    Recompose(area);
    ExposeBelow(area, &window);
}

void WindowTree::Move(Window& window, const Rect& rect) {
    if (window.m_Tree != this || !window.m_Id || rect.Empty()) return;
    Rect before = ScreenRect(window);
    bool resized = rect.w != window.m_Rect.w || rect.h != window.m_Rect.h;
    window.m_Rect = rect;
    // A move without a new size keeps the picture, so no paint is needed for the window itself.
    // After a resize it shows nothing until the next Present.
    if (resized) {
        window.m_Picture.Allocate(rect.w, rect.h);
        window.m_Painted = false;
        Invalidate(window);
    }
    if (!window.m_Visible) return;
    Rect after = ScreenRect(window);
    // A window moved under a held press takes it.
    if (m_PointerOwner && !IsIn(*Find(m_PointerOwner), window) && after.Contains(m_Cursor.x, m_Cursor.y))
        TakePress(window.m_Id);
    // Both the place it left and the place it now takes have to be drawn again.
    Recompose(before);
    Recompose(after);
    ExposeBelow(before, &window);
}

void WindowTree::BringToTop(Window& window) {
    if (window.m_Tree != this || !window.m_Id) return;
    std::vector<Window*>& sib = Siblings(window);
    sib.erase(std::remove(sib.begin(), sib.end(), &window), sib.end());
    // The same placing as in Create: a plain top-level window goes just below the first topmost
    // one, or to the end if there is none.
    if (!window.m_Parent && !(window.m_Style & WINDOW_TOPMOST)) {
        auto firstTop = std::find_if(sib.begin(), sib.end(), [](Window* w) { return w->m_Style & WINDOW_TOPMOST; });
        sib.insert(firstTop, &window);
    } else {
        sib.push_back(&window);
    }
    if (window.m_Visible) Recompose(ScreenRect(window));
}

void WindowTree::SetLayered(Window& window, uint32_t colourKey, int opacity) {
    if (window.m_Tree != this || !window.m_Id) return;
    window.m_Layered = true;
    // The top byte is dropped here and from the pixel in HitIn, so the two can be compared.
    window.m_ColourKey = colourKey & 0x00FFFFFFu;
    window.m_Opacity = std::clamp(opacity, 0, 255);
    if (window.m_Visible) Recompose(ScreenRect(window));
}

// Adds a window before its children, which puts the layers in drawing order. A hidden or fully
// clipped window ends its branch. Example: a parent at (100, 50) of 200 x 100 with a child at
// (150, 80) of 100 x 50 puts the child at (250, 130), with 50 x 20 of it visible.
void WindowTree::CollectFrom(const Window& w, const Rect& parentVisible, Point parentOrigin,
                             std::vector<Layer>& layers, std::vector<const Window*>* owners) const {
    if (!w.m_Visible) return;
    Point origin{parentOrigin.x + w.m_Rect.x, parentOrigin.y + w.m_Rect.y};
    Rect visible = Rect{origin.x, origin.y, w.m_Rect.w, w.m_Rect.h}.Intersect(parentVisible);
    if (visible.Empty()) return;
    // A window not presented yet shows nothing: what lies below it stays visible.
    layers.push_back({w.m_Painted ? &w.m_Picture : nullptr, origin, visible, w.m_Layered, w.m_ColourKey, w.m_Opacity});
    // Kept in step with layers, also for windows without a picture yet, so an index in one is
    // valid in the other.
    if (owners) owners->push_back(&w);
    for (const Window* child : w.m_Children) CollectFrom(*child, visible, origin, layers, owners);
}

void WindowTree::Collect(std::vector<Layer>& layers, std::vector<const Window*>* owners) const {
    for (const Window* w : m_TopLevel) CollectFrom(*w, m_Compositor.Bounds(), {0, 0}, layers, owners);
}

// Collects the layers anew from the tree each time, so the tree must already be in its new state
// when this is called.
void WindowTree::Recompose(const Rect& screenArea) {
    std::vector<Layer> layers;
    Collect(layers, nullptr);
    Rect changed = m_Compositor.Compose(layers, screenArea);
    if (!changed.Empty()) m_Backend.Flush(changed, m_Compositor.Screen());
}

// Invalidate runs no handler, so m_Windows cannot change during the walk. Windows above the area's
// former owner are asked too, since the stacking order is not looked at.
void WindowTree::ExposeBelow(const Rect& screenArea, const Window* except) {
    // Every shown window that the area meets presents itself again (its picture is kept, so the
    // screen is right already; the paint lets it bring its content up to date).
    for (auto& [id, w] : m_Windows) {
        if (w == except || !w->m_Visible || (except && IsIn(*w, *except))) continue;
        if (!ScreenRect(*w).Intersect(screenArea).Empty()) Invalidate(*w);
    }
}

void WindowTree::Present(Window& window, const Surface& from, const Rect& rect) {
    if (window.m_Tree != this || !window.m_Id) return;
    // The same rectangle is used in the buffer and in the picture; parts beyond the picture are
    // cut off.
    Rect r = rect.Intersect(window.m_Picture.Bounds());
    if (r.Empty()) return;
    Copy(window.m_Picture, nullptr, from, r, {r.x, r.y});
    // One partial Present is enough for the compositor to show the whole picture.
    window.m_Painted = true;
    // Shown only when it and every parent are visible.
    for (const Window* p = &window; p; p = p->m_Parent)
        if (!p->m_Visible) return;
    Rect screen = ScreenRect(window);
    Recompose(r.Offset(screen.x, screen.y));
}

void WindowTree::Invalidate(Window& window) {
    if (window.m_Tree != this || !window.m_Id) return;
    // A window is listed once however often it is invalidated, so many changes lead to one paint.
    if (std::find(m_PaintPending.begin(), m_PaintPending.end(), window.m_Id) == m_PaintPending.end())
        m_PaintPending.push_back(window.m_Id);
}

void WindowTree::UpdateNow(Window& window) {
    auto it = std::find(m_PaintPending.begin(), m_PaintPending.end(), window.m_Id);
    if (it == m_PaintPending.end()) return;
    // Removed before the handler runs: the loop does not paint it a second time, and an Invalidate
    // from the handler is kept.
    m_PaintPending.erase(it);
    Message m;
    m.window = window.m_Id;
    m.type = MSG_PAINT;
    m.time = MessageTimeNow();
    Dispatch(m);
}

void WindowTree::ReadScreen(const Rect& area, Surface& out, const Window* under) const {
    if (out.Width() != area.w || out.Height() != area.h) out.Allocate(area.w, area.h);
    if (out.Empty()) return;
    std::vector<Layer> layers;
    std::vector<const Window*> owners;
    Collect(layers, &owners);
    size_t count = layers.size();
    if (under) {
        // The layers drawn before the window's own.
        auto it = std::find(owners.begin(), owners.end(), under);
        // With layers A, B, C and under = B the count is 1, so just A is drawn. A window that has
        // no layer, for example a hidden one, is not found, and the count then takes in all
        // layers.
        count = size_t(it - owners.begin());
    }
    m_Compositor.ComposeInto(out, layers, count, area);
}

namespace {
std::atomic<WindowTree*> theWindowTree{nullptr};
}

void InstallWindowTree(WindowTree* tree) { theWindowTree.store(tree); }
WindowTree* TheWindowTree() { return theWindowTree.load(); }

bool PostToWindow(WindowId window, uint32_t type, int64_t wparam, intptr_t lparam) {
    // Loaded once, so the test and the call use the same tree.
    WindowTree* tree = theWindowTree.load();
    if (!tree) return false;
    tree->Post(window, type, wparam, lparam);
    // True means that the message was posted, not that the window exists; Dispatch drops it if the
    // id is unknown.
    return true;
}

} // namespace plat
