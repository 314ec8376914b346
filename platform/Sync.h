#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

constexpr int WAIT_FOREVER = -1;

// An event, manual or auto reset, on an eventfd so that it can be waited on together with a
// periodic timer. Timed waits are in real milliseconds.
class Event {
public:
    explicit Event(bool manualReset = false, bool initialState = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was signalled (an auto-reset event is then reset); false on time-out.
    bool Wait(int timeoutMs = WAIT_FOREVER);
    bool IsSet() const;          // looks without consuming
    bool ManualReset() const { return m_manual; }
    int Fd() const { return m_fd; }
    // Consumes the signal of an auto-reset event whose fd poll() reported readable.
    bool TryConsume();

private:
    int m_fd = -1;
    bool m_manual;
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

// A periodic timer on a timerfd: it fires every period, counting missed periods.
class PeriodicTimer {
public:
    PeriodicTimer();
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    bool Start(unsigned periodUs);
    void Stop();
    // Waits for the next expiry; returns the number of expiries since the last wait (0 on time-out).
    uint64_t Wait(int timeoutMs = WAIT_FOREVER);
    // The expiries pending without waiting.
    uint64_t Consume();
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

enum class WaitResult { Event, Timer, Timeout, Failed };

// Waits for whichever comes first: the event or the timer's next tick. An auto-reset event is
// consumed when it is the reason; a timer tick is consumed when it is the reason.
WaitResult WaitEventOrTick(Event& event, PeriodicTimer& timer, int timeoutMs = WAIT_FOREVER);

// The same wait, repeated: the two are registered once with the system (epoll), so each wait
// costs less than a fresh poll of both. For a loop that waits every millisecond.
class EventTickWaiter {
public:
    EventTickWaiter(Event& event, PeriodicTimer& timer);
    ~EventTickWaiter();
    EventTickWaiter(const EventTickWaiter&) = delete;
    EventTickWaiter& operator=(const EventTickWaiter&) = delete;
    WaitResult Wait(int timeoutMs = WAIT_FOREVER);

private:
    Event& m_event;
    PeriodicTimer& m_timer;
    int m_fd = -1;
};

} // namespace plat
