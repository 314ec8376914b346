#pragma once
// Backend: the window system's one way to a screen and from the user's input. The compositor
// hands it the changed rectangle of the composed screen; it turns its own events into
// InputEvents stamped with the installed clock's ticks (so message times, timers and the
// press-drop check agree). UI thread, except Wake, which any thread may call.
#include <cstdint>

#include "platform/gfx/Surface.h"

namespace plat {

// Key codes of KEY_DOWN events: the control keys below, letters and digits as their upper-case
// ASCII codes.
enum KeyCode : uint32_t {
    KEY_BACK = 0x08,
    KEY_TAB = 0x09,
    KEY_RETURN = 0x0D,
    KEY_SHIFT = 0x10,
    KEY_CONTROL = 0x11,
    KEY_ESCAPE = 0x1B,
    KEY_SPACE = 0x20,
    KEY_LEFT = 0x25,
    KEY_UP = 0x26,
    KEY_RIGHT = 0x27,
    KEY_DOWN = 0x28,
    KEY_DELETE = 0x2E,
    KEY_F1 = 0x70,   // F1 .. F12 follow in order
    KEY_F2 = 0x71,
    KEY_F12 = 0x7B,
};

// Modifier and button bits of pointer messages and events.
enum KeyFlags : unsigned {
    KEYFLAG_LBUTTON = 0x01,
    KEYFLAG_SHIFT = 0x04,
    KEYFLAG_CONTROL = 0x08,
};

struct InputEvent {
    enum Type {
        NONE,
        MOUSE_MOVE,    // x, y
        BUTTON_DOWN,   // the left button or a touch, at x, y
        BUTTON_UP,
        KEY_DOWN,      // key
        CHAR,          // ch: a typed character (Escape 27, Backspace 8 and Return 13 included)
        QUIT,          // the user closed the window
        EXPOSE,        // the back-end lost its picture: flush the whole screen again
        END,           // no input will ever come again (a test's script ran out): every loop ends
    } type = NONE;
    int x = 0, y = 0;         // screen pixels
    unsigned flags = 0;       // KeyFlags held at the event
    uint32_t key = 0;
    char32_t ch = 0;
    int64_t ticks = 0;        // the installed clock's ticks at the event
};

class Backend {
public:
    virtual ~Backend() = default;
    Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Copies out what changed of the composed screen.
    virtual void Flush(const Rect& changed, const Surface& screen) = 0;
    // The next input event, waiting no later than untilTicks on the installed clock (a value at
    // or before now: do not wait). False: nothing by then, or woken.
    virtual bool NextInput(InputEvent& out, int64_t untilTicks) = 0;
    // Any thread: ends a wait of NextInput early (a message was posted).
    virtual void Wake() = 0;
    // The pointer's picture shown or hidden.
    virtual void SetCursorVisible(bool) {}
};

} // namespace plat
