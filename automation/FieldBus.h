#pragma once
// The fieldbus manager and its access nodes: one node per bus device, its process-data tables,
// the receive ring that carries values from a gateway's receive thread to the automation loop,
// SDO transfers, and the one manager `theFieldBus` that owns all nodes.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Sync.h"

class KXFdrv;
struct PdoMonitorRow;

// Kinds of access node (ACC_DEV::m_Kind; their bits also make FieldBus::m_Kinds).
enum : uint16_t {
    ACC_KIND_XAT = 1,   // node on a PC CAN interface: takes its address, never connects
    ACC_KIND_RIQ = 2,   // node behind an Ethernet-to-CAN gateway
};

// Flags of a receive PDO.
enum : uint8_t {
    PDO_DIRECT = 1,     // the newest value replaces the older one instead of being queued
};

// Fault codes that the fieldbus itself stores.
enum : int32_t {
    FB_ERR_RESTART = 400,          // restart of the connection required: stored only, never shown
    FB_ERR_NOT_CONNECTED = 426,    // SDO transfer on a node that cannot connect
    FB_ERR_CONNECTION_LOST = 427,
};

// One receive or transmit process-data object of a node.
struct PdoEntry {
    uint16_t m_CobId = 0;          // as given, or the position's default; the node id is not added
    uint8_t m_Flags = 0;           // receive PDOs: PDO_DIRECT
    // Receive (direct): the newest value, written by the receive thread and read by the loop as
    // one 64-bit value. Transmit: the value last sent.
    std::atomic<uint64_t> m_Data{0};
    // The bound 8-byte variable: a receive PDO writes all 8 bytes, a transmit PDO reads all 8.
    void* m_pVariable = nullptr;
    // Transmit PDOs: the value sent is (variable AND mask) OR mask; the drive monitor forces bits.
    std::atomic<uint64_t> m_AndMask{~uint64_t(0)};
    std::atomic<uint64_t> m_OrMask{0};
    // Receive PDOs: the fieldbus's received-record count when the value arrived.
    std::atomic<uint32_t> m_Stamp{0};
    // A transmit PDO without a variable of its own sends from this zeroed block.
    alignas(8) uint8_t m_OwnBlock[8] = {};
    // Transmit PDOs: set when the PDO is added, cleared by its first send, so the first send
    // happens whatever value the variable holds by then.
    std::atomic<uint8_t> m_ForceSend{0};
};

// The last emergency message of a node (written by the receive thread; the device's cyclic logic
// reads it and sets the code back to 0 once handled).
struct EmcyMessage {
    std::atomic<uint16_t> m_ErrorCode{0};
    std::atomic<uint8_t> m_ErrorRegister{0};
    std::atomic<uint8_t> m_Data[5] = {};
};

// One entry of a node's receive ring.
struct RxRingEntry {
    uint8_t m_PdoIndex = 0;        // 0-based
    uint64_t m_Value = 0;
    uint32_t m_Stamp = 0;
};

// Constant tables of the device classes that a node writes over SDO.
struct PdoCommRow {
    int32_t direction;      // 1 = a PDO the device receives (0x1400...), 2 = one it transmits
                            // (0x1800...), 0 ends the table
    int32_t number;         // 1-based
    int32_t cobIdBase;      // 0 switches the PDO off; the node id is added
    int32_t transmissionType;   // negative: leave it
    int32_t inhibitTime;
    int32_t eventTimer;
};

struct PdoMapRow {
    uint16_t kind;          // 2 = transmit mapping (0x1A00...), other non-zero = receive
                            // mapping (0x1600...), 0 ends the table
    uint16_t number;        // 1-based
    uint32_t entries[8];    // index << 16 | sub << 8 | bit length; a 0 entry ends the list early
};

struct SdoWriteRow {
    uint16_t index;         // 0 ends the table
    uint8_t sub;
    uint8_t length;
    const void* data;       // or null: the inline value is written
    uint32_t value;
    const char* pattern;    // byte-order pattern or null
};

// The progress callback of FieldBus::Connect.
using FieldBusProgress = void (*)(const char* text);

