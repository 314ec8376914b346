#pragma once
// The link to the Ethernet-to-CAN gateways: the gateway object RIQ204 (one per gateway number,
// shared by the nodes behind it), its command connection (port 50000, 64-byte requests and
// replies) and data connection (port 50001, records), the receive and watchdog threads, the
// gateway node ACC_DEV_RIQ, the bring-up of all gateways and the firmware upload.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "automation/FieldBus.h"
#include "automation/KXFdrv.h"
#include "platform/Thread.h"

// Gateway fault codes (texts registered by the bring-up).
enum : int32_t {
    RIQ_ERR_CONNECT = 441,          // sub: socket error code, value: gateway number
    RIQ_ERR_NO_DETAIL = 443,
    RIQ_ERR_NO_DEVICES = 444,
    RIQ_ERR_NODE_NOT_READY = 445,
    RIQ_ERR_PREOPERATIONAL = 446,
    RIQ_ERR_NODE_FAILURE = 447,
    RIQ_ERR_FIRMWARE = 449,         // a firmware file that cannot be used (sub: RiqFirmwareSub)
    RIQ_ERR_UNKNOWN = 459,
};

// Sub-codes of RIQ_ERR_FIRMWARE.
enum : int32_t {
    RIQ_FW_NO_FILE = 1,             // a boot-loader gateway and no main firmware file
    RIQ_FW_BAD_FILE = 2,            // not S-records, a checksum wrong, too long, not in the folders
    RIQ_FW_UPLOADS_FAILED = 3,      // the uploads failed again and again
};

namespace riq {

constexpr uint16_t COMMAND_PORT = 50000;
constexpr uint16_t DATA_PORT = 50001;
constexpr int MAX_PACKET = 1500;
constexpr int TX_RECORD = 16;
constexpr int MAX_SDO_WRITE = 52;
constexpr int MAX_SDO_READ = 60;

// Gateway command numbers.
enum Command : uint32_t {
    CMD_VERSION = 0,
    CMD_NODE_CONFIG = 1,
    CMD_SDO_WRITE = 2,
    CMD_SDO_READ = 3,
    RIQ_LCAN_OPERATIONAL = 4,
    CMD_LINE_SETUP = 5,
    CMD_LINE_START = 6,
    CMD_LINE_STATE = 7,
    CMD_LINE_DETAIL = 8,
    CMD_LINE3_NODES = 9,
    CMD_ANNOUNCE_PDO = 10,
    CMD_LINE3_START = 11,
    CMD_LINE3_RUN = 12,
    CMD_WATCHDOG = 13,
    CMD_LINE_PARAMS = 15,
    CMD_RESET_BOARD = 16,
    RIQ_STOP_CONNECTION = 25,
};

// One 64-byte command request, little-endian, zero where nothing is named.
struct Request {
    uint8_t bytes[64] = {};
    uint32_t Command() const;
};

// The requests of the gateway commands, byte for byte.
Request VersionQuery();
Request NodeConfiguration(int line, int nodeId, const uint8_t config[8]);
Request SdoWrite(int line, int nodeId, uint16_t index, uint8_t sub, int len, const void* data);
Request SdoRead(int line, int nodeId, uint16_t index, uint8_t sub, int len);
Request LinesOperational();
Request LineSetup();
Request LineStart();
Request LineState();
Request LineDetail(int line);
Request Line3Nodes(const uint8_t* nodeIds, int count);   // at most eight
Request AnnouncePdo(int running, int line, int nodeId, int n);
Request Line3Start();
Request Line3Run();
Request Watchdog();
Request LineParameters(bool line0, bool line1);
Request ResetBoard();
Request StopConnection();

// The 16-byte 'b' record of transmit PDO n of a node (bytes 6 and 7 are 0).
void TxRecord(uint8_t out[TX_RECORD], int line, int nodeId, int n, uint64_t value);

// ---- the records of the data connection --------------------------------------------------------

// Why a record was refused; each kind is logged once per gateway and counted.
enum Refusal : int {
    REFUSED_ZERO_LENGTH,     // length byte 0: the rest of the packet is dropped
    REFUSED_PAST_PACKET,     // the length runs past the packet: the rest is dropped
    REFUSED_WRONG_SIZE,      // not the record's own size: the rest is dropped
    REFUSED_PLACE,           // line or node id outside the node table
    REFUSED_PDO_NUMBER,      // PDO number 0 or beyond eight
    REFUSAL_KINDS
};

struct LineStatus {
    uint32_t general, line0Status, line0Error, line1Status, line1Error, info1, info2, info3;
    uint8_t GeneralState() const { return uint8_t(general); }
};

// What a packet's walk finds, record by record.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void OnPdo(int line, int nodeId, int n, uint64_t value) = 0;
    virtual void OnEmcy(int line, int nodeId, uint16_t code, uint8_t reg, const uint8_t data[5]) = 0;
    virtual void OnLineStatus(const LineStatus& status) = 0;
    virtual void OnAuxStatus(uint8_t changed, const uint32_t values[4]) = 0;
    virtual void OnUnknown(const uint8_t* record, int length) = 0;
    // remaining: the bytes left in the packet from the refused record on.
    virtual void OnRefused(Refusal why, int remaining) = 0;
};

