#include "platform/Thread.h"

#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <system_error>

namespace plat {

bool SetCurrentThreadPriority(ThreadPriority priority) {
    sched_param sp{};
    switch (priority) {
    case ThreadPriority::Lowest:
        return pthread_setschedparam(pthread_self(), SCHED_IDLE, &sp) == 0;
    case ThreadPriority::Normal:
        return pthread_setschedparam(pthread_self(), SCHED_OTHER, &sp) == 0;
    case ThreadPriority::TimeCritical:
        sp.sched_priority = sched_get_priority_max(SCHED_FIFO);
        if (sp.sched_priority > 80) sp.sched_priority = 80;   // leave room for the kernel's own threads
        return pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
    }
    return false;
}

namespace {
std::atomic<int> refusedStarts{0};

// True when a test has asked for this start to fail as if the system had no thread to give.
bool refuseStart() {
    int n = refusedStarts.load();
    while (n > 0)
        if (refusedStarts.compare_exchange_weak(n, n - 1)) return true;
    return false;
}
} // namespace

Thread::~Thread() {
    if (m_thread.joinable()) {
        if (IsCurrent()) m_thread.detach();
        else m_thread.join();
    }
}

bool Thread::Start(std::function<void()> body, ThreadPriority priority, const std::string& name,
                   bool* prioritySet) {
    if (m_thread.joinable()) return false;
    if (refuseStart()) return false;
    std::atomic<bool> ready{false};
    try {
        m_thread = std::thread([&, body = std::move(body), priority, name]() {
            if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            const bool ok = priority == ThreadPriority::Normal || SetCurrentThreadPriority(priority);
            if (prioritySet) *prioritySet = ok;
            ready.store(true, std::memory_order_release);   // the caller's locals are not used after this
            body();
        });
    } catch (const std::system_error&) {
        return false;   // the system has no thread to give (resource limit)
    }
    // Wait until the thread has taken its arguments, so prioritySet is filled on return.
    while (!ready.load(std::memory_order_acquire)) std::this_thread::yield();
    return true;
}

void Thread::Join() {
    if (m_thread.joinable() && !IsCurrent()) m_thread.join();
}

void Thread::Detach() {
    if (m_thread.joinable()) m_thread.detach();
}

bool StartDetached(std::function<void()> body, ThreadPriority priority, const std::string& name) {
    Thread thread;
    if (!thread.Start(std::move(body), priority, name)) return false;
    thread.Detach();
    return true;
}

void RefuseThreadStarts(int count) { refusedStarts.store(count); }

} // namespace plat
