#pragma once
// A gateway-style access node for tests: an object store that answers SDO transfers, a list of
// every transfer it saw, the PDO values its CycleTx sent, and counters of its Stop, Disconnect
// and ArmRxPdo calls. Installed through the fieldbus's gateway link, so "tirek_riq:" addresses
// create it.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "automation/FieldBus.h"
#include "automation/KXFdrv.h"
#include "framework/Log.h"
#include "platform/Clock.h"

struct SdoRecord {
    char kind;                  // 'W' write, 'R' read
    uint16_t index;
    uint8_t sub;
    int len;
    std::vector<uint8_t> bytes; // written bytes (writes)
    bool operator==(const SdoRecord& o) const {
        return kind == o.kind && index == o.index && sub == o.sub && len == o.len && bytes == o.bytes;
    }
};

inline std::vector<uint8_t> LeBytes(uint32_t v, int len) {
    std::vector<uint8_t> b;
    for (int i = 0; i < len; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}
inline SdoRecord W(uint16_t index, uint8_t sub, int len, uint32_t value) {
    return SdoRecord{'W', index, sub, len, LeBytes(value, len)};
}

class FakeAccessNode : public ACC_DEV {
public:
    using Key = std::pair<uint16_t, uint8_t>;

    explicit FakeAccessNode(const DeviceAddress& a) {
        m_Kind = ACC_KIND_RIQ;
        m_Line = a.line;
        m_NodeId = a.nodeId;
    }

    // ---- the object store ----
    void Put(uint16_t index, uint8_t sub, std::vector<uint8_t> bytes) {
        std::lock_guard<std::mutex> l(mutex);
        store[{index, sub}] = std::move(bytes);
    }
    std::vector<uint8_t> Get(uint16_t index, uint8_t sub) {
        std::lock_guard<std::mutex> l(mutex);
        auto it = store.find({index, sub});
        return it == store.end() ? std::vector<uint8_t>{} : it->second;
    }
    std::vector<SdoRecord> Writes() {
        std::lock_guard<std::mutex> l(mutex);
        std::vector<SdoRecord> w;
        for (auto& r : sdo)
            if (r.kind == 'W') w.push_back(r);
        return w;
    }

    // ---- slots ----
    bool SendSDO(uint16_t index, uint8_t sub, int len, const void* data) override {
        if (sdoTicksUs && plat::TheClock().IsVirtual())
            static_cast<plat::VirtualClock&>(plat::TheClock()).AdvanceUs(sdoTicksUs);
        const auto* p = static_cast<const uint8_t*>(data);
        std::lock_guard<std::mutex> l(mutex);
        sdo.push_back(SdoRecord{'W', index, sub, len, std::vector<uint8_t>(p, p + len)});
        if (refuseWrite.count({index, sub})) {
            theFieldBus.SetError(414, 0, m_NodeId, nullptr);
            return false;
        }
        store[{index, sub}] = std::vector<uint8_t>(p, p + len);
        return true;
    }
    int ReadSDO(uint16_t index, uint8_t sub, int len, void* buffer, bool report) override {
        readsBegun.fetch_add(1);   // before the lock: a test holding it sees the reader arrive
        std::lock_guard<std::mutex> l(mutex);
        sdo.push_back(SdoRecord{'R', index, sub, len, {}});
        auto it = store.find({index, sub});
        if (it == store.end() || failRead.count({index, sub})) {
            if (report) theFieldBus.SetError(413, 0, m_NodeId, nullptr);
            return 0;
        }
        const int n = int(it->second.size()) < len ? int(it->second.size()) : len;
        memcpy(buffer, it->second.data(), size_t(n));
        return n;
    }
    bool CycleTx() override {
        for (int n = 0; n < m_TxPdoCount; ++n) {
            uint64_t v;
            if (TakeTxChange(n, &v)) sent.emplace_back(n + 1, v);
        }
        return cycleTxResult;
    }
    bool Stop() override { ++stops; return true; }
    bool Disconnect() override { ++disconnects; m_Connected = 0; return true; }
    bool ArmRxPdo(int n) override { armed.push_back(n); return true; }

    std::mutex mutex;
    std::atomic<int> readsBegun{0};
    std::map<Key, std::vector<uint8_t>> store;
    std::set<Key> refuseWrite, failRead;
    std::vector<SdoRecord> sdo;
    std::vector<std::pair<int, uint64_t>> sent;   // (PDO number, value) of CycleTx
    std::vector<int> armed;
    int64_t sdoTicksUs = 0;                       // virtual time one write takes
    bool cycleTxResult = true;
    int stops = 0, disconnects = 0;
};

// The fake gateway link: creates FakeAccessNodes and records what the bus asks of the gateways.
struct FakeGateway {
    static FakeGateway*& Current() {
        static FakeGateway* current = nullptr;
        return current;
    }
    static ACC_DEV* Create(const char* address) {
        DeviceAddress a;
        if (!ParseDeviceAddress(address, &a)) return nullptr;
        auto* node = new FakeAccessNode(a);
        if (Current()) Current()->nodes.push_back(node);
        return node;
    }
    static bool Start() {
        FakeGateway* g = Current();
        if (!g) return false;
        ++g->starts;
        if (g->startResult)
            for (int i = 0; i < theFieldBus.m_NodeCount; ++i)
                if (theFieldBus.m_Nodes[i]->m_Kind == ACC_KIND_RIQ) theFieldBus.m_Nodes[i]->m_Connected = 1;
        return g->startResult;
    }
    static bool Flush() {
        if (Current()) ++Current()->flushes;
        return true;
    }
    static void StopAll() {
        if (Current()) {
            ++Current()->stopAlls;
            if (Current()->onStopAll) Current()->onStopAll();
        }
    }

    FakeGateway() {
        Current() = this;
        GatewayLink link;
        link.createNode = &Create;
        link.startGateways = &Start;
        link.flushTx = &Flush;
        link.stopAll = &StopAll;
        theFieldBus.InstallGatewayLink(link);
    }
    ~FakeGateway() {
        theFieldBus.InstallGatewayLink(GatewayLink{});
        Current() = nullptr;
    }

    std::vector<FakeAccessNode*> nodes;   // every node created (owned by theFieldBus; may be gone)
    bool startResult = true;
    int starts = 0, flushes = 0, stopAlls = 0;
    void (*onStopAll)() = nullptr;
};

// A recorded device alarm.
struct AlarmRecord {
    KXFdrv* device;
    int axis, code, sub1, sub2;
    std::string text;
};

inline std::vector<AlarmRecord>& RecordedAlarms() {
    static std::vector<AlarmRecord> alarms;
    return alarms;
}

inline bool RecordAlarm(KXFdrv* device, int axis, int code, int sub1, int sub2, const char* text) {
    RecordedAlarms().push_back(AlarmRecord{device, axis, code, sub1, sub2, text ? text : ""});
    return true;
}

// Gives each test a fresh manager (no nodes, no fault, never stopped; the gateway link stays)
// and records alarms.
inline void ResetFieldBus() {
    const GatewayLink link = theFieldBus.m_Gateway;
    theFieldBus.DeleteAll();
    theFieldBus.~FieldBus();
    new (&theFieldBus) FieldBus();
    theFieldBus.InstallGatewayLink(link);
    theFieldBus.m_PostAlarm = &RecordAlarm;
    RecordedAlarms().clear();
}

// Log lines written since a given line count that contain a text.
inline int CountLogLines(int32_t since, const char* text) {
    int count = 0;
    for (int32_t i = since; i < theLog.WriteCount(); ++i)
        if (strstr(theLog.Entry(i).text, text)) ++count;
    return count;
}
