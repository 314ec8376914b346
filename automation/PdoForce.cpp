// Forcing of transmit process-data bits and its release by the emergency logic.
#include "automation/PdoForce.h"

#include <atomic>

#include "automation/FieldBus.h"
#include "framework/Log.h"

namespace {

// Freezes chosen bits of outgoing process data through two atomic masks per transmit PDO. A clear
// AND bit marks a bit as forced and the OR bit holds its value; forcing, releasing, flipping and
// querying edit or read these masks after TxEntry has checked the node and index. This flag is
// shared by all nodes and stops new forces and flips, while releasing works regardless. To end
// forcing, set the flag and then call ClearAllPdoForcing, which does not set it itself.
std::atomic<bool> g_Blocked{false};

template <class Node> auto TxEntry(Node* node, int n) -> decltype(&node->m_TxPdo[0]) {
    if (!node || n < 0 || n >= node->m_TxPdoCount || n >= ACC_DEV::MAX_PDOS) return nullptr;
    return &node->m_TxPdo[n];
}

uint64_t ReadVariable(const PdoEntry& e) {
    const void* p = e.m_pVariable ? e.m_pVariable : e.m_OwnBlock;
    return __atomic_load_n(static_cast<const uint64_t*>(p), __ATOMIC_RELAXED);
}

} // namespace

uint64_t FieldMask(int width, int first) {
    if (width <= 0 || width > 64 || first < 0 || first > 63) return 0;
    // A shift by 64 is undefined, so the full width is handled apart. Width 4 from bit 8 gives
    // 0xF00.
    const uint64_t low = width == 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
    return low << first;
}

bool ForceTxBits(ACC_DEV* node, int n, uint64_t mask, uint64_t bits) {
    PdoEntry* e = TxEntry(node, n);
    if (!e || mask == 0 || g_Blocked.load()) return false;
    // The value is in place before the AND bits are cleared, so a bit forced to 1 does not go out
    // as 0 in between. Forcing mask 0xF0 to 0x50 turns a variable of 0xAB into 0x5B.
    e->m_OrMask.fetch_and(~mask);
    e->m_OrMask.fetch_or(bits & mask);
    e->m_AndMask.fetch_and(~mask);
    if (g_Blocked.load()) {
        // The emergency logic blocked forcing meanwhile: this force must not stand.
        e->m_AndMask.fetch_or(mask);
        e->m_OrMask.fetch_and(~mask);
        return false;
    }
    return true;
}

bool ReleaseTxBits(ACC_DEV* node, int n, uint64_t mask) {
    PdoEntry* e = TxEntry(node, n);
    if (!e || mask == 0) return false;
    e->m_AndMask.fetch_or(mask);
    e->m_OrMask.fetch_and(~mask);
    return true;
}

bool FlipForcedTxBits(ACC_DEV* node, int n, uint64_t mask) {
    PdoEntry* e = TxEntry(node, n);
    if (!e) return false;
    // Unforced bits are left out, because a set OR bit would reach the output even without a
    // force.
    const uint64_t forced = ~e->m_AndMask.load() & mask;
    if (forced == 0 || g_Blocked.load()) return false;
    e->m_OrMask.fetch_xor(forced);
    return true;
}

uint64_t ForcedTxBits(const ACC_DEV* node, int n, uint64_t mask) {
    const PdoEntry* e = TxEntry(node, n);
    return e ? ~e->m_AndMask.load() & mask : 0;
}

void BlockPdoForcing(bool blocked) { g_Blocked.store(blocked); }
bool PdoForcingBlocked() { return g_Blocked.load(); }

int ClearAllPdoForcing(const char* why) {
    int cleared = 0;
    const int32_t count = theFieldBus.m_NodeCount;
    for (int32_t i = 0; i < count && i < FieldBus::MAX_NODES; ++i) {
        ACC_DEV* node = theFieldBus.m_Nodes[i];
        if (!node) continue;
        for (int n = 0; n < node->m_TxPdoCount && n < ACC_DEV::MAX_PDOS; ++n) {
            PdoEntry& e = node->m_TxPdo[n];
            // The exchange returns the old mask as it resets it, so a PDO counts once if either
            // mask was in use.
            const bool forced = e.m_AndMask.exchange(~uint64_t(0)) != ~uint64_t(0);
            const bool ored = e.m_OrMask.exchange(0) != 0;
            if (forced || ored) ++cleared;
        }
    }
    if (cleared) theLog.Printf(theFieldBus.m_LogChannel, "Forced process data released (%s)", why ? why : "");
    return cleared;
}

uint64_t TxVariableValue(const ACC_DEV* node, int n) {
    const PdoEntry* e = TxEntry(node, n);
    return e ? ReadVariable(*e) : 0;
}
