/*
 * Simulates a CiA 402 speed drive as a state machine, a speed ramp and a set of mirrored objects.
 * Command words arrive through SdoWrite or ReceivePdo and meet in OnControlWord, which takes one
 * transition; Step tries the held word again, moves the speed and offers both transmit messages.
 * StatusWord and DriveState are computed on demand from the state, speed, reference and warning,
 * and Mirror copies them into the object store. A change to what they depend on shows in the store
 * only after the next Mirror, at the latest the one in Step.
 */
#include "sim/Atv340Model.h"

#include <cstdlib>

namespace sim {

namespace {

// Status-word bits.
constexpr uint16_t SW_READY = 1u << 0;
constexpr uint16_t SW_ON = 1u << 1;
constexpr uint16_t SW_ENABLED = 1u << 2;
constexpr uint16_t SW_FAULT = 1u << 3;
constexpr uint16_t SW_QUICKSTOP = 1u << 5;   // 1: no quick stop
constexpr uint16_t SW_DISABLED = 1u << 6;
constexpr uint16_t SW_WARNING = 1u << 7;
constexpr uint16_t SW_AT_SPEED = 1u << 10;

constexpr uint16_t CW_RESET = 1u << 7;
// Eight words of two characters fill subindexes 0x29 to 0x30, so a kept name has at most 16
// characters.
constexpr int NAME_WORDS = 8;

} // namespace

// The ramp is held at 1 or more, as in SetRamp; at 0 the speed would never reach a new target.
Atv340Model::Atv340Model(uint16_t version, int32_t rampPerSecond)
    : SimNode(ObjectStore::Mode::Lenient), m_RampPerSecond(rampPerSecond > 0 ? rampPerSecond : 1) {
    ObjectStore& s = Store();
    s.Seed(OBJ_IDENT, SUB_VERSION, version, 2);
    s.Seed(OBJ_MOTOR, 0x08, 0, 2);       // asynchronous motor
    s.Seed(OBJ_MOTOR, 0x0F, 0, 2);
    s.Seed(OBJ_ERROR, 0x16, 0, 2);
    s.Seed(OBJ_WARNING, 0x5B, 0, 2);
    SetStoredName("");
    // PDO communication objects: number of entries (so inhibit time and event timer exist),
    // COB-ID, transmission type, inhibit time (100 us), event timer.
    for (uint16_t obj : {0x1800, 0x1801}) {
        s.Seed(obj, 0, 5, 1);
        s.Seed(obj, 2, 255, 1);
        s.Seed(obj, 3, 0, 2);
        s.Seed(obj, 5, 0, 2);
    }
    for (uint16_t obj : {0x1400, 0x1401}) {
        s.Seed(obj, 0, 2, 1);
        s.Seed(obj, 2, 255, 1);
    }
    Mirror();
}

std::string Atv340Model::StoredName() const {
    std::string name;
    for (int k = 0; k < NAME_WORDS; ++k) {
        const std::vector<uint8_t> w = Store().Bytes(OBJ_IDENT, uint8_t(SUB_NAME_FIRST + k));
        // The low byte comes first in the store, so the pair is swapped back: bytes 42 41 give
        // "AB". A missing or short word reads as zero and ends the name.
        const char pair[2] = {w.size() > 1 ? char(w[1]) : '\0', w.size() > 0 ? char(w[0]) : '\0'};
        for (char c : pair) {
            if (c == '\0') return name;
            name += c;
        }
    }
    return name;
}

// Writes all eight words, so a shorter name leaves no tail of a longer one. Characters past the
// sixteenth are dropped.
void Atv340Model::SetStoredName(const std::string& name) {
    for (int k = 0; k < NAME_WORDS; ++k) {
        const size_t at = size_t(2 * k);
        const uint8_t hi = at < name.size() ? uint8_t(name[at]) : 0;
        const uint8_t lo = at + 1 < name.size() ? uint8_t(name[at + 1]) : 0;
        const uint8_t word[2] = {lo, hi};
        Store().SeedBytes(OBJ_IDENT, uint8_t(SUB_NAME_FIRST + k), word, 2);
    }
}

int Atv340Model::Saves() const {
    int n = 0;
    for (const SdoWriteRecord& w : Store().Writes())
        n += w.index == 0x2037 && w.sub == 0x05 && w.result == SDO_OK && !w.data.empty() && w.data[0] == 2;
    return n;
}

uint32_t Atv340Model::SdoWrite(uint16_t index, uint8_t sub, const uint8_t* data, size_t len) {
    // The store decides first: a refused write must not move the state machine. A one-byte write
    // to the control word is stored but not acted on.
    const uint32_t result = SimNode::SdoWrite(index, sub, data, len);
    if (result == SDO_OK && index == OBJ_CONTROLWORD && sub == 0 && len >= 2)
        OnControlWord(uint16_t(data[0] | data[1] << 8));
    return result;
}

void Atv340Model::ReceivePdo(int n, uint64_t value) {
    if (n == 1) {
        // Bits 16 to 31 are the signed reference: 0x05DC000F gives reference 1500 and command word
        // 0x0F.
        m_Reference = int16_t(uint16_t(value >> 16));
        OnControlWord(uint16_t(value));
    } else if (n == 2) {
        m_LogicOutputs = uint16_t(value);
        m_AnalogOutput = int16_t(uint16_t(value >> 16));
    }
    Mirror();
}

// m_Command must still hold the previous word during the edge test. If bit 7 was already set when
// the fault came, a word with it clear has to arrive first.
void Atv340Model::OnControlWord(uint16_t word) {
    // A fault is reset by a rising edge of bit 7.
    if (m_State == State::Fault && (word & CW_RESET) && !(m_Command & CW_RESET)) {
        m_State = State::SwitchOnDisabled;
        Store().Seed(OBJ_ERROR, 0x16, 0, 2);
    }
    m_Command = word;
    Transition();
}

void Atv340Model::Transition() {
    const uint16_t cw = m_Command;
    // Shutdown ignores bit 3, so 0x06 and 0x0E both count, while the next two masks include it to
    // tell 0x07 from 0x0F. Bit 7 has to be clear for all three.
    const bool shutdown = (cw & 0x87) == 0x06;
    const bool switchOn = (cw & 0x8F) == 0x07;
    const bool enable = (cw & 0x8F) == 0x0F;
    const bool voltageOff = !(cw & 0x02);
    const bool quickStop = (cw & 0x06) == 0x02;
    switch (m_State) {
    case State::SwitchOnDisabled:
        if (shutdown) m_State = State::ReadyToSwitchOn;
        break;
    case State::ReadyToSwitchOn:
        // Strict: 0x0F here does not switch on.
        if (switchOn) m_State = State::SwitchedOn;
        else if (voltageOff || quickStop) m_State = State::SwitchOnDisabled;
        break;
    case State::SwitchedOn:
        if (enable) m_State = State::OperationEnabled;
        else if (shutdown) m_State = State::ReadyToSwitchOn;
        else if (voltageOff || quickStop) m_State = State::SwitchOnDisabled;
        break;
    case State::OperationEnabled:
        if (switchOn) m_State = State::SwitchedOn;
        else if (shutdown) m_State = State::ReadyToSwitchOn;
        else if (voltageOff || quickStop) m_State = State::SwitchOnDisabled;
        break;
    case State::Fault:
        break;
    }
}

uint16_t Atv340Model::StatusWord() const {
    uint16_t sw = 0;
    switch (m_State) {
    case State::SwitchOnDisabled: sw = SW_DISABLED; break;
    case State::ReadyToSwitchOn: sw = SW_READY | SW_QUICKSTOP; break;
    case State::SwitchedOn: sw = SW_READY | SW_ON | SW_QUICKSTOP; break;
    case State::OperationEnabled:
        sw = SW_READY | SW_ON | SW_ENABLED | SW_QUICKSTOP;
        // Holds at reference 0 too: an enabled drive standing still with no speed asked for is at
        // speed.
        if (m_Speed == m_Reference) sw |= SW_AT_SPEED;
        break;
    case State::Fault: sw = SW_FAULT; break;
    }
    if (m_Warning) sw |= SW_WARNING;
    return sw;
}

uint16_t Atv340Model::DriveState() const {
    if (m_State == State::Fault) return DS_FAULT;
    const int32_t target = m_State == State::OperationEnabled ? m_Reference : 0;
    // Magnitudes are compared, so the sign of rotation does not matter: from -100 to -200 is
    // accelerating, from 500 to 0 decelerating.
    if (m_Speed != target) return std::abs(m_Speed) < std::abs(target) ? DS_ACCELERATING : DS_DECELERATING;
    if (m_State == State::OperationEnabled) return DS_RUNNING;
    return m_State == State::SwitchOnDisabled ? DS_FREEWHEEL : DS_READY;
}

void Atv340Model::InjectFault(uint16_t errorCode, uint16_t emcyCode, uint8_t reg) {
    m_State = State::Fault;
    m_Speed = 0;   // output cut: the motor coasts, the drive shows no speed
    m_RampRemainderUs = 0;
    Store().Seed(OBJ_ERROR, 0x16, errorCode, 2);
    // Only Step has an output to send on, so the emergency waits there. A second fault before that
    // step replaces the first one's codes.
    m_EmcyPending = true;
    m_EmcyCode = emcyCode;
    m_EmcyRegister = reg;
    Mirror();
}

void Atv340Model::SetWarning(uint16_t code) {
    m_Warning = code;
    Store().Seed(OBJ_WARNING, 0x5B, code, 2);
    Mirror();
}

uint64_t Atv340Model::Message1() const {
    // The cast through uint16_t stops sign extension; a speed of -1 would otherwise set all the
    // bits above its field.
    return uint64_t(StatusWord()) | uint64_t(uint16_t(int16_t(m_Speed))) << 16;
}

uint64_t Atv340Model::Message2() const {
    return uint64_t(DriveState()) | uint64_t(m_LogicInputs) << 16 | uint64_t(m_Ai1) << 32 |
           uint64_t(uint16_t(m_Ai2)) << 48;
}

void Atv340Model::Mirror() {
    ObjectStore& s = Store();
    s.Seed(OBJ_STATUSWORD, 0, StatusWord(), 2);
    s.Seed(OBJ_DRIVE_STATE, 0x29, DriveState(), 2);
    s.Seed(OBJ_IO, 0x03, m_LogicInputs, 2);
    s.Seed(OBJ_IO, 0x21, m_Ai1, 2);
    s.Seed(OBJ_IO, 0x22, uint16_t(m_Ai2), 2);
}

void Atv340Model::Step(const StepContext& step, NodeOutput& out) {
    // A held word is idempotent in most states, but it can still act after the state has changed
    // under it.
    Transition();
    // The speed ramps toward the reference while enabled, and to 0 otherwise.
    const int32_t target = m_State == State::OperationEnabled ? m_Reference : 0;
    if (m_Speed == target) {
        m_RampRemainderUs = 0;
    } else {
        // The remainder carries fractions from step to step. At 3000 per second, a 500 us step
        // adds 1500000: the speed moves 1 and 500000 is kept, so the next such step moves 2.
        m_RampRemainderUs += int64_t(m_RampPerSecond) * step.elapsedUs;
        const int64_t delta = m_RampRemainderUs / 1000000;
        m_RampRemainderUs %= 1000000;
        const int64_t gap = int64_t(target) - m_Speed;
        // Landing exactly on the target avoids overshoot and lets the equality tests in StatusWord
        // and DriveState succeed.
        if (std::llabs(gap) <= delta) m_Speed = target;
        else m_Speed += int32_t(gap > 0 ? delta : -delta);
    }
    if (m_EmcyPending) {
        m_EmcyPending = false;
        const uint8_t data[5] = {};
        out.Emergency(m_EmcyCode, m_EmcyRegister, data);
    }
    Mirror();
    out.TransmitPdo(1, Message1());
    out.TransmitPdo(2, Message2());
}

void Atv340Model::Operational(NodeOutput& out) {
    out.TransmitPdo(1, Message1(), true);
    out.TransmitPdo(2, Message2(), true);
}

} // namespace sim