// A parsed device address: "ixxat_can:<node id>" or "tirek_riq:<gateway>->can<line>:<node id>"
// (the texts "can0:", "can1:", "can3:" are looked for in this order anywhere after the prefix;
// a later one found overrides an earlier one; with none, line and node id stay 0).
struct DeviceAddress {
    uint16_t kind = 0;        // ACC_KIND_XAT or ACC_KIND_RIQ; 0 when the address is refused
    uint8_t gateway = 0;      // gateway number (gateway nodes)
    uint8_t line = 0;         // 0, 1 or 3
    uint8_t nodeId = 0;       // 0..31
};
// Parses an address. False (and kind 0) for an unknown prefix, a node id outside 0..31 or a
// gateway number outside 0..255; numbers are read as decimal (leading blanks, optional sign,
// up to the first non-digit) and range-checked before they are narrowed.
bool ParseDeviceAddress(const char* address, DeviceAddress* out);

// The access node of one bus device. Created by FieldBus::AddDevice, deleted by
// FieldBus::DeleteAll.
class ACC_DEV {
public:
    static constexpr int MAX_PDOS = 8;
    static constexpr int RING_SIZE = 128;     // holds at most 127 values

    ACC_DEV() = default;
    ACC_DEV(const ACC_DEV&) = delete;
    ACC_DEV& operator=(const ACC_DEV&) = delete;

    // ---- virtual operations, in slot order ----
    virtual ~ACC_DEV();                                           // frees the monitor layout
    // Sends the changed transmit PDOs (base: sends nothing). A node takes each PDO to send
    // with TakeTxChange and hands its value to its transport.
    virtual bool CycleTx();
    virtual void ReservedHookA() {}
    virtual void ReservedHookB() {}
    // Stop and Disconnect may run on any thread, a gateway's own receive thread included
    // (a fault stored there stops the bus), and at the same time as an SDO transfer or a send
    // on another thread. So they never wait for the calling thread itself, and they never close
    // a socket that another thread may still write to: they shut it down (which ends the
    // blocked reads and writes), and the socket is closed once nobody uses it any more.
    virtual bool Stop();
    virtual bool Disconnect();
    // Writes len bytes (1 to 52 through a gateway).
    virtual bool SendSDO(uint16_t index, uint8_t sub, int len, const void* data);
    // Reads at most len bytes (1 to 60 through a gateway) into buffer and never writes more
    // than len bytes there. Bytes read, 0 on failure; with reportError false a refused read
    // stores no fault.
    virtual int ReadSDO(uint16_t index, uint8_t sub, int len, void* buffer, bool reportError);
    virtual bool ArmRxPdo(int n);
    virtual int DownloadFirmware(const char* file);

    // ---- process-data tables (set-up time) ----
    // Appends a transmit PDO (at most eight): COB-ID or the position's default when 0; the
    // variable or an own zeroed block; the last-sent value differs in its lowest byte so the
    // first send after the bring-up sends it.
    bool AddTxPdo(void* variable, uint16_t cobId);
    // Appends a receive PDO (at most eight): flags ORed into m_HasDirect; the variable or the
    // entry's own data field.
    bool AddRxPdo(void* variable, uint16_t cobId, uint8_t flags);

    // ---- SDO transfers with a byte-order pattern ("1", "2", "4"; null = bytes as they are) ----
    bool WriteSdoOrdered(uint16_t index, uint8_t sub, int len, const void* data, const char* pattern);
    int ReadSdoOrdered(uint16_t index, uint8_t sub, int len, void* buffer, const char* pattern);
    bool WriteSdoValue(uint16_t index, uint8_t sub, int len, uint32_t value, const char* pattern);
    bool ConfigurePdos(const PdoCommRow* commRows, const PdoMapRow* mapRows);
    bool WriteSdoList(const SdoWriteRow* rows);
    // Turns a non-zero result of KXFdrv::Configure into fault 400 or a device alarm.
    void ReportInitError(int result);

