#pragma once
// The window system of one UI thread: the tree of windows (top-level windows, their children
// drawn over them and clipped to them, topmost pop-ups above all, layered ones shown through a
// colour key at a constant opacity), the message loop with nested modal loops, window timers,
// mouse capture, keyboard focus, and the input routing from the back-end. It owns the queue,
// the timers and the compositor; it uses the back-end it is given. Everything here runs on the
// UI thread except Post/PostToWindow, which any thread may call.
//
// Sources: WindowTree.cpp (tree, pictures, screen), WindowInput.cpp (input, loops, timers).
//
// A window that loses the input gets MSG_INPUT_LOST at once (sent, not queued): when its capture
// is taken by another window or it is hidden while holding it, when the focus leaves it, and when
// it holds a press (button down, no button up yet) and another window is shown or moved under the
// pointer, takes a press, gets the release or runs a modal loop. Whatever it holds pressed must
// be let go then. A release over no window goes to the window that holds the press.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/ui/Backend.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Timers.h"

namespace plat {

enum WindowStyle : unsigned {
    WINDOW_DBLCLKS = 0x1,   // a second press soon after the first at the same spot is a double click
    WINDOW_TOPMOST = 0x2,   // a top-level window kept above the others
};

// Double clicks: the second press within this time and this distance (px each way).
inline constexpr uint32_t DOUBLE_CLICK_MS = 500;
inline constexpr int DOUBLE_CLICK_DISTANCE = 2;

class WindowTree;

// The state of one running modal loop.
struct Modal {
    bool ended = false;
    bool gone = false;        // its window was destroyed inside the loop
    int result = 0;
    Modal* outer = nullptr;   // a loop of the same window further out
};

// A window of the tree; its owner derives from it and handles its messages. Not copyable; the
// owner keeps it alive while it exists in the tree (destroying the object destroys the window).
class Window {
public:
    Window() = default;
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    virtual void OnMessage(const Message&) {}

    WindowId Id() const { return m_Id; }
    bool Exists() const { return m_Id != 0; }
    bool Visible() const { return m_Visible; }
    unsigned Style() const { return m_Style; }
    Rect GetRect() const { return m_Rect; }      // in the parent's coordinates (a top-level: the screen's)
    Window* Parent() const { return m_Parent; }
    const Surface& Picture() const { return m_Picture; }   // what it last presented

private:
    friend class WindowTree;
    WindowTree* m_Tree = nullptr;
    WindowId m_Id = 0;
    Window* m_Parent = nullptr;
    std::vector<Window*> m_Children;   // bottom to top
    Rect m_Rect;
    unsigned m_Style = 0;
    bool m_Visible = false;
    bool m_Painted = false;            // presented at least once: shown by the compositor
    bool m_Layered = false;
    uint32_t m_ColourKey = 0;
    int m_Opacity = 255;
    Surface m_Picture;
    Modal* m_Modal = nullptr;   // the innermost modal loop running for it
};

class WindowTree {
public:
    explicit WindowTree(Backend& backend, int screenWidth = 800, int screenHeight = 480);
    ~WindowTree();   // destroys the windows still in it
    WindowTree(const WindowTree&) = delete;
    WindowTree& operator=(const WindowTree&) = delete;

    // The tree. A child's rectangle is in its parent's coordinates. Create fails (false) for a
    // window that exists already, an empty rectangle or a parent of another tree.
    bool Create(Window& window, Window* parent, const Rect& rect, unsigned style, bool visible);
    void Destroy(Window& window);     // children first; what it covered is shown and repainted
    void Show(Window& window, bool visible);
    void Move(Window& window, const Rect& rect);   // a new size drops the picture
    void BringToTop(Window& window);  // top of its siblings (a plain top-level stays under the topmost)
    void SetLayered(Window& window, uint32_t colourKey, int opacity);
    Window* Find(WindowId id) const;
    Rect ScreenRect(const Window& window) const;

