#include "platform/Sync.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace plat {

namespace {
// The end of a wait of timeoutMs (WAIT_FOREVER: none). Left() tells the whole milliseconds still
// to wait, rounded up: a wait must not end before its time-out (rounded down, a 1 ms wait would
// poll for 0 ms and return at once).
class Deadline {
public:
    explicit Deadline(int timeoutMs)
        : m_forever(timeoutMs < 0),
          m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_forever ? 0 : timeoutMs)) {}
    int Left() const {
        if (m_forever) return -1;
        const auto d = std::chrono::ceil<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now()).count();
        return d < 0 ? 0 : int(d);
    }
    bool Passed() const { return !m_forever && std::chrono::steady_clock::now() >= m_end; }

private:
    bool m_forever;
    std::chrono::steady_clock::time_point m_end;
};

// poll() until a deadline, surviving EINTR.
int pollUntil(pollfd* fds, nfds_t n, const Deadline& deadline) {
    for (;;) {
        int r = poll(fds, n, deadline.Left());
        if (r >= 0 || errno != EINTR) return r;
    }
}
} // namespace

Event::Event(bool manualReset, bool initialState) : m_manual(manualReset) {
    m_fd = eventfd(initialState ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Event::~Event() {
    if (m_fd >= 0) close(m_fd);
}

void Event::Set() {
    // A manual-reset event holds at most one unit, so Set twice then Reset clears it.
    if (m_manual && IsSet()) return;
    uint64_t one = 1;
    (void)!write(m_fd, &one, sizeof one);
}

void Event::Reset() {
    uint64_t v;
    (void)!read(m_fd, &v, sizeof v);
}

bool Event::IsSet() const {
    pollfd p{m_fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool Event::TryConsume() {
    if (m_manual) return IsSet();
    uint64_t v;
    return read(m_fd, &v, sizeof v) == sizeof v;
}

bool Event::Wait(int timeoutMs) {
    const Deadline deadline(timeoutMs);
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        if (pollUntil(&p, 1, deadline) <= 0) return false;
        if (TryConsume()) return true;   // another waiter may have taken an auto-reset signal
        if (deadline.Passed()) return false;
    }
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

PeriodicTimer::PeriodicTimer() {
    m_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

PeriodicTimer::~PeriodicTimer() {
    if (m_fd >= 0) close(m_fd);
}

bool PeriodicTimer::Start(unsigned periodUs) {
    itimerspec spec{};
    spec.it_interval.tv_sec = periodUs / 1000000;
    spec.it_interval.tv_nsec = long(periodUs % 1000000) * 1000;
    spec.it_value = spec.it_interval;
    return m_fd >= 0 && periodUs > 0 && timerfd_settime(m_fd, 0, &spec, nullptr) == 0;
}

void PeriodicTimer::Stop() {
    itimerspec spec{};
    if (m_fd >= 0) timerfd_settime(m_fd, 0, &spec, nullptr);
}

uint64_t PeriodicTimer::Consume() {
    uint64_t n = 0;
    if (read(m_fd, &n, sizeof n) != sizeof n) return 0;
    return n;
}

uint64_t PeriodicTimer::Wait(int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (pollUntil(&p, 1, Deadline(timeoutMs)) <= 0) return 0;
    return Consume();
}

WaitResult WaitEventOrTick(Event& event, PeriodicTimer& timer, int timeoutMs) {
    // One deadline for the whole wait: a signal taken by another waiter does not restart it.
    const Deadline deadline(timeoutMs);
    for (;;) {
        pollfd p[2] = {{event.Fd(), POLLIN, 0}, {timer.Fd(), POLLIN, 0}};
        int r = pollUntil(p, 2, deadline);
        if (r < 0) return WaitResult::Failed;
        if (r == 0) return WaitResult::Timeout;
        if ((p[0].revents & POLLIN) && event.TryConsume()) return WaitResult::Event;
        if ((p[1].revents & POLLIN) && timer.Consume() > 0) return WaitResult::Timer;
        // The signal went to another waiter: wait again.
    }
}

EventTickWaiter::EventTickWaiter(Event& event, PeriodicTimer& timer) : m_event(event), m_timer(timer) {
    m_fd = epoll_create1(EPOLL_CLOEXEC);
    if (m_fd < 0) return;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u32 = 0;
    epoll_ctl(m_fd, EPOLL_CTL_ADD, event.Fd(), &e);
    e.data.u32 = 1;
    epoll_ctl(m_fd, EPOLL_CTL_ADD, timer.Fd(), &e);
}

EventTickWaiter::~EventTickWaiter() {
    if (m_fd >= 0) close(m_fd);
}

WaitResult EventTickWaiter::Wait(int timeoutMs) {
    if (m_fd < 0) return WaitEventOrTick(m_event, m_timer, timeoutMs);
    const Deadline deadline(timeoutMs);
    for (;;) {
        epoll_event ready[2];
        const int r = epoll_wait(m_fd, ready, 2, deadline.Left());
        if (r < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (r == 0) return WaitResult::Timeout;
        bool eventReady = false, timerReady = false;
        for (int i = 0; i < r; ++i) (ready[i].data.u32 == 0 ? eventReady : timerReady) = true;
        if (eventReady && m_event.TryConsume()) return WaitResult::Event;
        if (timerReady && m_timer.Consume() > 0) return WaitResult::Timer;
        // The signal went to another waiter: wait again.
    }
}

} // namespace plat