    // ---- the receive side (the one receive thread of the node's transport) ----
    // Takes receive PDO n (1-based): a direct PDO stores the value in its data field, any
    // other is queued in the ring. False when n is not one of the node's receive PDOs, or when
    // the ring is full (then fault 425 is stored, which stops the bus, the value is dropped
    // and the values waiting in the ring are discarded). Does not count or signal: see
    // FieldBus::ReceivePdo.
    bool PushRxPdo(int n, uint64_t value, uint32_t stamp);
    // Stores an emergency message (code, register, five bytes); logs it when the code is not 0.
    void StoreEmcy(uint16_t code, uint8_t reg, const uint8_t data[5]);
    // Values waiting in the ring (automation loop or receive thread).
    uint32_t RingPending() const;

    // ---- the send side (automation loop, inside CycleTx) ----
    // Transmit PDO n (0-based): value = (variable AND mask) OR mask. When it differs from the
    // value last sent (or the PDO was never sent): stores it as last sent, counts the send on
    // the node and the bus, logs it when m_LogTxPdo is set, and answers true with the value.
    bool TakeTxChange(int n, uint64_t* value);

    // ---- fields, in order ----
    std::atomic<uint8_t> m_Connected{0};
    uint16_t m_Kind = 0;
    char m_Name[32] = {};
    KXFdrv* m_pDevice = nullptr;              // not owned
    uint8_t m_Line = 0;                       // CAN line 0, 1 or 3
    uint8_t m_NodeId = 0;                     // 0..31
    uint8_t m_Options = 0;                    // bit 0: no node guarding for this node
    uint8_t m_NodeConfig[8] = {};             // gateway command 1 bytes (first 0: none sent)
    EmcyMessage m_Emcy;
    std::atomic<uint32_t> m_RxCount{0};       // one writer: the receive thread of the node's gateway
    uint32_t m_RxCountAtWindow = 0;           // automation loop only
    std::atomic<uint32_t> m_TxCount{0};
    uint32_t m_TxCountAtWindow = 0;           // automation loop only
    uint32_t m_RxUpdated = 0;                 // bit n: receive PDO n+1 written in this CycleRx
    uint32_t m_HasDirect = 0;                 // OR of the receive PDOs' flags
    RxRingEntry m_RxRing[RING_SIZE];
    std::atomic<uint32_t> m_RingWrite{0};     // advanced by the receive thread only (release)
    std::atomic<uint32_t> m_RingRead{0};      // advanced by the automation loop only (release)
    PdoEntry m_RxPdo[MAX_PDOS];
    uint8_t m_RxPdoCount = 0;
    PdoEntry m_TxPdo[MAX_PDOS];
    uint8_t m_TxPdoCount = 0;
    std::atomic<uint8_t> m_LogTxPdo{0};
    std::atomic<uint8_t> m_LogRxPdo{0};
    int32_t m_LogChannel = 0;
    PdoMonitorRow* m_pMonitorLayout = nullptr;   // owned

    // Set by the receive side when the ring overflowed: the loop empties the ring at its next
    // CycleRx (the read index stays the loop's alone).
    std::atomic<uint8_t> m_RingDiscard{0};
};

// A node on a PC CAN interface: it accepts its address but never connects; its SDO transfers
// store fault 426 and fail, and the cyclic exchange passes it by.
class ACC_DEV_XAT : public ACC_DEV {
public:
    ACC_DEV_XAT() { m_Kind = ACC_KIND_XAT; }
    // Parses "ixxat_can:<node id>" (line 0); null when the address is refused.
    static ACC_DEV_XAT* Create(const char* address);

    bool Disconnect() override;
    bool SendSDO(uint16_t index, uint8_t sub, int len, const void* data) override;
    int ReadSDO(uint16_t index, uint8_t sub, int len, void* buffer, bool reportError) override;
    bool ArmRxPdo(int n) override;
};

// A node behind a gateway ("tirek_riq:%d->can0:%d"); its transport lives with the gateway link.
class ACC_DEV_RIQ;

// The first fieldbus fault; code 0 = none.
struct FieldBusError {
    int32_t code = 0;
    int32_t sub = 0;
    int32_t value = 0;
    void* data = nullptr;
};

// The SDO traffic of the current automation cycle (zeroed at every cycle start; any thread that
// makes a transfer adds to them).
struct SdoStats {
    std::atomic<uint32_t> RdCount{0}, RdTicks{0}, RdBytes{0};
    std::atomic<uint32_t> WrCount{0}, WrTicks{0}, WrBytes{0};
};