// Walks the records of one packet (its bytes after the 16-bit length). Every field is checked
// before use; nothing outside the packet is read.
void WalkPacket(const uint8_t* packet, int length, RecordSink& sink);

// ---- firmware files ---------------------------------------------------------------------------

constexpr int MAX_FIRMWARE_LINE = 249;        // characters before the line end
constexpr int MAX_FIRMWARE_LINES = 200000;

// A firmware file read whole: its lines as they are in the file (line ends included).
struct FirmwareFile {
    std::vector<std::string> lines;
    std::string error;                          // why it was refused (empty: usable)
};
// Reads a firmware file and checks it: every line a Motorola S-record whose count and
// checksum agree, no line longer than 249 characters, at most 200000 lines. False (with
// the reason in error) otherwise or when it cannot be read.
bool ReadFirmware(const char* path, FirmwareFile* file);

// One data block of an upload: count byte, then its lines ending in CR LF.
struct UploadBlock {
    std::vector<uint8_t> bytes;
    int lines = 0;
    bool last = false;                         // the block in which the file's end is met
};
struct UploadPlan {
    std::vector<UploadBlock> blocks;
    int32_t checksum = 0;                      // every block byte, count included, as signed 8 bit
    bool endRecord = false;                    // the last S-record read is an S7 or S8
};
// Cuts the lines into blocks: 10 lines each, or 9 when the count is a multiple of 10. The end
// of the file is met with its last line. False when the file does not end with an S7 or S8.
bool PlanUpload(const std::vector<std::string>& lines, UploadPlan* plan);

} // namespace riq

class ACC_DEV_RIQ;

// One gateway: shared by every node behind it, counted by them, never in the runtime's list.
class RIQ204 : public KXFdrv {
public:
    static constexpr int GATEWAY_NUMBERS = 30;
    static constexpr int MAX_GATEWAYS = 16;
    static constexpr int SEND_BUFFER = 1024;

    RIQ204(const char* name, int deviceNumber, int gatewayNumber);
    // Stops its threads (joins them), closes the sockets, frees its place by number.
    ~RIQ204() override;

    // "Time": accepted, no effect. Get("Time", v) gives v back. Other keys: 0.
    int Set(const char* key, ...) override;
    int Get(const char* key, ...) override;

    // The gateway of that number with one more reference, or a new one.
    static RIQ204* Acquire(const char* name, int deviceNumber, int gatewayNumber);
    // 0 failure (fault 441 stored), 1 connected to the user program, 2 only the boot loader.
    int Connect();
    // Closes both connections (from any thread): shut down first, each closed once no other
    // thread can still use it.
    void Close();
    // One command exchange under the command mutex. Command 3 copies destLen bytes of the reply
    // from byte 4 on into dest. See the .cpp for the failure rules.
    bool SendCmd(const riq::Request& request, uint8_t reply[64], void* dest = nullptr, int destLen = 0);
    // Exact writes and reads on a socket: n or -1; Receive gives 0 on a time-out.
    static int Send(int socket, const void* data, int n);
    static int Receive(int socket, void* buffer, int n);
    // After a failed bring-up step: stores the fault that explains it (false), or finds none (true).
    bool Diagnose();
    // Stops every gateway connection and its threads; may run on a gateway's own thread.
    static void StopAll();
    // Uploads an S-record file over the data port (the bring-up, the I/O head's update); true
    // when the gateway accepted it.
    static bool UpdateFirmware(RIQ204* gateway, const char* label, const char* path, int headerType,
                               int line, int nodeId, int third);

