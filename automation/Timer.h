#pragma once
// A millisecond timer on the performance counter, armed by its first question.
#include <atomic>
#include <cstdint>

// start is the counter value when the timer was armed or last elapsed; 0 means disarmed, so a
// timer in a zeroed object starts disarmed and whoever wants to restart a timer sets start to 0.
// The fields are atomic because the screens read timers while the automation loop asks them.
struct Timer {
    std::atomic<int64_t> start{0};       // counter value when armed or last elapsed; 0: disarmed
    std::atomic<int64_t> now{0};         // counter value of the last question
    std::atomic<int64_t> lastPeriod{0};  // ticks between the last two elapses

    constexpr Timer() = default;
    Timer(const Timer& other) { *this = other; }
    Timer& operator=(const Timer& other) {
        start.store(other.start.load(std::memory_order_relaxed), std::memory_order_relaxed);
        now.store(other.now.load(std::memory_order_relaxed), std::memory_order_relaxed);
        lastPeriod.store(other.lastPeriod.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }

    // The first question of a disarmed timer arms it and answers false. Afterwards true once ms
    // milliseconds have passed since it was armed or last answered true; the timer then restarts
    // from this moment, so a timer asked every cycle answers true once per period.
    bool Elapsed(int32_t ms);

    void Disarm() { start.store(0, std::memory_order_relaxed); }
    bool Armed() const { return start.load(std::memory_order_relaxed) != 0; }
    // Milliseconds since the timer was armed or last elapsed (0 while disarmed); any thread.
    int64_t ElapsedMs() const;

    // Whole milliseconds of a tick count on the installed clock, without overflow for any span.
    static int64_t TicksToMs(int64_t ticks);
};
