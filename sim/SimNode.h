#pragma once
// The node models behind a simulated gateway.
//
// A node model derives SimNode and fills in what its device does; everything it does not
// override falls back on its object store (sim/ObjectStore.h):
//
//     class FanModel : public sim::SimNode {
//     public:
//         FanModel() { Store().Seed(0x6041, 0, 0x0250, 2); }          // statusword
//         void ReceivePdo(int n, uint64_t value) override { ... }       // a 'b' record
//         void Step(const sim::StepContext& step, sim::NodeOutput& out) override {
//             out.TransmitPdo(1, statusImage());                       // an 'a' record
//         }
//     };
//
//     sim::SimGateway gateway(sim::GatewayOptions{2, "127.0.0.%d"});   // sim/SimGateway.h
//     FanModel* fan = gateway.AddNode(0, 12, std::make_unique<FanModel>());
//     gateway.Start();
//     ...
//     { auto lock = gateway.Lock(); fan->SetSomething(); }              // from a test thread
//
// Threads: the gateway calls a model only while it holds its model lock (SimGateway::Lock),
// from its command, data and clock threads, one call at a time; a model needs no lock of its
// own. A test or the console that touches a model takes the same lock.
//
// Transmit PDOs: TransmitPdo only offers the current value. The gateway sends an 'a' record
// when the value differs from the one last sent (or the model asks for a send whatever the
// value) and no sooner than the PDO's inhibit time after the last one (object 0x1800 + n - 1
// sub 3 of the node's store, in units of 100 us; absent or 0: no limit). A value held back by
// the inhibit time leaves as soon as the time is over; only the newest one offered is kept.
// Nothing is sent before the gateway's lines are operational (command 4, or 11 for line 3),
// while the node is not operational, or for a PDO that the PC has not announced (command 10).
// When the lines become operational, every PDO offered so far is sent once whatever its value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/ObjectStore.h"

namespace sim {

// The CANopen states of a node as the gateway sees them.
enum class NodeState : uint8_t {
    Boot = 0,
    PreOperational = 127,
    Operational = 5,
    Stopped = 4,
};

// The simulator clock at one step.
struct StepContext {
    int64_t nowUs = 0;        // simulator time since the gateway started
    int64_t elapsedUs = 0;    // since the previous step
};

// What a model may do from its Step (and from ReceivePdo and its SDO handlers).
class NodeOutput {
public:
    virtual ~NodeOutput() = default;
    // Offers the value of transmit PDO n (1..8) of the node (a receive PDO of the PC).
    // evenIfUnchanged: send it again at the next chance (periodic PDOs), still after the
    // inhibit time.
    virtual void TransmitPdo(int n, uint64_t value, bool evenIfUnchanged = false) = 0;
    // Sends an emergency record (0x60) at once: error code, error register, five bytes of
    // manufacturer data.
    virtual void Emergency(uint16_t code, uint8_t reg, const uint8_t data[5]) = 0;
    // Changes the node's state (transmit PDOs leave only while it is operational).
    virtual void SetState(NodeState state) = 0;
};

// Stepped with the simulator's clock beside the nodes (SimGateway::SetStepHook).
class StepHook {
public:
    virtual ~StepHook() = default;
    virtual void Step(const StepContext& step) = 0;
};

// One node model. The default of every operation works on the node's object store.
class SimNode {
public:
    explicit SimNode(ObjectStore::Mode mode = ObjectStore::Mode::Lenient) : m_Store(mode) {}
    virtual ~SimNode() = default;
    SimNode(const SimNode&) = delete;
    SimNode& operator=(const SimNode&) = delete;

    // SDO read of (index, sub) for maxLen bytes: fills data and answers 0, or answers a CANopen
    // abort code (SDO_ABORT_...) to refuse. The reply carries data's size as its byte count and
    // data's first bytes (at most 60): the store gives at most maxLen bytes, and a model may give
    // the object's whole value instead, as a real gateway reports the object's true size.
    virtual uint32_t SdoRead(uint16_t index, uint8_t sub, size_t maxLen, std::vector<uint8_t>& data) {
        return m_Store.Read(index, sub, maxLen, data);
    }
    // SDO write of len bytes: 0, or an abort code to refuse.
    virtual uint32_t SdoWrite(uint16_t index, uint8_t sub, const uint8_t* data, size_t len) {
        return m_Store.Write(index, sub, data, len);
    }
    // A 'b' record for receive PDO n (1..8) of the node (a transmit PDO of the PC), in the
    // order received. The gateway keeps the last value of each PDO as well (SimGateway::RxPdo).
    virtual void ReceivePdo(int n, uint64_t value) { (void)n; (void)value; }
    // One step of the simulator clock.
    virtual void Step(const StepContext& step, NodeOutput& out) { (void)step; (void)out; }
    // The gateway switched its lines operational (command 4 or 11): the node is operational
    // now, and a model may offer its first transmit PDOs.
    virtual void Operational(NodeOutput& out) { (void)out; }
    // A firmware upload addressed to this node (header type 48) was accepted: its S-record
    // lines as sent, without CR LF. A model takes its new version from them (or from a test).
    virtual void FirmwareUploaded(const std::vector<std::string>& lines) { (void)lines; }

    ObjectStore& Store() { return m_Store; }
    const ObjectStore& Store() const { return m_Store; }

private:
    ObjectStore m_Store;
};

} // namespace sim
