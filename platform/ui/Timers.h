#pragma once
// Window timers: a table by (window, id) of periods and due times in ms of the installed clock.
// The message loop asks for a due timer only when its queue is empty, so at most one message per
// timer is ever pending, and it waits no later than the next due time. A timer fires inside
// whichever loop runs (nested modal loops included). UI thread only.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ui/MessageQueue.h"

namespace plat {

class Timers {
public:
    // Starts or restarts the timer (window, id): first due periodMs from nowMs (0 counts as 1).
    void Set(WindowId window, int id, unsigned periodMs, int64_t nowMs);
    // False when there was no such timer.
    bool Kill(WindowId window, int id);
    void KillAll(WindowId window);
    bool Has(WindowId window, int id) const;
    // The timer due longest ago at nowMs (set first among equals): it is re-armed one period from
    // now and its window and id are returned. False when none is due.
    bool TakeDue(int64_t nowMs, WindowId& window, int& id);
    // The earliest due time, if any timer runs.
    std::optional<int64_t> NextDue() const;

private:
    struct Entry {
        WindowId window;
        int id;
        int64_t period;
        int64_t due;
        uint64_t order;   // set order, for ties
    };
    std::vector<Entry> m_Entries;
    uint64_t m_Order = 0;
};

} // namespace plat
