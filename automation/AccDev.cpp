// Access nodes: the base node (process-data tables, receive ring, SDO transfers with byte-order
// patterns, PDO configuration), the PC CAN interface node, and the device-address parse.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "automation/FieldBus.h"
#include "automation/KXFdrv.h"
#include "framework/Log.h"
#include "platform/Clock.h"

namespace {

constexpr uint32_t RING = ACC_DEV::RING_SIZE;
constexpr int MAX_SDO_BYTES = 64;   // above what any transport carries in one transfer

// Default COB-IDs of the first four positions (the node id is not added).
constexpr uint16_t TX_DEFAULT_COB[4] = {0x200, 0x300, 0x400, 0x500};
constexpr uint16_t RX_DEFAULT_COB[4] = {0x180, 0x280, 0x380, 0x480};

// A decimal number as a base-10 string-to-integer conversion reads it, without narrowing.
long readNumber(const char* p) {
    errno = 0;
    long v = strtol(p, nullptr, 10);
    if (errno == ERANGE) v = v < 0 ? LONG_MIN : LONG_MAX;
    return v;
}

// Bytes that a byte-order pattern covers (characters that are no field count nothing).
int patternLength(const char* pattern) {
    int total = 0;
    for (const char* p = pattern; *p; ++p) {
        if (*p == '1') total += 1;
        else if (*p == '2') total += 2;
        else if (*p == '4') total += 4;
    }
    return total;
}

// Copies len bytes from src to dst through a pattern (null: as they are). The pattern has been
// checked to cover exactly len bytes.
void reorder(uint8_t* dst, const uint8_t* src, int len, const char* pattern) {
    if (!pattern) {
        memcpy(dst, src, size_t(len));
        return;
    }
    for (const char* p = pattern; *p; ++p) {
        switch (*p) {
        case '1':
            dst[0] = src[0];
            dst += 1, src += 1;
            break;
        case '2':
            dst[0] = src[1], dst[1] = src[0];
            dst += 2, src += 2;
            break;
        case '4':
            dst[0] = src[3], dst[1] = src[2], dst[2] = src[1], dst[3] = src[0];
            dst += 4, src += 4;
            break;
        default:   // not a field: nothing copied, neither side moves
            break;
        }
    }
}

uint64_t load8(const void* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

// ---- device addresses ---------------------------------------------------------------------------

bool ParseDeviceAddress(const char* address, DeviceAddress* out) {
    DeviceAddress a;
    if (out) *out = a;
    if (!address) return false;
    static const char XAT[] = "ixxat_can:";
    static const char RIQ[] = "tirek_riq:";
    long node = 0, line = 0;
    if (strncmp(address, XAT, sizeof XAT - 1) == 0) {
        node = readNumber(address + sizeof XAT - 1);
        a.kind = ACC_KIND_XAT;
    } else if (strncmp(address, RIQ, sizeof RIQ - 1) == 0) {
        const long gateway = readNumber(address + sizeof RIQ - 1);
        if (gateway < 0 || gateway > 255) return false;
        a.gateway = uint8_t(gateway);
        static const struct { const char* text; long line; } LINES[] = {
            {"can0:", 0}, {"can1:", 1}, {"can3:", 3}};
        for (const auto& l : LINES) {
            if (const char* p = strstr(address, l.text)) {
                line = l.line;
                node = readNumber(p + strlen(l.text));
            }
        }
        a.kind = ACC_KIND_RIQ;
    } else {
        return false;
    }
    if (node < 0 || node > 31) return false;
    a.line = uint8_t(line);
    a.nodeId = uint8_t(node);
    if (out) *out = a;
    return true;
}

// ---- the base node ------------------------------------------------------------------------------

ACC_DEV::~ACC_DEV() { delete[] m_pMonitorLayout; }
bool ACC_DEV::CycleTx() { return true; }
bool ACC_DEV::Stop() { return true; }
bool ACC_DEV::Disconnect() { return true; }
bool ACC_DEV::SendSDO(uint16_t, uint8_t, int, const void*) { return false; }
int ACC_DEV::ReadSDO(uint16_t, uint8_t, int, void*, bool) { return 0; }
bool ACC_DEV::ArmRxPdo(int) { return false; }
int ACC_DEV::DownloadFirmware(const char*) { return 0; }

bool ACC_DEV::AddTxPdo(void* variable, uint16_t cobId) {
    if (m_TxPdoCount >= MAX_PDOS) {
        theLog.Printf(m_LogChannel, "%s: more than %d transmit PDOs, PDO ignored", m_Name, MAX_PDOS);
        return true;
    }
    const int n = m_TxPdoCount;
    PdoEntry& pdo = m_TxPdo[n];
    pdo.m_CobId = cobId ? cobId : (n < 4 ? TX_DEFAULT_COB[n] : 0);
    pdo.m_pVariable = variable ? variable : pdo.m_OwnBlock;
    pdo.m_AndMask.store(~uint64_t(0));
    pdo.m_OrMask.store(0);
    pdo.m_Data.store(load8(pdo.m_pVariable) ^ 0xFF);   // differs: the first send sends it
    pdo.m_ForceSend.store(1);
    m_TxPdoCount = uint8_t(n + 1);
    return true;
}

bool ACC_DEV::AddRxPdo(void* variable, uint16_t cobId, uint8_t flags) {
    if (m_RxPdoCount >= MAX_PDOS) {
        theLog.Printf(m_LogChannel, "%s: more than %d receive PDOs, PDO ignored", m_Name, MAX_PDOS);
        return true;
    }
    const int n = m_RxPdoCount;
    PdoEntry& pdo = m_RxPdo[n];
    pdo.m_Flags = flags;
    m_HasDirect |= flags;
    pdo.m_CobId = cobId ? cobId : (n < 4 ? RX_DEFAULT_COB[n] : 0);
    pdo.m_pVariable = variable ? variable : static_cast<void*>(&pdo.m_Data);
    m_RxPdoCount = uint8_t(n + 1);
    return true;
}

// ---- SDO transfers --------------------------------------------------------------------------------

// A transfer is refused when its length is out of range (1 to maxLen) or its pattern does not
// cover exactly its bytes (a pattern that covers fewer bytes would leave bytes unset, one that
// covers more would run past the buffers).
static bool checkTransfer(const ACC_DEV* node, const char* what, uint16_t index, uint8_t sub,
                          int len, const char* pattern, int maxLen = MAX_SDO_BYTES) {
    if (len < 1 || len > maxLen) {
        theLog.Printf(theFieldBus.m_LogChannel, "%s: node=%d id=0x%X subid=%d: bad length %d",
                      what, node->m_NodeId, index, sub, len);
        return false;
    }
    if (pattern && patternLength(pattern) != len) {
        theLog.Printf(theFieldBus.m_LogChannel,
                      "%s: node=%d id=0x%X subid=%d: pattern \"%.8s\" does not cover %d bytes", what,
                      node->m_NodeId, index, sub, pattern, len);
        return false;
    }
    return true;
}

bool ACC_DEV::WriteSdoOrdered(uint16_t index, uint8_t sub, int len, const void* data,
                              const char* pattern) {
    if (!checkTransfer(this, "WriteSdo", index, sub, len, pattern) || !data) return false;
    const int64_t t0 = plat::PerfCounter();
    uint8_t tmp[MAX_SDO_BYTES];
    reorder(tmp, static_cast<const uint8_t*>(data), len, pattern);
    const bool ok = SendSDO(index, sub, len, tmp);
    SdoStats& s = theFieldBus.m_SdoStats;
    s.WrCount.fetch_add(1, std::memory_order_relaxed);
    s.WrTicks.fetch_add(uint32_t(plat::PerfCounter() - t0), std::memory_order_relaxed);
    s.WrBytes.fetch_add(uint32_t(len), std::memory_order_relaxed);
    return ok;
}

int ACC_DEV::ReadSdoOrdered(uint16_t index, uint8_t sub, int len, void* buffer,
                            const char* pattern) {
    if (!checkTransfer(this, "ReadSdo", index, sub, len, pattern) || !buffer) return 0;
    const int64_t t0 = plat::PerfCounter();
    uint8_t tmp[MAX_SDO_BYTES] = {};
    int got = ReadSDO(index, sub, len, tmp, true);
    SdoStats& s = theFieldBus.m_SdoStats;
    s.RdCount.fetch_add(1, std::memory_order_relaxed);
    s.RdTicks.fetch_add(uint32_t(plat::PerfCounter() - t0), std::memory_order_relaxed);
    s.RdBytes.fetch_add(uint32_t(len), std::memory_order_relaxed);
    if (got <= 0) return 0;
    if (got > len) got = len;
    if (got < len) {
        // Fewer bytes than asked: the pattern does not describe them, so they are handed over
        // as they came, and the count tells the caller the read was short.
        theLog.Printf(theFieldBus.m_LogChannel, "ReadSdo: node=%d id=0x%X subid=%d: %d of %d bytes",
                      m_NodeId, index, sub, got, len);
        memcpy(buffer, tmp, size_t(got));
        return got;
    }
    reorder(static_cast<uint8_t*>(buffer), tmp, len, pattern);
    return len;
}

bool ACC_DEV::WriteSdoValue(uint16_t index, uint8_t sub, int len, uint32_t value,
                            const char* pattern) {
    // The pattern is checked by the write itself.
    if (!checkTransfer(this, "WriteSdo", index, sub, len, nullptr, int(sizeof value))) return false;
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                        uint8_t(value >> 24)};
    return WriteSdoOrdered(index, sub, len, bytes, pattern);
}

bool ACC_DEV::WriteSdoList(const SdoWriteRow* rows) {
    for (const SdoWriteRow* r = rows; r && r->index != 0; ++r) {
        if (r->data) {
            WriteSdoOrdered(r->index, r->sub, r->length, r->data, r->pattern);
        } else {
            WriteSdoValue(r->index, r->sub, r->length, r->value, r->pattern);
        }
    }
    return true;
}

// One counted write of ConfigurePdos (values little-endian, as CANopen has them).
static bool countedWrite(ACC_DEV* node, uint16_t index, uint8_t sub, int len, uint32_t value) {
    return node->WriteSdoValue(index, sub, len, value, nullptr);
}

bool ACC_DEV::ConfigurePdos(const PdoCommRow* commRows, const PdoMapRow* mapRows) {
    bool ok = true;
    // PDO numbers outside what CANopen has (1 to 512) would address objects that are no PDO.
    auto badNumber = [&](int number) {
        if (number >= 1 && number <= 512) return false;
        theLog.Printf(theFieldBus.m_LogChannel, "%s: PDO number %d refused", m_Name, number);
        ok = false;
        return true;
    };
    const uint32_t off = uint32_t(m_NodeId) | 0x80000000u;
    for (const PdoCommRow* r = commRows; r && r->direction != 0; ++r) {
        if (r->direction != 1 && r->direction != 2) continue;
        if (badNumber(r->number)) continue;
        if (r->direction == 2) {
            const uint16_t obj = uint16_t(0x1800 + r->number - 1);
            if (r->cobIdBase == 0) {
                ok = countedWrite(this, obj, 1, 4, off) && ok;
                continue;
            }
            uint8_t entries = 0;
            if (ReadSDO(obj, 0, 1, &entries, false) <= 0) entries = 0;
            if (r->cobIdBase > 0) ok = countedWrite(this, obj, 1, 4, uint32_t(r->cobIdBase) + m_NodeId) && ok;
            if (r->transmissionType >= 0) ok = countedWrite(this, obj, 2, 1, uint32_t(r->transmissionType)) && ok;
            if (entries >= 3) ok = countedWrite(this, obj, 3, 2, uint32_t(r->inhibitTime)) && ok;
            if (entries >= 5) ok = countedWrite(this, obj, 5, 2, uint32_t(r->eventTimer)) && ok;
        } else {
            const uint16_t obj = uint16_t(0x1400 + r->number - 1);
            if (r->cobIdBase == 0) {
                ok = countedWrite(this, obj, 1, 4, off) && ok;
            } else {
                ok = countedWrite(this, obj, 1, 4, uint32_t(r->cobIdBase) + m_NodeId) && ok;
                ok = countedWrite(this, obj, 2, 1, uint32_t(r->transmissionType)) && ok;
            }
        }
    }
    for (const PdoMapRow* r = mapRows; r && r->kind != 0; ++r) {
        if (badNumber(r->number)) continue;
        const uint16_t obj = uint16_t((r->kind == 2 ? 0x1A00 : 0x1600) + r->number - 1);
        ok = countedWrite(this, obj, 0, 1, 0) && ok;
        int count = 0;
        while (count < 8 && r->entries[count] != 0) {
            ok = countedWrite(this, obj, uint8_t(count + 1), 4, r->entries[count]) && ok;
            ++count;
        }
        ok = countedWrite(this, obj, 0, 1, uint32_t(count)) && ok;
    }
    return ok;
}

void ACC_DEV::ReportInitError(int result) {
    int code = 0;
    switch (result) {
    case 1:
        theFieldBus.SetError(FB_ERR_RESTART, 0, m_NodeId, nullptr);   // kept only when first
        return;
    case 2: code = 431; break;
    case 3: code = 432; break;
    case 4: code = 429; break;
    case 5: code = 433; break;
    case 6: code = 430; break;
    case 7: code = 428; break;
    default: return;
    }
    if (m_pDevice) theFieldBus.PostDeviceAlarm(m_pDevice, -1, code, 0, 0, nullptr);
}

// ---- the receive ring (one writer: the receive thread; one reader: the automation loop) -----

uint32_t ACC_DEV::RingPending() const {
    const uint32_t w = m_RingWrite.load(std::memory_order_acquire);
    const uint32_t r = m_RingRead.load(std::memory_order_acquire);
    return (w + RING - r) % RING;
}

bool ACC_DEV::PushRxPdo(int n, uint64_t value, uint32_t stamp) {
    if (n < 1 || n > m_RxPdoCount) return false;
    PdoEntry& pdo = m_RxPdo[n - 1];
    if (pdo.m_Flags & PDO_DIRECT) {
        pdo.m_Data.store(value, std::memory_order_relaxed);
        // Release: a reader that sees the new stamp also sees the value.
        pdo.m_Stamp.store(stamp, std::memory_order_release);
        return true;
    }
    const uint32_t w = m_RingWrite.load(std::memory_order_relaxed);   // ours alone
    const uint32_t next = (w + 1) % RING;
    if (next == m_RingRead.load(std::memory_order_acquire)) {
        // Full: writing would make the ring look empty and lose all 127 values. The fault
        // stops the bus; the loop drops what waits at its next receive.
        m_RingDiscard.store(1, std::memory_order_release);
        theFieldBus.SetError(425, m_Line * 32 + m_NodeId, n, nullptr);
        return false;
    }
    RxRingEntry& e = m_RxRing[w];
    e.m_PdoIndex = uint8_t(n - 1);
    e.m_Value = value;
    e.m_Stamp = stamp;
    m_RingWrite.store(next, std::memory_order_release);   // publishes the filled entry
    return true;
}

void ACC_DEV::StoreEmcy(uint16_t code, uint8_t reg, const uint8_t data[5]) {
    if (code != 0)
        theLog.Printf(m_LogChannel, "EMCY: value=0x%04X, register=%d, err_data=%02X,%02X,%02X,%02X,%02X",
                      code, reg, data[0], data[1], data[2], data[3], data[4]);
    m_Emcy.m_ErrorRegister.store(reg, std::memory_order_relaxed);
    for (int i = 0; i < 5; ++i) m_Emcy.m_Data[i].store(data[i], std::memory_order_relaxed);
    m_Emcy.m_ErrorCode.store(code, std::memory_order_release);   // the code last: it says "new"
}

// ---- the send side ------------------------------------------------------------------------------

bool ACC_DEV::TakeTxChange(int n, uint64_t* value) {
    if (n < 0 || n >= m_TxPdoCount) return false;
    PdoEntry& pdo = m_TxPdo[n];
    const uint64_t v = (load8(pdo.m_pVariable) & pdo.m_AndMask.load(std::memory_order_relaxed)) |
                       pdo.m_OrMask.load(std::memory_order_relaxed);
    if (v == pdo.m_Data.load(std::memory_order_relaxed) && !pdo.m_ForceSend.load(std::memory_order_relaxed))
        return false;
    if (m_LogTxPdo.load(std::memory_order_relaxed))
        theLog.Printf(m_LogChannel, "TxPDO%d=0x%016llX", n + 1, static_cast<unsigned long long>(v));
    pdo.m_Data.store(v, std::memory_order_relaxed);
    pdo.m_ForceSend.store(0, std::memory_order_relaxed);
    m_TxCount.fetch_add(1, std::memory_order_relaxed);
    theFieldBus.m_TxFrames.fetch_add(1, std::memory_order_relaxed);
    if (value) *value = v;
    return true;
}

// ---- the PC CAN interface node --------------------------------------------------------------

ACC_DEV_XAT* ACC_DEV_XAT::Create(const char* address) {
    DeviceAddress a;
    if (!ParseDeviceAddress(address, &a) || a.kind != ACC_KIND_XAT) return nullptr;
    auto* node = new ACC_DEV_XAT;
    node->m_Line = 0;
    node->m_NodeId = a.nodeId;
    return node;
}

bool ACC_DEV_XAT::Disconnect() {
    m_Connected = 0;
    return true;
}

bool ACC_DEV_XAT::SendSDO(uint16_t, uint8_t, int, const void*) {
    theFieldBus.SetError(FB_ERR_NOT_CONNECTED, 0, m_NodeId, nullptr);
    return false;
}

int ACC_DEV_XAT::ReadSDO(uint16_t, uint8_t, int, void*, bool) {
    theFieldBus.SetError(FB_ERR_NOT_CONNECTED, 0, m_NodeId, nullptr);
    return 0;
}

bool ACC_DEV_XAT::ArmRxPdo(int) { return true; }
