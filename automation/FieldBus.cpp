// The fieldbus manager: node creation and routing, connection, the per-cycle receive and send,
// the first-fault record, the stop and the deletion of the nodes.
#include "automation/FieldBus.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "automation/KXFdrv.h"
#include "framework/Log.h"
#include "platform/Clock.h"

namespace {

constexpr int64_t RECONNECT_DELAY_MS = 3000;

bool isSticky(int32_t code) { return code == 419 || code == 420 || code == 421 || code == 427; }
bool stopsBus(int32_t code) { return code >= 419 && code <= 425; }

// Writes a value into the bound variable of a receive PDO (its own data field or 8 bytes of
// the device).
void storeVariable(PdoEntry& pdo, uint64_t value) {
    if (pdo.m_pVariable == static_cast<void*>(&pdo.m_Data))
        pdo.m_Data.store(value, std::memory_order_relaxed);
    else
        memcpy(pdo.m_pVariable, &value, sizeof value);
}

// Lines 0, 1 and 3 with node ids 0..31 have a place in the node table.
bool validPlace(int line, int nodeId) {
    return (line == 0 || line == 1 || line == 3) && nodeId >= 0 && nodeId <= 31;
}

} // namespace

FieldBus::FieldBus() = default;
// Nodes are not deleted here: the devices they point to may be gone at the process end.
FieldBus::~FieldBus() = default;

void FieldBus::LogOnce(std::atomic<bool>& flag, const char* format, ...) {
    if (flag.exchange(true, std::memory_order_relaxed)) return;
    va_list args;
    va_start(args, format);
    theLog.VPrintf(m_LogChannel, format, args);
    va_end(args);
}

bool FieldBus::PostDeviceAlarm(KXFdrv* device, int axis, int code, int sub1, int sub2,
                               const char* text) {
    if (m_PostAlarm) return m_PostAlarm(device, axis, code, sub1, sub2, text);
    return KXFdrv::PostAlarm(device, axis, code, sub1, sub2, text);
}

// ---- nodes ------------------------------------------------------------------------------------

ACC_DEV* FieldBus::AddDevice(const char* name, const char* address, KXFdrv* device) {
    const char* shown = name ? name : "";
    DeviceAddress a;
    if (!ParseDeviceAddress(address, &a)) {
        theLog.Printf(m_LogChannel, "%s: device address \"%s\" refused", shown, address ? address : "");
        return nullptr;
    }
    if (m_NodeCount >= MAX_NODES) {
        theLog.Printf(m_LogChannel, "%s: more than %d fieldbus nodes, device refused", shown, MAX_NODES);
        return nullptr;
    }
    const int slot = a.line * 32 + a.nodeId;
    if (ACC_DEV* other = m_NodeTable[slot]) {
        theLog.Printf(m_LogChannel, "%s: line %d node %d is taken by %s, device refused", shown,
                      a.line, a.nodeId, other->m_Name);
        return nullptr;
    }
    ACC_DEV* node = nullptr;
    if (a.kind == ACC_KIND_XAT) {
        node = ACC_DEV_XAT::Create(address);
    } else if (m_Gateway.createNode) {
        node = m_Gateway.createNode(address);
    } else {
        theLog.Printf(m_LogChannel, "%s: no gateway link for \"%s\", device refused", shown, address);
        return nullptr;
    }
    if (!node) {
        theLog.Printf(m_LogChannel, "%s: node for \"%s\" not created", shown, address);
        return nullptr;
    }
    // The node parsed the address itself; its place must be the one checked above.
    if (node->m_Line != a.line || node->m_NodeId != a.nodeId) {
        theLog.Printf(m_LogChannel, "%s: node for \"%s\" is at line %d node %d, device refused",
                      shown, address, node->m_Line, node->m_NodeId);
        delete node;
        return nullptr;
    }
    m_NodeTable[slot] = node;
    snprintf(node->m_Name, sizeof node->m_Name, "%s", shown);
    node->m_pDevice = device;
    m_Kinds = uint16_t(m_Kinds | node->m_Kind);
    m_Nodes[m_NodeCount++] = node;
    return node;
}

ACC_DEV* FieldBus::FindNode(int line, int nodeId) const {
    if (!validPlace(line, nodeId)) return nullptr;
    return m_NodeTable[line * 32 + nodeId];
}

// The place is checked (a bad one is logged once), the batch takes its hold on the nodes, and
// use(node) runs on the record's node. An unknown node and a record that arrives while DeleteAll
// runs are not taken.
template <class Use>
bool FieldBus::ReceiveBatch::Route(int line, int nodeId, Use&& use) {
    if (!validPlace(line, nodeId)) {
        m_Bus.LogOnce(m_Bus.m_LoggedBadAddress, "Received record for line %d node %d refused", line, nodeId);
        return false;
    }
    if (!m_Holding) {
        // Sequentially consistent with DeleteAll's flag and wait: either DeleteAll waits for
        // this hold, or this sees the flag and lets go at once.
        m_Bus.m_Receiving.fetch_add(1);
        if (m_Bus.m_Deleting.load()) {
            m_Bus.m_Receiving.fetch_sub(1);
            return false;
        }
        m_Holding = true;
    }
    ACC_DEV* node = m_Bus.m_NodeTable[line * 32 + nodeId];
    if (!node) return false;   // no device there: ignored
    return use(*node);
}