// The gateway link plugs into the fieldbus through these calls; every one may be null (then:
// gateway addresses are refused, a start with gateway nodes fails, nothing is flushed and no
// gateway is stopped). Install them on the boot thread before the first AddDevice.
struct GatewayLink {
    // Creates the node of a "tirek_riq:" address (the address is already checked); null on
    // failure (AddDevice then refuses the device).
    ACC_DEV* (*createNode)(const char* address) = nullptr;
    // The gateway bring-up of FieldBus::Connect (boot thread).
    bool (*startGateways)() = nullptr;
    // Hands the records gathered by the nodes' CycleTx to the gateways (automation loop).
    bool (*flushTx)() = nullptr;
    // Stops every gateway connection and its receive thread (the last step of FieldBus::Stop).
    // It may be called on a gateway's own receive thread and concurrently with SDO transfers
    // and sends of other threads: it must never join the calling thread (that thread ends by
    // itself after it returns), and it must shut a socket down before it closes it, closing it
    // only when no other thread can still write to it. A receive thread that ran it is not
    // joined then: DeleteAll waits for its record in progress, but whatever else that thread
    // still uses (its gateway object) must stay alive until the thread has ended.
    void (*stopAll)() = nullptr;
};

// Where the device alarms of the nodes (ReportInitError) and of the dictionaries (434) go.
using DeviceAlarmFn = bool (*)(KXFdrv* device, int axis, int code, int sub1, int sub2,
                               const char* text);

class FieldBus {
public:
    static constexpr int MAX_NODES = 64;
    static constexpr int NODE_TABLE = 128;    // line x 32 + node id; line 3 at 96..127

    FieldBus();
    ~FieldBus();
    FieldBus(const FieldBus&) = delete;
    FieldBus& operator=(const FieldBus&) = delete;

    // Creates the node of a device address ("ixxat_can:", "tirek_riq:") on the boot thread.
    // Null (with a log line) for an address that is refused, a (line, node id) that another
    // node already has, a gateway address without a gateway link, or when 64 nodes exist:
    // device classes must check the node they get.
    ACC_DEV* AddDevice(const char* name, const char* address, KXFdrv* device);
    void InstallGatewayLink(const GatewayLink& link) { m_Gateway = link; }

    // The node at (line, node id), or null; out-of-range values are refused (null).
    ACC_DEV* FindNode(int line, int nodeId) const;
    // The records of one received packet, taken as one by a gateway's receive thread. Each PDO
    // record is routed to its node (line and node id checked, an unknown node ignored, a bad
    // PDO number refused; each kind of refusal is logged once), its value queued or stored,
    // logged when the node asks and counted on the node. The batch holds the nodes from its
    // first record until Flush (DeleteAll waits for it); Flush adds the records taken to
    // m_RxFrames and then sets m_PdoEvent once, so the loop wakes with the whole packet in the
    // rings. The destructor flushes. Flush before anything that may wait (a command exchange),
    // and before waiting for the next packet.
    class ReceiveBatch {
    public:
        explicit ReceiveBatch(FieldBus& bus) : m_Bus(bus) {}
        ~ReceiveBatch() { Flush(); }
        ReceiveBatch(const ReceiveBatch&) = delete;
        ReceiveBatch& operator=(const ReceiveBatch&) = delete;

        // False when the record was not taken.
        bool Pdo(int line, int nodeId, int n, uint64_t value);
        bool Emcy(int line, int nodeId, uint16_t code, uint8_t reg, const uint8_t data[5]);
        void Flush();

    private:
        template <class Use> bool Route(int line, int nodeId, Use&& use);
        FieldBus& m_Bus;
        bool m_Holding = false;    // counted in m_Receiving
        uint32_t m_Taken = 0;      // PDO records taken since the hold began
    };

    // One PDO record alone: a batch of one (it sets m_PdoEvent before it returns).
    bool ReceivePdo(int line, int nodeId, int n, uint64_t value);
    // One emergency record alone (same routing checks).
    bool ReceiveEmcy(int line, int nodeId, uint16_t code, uint8_t reg, const uint8_t data[5]);

