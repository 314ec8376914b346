#include "platform/Sync.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the event's word must be a plain 32-bit word for the system's wait");

namespace {
constexpr int64_t NS_PER_S = 1000000000;

timespec toTimespec(int64_t ns) { return timespec{time_t(ns / NS_PER_S), long(ns % NS_PER_S)}; }

// The absolute deadline of a wait of timeoutMs from now (negative: none).
int64_t deadlineIn(int timeoutMs) { return timeoutMs < 0 ? -1 : MonotonicNs() + int64_t(timeoutMs) * 1000000; }

// Sleeps while the word holds `expected`, until woken or until the absolute monotonic deadline
// (negative: none). The bitset form takes the deadline as an absolute CLOCK_MONOTONIC time, so
// the wake-up is one high-resolution timer at that instant, as an absolute clock_nanosleep.
// Returns 0 when woken (or the word differed), else the error (ETIMEDOUT, EINTR).
int futexWait(std::atomic<uint32_t>& word, uint32_t expected, int64_t deadlineNs) {
    timespec ts{};
    if (deadlineNs >= 0) ts = toTimespec(deadlineNs);
    const long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG,
                           expected, deadlineNs >= 0 ? &ts : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    return r == 0 || errno == EAGAIN ? 0 : errno;
}

void futexWake(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0);
}

// Sleeps until an absolute monotonic time (a signal does not cut it short).
void sleepUntil(int64_t ns) {
    const timespec ts = toTimespec(ns);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
}
} // namespace

int64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * NS_PER_S + ts.tv_nsec;
}

Event::Event(bool manualReset, bool initialState) : m_state(initialState ? 1 : 0), m_manual(manualReset) {}

void Event::Set() {
    // Setting a set event changes nothing: one atomic exchange, no system call. It is an exchange
    // rather than a plain look so that whoever consumes the signal also sees what this setter
    // wrote before it (the consumer's acquire reads the newest value of the word).
    if (m_state.exchange(1, std::memory_order_seq_cst) != 0) return;
    // Paired with the sleeper's count-then-check: either the sleeper's system wait sees the word
    // set and does not sleep, or this sees the sleeper and wakes it.
    if (m_sleepers.load(std::memory_order_seq_cst) != 0) futexWake(m_state, m_manual ? INT_MAX : 1);
}

void Event::Reset() { m_state.store(0, std::memory_order_seq_cst); }

bool Event::IsSet() const { return m_state.load(std::memory_order_acquire) != 0; }

bool Event::TryConsume() {
    if (m_manual) return IsSet();
    // A look first: a wait that finds the event clear writes nothing to the shared word.
    if (m_state.load(std::memory_order_relaxed) == 0) return false;
    uint32_t set = 1;
    return m_state.compare_exchange_strong(set, 0, std::memory_order_acquire, std::memory_order_relaxed);
}

bool Event::WaitUntil(int64_t deadlineNs) {
    for (;;) {
        if (TryConsume()) return true;
        m_sleepers.fetch_add(1, std::memory_order_seq_cst);
        const int r = futexWait(m_state, 0, deadlineNs);
        m_sleepers.fetch_sub(1, std::memory_order_relaxed);
        // A set that came with the time-out still counts; another waiter may have taken it.
        if (r == ETIMEDOUT) return TryConsume();
    }
}

bool Event::Wait(int timeoutMs) {
    if (timeoutMs == 0) return TryConsume();
    return WaitUntil(deadlineIn(timeoutMs));
}

Semaphore::Semaphore(long initial, long maximum) : m_count(initial), m_max(maximum) {}

bool Semaphore::Release(long count) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (count <= 0 || m_count + count > m_max) return false;
        m_count += count;
    }
    m_cv.notify_all();
    return true;
}

bool Semaphore::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ready = [this] { return m_count > 0; };
    if (timeoutMs < 0) m_cv.wait(lock, ready);
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) return false;
    --m_count;
    return true;
}

long Semaphore::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

bool PeriodicTimer::Start(unsigned periodUs) {
    if (periodUs == 0) return false;
    m_periodNs = int64_t(periodUs) * 1000;
    m_nextNs = MonotonicNs() + m_periodNs;
    return true;
}

void PeriodicTimer::Stop() {
    m_periodNs = 0;
    m_nextNs = 0;
}

uint64_t PeriodicTimer::ConsumeAt(int64_t nowNs) {
    if (m_periodNs <= 0 || nowNs < m_nextNs) return 0;
    const uint64_t n = uint64_t((nowNs - m_nextNs) / m_periodNs) + 1;
    m_lastLateNs = nowNs - m_nextNs;
    m_nextNs += int64_t(n) * m_periodNs;
    return n;
}

uint64_t PeriodicTimer::Consume() { return ConsumeAt(MonotonicNs()); }

uint64_t PeriodicTimer::Wait(int timeoutMs) {
    const int64_t deadline = deadlineIn(timeoutMs);
    for (;;) {
        const int64_t now = MonotonicNs();
        if (const uint64_t n = ConsumeAt(now)) return n;
        if (deadline >= 0 && now >= deadline) return 0;
        if (!Running()) {
            if (deadline < 0) return 0;   // a stopped timer never expires: nothing to wait for
            sleepUntil(deadline);
            continue;
        }
        sleepUntil(deadline >= 0 && deadline < m_nextNs ? deadline : m_nextNs);
    }
}

WaitResult WaitEventOrTick(Event& event, PeriodicTimer& timer, int timeoutMs) {
    // One deadline for the whole wait: a signal taken by another waiter does not restart it.
    const int64_t deadline = deadlineIn(timeoutMs);
    for (;;) {
        if (event.TryConsume()) return WaitResult::Event;
        const int64_t now = MonotonicNs();
        if (timer.ConsumeAt(now) > 0) return WaitResult::Timer;
        if (deadline >= 0 && now >= deadline) return WaitResult::Timeout;
        int64_t until = timer.Running() ? timer.NextDueNs() : -1;
        if (deadline >= 0 && (until < 0 || deadline < until)) until = deadline;
        if (event.WaitUntil(until)) return WaitResult::Event;
    }
}

} // namespace plat
