#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

// One clock for the whole program: a monotonic tick counter and the wall time.
// Tests install a VirtualClock so that long waits run in microseconds.
namespace plat {

struct WallTime {
    int64_t seconds = 0;      // since 1 January 1970, UTC
    int milliseconds = 0;     // 0..999
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t Ticks() = 0;            // monotonic
    virtual int64_t TicksPerSecond() = 0;
    virtual WallTime Now() = 0;
    // Sleep on this clock. The virtual clock advances itself instead of sleeping.
    virtual void Sleep(unsigned ms) = 0;
    virtual bool IsVirtual() const { return false; }
};

// The real clock: CLOCK_MONOTONIC in nanoseconds, CLOCK_REALTIME for the wall.
class RealClock final : public Clock {
public:
    int64_t Ticks() override;
    int64_t TicksPerSecond() override { return 1000000000LL; }
    WallTime Now() override;
    void Sleep(unsigned ms) override;
};

// A clock that moves only when told to (or when someone sleeps on it).
// Ticks are microseconds. Thread-safe.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(int64_t wallStartSeconds = 1767225600 /* 2026-01-01 */);
    int64_t Ticks() override;
    int64_t TicksPerSecond() override { return 1000000; }
    WallTime Now() override;
    void Sleep(unsigned ms) override;   // advances by ms, then yields
    bool IsVirtual() const override { return true; }
    void AdvanceMs(int64_t ms);
    void AdvanceUs(int64_t us);
    void SetWall(int64_t seconds);      // moves the wall time only (clock set back or forward)
private:
    std::atomic<int64_t> m_us{0};
    std::atomic<int64_t> m_wallOffsetUs;
};

Clock& TheClock();
// Installs a clock for the whole process (nullptr restores the real clock). Not owned.
void InstallClock(Clock* clock);

// Shorthands on the installed clock.
inline int64_t PerfCounter() { return TheClock().Ticks(); }
inline int64_t PerfFrequency() { return TheClock().TicksPerSecond(); }
inline WallTime WallNow() { return TheClock().Now(); }
inline void SleepMs(unsigned ms) { TheClock().Sleep(ms); }
// Ticks of the installed clock as milliseconds, without overflow for any span.
int64_t TicksToMs(int64_t ticks);
// Milliseconds elapsed on the installed clock since a tick value.
int64_t MsSince(int64_t ticks);

// Local and UTC broken-down time of Unix seconds (thread-safe).
std::tm LocalTime(int64_t seconds);
std::tm UtcTime(int64_t seconds);

// Installs a VirtualClock for the lifetime of the object (tests).
class ScopedVirtualClock {
public:
    explicit ScopedVirtualClock(int64_t wallStartSeconds = 1767225600) : clock(wallStartSeconds) { InstallClock(&clock); }
    ~ScopedVirtualClock() { InstallClock(nullptr); }
    VirtualClock clock;
};

} // namespace plat
