// Timers: the (window, id) table and the choice of the next due timer.
#include "platform/ui/Timers.h"

#include <algorithm>

namespace plat {

// Keeps window timers in an unsorted table that is scanned on each call, so a changed due time
// needs no re-sorting. Setting a known pair rewrites its entry, taking a due timer re-arms it, and
// the earliest due time tells the message loop how long it may wait. The caller passes in the
// current time, which must come from one ms clock throughout.
void Timers::Set(WindowId window, int id, unsigned periodMs, int64_t nowMs) {
    int64_t period = std::max<int64_t>(periodMs, 1);
    for (Entry& e : m_Entries)
        if (e.window == window && e.id == id) {
            e.period = period;
            e.due = nowMs + period;
            // A restart also takes a new order number, so the timer goes behind others due at the
            // same ms.
            e.order = m_Order++;
            return;
        }
    m_Entries.push_back({window, id, period, nowMs + period, m_Order++});
}

bool Timers::Kill(WindowId window, int id) {
    auto it = std::find_if(m_Entries.begin(), m_Entries.end(),
                           [&](const Entry& e) { return e.window == window && e.id == id; });
    if (it == m_Entries.end()) return false;
    m_Entries.erase(it);
    return true;
}

void Timers::KillAll(WindowId window) {
    m_Entries.erase(std::remove_if(m_Entries.begin(), m_Entries.end(), [&](const Entry& e) { return e.window == window; }),
                    m_Entries.end());
}

bool Timers::Has(WindowId window, int id) const {
    return std::any_of(m_Entries.begin(), m_Entries.end(), [&](const Entry& e) { return e.window == window && e.id == id; });
}

bool Timers::TakeDue(int64_t nowMs, WindowId& window, int& id) {
    Entry* best = nullptr;
    for (Entry& e : m_Entries)
        if (e.due <= nowMs && (!best || e.due < best->due || (e.due == best->due && e.order < best->order))) best = &e;
    if (!best) return false;
    window = best->window;
    id = best->id;
    // Re-armed from now: a late loop gets one message, not a burst of the missed ones.
    best->due = nowMs + best->period;
    // Example: period 10, due at 100, taken at 135: the next due time is 145.
    return true;
}

std::optional<int64_t> Timers::NextDue() const {
    std::optional<int64_t> next;
    for (const Entry& e : m_Entries)
        if (!next || e.due < *next) next = e.due;
    return next;
}

} // namespace plat
