#pragma once
// Messages of the window system and the queue of one UI thread. Any thread may post (the
// automation loop, the boot thread, the log writer): the message is copied in with its post time
// and the UI thread's wait is woken. Only the UI thread takes messages out.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/gfx/Surface.h"

namespace plat {

using WindowId = uint32_t;   // 0: no window

enum MessageType : uint32_t {
    MSG_NONE = 0,
    MSG_PAINT,          // the window's picture must be presented again (made by the tree)
    MSG_TIMER,          // wparam: the timer id (made by the timers, never queued)
    MSG_MOUSEMOVE,      // pt in window coordinates, keyFlags
    MSG_LBUTTONDOWN,
    MSG_LBUTTONUP,
    MSG_LBUTTONDBLCLK,  // only to windows with the double-click style
    MSG_KEYDOWN,        // wparam: KeyCode
    MSG_CHAR,           // wparam: the character
    MSG_CLOSE,          // the user asked to close the window
    MSG_INPUT_LOST,     // wparam: InputLostReason; the window no longer gets this press or keys
    MSG_QUIT,           // ends every message loop; wparam: the exit code
    MSG_USER = 0x8000,  // the program's own messages from here on
};

// Why a window lost the input: whatever it holds pressed must be let go.
enum InputLostReason : int64_t {
    LOST_CAPTURE = 1,   // the mouse capture went to another window (or its window went away)
    LOST_FOCUS = 2,     // the keyboard focus went elsewhere
    LOST_TO_WINDOW = 3, // another window was shown over the press, or took a press or a modal loop
};

struct Message {
    WindowId window = 0;
    uint32_t type = MSG_NONE;
    int64_t wparam = 0;
    intptr_t lparam = 0;
    Point pt;                 // pointer messages: window coordinates
    unsigned keyFlags = 0;
    uint32_t time = 0;        // ms since the clock's start when posted (wraps after 49 days)
};

// Milliseconds of the installed clock, as message times count them.
uint32_t MessageTimeNow();
uint32_t MessageTimeOf(int64_t ticks);

class MessageQueue {
public:
    // Any thread: appends a copy stamped with the current message time (or, for input, keeping
    // the time the message already holds: the event's own) and wakes the UI thread.
    void Post(Message m, bool keepTime = false);
    // UI thread.
    bool TryPop(Message& out);
    bool Empty() const;
    // Drops every message for the window (it is gone).
    void RemoveFor(WindowId window);
    // Called by Post after the message is in; set once before other threads post.
    void SetWaker(std::function<void()> wake) { m_Wake = std::move(wake); }

private:
    mutable std::mutex m_Mutex;
    std::deque<Message> m_Messages;
    std::function<void()> m_Wake;
};

} // namespace plat
