#pragma once
// HeadlessBackend: the back-end of the tests. It keeps the screen in memory, plays scripted
// input at its times and dumps the screen as PNG. On the virtual clock a wait moves the clock to
// the next scripted event or to the wait's end instead of sleeping; a wait that would pass the
// time limit (nothing left to happen that a test waits for) gives END, so every loop ends.
// On the real clock it waits on a condition that Wake ends. UI thread, except Wake and Script.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "platform/ui/Backend.h"

namespace plat {

class HeadlessBackend final : public Backend {
public:
    explicit HeadlessBackend(int width = 800, int height = 480);

    void Flush(const Rect& changed, const Surface& screen) override;
    bool NextInput(InputEvent& out, int64_t untilTicks) override;
    void Wake() override;
    void SetCursorVisible(bool visible) override { m_CursorVisible = visible; }

    // Input at a time in ms of the installed clock; events are played in time order (equal
    // times in script order). Ticks of the event are set from the time.
    void Script(int64_t atMs, InputEvent e);
    void Tap(int64_t atMs, int x, int y, int holdMs = 50, unsigned flags = 0);   // down, then up
    void Key(int64_t atMs, uint32_t key, char32_t ch = 0);                        // key down and its character
    size_t Pending() const;
    // Virtual clock: waits may run to this time (ms); beyond it they give END.
    void SetTimeLimitMs(int64_t ms) { m_LimitMs = ms; }

    const Surface& Screen() const { return m_Screen; }
    Rect LastFlush() const { return m_LastFlush; }
    int Flushes() const { return m_Flushes; }
    bool CursorVisible() const { return m_CursorVisible; }
    bool DumpPng(const std::string& path) const;

private:
    bool TakeDue(InputEvent& out, int64_t nowTicks);

    Surface m_Screen;
    Rect m_LastFlush;
    int m_Flushes = 0;
    bool m_CursorVisible = true;
    int64_t m_LimitMs;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Cv;
    std::deque<InputEvent> m_Script;   // in time order
    bool m_Woken = false;
};

} // namespace plat