bool FieldBus::ReceiveBatch::Pdo(int line, int nodeId, int n, uint64_t value) {
    return Route(line, nodeId, [&](ACC_DEV& node) {
        if (n < 1 || n > node.m_RxPdoCount) {
            m_Bus.LogOnce(m_Bus.m_LoggedBadPdo, "Received PDO %d of line %d node %d refused", n, line, nodeId);
            return false;
        }
        // The stamp is the bus's received count when the record came.
        const uint32_t stamp = m_Bus.m_RxFrames.load(std::memory_order_relaxed) + m_Taken;
        const bool queued = node.PushRxPdo(n, value, stamp);
        if (node.m_LogRxPdo.load(std::memory_order_relaxed))
            theLog.Printf(node.m_LogChannel, "RxPDO%d=0x%016llX", n, static_cast<unsigned long long>(value));
        // The node's count has one writer (this thread): no read-modify-write needed.
        node.m_RxCount.store(node.m_RxCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        ++m_Taken;
        return queued;
    });
}

bool FieldBus::ReceiveBatch::Emcy(int line, int nodeId, uint16_t code, uint8_t reg, const uint8_t data[5]) {
    return Route(line, nodeId, [&](ACC_DEV& node) {
        node.StoreEmcy(code, reg, data);
        return true;
    });
}

void FieldBus::ReceiveBatch::Flush() {
    if (!m_Holding) return;
    if (m_Taken != 0) {
        m_Bus.m_RxFrames.fetch_add(m_Taken, std::memory_order_relaxed);
        m_Taken = 0;
        m_Bus.m_PdoEvent.Set();   // after the records: the loop that wakes finds them in the rings
    }
    m_Holding = false;
    m_Bus.m_Receiving.fetch_sub(1);
}

bool FieldBus::ReceivePdo(int line, int nodeId, int n, uint64_t value) {
    ReceiveBatch batch(*this);
    return batch.Pdo(line, nodeId, n, value);
}

bool FieldBus::ReceiveEmcy(int line, int nodeId, uint16_t code, uint8_t reg, const uint8_t data[5]) {
    ReceiveBatch batch(*this);
    return batch.Emcy(line, nodeId, code, reg, data);
}

// ---- connection -------------------------------------------------------------------------------

bool FieldBus::Connect(FieldBusProgress progress) {
    if (m_Kinds == 0) return true;
    {
        std::lock_guard<std::mutex> wait(m_StopMutex);   // a stop still running ends first
    }
    if (m_LogChannel == 0) m_LogChannel = theLog.RegisterChannel("FieldBus");
    m_Progress = progress;
    {
        std::lock_guard<std::mutex> lock(m_ErrorMutex);
        m_Error = FieldBusError{};
        m_ErrorCode.store(0, std::memory_order_release);
    }
    // The nodes need a pause after a stop; measured on the monotonic clock.
    if (m_Stopped.load(std::memory_order_acquire)) {
        const int64_t stopped = m_StopTime.load(std::memory_order_relaxed);
        while (plat::MsSince(stopped) < RECONNECT_DELAY_MS) plat::SleepMs(100);
    }
    if ((m_Kinds & ACC_KIND_RIQ) && !StartGateways()) return false;
    return ArmRxPdos();
}

bool FieldBus::ArmRxPdos() {
    for (int32_t i = 0; i < m_NodeCount; ++i)
        for (int n = 1; n <= m_Nodes[i]->m_RxPdoCount; ++n) m_Nodes[i]->ArmRxPdo(n);
    return true;
}

bool FieldBus::StartGateways() {
    if (m_Gateway.startGateways) return m_Gateway.startGateways();
    theLog.Printf(m_LogChannel, "No gateway link: gateway nodes cannot start");
    return false;
}

bool FieldBus::FlushTx() { return m_Gateway.flushTx ? m_Gateway.flushTx() : true; }

// ---- the cycle --------------------------------------------------------------------------------

void FieldBus::ResetSdoStats() {
    for (std::atomic<uint32_t>* c : {&m_SdoStats.RdCount, &m_SdoStats.RdTicks, &m_SdoStats.RdBytes,
                                     &m_SdoStats.WrCount, &m_SdoStats.WrTicks, &m_SdoStats.WrBytes})
        c->store(0, std::memory_order_relaxed);
}

bool FieldBus::CycleRx() {
    for (int32_t i = 0; i < m_NodeCount; ++i) {
        ACC_DEV& node = *m_Nodes[i];
        node.m_RxUpdated = 0;
        if (node.m_RingDiscard.exchange(0, std::memory_order_acquire)) {
            // The ring overflowed: what waits in it is dropped.
            node.m_RingRead.store(node.m_RingWrite.load(std::memory_order_acquire),
                                  std::memory_order_release);
        }
        uint32_t read = node.m_RingRead.load(std::memory_order_relaxed);   // ours alone
        while (read != node.m_RingWrite.load(std::memory_order_acquire)) {
            const RxRingEntry& e = node.m_RxRing[read];
            const uint32_t bit = 1u << (e.m_PdoIndex & 31);
            if (node.m_RxUpdated & bit) break;   // one value per PDO and cycle
            if (e.m_PdoIndex < node.m_RxPdoCount) {
                PdoEntry& pdo = node.m_RxPdo[e.m_PdoIndex];
                storeVariable(pdo, e.m_Value);
                pdo.m_Stamp.store(e.m_Stamp, std::memory_order_relaxed);
                node.m_RxUpdated |= bit;
            }
            read = (read + 1) % ACC_DEV::RING_SIZE;
            node.m_RingRead.store(read, std::memory_order_release);   // done with the entry
        }
        if (node.m_HasDirect & PDO_DIRECT) {
            for (int n = 0; n < node.m_RxPdoCount; ++n) {
                PdoEntry& pdo = node.m_RxPdo[n];
                if (!(pdo.m_Flags & PDO_DIRECT)) continue;
                if (pdo.m_pVariable == static_cast<void*>(&pdo.m_Data)) continue;   // is the data
                const uint64_t data = pdo.m_Data.load(std::memory_order_relaxed);
                if (memcmp(pdo.m_pVariable, &data, sizeof data) != 0) {
                    memcpy(pdo.m_pVariable, &data, sizeof data);
                    node.m_RxUpdated |= 1u << n;
                }
            }
        }
    }
    return !HasError();
}

bool FieldBus::CycleTx() {
    bool ok = true;
    for (int32_t i = 0; i < m_NodeCount; ++i)
        if (m_Nodes[i]->m_Connected.load(std::memory_order_acquire)) ok = m_Nodes[i]->CycleTx() && ok;
    FlushTx();
    return ok;
}

// ---- faults -----------------------------------------------------------------------------------

void FieldBus::SetError(int32_t code, int32_t sub, int32_t value, void* data) {
    if (code == 0) return;
    {
        // The lock keeps the first fault whole when two threads store at once.
        std::lock_guard<std::mutex> lock(m_ErrorMutex);
        if (m_Error.code != 0) return;
        m_Error = FieldBusError{code, sub, value, data};
        m_ErrorCode.store(code, std::memory_order_release);
    }
    if (stopsBus(code)) Stop();
}

bool FieldBus::ClearError() {
    std::lock_guard<std::mutex> lock(m_ErrorMutex);
    if (isSticky(m_Error.code)) return false;
    m_Error = FieldBusError{};
    m_ErrorCode.store(0, std::memory_order_release);
    return true;
}

FieldBusError FieldBus::GetError() const {
    std::lock_guard<std::mutex> lock(m_ErrorMutex);
    return m_Error;
}

// ---- stop and deletion ------------------------------------------------------------------------

void FieldBus::Stop() {
    // A stop running on another thread does the work; waiting for it here could wait for a
    // thread that the running stop itself waits for (a gateway's receive thread).
    // A stop that runs into a stop on its own thread (a fault stored by one of the steps)
    // returns as well.
    if (m_StopOwner.load(std::memory_order_acquire) == std::this_thread::get_id()) return;
    std::unique_lock<std::mutex> lock(m_StopMutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    m_StopOwner.store(std::this_thread::get_id(), std::memory_order_release);
    for (int32_t i = 0; i < m_NodeCount; ++i) m_Nodes[i]->Stop();
    for (int32_t i = 0; i < m_NodeCount; ++i) m_Nodes[i]->Disconnect();
    if (m_Gateway.stopAll) m_Gateway.stopAll();
    m_StopTime.store(plat::PerfCounter(), std::memory_order_relaxed);
    m_Stopped.store(true, std::memory_order_release);
    m_StopOwner.store(std::thread::id(), std::memory_order_release);
}

void FieldBus::DeleteAll() {
    std::lock_guard<std::mutex> lock(m_StopMutex);   // never under a running stop
    // A receive thread may still hold the nodes in a batch (the one whose fault ran the stop,
    // or one that is not joined yet). A batch never waits for DeleteAll (a stop it starts
    // returns at once while the lock is held) and is flushed before any wait, so this ends.
    m_Deleting.store(true);
    while (m_Receiving.load() != 0) std::this_thread::yield();
    for (int32_t i = 0; i < m_NodeCount; ++i) {
        ACC_DEV* node = m_Nodes[i];
        m_Nodes[i] = nullptr;
        if (!node) continue;
        for (ACC_DEV*& entry : m_NodeTable)
            if (entry == node) entry = nullptr;
        // The device outlives its node: it must not reach the freed node.
        if (node->m_pDevice && node->m_pDevice->m_pNode == node) node->m_pDevice->m_pNode = nullptr;
        delete node;
    }
    m_Kinds = 0;
    m_NodeCount = 0;
    m_Deleting.store(false);
}
