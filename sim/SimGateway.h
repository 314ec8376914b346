#pragma once
// A simulated Ethernet-to-CAN gateway on loopback: it listens as gateway N on the address formed
// from its template (127.0.0.N by default), port 50000 for commands and 50001 for process data,
// and speaks the gateway protocol: the bring-up commands, SDO transfers routed to the node
// models (sim/SimNode.h), the watchdog, 'b' records in and 'a' / 0x60 / '^' / '_' records out,
// the boot loader with its firmware upload. It keeps a journal of every request received and
// injects faults on demand. Tests run it in-process; the program dryer-sim runs a whole dryer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimNode.h"

namespace sim {

struct GatewayOptions {
    int number = 2;                           // gateway number: the last part of its address
    // The listening address, formed with the gateway number ("%d"); it must give a loopback
    // address (127.x.y.z): Start refuses any other.
    std::string addressTemplate = "127.0.0.%d";
    uint16_t commandPort = 50000;
    uint16_t dataPort = 50001;
    uint32_t mainVersion = 100;               // command 0, bytes 4-7
    uint32_t canVersion = 100;                // command 0, bytes 12-15
    bool bootLoader = false;                  // start with only the boot loader running
    // The simulator clock: a thread steps the models every stepUs of real time; 0 = no thread,
    // the test steps the clock itself with Advance.
    int stepUs = 1000;
};

// One request the gateway received.
struct JournalEntry {
    enum Kind : uint8_t {
        Command,      // a 64-byte command on port 50000; code = command number
        TxPdo,        // a 'b' record on port 50001; code = PDO number, bytes = the 16 bytes
        UploadHeader, // an upload start or end header on port 50001; code = its type
        UploadBlock,  // an upload data block; code = its line count byte
    };
    Kind kind = Command;
    uint32_t code = 0;
    std::vector<uint8_t> bytes;
    // The connection it came on: connections are numbered from 1 in the order they were
    // accepted, on both ports together.
    uint64_t connection = 0;
};

// The '^' line-status record (offsets as on the wire).
struct LineStatusRecord {
    uint32_t general = 0;                     // low byte: the general state
    uint32_t line0Status = 0, line0Error = 0, line1Status = 0, line1Error = 0;
    uint32_t info1 = 0, info2 = 0, info3 = 0;
};

// What command 8 (line detail) answers for a line.
struct LineDetail {
    uint32_t wordA = 0, wordB = 0, wordC = 0;
    uint8_t nodeId = 0, module = 0;
    uint8_t counts[5] = {};
};

// The ways an upload can be made to fail.
enum class UploadFault : uint8_t {
    None,
    NakHeader,     // the start header is answered with 0
    BadEcho,       // the first block's echo differs from the block
    NakEnd,        // the end header is answered with 0
};

class SimGateway {
public:
    explicit SimGateway(GatewayOptions options = {});
    ~SimGateway();                            // stops
    SimGateway(const SimGateway&) = delete;
    SimGateway& operator=(const SimGateway&) = delete;

    // ---- set-up -----------------------------------------------------------------------------
    // Puts a model at (line 0, 1 or 3, node id 0..31), replacing one that is there; the gateway
    // owns it. Returns the model (null for a place outside the table). Before or after Start.
    template <class Model> Model* AddNode(int line, int nodeId, std::unique_ptr<Model> model) {
        Model* raw = model.get();
        return AddNodeModel(line, nodeId, std::move(model)) ? raw : nullptr;
    }
    SimNode* AddNodeModel(int line, int nodeId, std::unique_ptr<SimNode> model);
    SimNode* Node(int line, int nodeId) const;
    // Something beside the nodes that moves with the simulator's clock (a plant model): stepped
    // under the model lock at every clock step, before the nodes. The gateway keeps it; one at a
    // time (a new one replaces the old).
    void SetStepHook(std::shared_ptr<StepHook> hook);
    StepHook* GetStepHook() const;

    // Listens on both ports. False (and a line on stderr) when the address is not loopback or
    // a port cannot be bound.
    bool Start();
    // Closes every connection, ends the threads. Also by the destructor.
    void Stop();
    std::string Address() const;              // e.g. "127.0.0.2"
    const GatewayOptions& Options() const { return m_Options; }

