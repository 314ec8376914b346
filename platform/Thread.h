#pragma once
#include <functional>
#include <string>
#include <thread>

namespace plat {

enum class ThreadPriority { Lowest, Normal, TimeCritical };

// Applies a priority to the calling thread: lowest -> SCHED_IDLE, normal -> SCHED_OTHER,
// time-critical -> SCHED_FIFO. Returns false (and the thread stays at normal priority) when the
// system refuses; the caller logs that once.
bool SetCurrentThreadPriority(ThreadPriority priority);

// A joinable thread with a priority and a name (shown by the system's tools, at most 15 chars).
class Thread {
public:
    Thread() = default;
    ~Thread();                       // joins if still joinable
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the body. `prioritySet` (optional) receives whether the priority was applied.
    // Returns false when a thread runs already or the system cannot create one.
    bool Start(std::function<void()> body, ThreadPriority priority = ThreadPriority::Normal,
               const std::string& name = {}, bool* prioritySet = nullptr);
    void Join();
    void Detach();
    bool Joinable() const { return m_thread.joinable(); }
    bool IsCurrent() const { return m_thread.get_id() == std::this_thread::get_id(); }
    std::thread::id Id() const { return m_thread.get_id(); }

private:
    std::thread m_thread;
};

// Starts a detached thread (the "start and close the handle at once" pattern). Returns false when
// the system cannot create one.
bool StartDetached(std::function<void()> body, ThreadPriority priority = ThreadPriority::Normal,
                   const std::string& name = {});

// Makes the next `count` thread starts fail as they do when the system is out of threads, so
// tests can reach the callers' failure roads.
void RefuseThreadStarts(int count);

} // namespace plat
