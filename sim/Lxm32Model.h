#pragma once
// The simulated servo drive: a CiA 402 drive with profile position (mode 1), profile velocity
// (mode 3) and homing (mode 6), its process data as the panel maps it, the objects the panel
// reads at configuration, the EEPROM save and the warm start, and faults on demand.
//
// Power: a controlword whose low four bits are all set (0x000F and the words built on it)
// powers the drive from any state but fault; low bits 0 take the power away; a word with bit 2
// clear and bits 0, 1 and 3 set is a quick stop. A rising bit 7 resets a fault.
//
// Units: speeds in revolutions per minute, accelerations in revolutions per minute per second,
// positions in user units (0x3006:07 units per 0x3006:08 revolutions).
//
// Process data (the drive's transmit PDOs): 1 statusword, position-register status, position
// (sent when the statusword or the register status changes); 2 mode display; 3 position and
// velocity; 4 digital inputs. Received: 1 digital outputs; 2 target position and profile
// velocity; 3 the two position registers; 4 target velocity, controlword, mode request.
#include <cstdint>

#include "sim/SimNode.h"

namespace sim {

class Lxm32Model : public SimNode {
public:
    // Statusword bits.
    enum : uint16_t {
        SW_READY = 1 << 0, SW_ON = 1 << 1, SW_ENABLED = 1 << 2, SW_FAULT = 1 << 3, SW_VOLTAGE = 1 << 4,
        SW_QUICKSTOP = 1 << 5, SW_DISABLED = 1 << 6, SW_WARNING = 1 << 7, SW_HALT = 1 << 8,
        SW_REMOTE = 1 << 9, SW_TARGET = 1 << 10, SW_ACK = 1 << 12, SW_ERROR = 1 << 13,
        SW_ENDED = 1 << 14, SW_REFERENCED = 1 << 15,
    };
    enum class Power : uint8_t { Disabled, ReadyToSwitchOn, SwitchedOn, Enabled, QuickStop, Fault };

    // Timings of the drive (microseconds of simulator time).
    struct Timing {
        int64_t powerUpUs = 20000;       // from the power command to "operation enabled"
        int64_t modeChangeUs = 50000;    // from a mode request to the mode display
        int64_t homingUs = 400000;       // a homing run
    };
    // Reads that find a command of 0x3004 still busy (its value not yet 0): the EEPROM save
    // (sub 01) and the motor-parameter commands (subs 10 and 0F).
    struct Busy {
        int saveReads = 2;
        int resetReads = 1;
    };

    Lxm32Model();

    // ---- SimNode ----
    uint32_t SdoRead(uint16_t index, uint8_t sub, size_t maxLen, std::vector<uint8_t>& data) override;
    uint32_t SdoWrite(uint16_t index, uint8_t sub, const uint8_t* data, size_t len) override;
    void ReceivePdo(int n, uint64_t value) override;
    void Step(const StepContext& step, NodeOutput& out) override;
    void Operational(NodeOutput& out) override;

    // ---- what the drive shows ----
    uint16_t Statusword() const;
    uint16_t PosRegStatus() const;
    uint8_t ModeDisplay() const { return m_ModeDisplay; }
    int32_t Position() const;
    int32_t Velocity() const;            // rpm
    Power PowerState() const { return m_Power; }
    uint16_t Controlword() const { return m_Controlword; }
    uint8_t ModeRequest() const { return m_ModeRequest; }
    int32_t TargetPosition() const { return m_SetPoint; }   // of the set-point taken
    int32_t TargetVelocity() const { return m_TargetVelocity; }   // as the panel last sent it
    int WarmStarts() const { return m_WarmStarts; }
    // The status PDO (1) as last offered to the gateway.
    uint64_t OfferedStatusPdo() const { return m_LastStatusPdo; }
    int SetPointsTaken() const { return m_SetPoints; }

    // ---- set-up and faults on demand ----
    Timing& Timings() { return m_Timing; }
    Busy& BusyReads() { return m_BusyReads; }
    void SetPosition(int32_t position);
    void SetReferenced(bool referenced);
    void SetInputs(uint16_t inputs) { m_Inputs = inputs; }
    // The name the drive keeps (0x3001:27..2A, as the panel's byte order leaves it there).
    void SetStoredName(const char* name);
    // A fault with its error code (0x603F), and an emergency message; a fault reset clears it
    // unless it is sticky.
    void RaiseFault(uint16_t code, bool sticky = false);
    // The drive ignores the power command (it never reports power).
    void NeverPower(bool on) { m_NeverPower = on; }
    // Moves never reach their target (the position stands still after the acknowledgement).
    void NeverArrive(bool on) { m_NeverArrive = on; }
    // After the next EEPROM save the drive asks for a restart (0x301C:09 = 0x110E).
    void RestartAfterSave(bool on) { m_RestartAfterSave = on; }
    void SetWarnings(uint32_t warnings);

private:
    void ApplyControlword(uint16_t cw);
    void Move(double dtSeconds);
    double UnitsPerRev() const;
    double Ramp(uint16_t index, uint8_t sub = 0) const;   // a ramp object, rpm/s (at least 1)
    void Offer(NodeOutput& out, bool force);

    Timing m_Timing;
    Busy m_BusyReads;
    Power m_Power = Power::Disabled;
    int64_t m_NowUs = 0;
    int64_t m_PowerAtUs = -1;            // when "operation enabled" is due; -1 none
    uint16_t m_Controlword = 0;
    uint8_t m_ModeRequest = 0, m_ModeDisplay = 0;
    int64_t m_ModeAtUs = -1;             // when the display takes the request; -1 none
    int32_t m_TargetVelocity = 0;
    int32_t m_TargetPositionIn = 0, m_ProfileVelocity = 0;
    int32_t m_Reg1 = 0, m_Reg2 = 0;
    uint16_t m_Outputs = 0, m_Inputs = 0;

    double m_Position = 0;               // user units
    double m_Velocity = 0;               // rpm
    int32_t m_SetPoint = 0;              // target of the running move
    bool m_Moving = false;               // a move towards m_SetPoint is running
    bool m_Ack = false, m_Ended = false, m_Referenced = false;
    bool m_Homing = false;
    int64_t m_HomingDoneUs = 0;
    bool m_FaultSticky = false, m_EmcyPending = false;
    uint16_t m_FaultCode = 0;
    bool m_NeverPower = false, m_NeverArrive = false, m_RestartAfterSave = false;
    int m_SaveLeft = 0, m_ResetLeft = 0, m_ClearLeft = 0;   // busy reads to come
    bool m_AccessOpen = false;
    int m_WarmStarts = 0, m_SetPoints = 0;
    bool m_Operational = false;
    uint64_t m_LastStatusPdo = 0;        // the status PDO last offered
    uint16_t m_LastStatus = 0xFFFF, m_LastPosReg = 0xFFFF;
};

} // namespace sim
