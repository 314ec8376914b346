// MessageQueue: the locked queue of posted and input messages.
#include "platform/ui/MessageQueue.h"

#include <algorithm>

#include "platform/Clock.h"

namespace plat {

// Passes messages between threads in posting order through a deque guarded by one mutex. Post
// stamps and appends a message, then calls the waker; TryPop takes from the front without waiting.
// Times are clock milliseconds cut to 32 bits, so 4,294,967,301 becomes 5.
uint32_t MessageTimeOf(int64_t ticks) { return uint32_t(TicksToMs(ticks)); }
uint32_t MessageTimeNow() { return MessageTimeOf(PerfCounter()); }

void MessageQueue::Post(Message m, bool keepTime) {
    if (!keepTime) m.time = MessageTimeNow();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Messages.push_back(m);
    }
    // Called after the lock is released, so the waker may take other locks or use this queue
    // without a deadlock.
    if (m_Wake) m_Wake();
}

bool MessageQueue::TryPop(Message& out) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Messages.empty()) return false;
    out = m_Messages.front();
    m_Messages.pop_front();
    return true;
}

bool MessageQueue::Empty() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Messages.empty();
}

// The remaining messages keep their order.
void MessageQueue::RemoveFor(WindowId window) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Messages.erase(std::remove_if(m_Messages.begin(), m_Messages.end(),
                                    [window](const Message& m) { return m.window == window; }),
                     m_Messages.end());
}

} // namespace plat
