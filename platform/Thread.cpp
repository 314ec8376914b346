#include "platform/Thread.h"

#include <atomic>
#include <pthread.h>
#include <sched.h>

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
void runBody(const std::function<void()>& body, ThreadPriority priority, const std::string& name,
             bool* prioritySet, std::atomic<bool>* ready) {
    if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    bool ok = priority == ThreadPriority::Normal ? true : SetCurrentThreadPriority(priority);
    if (prioritySet) *prioritySet = ok;
    if (ready) ready->store(true, std::memory_order_release);
    body();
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
    std::atomic<bool> ready{false};
    m_thread = std::thread([&, body = std::move(body), priority, name]() {
        runBody(body, priority, name, prioritySet, &ready);
    });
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

void StartDetached(std::function<void()> body, ThreadPriority priority, const std::string& name) {
    std::thread([body = std::move(body), priority, name]() {
        runBody(body, priority, name, nullptr, nullptr);
    }).detach();
}

} // namespace plat
