// HeadlessBackend: the in-memory screen, the input script and the virtual-clock waits.
#include "platform/ui/HeadlessBackend.h"

#include <algorithm>
#include <chrono>

#include "platform/Clock.h"
#include "platform/gfx/Png.h"
#include "platform/gfx/Raster.h"

namespace plat {

namespace {
// Keeps a copy of the flushed screen and a script of input events sorted by tick, which NextInput
// hands out once the installed clock reaches them. Tap and Key build events and pass them to
// Script, which inserts them under the mutex that also guards the wake flag. On a virtual clock
// NextInput moves the time forward itself; on a real one it sleeps until Script or Wake notifies
// it.
int64_t MsToTicks(int64_t ms) { return ms * PerfFrequency() / 1000; }
constexpr int64_t kDefaultLimitMs = 10 * 60 * 1000;   // ten minutes past the start
} // namespace

HeadlessBackend::HeadlessBackend(int width, int height)
    : m_Screen(width, height), m_LimitMs(TicksToMs(PerfCounter()) + kDefaultLimitMs) {}

void HeadlessBackend::Flush(const Rect& changed, const Surface& screen) {
    if (m_Screen.Width() != screen.Width() || m_Screen.Height() != screen.Height())
        m_Screen.Allocate(screen.Width(), screen.Height());
    Copy(m_Screen, nullptr, screen, changed, {changed.x, changed.y});
    m_LastFlush = changed;
    ++m_Flushes;
}

void HeadlessBackend::Script(int64_t atMs, InputEvent e) {
    e.ticks = MsToTicks(atMs);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Inserts after events with the same tick, which keeps a key down ahead of its character and a
    // press ahead of its release when holdMs is 0.
    auto it = std::upper_bound(m_Script.begin(), m_Script.end(), e.ticks,
                               [](int64_t t, const InputEvent& s) { return t < s.ticks; });
    m_Script.insert(it, e);
    m_Woken = true;
    m_Cv.notify_all();
}

void HeadlessBackend::Tap(int64_t atMs, int x, int y, int holdMs, unsigned flags) {
    InputEvent down;
    down.type = InputEvent::BUTTON_DOWN;
    down.x = x;
    down.y = y;
    down.flags = flags;
    InputEvent up = down;
    up.type = InputEvent::BUTTON_UP;
    Script(atMs, down);
    Script(atMs + holdMs, up);
}

void HeadlessBackend::Key(int64_t atMs, uint32_t key, char32_t ch) {
    InputEvent k;
    k.type = InputEvent::KEY_DOWN;
    k.key = key;
    Script(atMs, k);
    if (ch) {
        InputEvent c;
        c.type = InputEvent::CHAR;
        c.ch = ch;
        Script(atMs, c);
    }
}

size_t HeadlessBackend::Pending() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Script.size();
}

// The caller must hold m_Mutex. Looking at the front is enough because the script is sorted.
bool HeadlessBackend::TakeDue(InputEvent& out, int64_t nowTicks) {
    if (m_Script.empty() || m_Script.front().ticks > nowTicks) return false;
    out = m_Script.front();
    m_Script.pop_front();
    return true;
}

bool HeadlessBackend::NextInput(InputEvent& out, int64_t untilTicks) {
    Clock& clock = TheClock();
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Due events come before the deadline check, so a call that does not wait still receives them.
    if (TakeDue(out, clock.Ticks())) return true;
    if (untilTicks <= clock.Ticks()) return false;
    if (clock.IsVirtual()) {
        m_Woken = false;
        // The jump goes to whichever comes first: with an event at 150 ms and a wait until 200 ms,
        // the clock moves to 150.
        int64_t next = m_Script.empty() ? untilTicks : std::min(untilTicks, m_Script.front().ticks);
        // A target exactly at the limit is still played. Past it, the remaining script is dropped
        // along with the END event.
        if (next > MsToTicks(m_LimitMs)) {
            // Nothing the test scripted is left before the limit: every loop ends here.
            out = InputEvent();
            out.type = InputEvent::END;
            out.ticks = clock.Ticks();
            m_Script.clear();
            return true;
        }
        int64_t now = clock.Ticks();
        if (next > now) static_cast<VirtualClock&>(clock).AdvanceUs((next - now) * 1000000 / PerfFrequency());
        return TakeDue(out, clock.Ticks());
    }
    // Real clock: sleep until the next event or the end of the wait, or until woken.
    m_Woken = false;
    for (;;) {
        int64_t now = clock.Ticks();
        int64_t next = m_Script.empty() ? untilTicks : std::min(untilTicks, m_Script.front().ticks);
        if (TakeDue(out, now)) return true;
        // A due event was already taken above, so input wins over a wake that arrives at the same
        // time.
        if (m_Woken || next <= now) return false;
        // The extra microsecond makes up for the division rounding down, which could end the sleep
        // just before the target.
        int64_t waitUs = (next - now) * 1000000 / PerfFrequency() + 1;
        // The wait releases the mutex so that Script and Wake can get in. Each sleep is capped at
        // one hour, and the loop then works out the rest anew.
        m_Cv.wait_for(lock, std::chrono::microseconds(std::min<int64_t>(waitUs, 3600LL * 1000000)));
    }
}

void HeadlessBackend::Wake() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Woken = true;
    m_Cv.notify_all();
}

bool HeadlessBackend::DumpPng(const std::string& path) const { return WritePng(path, m_Screen); }

} // namespace plat
