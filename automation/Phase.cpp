#include "automation/Phase.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "framework/Log.h"

constinit PhaseList thePhaseList;
// Never destroyed, so that static phases may still leave it while the program ends.
static_assert(std::is_trivially_destructible_v<PhaseList>);

namespace {

// The automation loop's log channel; the runtime registers the same name, which gives the same
// channel, so a trace before the loop starts still lands there.
int LoopChannel() {
    static std::atomic<int> channel{-1};
    int c = channel.load(std::memory_order_relaxed);
    if (c < 0) {
        c = theLog.RegisterChannel("A.Loop");
        channel.store(c, std::memory_order_relaxed);
    }
    return c;
}

} // namespace

// ---- PhaseList ------------------------------------------------------------------------------

bool PhaseList::Register(Phase* phase) {
    std::lock_guard<std::mutex> guard(lock);
    const int32_t n = count.load(std::memory_order_relaxed);
    int32_t own = -1;
    int32_t same = -1;
    for (int32_t i = 0; i < n; ++i) {
        Phase* p = entries[i].load(std::memory_order_relaxed);
        if (p == phase) own = i;
        else if (same < 0 && strcmp(p->name, phase->name) == 0) same = i;
    }
    if (same >= 0) {
        // The new phase takes the old one's place; its own older entry (it was renamed) goes.
        entries[same].store(phase, std::memory_order_release);
        if (own >= 0) EraseLocked(own);
        return true;
    }
    if (own >= 0) return true;
    if (n >= CAPACITY) return false;
    entries[n].store(phase, std::memory_order_release);
    count.store(n + 1, std::memory_order_release);
    return true;
}

// ---- Phase ----------------------------------------------------------------------------------

Phase::Phase() { Clear(); }

Phase::Phase(const char* name, const char* const* table) : Phase() { Init(name, table); }

Phase::~Phase() {
    Unregister();
    delete[] m_OwnTable;
}

void Phase::InitCopy(const char* name, const char* const* list, int count) {
    int used = 0;
    while (used < count && list[used] != nullptr) ++used;
    const char** table = new const char*[used + 1];
    for (int i = 0; i < used; ++i) table[i] = list[i];
    table[used] = nullptr;
    delete[] m_OwnTable;
    m_OwnTable = table;
    Init(name, table);
}

void Phase::Clear() {
    trace.store(0, std::memory_order_relaxed);
    name[0] = 0;
    stateNames = nullptr;
    nameCount = 0;
    state.store(0, std::memory_order_relaxed);
    shownState.store(0, std::memory_order_relaxed);
    numberBuffer[0] = 0;
    stateText.store(numberBuffer, std::memory_order_release);
}

void Phase::Init(const char* phaseName, const char* const* table) {
    snprintf(name, sizeof name, "%s:", phaseName ? phaseName : "");
    stateNames = table;
    nameCount = 0;
    if (table)
        while (table[nameCount] != nullptr) ++nameCount;
    state.store(0, std::memory_order_relaxed);
    shownState.store(0, std::memory_order_relaxed);
    numberBuffer[0] = 0;
    if (nameCount > 0) {
        stateText.store(table[0], std::memory_order_release);
    } else {
        // An empty table has no first entry to show: it shows the state's number.
        if (table) snprintf(numberBuffer, sizeof numberBuffer, "%d", 0);
        stateText.store(numberBuffer, std::memory_order_release);
    }
    trace.store(0, std::memory_order_relaxed);
    thePhaseList.Register(this);
}

void Phase::Unregister() { thePhaseList.Remove(this); }

void Phase::SetState(int32_t n) {
    state.store(n, std::memory_order_relaxed);
    if (n == shownState.load(std::memory_order_relaxed)) return;
    shownState.store(n, std::memory_order_relaxed);
    if (stateNames) {
        if (n >= 0 && n < nameCount) {
            stateText.store(stateNames[n], std::memory_order_release);
        } else {
            snprintf(numberBuffer, sizeof numberBuffer, "%d", n);
            stateText.store(numberBuffer, std::memory_order_release);
        }
    }
    if (trace.load(std::memory_order_relaxed)) Trace();
}

int32_t Phase::Next() {
    // Unsigned step: a state counted up for ever wraps instead of overflowing.
    int32_t n = int32_t(uint32_t(state.load(std::memory_order_relaxed)) + 1u);
    SetState(n);
    return n;
}

const char* Phase::StateText(char (&buf)[12]) const {
    // Derived from the shown state and the table, both read whole, so that no other thread
    // ever reads the number buffer while the loop rewrites it.
    if (!stateNames) return "";
    int32_t n = shownState.load(std::memory_order_relaxed);
    if (n >= 0 && n < nameCount) return stateNames[n];
    snprintf(buf, sizeof buf, "%d", n);
    return buf;
}

void Phase::Trace() {
    char buf[12];
    theLog.Printf(LoopChannel(), "%s %s", name, StateText(buf));
}