    // Pictures and the screen. Present copies the rectangle (window coordinates) of the window's
    // own buffer `from` into its picture and shows it where no window above covers it.
    void Present(Window& window, const Surface& from, const Rect& rect);
    // A MSG_PAINT is made for it when the queue is empty. UI thread; another thread posts
    // MSG_PAINT to the window instead.
    void Invalidate(Window& window);
    void UpdateNow(Window& window);   // its MSG_PAINT handled now, if one is due
    const Surface& Screen() const { return m_Compositor.Screen(); }
    // What the screen shows in the area (screen coordinates) into out (resized to the area);
    // with `under`, only the windows below it (what a new window covers).
    void ReadScreen(const Rect& area, Surface& out, const Window* under = nullptr) const;

    // Input state.
    void SetCapture(Window* window);
    void ReleaseCapture();            // by its holder: no notice
    Window* GetCapture() const { return Find(m_Capture); }
    void SetFocus(Window* window);
    Window* GetFocus() const { return Find(m_Focus); }
    Point CursorPos() const { return m_Cursor; }
    int ShowCursor(bool show);        // the display counter: shown while 0 or more

    // Messages. Post and PostToWindow: any thread.
    void Post(WindowId window, uint32_t type, int64_t wparam = 0, intptr_t lparam = 0);
    void SetTimer(Window& window, int id, unsigned periodMs);
    void KillTimer(Window& window, int id);
    bool HasTimer(const Window& window, int id) const { return m_Timers.Has(window.Id(), id); }
    bool PeekMessage(Message& out);   // without waiting
    bool GetMessage(Message& out);    // waits; false once a MSG_QUIT was taken
    void Dispatch(const Message& m);
    // Handles every message that is there now (time does not move). False after a quit.
    bool RunUntilIdle();
    // Runs the loop until EndModalLoop for the window (or the window goes, or a quit: -1).
    int RunModalLoop(Window& window);
    void EndModalLoop(Window& window, int result);
    void PostQuit(int code);
    bool Quitting() const { return m_Quit; }
    void ClearQuit() { m_Quit = false; }

private:
    friend class Window;
    void Unlink(Window& window);
    void Collect(std::vector<Layer>& layers, std::vector<const Window*>* owners) const;
    void CollectFrom(const Window& w, const Rect& parentVisible, Point parentOrigin, std::vector<Layer>& layers,
                     std::vector<const Window*>* owners) const;
    void Recompose(const Rect& screenArea);
    void ExposeBelow(const Rect& screenArea, const Window* except);
    Window* HitTest(Point screen) const;
    Window* HitIn(Window& w, Point screen, Point origin) const;
    Window* ActiveWindow() const;
    void HandleInput(const InputEvent& e);
    void ReadInput();
    void LoseInput(WindowId window, InputLostReason reason);
    void TakePress(WindowId except);
    bool IsIn(const Window& w, const Window& ancestor) const;
    std::vector<Window*>& Siblings(Window& w);

    Backend& m_Backend;
    Compositor m_Compositor;
    MessageQueue m_Queue;
    Timers m_Timers;
    std::vector<Window*> m_TopLevel;   // bottom to top
    std::unordered_map<WindowId, Window*> m_Windows;
    WindowId m_NextId = 1;
    std::vector<WindowId> m_PaintPending;
    WindowId m_Capture = 0, m_Focus = 0, m_PointerOwner = 0;
    Point m_Cursor;
    unsigned m_Buttons = 0;
    int m_CursorCount = 0;
    bool m_Quit = false;
    // The last press, for double clicks.
    WindowId m_LastDownWindow = 0;
    uint32_t m_LastDownTime = 0;
    Point m_LastDownAt;
    bool m_LastDownValid = false;
};

// The UI thread's window system for the program (or a test); not owned. Install before other
// threads post, uninstall (nullptr) after they stopped.
void InstallWindowTree(WindowTree* tree);
WindowTree* TheWindowTree();
// Any thread: posts to a window of the installed tree; false when none is installed.
bool PostToWindow(WindowId window, uint32_t type, int64_t wparam = 0, intptr_t lparam = 0);

} // namespace plat
