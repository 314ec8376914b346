#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

constexpr int WAIT_FOREVER = -1;

// The system's monotonic clock (CLOCK_MONOTONIC) in nanoseconds: the time base of absolute
// deadlines below, whatever clock the program has installed.
int64_t MonotonicNs();

// An event, manual or auto reset, on one 32-bit word that waiters sleep on (futex). Setting an
// event that is already set costs one atomic step and no system call; a set wakes a sleeper only
// when one sleeps. Timed waits are in real milliseconds.
class Event {
public:
    explicit Event(bool manualReset = false, bool initialState = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was signalled (an auto-reset event is then reset); false on time-out.
    bool Wait(int timeoutMs = WAIT_FOREVER);
    // The same until an absolute time of MonotonicNs (negative: no time limit).
    bool WaitUntil(int64_t deadlineNs);
    bool IsSet() const;          // looks without consuming
    bool ManualReset() const { return m_manual; }
    // Takes the signal without waiting: true when the event was set (an auto-reset one is reset).
    bool TryConsume();

private:
    std::atomic<uint32_t> m_state;          // 1 set, 0 not set: the word the sleepers wait on
    std::atomic<uint32_t> m_sleepers{0};    // threads in (or on their way into) the system's wait
    const bool m_manual;
};

// A counting semaphore with a maximum count: releases beyond the maximum are refused.
class Semaphore {
public:
    Semaphore(long initial, long maximum);
    // Adds count; false (and nothing added) when that would pass the maximum.
    bool Release(long count = 1);
    // True when a unit was taken; false on time-out.
    bool Wait(int timeoutMs = WAIT_FOREVER);
    long Count() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    long m_count;
    long m_max;
};

// A periodic timer on absolute deadlines of the monotonic clock: expiry k falls at the start plus
// k periods, however late the waits come, and the expiries missed meanwhile are counted. Waits
// sleep until the due time itself (the system's high-resolution timer), as a bare absolute sleep
// does. Used by one thread.
class PeriodicTimer {
public:
    bool Start(unsigned periodUs);          // the first expiry one period from now
    void Stop();
    bool Running() const { return m_periodNs > 0; }
    // Waits for the next expiry; returns the number of expiries since the last wait (0 on time-out).
    uint64_t Wait(int timeoutMs = WAIT_FOREVER);
    // The expiries pending without waiting (at a time already read: ConsumeAt).
    uint64_t Consume();
    uint64_t ConsumeAt(int64_t nowNs);
    // The first expiry not yet consumed (MonotonicNs), 0 when stopped.
    int64_t NextDueNs() const { return m_nextNs; }
    // How late the last consume came after the first expiry it took (ns).
    int64_t LastLateNs() const { return m_lastLateNs; }

private:
    int64_t m_periodNs = 0;
    int64_t m_nextNs = 0;
    int64_t m_lastLateNs = 0;
};

enum class WaitResult { Event, Timer, Timeout, Failed };

// Waits for whichever comes first: the event or the timer's next expiry, in one sleep on the event
// until the expiry's absolute due time. The event wins when both are there. An auto-reset event
// is consumed when it is the reason; the timer's expiries are consumed when they are.
WaitResult WaitEventOrTick(Event& event, PeriodicTimer& timer, int timeoutMs = WAIT_FOREVER);

} // namespace plat