    // Posts a device alarm through m_PostAlarm (or KXFdrv::PostAlarm).
    bool PostDeviceAlarm(KXFdrv* device, int axis, int code, int sub1, int sub2, const char* text);
    // Brings all nodes up (true at once without nodes). Waits until 3 s after the last stop.
    bool Connect(FieldBusProgress progress);
    bool ArmRxPdos();

    // Called by the automation loop every cycle, in this order around the device and task steps.
    void ResetSdoStats();
    bool CycleRx();     // false when a fault is stored
    bool CycleTx();

    // Stores the first fault (from any thread); 419 to 425 also stop the whole fieldbus.
    void SetError(int32_t code, int32_t sub, int32_t value, void* data);
    // Clears the stored fault unless it is sticky (419, 420, 421, 427): then false.
    bool ClearError();
    // A consistent copy of the stored fault (code 0 = none).
    FieldBusError GetError() const;
    bool HasError() const { return m_ErrorCode.load(std::memory_order_acquire) != 0; }

    // Safe from any thread. A stop that finds another stop running on another thread leaves
    // the work to that one and returns at once (so a gateway's receive thread that stores a
    // fault while the UI thread's stop waits for it never blocks); DeleteAll and Connect wait
    // for a running stop to end. Such a caller gets back before the bus is stopped, and a stop
    // called while DeleteAll runs (or while Connect checks for a running stop) does nothing.
    void Stop();
    // Deletes every node. Each device's node pointer is cleared first, so a device that
    // outlives its node never reaches the freed node. Waits for the records that receive
    // threads are still handling, and turns new ones away until the nodes are gone.
    void DeleteAll();

    // Gateway steps (the gateway link and bring-up).
    bool FlushTx();
    bool StartGateways();

    // ---- fields, in order ----
    uint16_t m_Kinds = 0;                     // bit 0 IXXAT nodes, bit 1 gateway nodes
    ACC_DEV* m_Nodes[MAX_NODES] = {};
    int32_t m_NodeCount = 0;
    plat::Event m_PdoEvent{false, false};     // auto reset; set after received PDO records
    int32_t m_LogChannel = 0;                 // "FieldBus", registered by the first Connect
    ACC_DEV* m_NodeTable[NODE_TABLE] = {};
    int32_t m_GuardTime = 0;                  // ms; 0 = default 250 (stored on first use)
    int32_t m_LifeTimeFactor = 0;             // 0 = default 5
    FieldBusError m_Error;                    // guarded by m_ErrorMutex; read with GetError
    SdoStats m_SdoStats;
    std::atomic<uint32_t> m_RxFrames{0};      // received PDO records since start (ring stamps)
    uint32_t m_RxFramesAtWindow = 0;          // automation loop only
    std::atomic<uint32_t> m_TxFrames{0};
    uint32_t m_TxFramesAtWindow = 0;          // automation loop only
    FieldBusProgress m_Progress = nullptr;
    // Monotonic ticks (plat::PerfCounter) of the last Stop; only meaningful once m_Stopped is
    // set (a wall clock set back or forward must not change the wait after a stop).
    std::atomic<int64_t> m_StopTime{0};
    std::atomic<bool> m_Stopped{false};

    GatewayLink m_Gateway;
    DeviceAlarmFn m_PostAlarm = nullptr;      // null: KXFdrv::PostAlarm; tests record here

private:
    void LogOnce(std::atomic<bool>& flag, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    mutable std::mutex m_ErrorMutex;
    std::atomic<int32_t> m_ErrorCode{0};      // mirror of m_Error.code for lock-free checks
    std::mutex m_StopMutex;                   // held by the running stop, DeleteAll, Connect
    std::atomic<std::thread::id> m_StopOwner{};   // the thread that runs the stop
    // Receive batches holding the nodes, and the flag that turns new ones away while DeleteAll
    // waits for those to end: a receive thread that ran the stop itself is still inside its
    // batch when the stop returns.
    std::atomic<int32_t> m_Receiving{0};
    std::atomic<bool> m_Deleting{false};
    // Refusals of outside input that are logged once.
    std::atomic<bool> m_LoggedBadAddress{false}, m_LoggedBadPdo{false};
};

extern FieldBus theFieldBus;
