#pragma once
// The simulated ATV340 variable-speed drive: a CiA 402 drive that powers up in switch on
// disabled and is walked to operation enabled by the strict command sequence 6, 7, 0x0F. While
// enabled its actual speed ramps toward the speed reference; when the enable bit drops it ramps
// to exactly 0. It sends its status word and actual speed (transmit message 1) and its drive
// state, logic inputs and analog inputs (message 2); it takes the command word and speed
// reference (receive message 1) and its logic and analog outputs (message 2). Its object store
// holds the objects the panel reads (version, kept configuration name, motor control type and
// choice, error and warning codes); every write is stored. Faults on demand: an emergency with
// the fault state and an error code (or 0), a warning, a kept name that differs, and refused
// transfers through the store.
#include <cstdint>
#include <string>

#include "sim/SimNode.h"

namespace sim {

class Atv340Model : public SimNode {
public:
    // The CiA 402 states the model goes through.
    enum class State : uint8_t { SwitchOnDisabled, ReadyToSwitchOn, SwitchedOn, OperationEnabled, Fault };

    // Objects of the drive.
    static constexpr uint16_t OBJ_CONTROLWORD = 0x6040;
    static constexpr uint16_t OBJ_STATUSWORD = 0x6041;
    static constexpr uint16_t OBJ_IDENT = 0x2003;        // :03 version, :29..:30 the kept name
    static constexpr uint8_t SUB_VERSION = 0x03;
    static constexpr uint8_t SUB_NAME_FIRST = 0x29;
    static constexpr uint16_t OBJ_MOTOR = 0x2042;        // :08 control type, :0F parameter choice
    static constexpr uint16_t OBJ_ERROR = 0x2029;        // :16 the code of the present fault
    static constexpr uint16_t OBJ_WARNING = 0x2062;      // :5B the code of the present warning
    static constexpr uint16_t OBJ_DRIVE_STATE = 0x2002;  // :29
    static constexpr uint16_t OBJ_IO = 0x2016;           // :03 inputs, :0D outputs, :21/:22 AI, :3E AO

    // Drive states of 0x2002:29.
    enum : uint16_t {
        DS_READY = 2, DS_FREEWHEEL = 3, DS_RUNNING = 4, DS_ACCELERATING = 5, DS_DECELERATING = 6,
        DS_FAULT = 23,
    };

    // version: 0x2003:03 (four hexadecimal digits: major, minor, IE); speed units per second of
    // the ramp, up and down.
    explicit Atv340Model(uint16_t version = 0x3216, int32_t rampPerSecond = 3000);

    // ---- SimNode ----
    uint32_t SdoWrite(uint16_t index, uint8_t sub, const uint8_t* data, size_t len) override;
    void ReceivePdo(int n, uint64_t value) override;
    void Step(const StepContext& step, NodeOutput& out) override;
    void Operational(NodeOutput& out) override;

    // ---- what the drive shows (under the gateway's model lock) ----
    State GetState() const { return m_State; }
    uint16_t StatusWord() const;
    int32_t ActualSpeed() const { return m_Speed; }
    uint16_t DriveState() const;
    uint16_t CommandWord() const { return m_Command; }
    int16_t SpeedReference() const { return m_Reference; }
    uint16_t LogicOutputs() const { return m_LogicOutputs; }
    int16_t AnalogOutput() const { return m_AnalogOutput; }
    // The configuration name the drive keeps (0x2003:29..30, two characters per word, each
    // word sent high byte first), and the same as seeded by a test.
    std::string StoredName() const;
    void SetStoredName(const std::string& name);
    // Saves of the configuration asked for (0x2037:05 := 2).
    int Saves() const;

    // ---- the plant side ----
    void SetLogicInputs(uint16_t bits) { m_LogicInputs = bits; }
    void SetAnalogInputs(uint16_t ai1, int16_t ai2) { m_Ai1 = ai1, m_Ai2 = ai2; }
    void SetRamp(int32_t perSecond) { m_RampPerSecond = perSecond > 0 ? perSecond : 1; }

    // ---- faults on demand ----
    // The drive faults: error code into 0x2029:16 (0: a failure without a code), the fault
    // state, the output cut, and an emergency message (code, register) at the next step.
    void InjectFault(uint16_t errorCode, uint16_t emcyCode = 0x1000, uint8_t reg = 0x01);
    // A warning: status bit 7 and its code in 0x2062:5B (0 clears it).
    void SetWarning(uint16_t code);

private:
    void OnControlWord(uint16_t word);
    // Takes the transition the command word asks for in the present state (one step).
    void Transition();
    uint64_t Message1() const;
    uint64_t Message2() const;
    void Mirror();

    State m_State = State::SwitchOnDisabled;
    uint16_t m_Command = 0;
    int16_t m_Reference = 0;
    int32_t m_Speed = 0;
    int64_t m_RampRemainderUs = 0;   // speed-units x us not yet taken by the ramp
    int32_t m_RampPerSecond;
    uint16_t m_Warning = 0;
    uint16_t m_LogicInputs = 0, m_Ai1 = 0;
    int16_t m_Ai2 = 0;
    uint16_t m_LogicOutputs = 0;
    int16_t m_AnalogOutput = 0;
    bool m_EmcyPending = false;
    uint16_t m_EmcyCode = 0;
    uint8_t m_EmcyRegister = 0;
};

} // namespace sim
