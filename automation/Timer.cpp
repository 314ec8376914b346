#include "automation/Timer.h"

#include "platform/Clock.h"

namespace {

// A timer armed when the counter reads 0 (a fresh virtual clock) stores 1, so that it does not
// look disarmed, and still counts from 0. A real counter never reads 0 or 1.
constexpr int64_t ARMED_AT_ZERO = 1;

int64_t Origin(int64_t start) { return start == ARMED_AT_ZERO ? 0 : start; }

} // namespace

int64_t Timer::TicksToMs(int64_t ticks) { return plat::TicksToMs(ticks); }

bool Timer::Elapsed(int32_t ms) {
    int64_t t = plat::PerfCounter();
    int64_t s = start.load(std::memory_order_relaxed);
    now.store(t, std::memory_order_relaxed);
    if (s == 0) {
        start.store(t != 0 ? t : ARMED_AT_ZERO, std::memory_order_relaxed);
        return false;
    }
    int64_t span = t - Origin(s);
    if (TicksToMs(span) < ms) return false;
    lastPeriod.store(span, std::memory_order_relaxed);
    start.store(t != 0 ? t : ARMED_AT_ZERO, std::memory_order_relaxed);
    return true;
}

int64_t Timer::ElapsedMs() const {
    int64_t s = start.load(std::memory_order_relaxed);
    if (s == 0) return 0;
    return TicksToMs(plat::PerfCounter() - Origin(s));
}