    // The lock under which the gateway calls the models; hold it to touch a model.
    std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(m_ModelMutex); }
    // Steps the simulator clock by us (with stepUs 0; also allowed beside the clock thread).
    void Advance(int64_t us);
    int64_t NowUs() const { return m_NowUs.load(); }
    // A clock for the simulator's to follow (microseconds, rising): before it takes each request
    // on either port the gateway steps its clock up to this one, so that a peer on a clock of its
    // own (a test's virtual clock) never finds the models behind its time. Set before Start.
    void FollowClock(std::function<int64_t()> sourceUs) { m_FollowClock = std::move(sourceUs); }
    // Steps the clock up to the followed clock (nothing without one).
    void Follow();

    // ---- what the PC did --------------------------------------------------------------------
    // Every request in the order received: a command when it arrives (before it is answered, so
    // a command never answered is there too), a 'b' record once it was applied.
    std::vector<JournalEntry> Journal() const;
    // The command numbers received on port 50000, in order (command 13 left out unless asked).
    std::vector<uint32_t> Commands(bool withWatchdog = false) const;
    void ClearJournal();
    // The last 'b' value received for receive PDO n of a node; false when none came.
    bool RxPdo(int line, int nodeId, int n, uint64_t* value) const;
    // Completed connections to port 50000 and to port 50001 so far.
    int CommandConnects() const { return m_CommandConnects.load(); }
    int DataConnects() const { return m_DataConnects.load(); }
    // True once the PC switched the lines operational (until the connection ends).
    bool Operational() const;
    // The eight configuration bytes command 1 gave a node; false when none came.
    bool NodeConfig(int line, int nodeId, uint8_t config[8]) const;
    // Waits (real time, at most timeoutMs) until pred() holds; checked after every request.
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs);

    // ---- the gateway's own state -----------------------------------------------------------
    void SetVersions(uint32_t mainVersion, uint32_t canVersion);
    uint32_t MainVersion() const { return m_MainVersion.load(); }
    uint32_t CanVersion() const { return m_CanVersion.load(); }
    // The version reported after an accepted upload of the main (type 14) or CAN-processor
    // (type 42) firmware; 0 = take it from the file's S0 record when that holds a number,
    // else keep the old one.
    void SetVersionAfterUpload(uint32_t mainVersion, uint32_t canVersion);
    // Boot-loader mode: port 50000 refuses, port 50001 speaks the upload protocol. An accepted
    // main-firmware upload leaves it.
    void SetBootLoader(bool on);
    bool BootLoader() const { return m_BootLoader.load(); }
    // The line state of command 7 (byte 1) and its two status words; the line detail of
    // command 8 for a line.
    void SetLineState(uint8_t state, uint32_t line0Status = 0, uint32_t line1Status = 0);
    void SetLineDetail(int line, const LineDetail& detail);

    // ---- faults on demand -------------------------------------------------------------------
    void RefuseCommandPort(bool refuse);      // port 50000 refuses connections (boot loader aside)
    void RefuseDataPort(bool refuse);
    // The next `count` replies to `command` (-1: every command) come delayMs late, or never
    // (delayMs < 0: the request is swallowed).
    void DelayReply(int command, int delayMs, int count = 1);
    // The reply status of the next `count` replies to `command`.
    void FailCommand(int command, uint8_t status, int count = 1);
    void SetWatchdogStatus(uint8_t status);   // command 13's status (0 = healthy)
    void DropLink();                          // closes both connections now
    void SetUploadFault(UploadFault fault);
    // Records on the data connection, now.
    void SendLineStatus(const LineStatusRecord& record);
    void SendAuxStatus(uint8_t changed, const uint32_t values[4]);
    void SendEmergency(int line, int nodeId, uint16_t code, uint8_t reg, const uint8_t data[5]);
    void SendPdo(int line, int nodeId, int n, uint64_t value);   // bypasses change and inhibit
    // count PDO records of (line, node, n) with rising values, packed into full packets.
    void Flood(int line, int nodeId, int n, int count);
    // Bytes sent as they are on the data connection (a length prefix is not added).
    void SendRaw(const std::vector<uint8_t>& bytes);
    // A packet with the given records behind a correct 16-bit length.
    void SendPacket(const std::vector<uint8_t>& records);

private:
    struct Impl;
    GatewayOptions m_Options;
    std::unique_ptr<Impl> m_Impl;
    std::recursive_mutex m_ModelMutex;
    std::shared_ptr<StepHook> m_StepHook;     // under m_ModelMutex
    std::function<int64_t()> m_FollowClock;
    std::mutex m_FollowMutex;                 // one catch-up at a time
    std::atomic<int64_t> m_NowUs{0};
    std::atomic<int> m_CommandConnects{0}, m_DataConnects{0};
    std::atomic<uint32_t> m_MainVersion{0}, m_CanVersion{0};
    std::atomic<bool> m_BootLoader{false};
};

} // namespace sim