    // The receive and watchdog threads' bodies.
    static void RIQ_Callback(RIQ204* gateway);
    static void WatchdogThread(RIQ204* gateway);

    // Appends a 'b' record to the send buffer (the loop, or the boot thread in the bring-up); a
    // full buffer is sent first.
    void AppendTx(int line, int nodeId, int n, uint64_t value);
    // Sends the gathered records in one send and empties the buffer; false when the send failed.
    bool FlushSendBuffer();

    // Starts the receive and watchdog threads (end of the bring-up).
    bool StartThreads();
    plat::Thread* ReceiveThread() { return &m_ReceiveThread; }
    // Refused records of each kind so far.
    uint32_t Refused(riq::Refusal why) const { return m_Refused[why].load(); }
    std::string Address() const;

    // ---- fields ----
    uint8_t m_UploadLogChannel = 0;           // "RIQ204", registered by the first upload
    int32_t m_GatewayNumber = 0;
    uint32_t m_LineMask = 0;                  // bit L: a node on CAN line L
    std::atomic<int> m_CommandSocket{-1};     // -1: closed
    std::atomic<int> m_DataSocket{-1};
    std::mutex m_CommandMutex;
    uint8_t m_SendBuffer[SEND_BUFFER] = {};
    int32_t m_SendFill = 0;
    // The versions this gateway reported last (command 0).
    uint32_t m_MainVersion = 0, m_CanVersion = 0;

    // Tunable limits (tests shorten them): the command reply wait, the upload's reply wait,
    // a connect.
    static std::atomic<int> s_CommandTimeoutMs;    // 5000
    static std::atomic<int> s_UploadTimeoutMs;     // 15000
    static std::atomic<int> s_ConnectTimeoutMs;    // 3000

private:
    void RecordFault(riq::Refusal why, int remaining);
    void HandleLineStatus(const riq::LineStatus& status);
    void ReceiveLoop();
    void WatchdogLoop();
    // Stops this gateway's connections and threads (StopAll's part for one gateway).
    void Shutdown(bool sendStop);
    void JoinThreads();
    // Closes the command connection after a failed exchange (the command mutex is held).
    void DropCommandLocked(int fd);

    std::mutex m_DataMutex;                    // the data socket's writers and its close
    plat::Thread m_ReceiveThread, m_WatchdogThread;
    std::atomic<bool> m_Stopping{false};       // set by a stop: connection ends are expected
    std::mutex m_WaitMutex;
    std::condition_variable m_WaitCv;          // ends the watchdog's pause at a stop
    std::atomic<uint32_t> m_Refused[riq::REFUSAL_KINDS] = {};
    std::atomic<bool> m_RefusalLogged[riq::REFUSAL_KINDS] = {};

    friend class RiqReceiveSink;
    friend class ACC_DEV_RIQ;
};

// A node behind a gateway ("tirek_riq:%d->can0:%d").
class ACC_DEV_RIQ : public ACC_DEV {
public:
    explicit ACC_DEV_RIQ(const DeviceAddress& address);
    ~ACC_DEV_RIQ() override;
    // Parses the address and acquires the gateway; null when the address is refused (gateway
    // numbers above 29 included).
    static ACC_DEV_RIQ* Create(const char* address);

    bool CycleTx() override;
    bool Disconnect() override;
    bool SendSDO(uint16_t index, uint8_t sub, int len, const void* data) override;
    int ReadSDO(uint16_t index, uint8_t sub, int len, void* buffer, bool reportError) override;
    bool ArmRxPdo(int n) override;
    int DownloadFirmware(const char* file) override;

    uint8_t m_GatewayNumber = 0;
    RIQ204* m_pGateway = nullptr;
};

// The gateway tables.
extern std::atomic<RIQ204*> theGatewaysByNumber[RIQ204::GATEWAY_NUMBERS];
extern std::atomic<RIQ204*> theGateways[RIQ204::MAX_GATEWAYS];
extern std::atomic<int32_t> theGatewayCount;
// The receive thread of each gateway by its place in theGateways (null: none started).
extern std::atomic<plat::Thread*> theGatewayThreads[RIQ204::MAX_GATEWAYS];

// The bring-up of every gateway and node (FieldBus::StartGateways through the gateway link).
bool StartRiqGateways();
// Sends every gateway's gathered records (FieldBus::FlushTx through the gateway link).
bool FlushRiqGateways();
// The link of these gateways for FieldBus::InstallGatewayLink.
GatewayLink RiqGatewayLink();
