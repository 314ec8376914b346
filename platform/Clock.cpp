/*
 * Serves time from one replaceable clock: the installed one, or else the real one. The millisecond
 * helpers take both count and rate from it. A start tick therefore holds only while its clock
 * stays installed.
 */
#include "platform/Clock.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <time.h>

namespace plat {

int64_t RealClock::Ticks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

WallTime RealClock::Now() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return WallTime{int64_t(ts.tv_sec), int(ts.tv_nsec / 1000000)};
}

void RealClock::Sleep(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

VirtualClock::VirtualClock(int64_t wallStartSeconds) : m_wallOffsetUs(wallStartSeconds * 1000000LL) {}

int64_t VirtualClock::Ticks() { return m_us.load(); }

WallTime VirtualClock::Now() {
    int64_t t = m_wallOffsetUs.load() + m_us.load();
    return WallTime{t / 1000000, int((t / 1000) % 1000)};
}

void VirtualClock::Sleep(unsigned ms) {
    AdvanceMs(ms);
    std::this_thread::yield();
}

void VirtualClock::AdvanceMs(int64_t ms) { m_us += ms * 1000; }
void VirtualClock::AdvanceUs(int64_t us) { m_us += us; }
// Subtracts the ticks already run so that Now() gives the requested second: with 5,000,000 us
// elapsed, SetWall(100) stores 95,000,000.
void VirtualClock::SetWall(int64_t seconds) { m_wallOffsetUs = seconds * 1000000LL - m_us.load(); }

namespace {
RealClock& realClock() {
    // Built on first use, so a caller running during static initialisation can use it.
    static RealClock c;
    return c;
}
std::atomic<Clock*> installed{nullptr};
} // namespace

Clock& TheClock() {
    // Acquire pairs with the release in InstallClock: a thread seeing the pointer also sees the
    // constructed clock.
    Clock* c = installed.load(std::memory_order_acquire);
    return c ? *c : realClock();
}

void InstallClock(Clock* clock) { installed.store(clock, std::memory_order_release); }

// Cuts toward zero: at 1,000,000 ticks per second, 2,500,999 ticks give 2000 + 500 ms.
int64_t TicksToMs(int64_t ticks) {
    // The installed clock's frequency: tests run on a virtual clock with its own.
    int64_t freq = TheClock().TicksPerSecond();
    if (freq <= 0) return 0;
    // Split so that ticks x 1000 cannot overflow (nanosecond ticks would after 106 days).
    return ticks / freq * 1000 + ticks % freq * 1000 / freq;
}

int64_t MsSince(int64_t ticks) { return TicksToMs(TheClock().Ticks() - ticks); }

std::tm LocalTime(int64_t seconds) {
    std::tm out{};
    time_t t = time_t(seconds);
    // Fills the local struct, not a static one shared between threads.
    localtime_r(&t, &out);
    return out;
}

std::tm UtcTime(int64_t seconds) {
    std::tm out{};
    time_t t = time_t(seconds);
    gmtime_r(&t, &out);
    return out;
}

} // namespace plat
