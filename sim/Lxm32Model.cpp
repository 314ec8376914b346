// The simulated servo drive.
#include "sim/Lxm32Model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

// Compared with the low 16 bits of a write to 0x3001:1D; other values there are just stored.
constexpr uint16_t kWarmStart = 0xA55A;
// Shown in 0x301C:09 once a save has finished with m_RestartAfterSave set; a warm start puts it
// back to 0.
constexpr uint16_t kRestartNeeded = 0x110E;

// Assembles up to four bytes, low byte first: 0F 01 gives 0x010F. Further bytes are ignored and an
// empty write gives 0.
uint32_t Le(const uint8_t* data, size_t len) {
    uint32_t v = 0;
    for (size_t i = 0; i < len && i < 4; ++i) v |= uint32_t(data[i]) << (8 * i);
    return v;
}

// Emits the low bytes first and stops at the smaller of the two lengths, so a short buffer
// receives the low part of the value.
void Bytes(std::vector<uint8_t>& out, uint32_t value, size_t len, size_t maxLen) {
    out.clear();
    for (size_t i = 0; i < len && i < maxLen; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

} // namespace

// Seeds the objects that the model later reads back, such as units, ramps and register set-up,
// along with those a client may read before writing them.
Lxm32Model::Lxm32Model() {
    ObjectStore& s = Store();
    s.Seed(0x3001, 0x01, 10502, 4);      // firmware number
    s.Seed(0x3001, 0x02, 102, 2);        // firmware version
    s.Seed(0x3001, 0x04, 3, 2);          // firmware revision
    // The four chunks of the kept name, in the layout SetStoredName writes; all zero is an empty
    // name.
    for (uint8_t sub = 0x27; sub <= 0x2A; ++sub) s.Seed(0x3001, sub, 0, 4);
    for (uint16_t n = 0; n < 4; ++n) {
        s.Seed(uint16_t(0x1800 + n), 0, 5, 1);
        s.Seed(uint16_t(0x1400 + n), 0, 2, 1);
    }
    s.Seed(0x3006, 0x07, 131072, 4);     // user units ...
    s.Seed(0x3006, 0x08, 1, 4);          // ... per revolutions
    s.Seed(0x3006, 0x12, 6000, 4);       // quick-stop ramp
    s.Seed(0x3006, 0x40, 20, 4);         // standstill window
    s.Seed(0x300D, 0x06, 1500, 2);       // the motor's maximum current
    for (uint8_t i = 1; i <= 4; ++i) s.Seed(0x3007, i, 0, 2);   // input functions
    for (uint8_t i = 2; i <= 5; ++i) s.Seed(0x300B, i, 0, 2);   // position registers set-up
    s.Seed(0x3028, 0x0B, 0, 4);          // position after homing
    s.Seed(0x603F, 0, 0, 2);             // error code
    s.Seed(0x301C, 0x08, 0, 4);          // latched signals
    s.Seed(0x301C, 0x09, 0, 2);          // drive state after a save
    s.Seed(0x301C, 0x0C, 0, 4);          // active warnings
    s.Seed(0x3004, 0x01, 0, 2);          // EEPROM save
    s.Seed(0x3004, 0x0F, 0, 4);
    s.Seed(0x3004, 0x10, 0, 4);
    s.Seed(0x6083, 0, 1000, 4);
    s.Seed(0x6084, 0, 1000, 4);
}

// ---- what the drive shows --------------------------------------------------------------------

uint16_t Lxm32Model::Statusword() const {
    // Built in layers: the power state first, then reference and warning, then bits whose meaning
    // depends on the mode. The later layers return early, so their order sets which condition
    // wins.
    uint16_t sw = SW_REMOTE;
    switch (m_Power) {
    case Power::Disabled: sw |= SW_DISABLED; break;
    case Power::ReadyToSwitchOn: sw |= SW_READY | SW_QUICKSTOP | SW_VOLTAGE; break;
    case Power::SwitchedOn: sw |= SW_READY | SW_ON | SW_QUICKSTOP | SW_VOLTAGE; break;
    case Power::Enabled: sw |= SW_READY | SW_ON | SW_ENABLED | SW_QUICKSTOP | SW_VOLTAGE; break;
    // The quick-stop bit is active low, so it is left out here while the other powered bits stay.
    case Power::QuickStop: sw |= SW_READY | SW_ON | SW_ENABLED | SW_VOLTAGE; break;
    case Power::Fault: sw |= SW_FAULT | SW_VOLTAGE; break;
    }
    if (m_Referenced) sw |= SW_REFERENCED;
    if (Store().Value(0x301C, 0x0C) != 0) sw |= SW_WARNING;
    if (m_Power != Power::Enabled && m_Power != Power::QuickStop) return sw;

    const bool standstill = m_Velocity == 0;
    if (m_Power == Power::QuickStop) {
        if (standstill) sw |= SW_ENDED;
        return sw;
    }
    // Halt takes precedence over the mode: a halted drive reports target reached once it stands
    // still, wherever it stopped.
    if (m_Controlword & 0x100) {
        sw |= SW_HALT;
        if (standstill) sw |= SW_ENDED | SW_TARGET;
        return sw;
    }
    switch (m_ModeDisplay) {
    case 1:
        if (m_Ack) sw |= SW_ACK;
        if (!m_Moving && standstill) sw |= SW_TARGET;
        if (m_Ended) sw |= SW_ENDED;
        break;
    case 3:
        if (standstill) sw |= SW_ACK;                         // speed 0
        // Exact equality works because Move assigns the wanted speed itself once it is within one
        // ramp step.
        if (m_Velocity == m_TargetVelocity) sw |= SW_TARGET;
        if (m_TargetVelocity == 0) sw |= SW_ENDED;
        break;
    case 6:
        if (m_Homing) break;                                  // under way: 10 and 12 clear
        // Set also before homing has been started; only the ended flag tells a finished homing
        // from one not yet asked for.
        sw |= SW_TARGET;
        if (m_Ended) sw |= SW_ACK | SW_ENDED;                 // attained
        break;
    default: break;
    }
    return sw;
}

// Bit 0 belongs to register 1 and bit 1 to register 2, evaluated independently, so 3 means that
// both conditions hold. The comparison uses the unrounded position.
uint16_t Lxm32Model::PosRegStatus() const {
    const ObjectStore& s = Store();
    const double p = m_Position;
    uint16_t status = 0;
    // Each register: on when its start object is not 0; mode 0 "at or above", 1 "at or below".
    if (s.Value(0x300B, 0x02) != 0 && (s.Value(0x300B, 0x04) == 0 ? p >= m_Reg1 : p <= m_Reg1)) status |= 1;
    if (s.Value(0x300B, 0x03) != 0 && (s.Value(0x300B, 0x05) == 0 ? p >= m_Reg2 : p <= m_Reg2)) status |= 2;
    return status;
}

int32_t Lxm32Model::Position() const { return int32_t(std::lround(m_Position)); }
int32_t Lxm32Model::Velocity() const { return int32_t(std::lround(m_Velocity)); }

void Lxm32Model::SetPosition(int32_t position) { m_Position = position; }
void Lxm32Model::SetReferenced(bool referenced) { m_Referenced = referenced; }
void Lxm32Model::SetWarnings(uint32_t warnings) { Store().Seed(0x301C, 0x0C, warnings, 4); }

void Lxm32Model::SetStoredName(const char* name) {
    // A null name counts as empty and at most 15 characters are kept, so the last byte stays zero.
    // "Belt" is stored in 0x3001:27 as t, l, e, B.
    char padded[16] = {};
    strncpy(padded, name ? name : "", 15);
    // The panel sends each four characters in reversed order.
    for (int i = 0; i < 4; ++i) {
        const uint8_t chunk[4] = {uint8_t(padded[4 * i + 3]), uint8_t(padded[4 * i + 2]),
                                  uint8_t(padded[4 * i + 1]), uint8_t(padded[4 * i])};
        Store().SeedBytes(0x3001, uint8_t(0x27 + i), chunk, 4);
    }
}

// Cancels a pending power-up, since Step would otherwise still find its deadline. The emergency
// goes out at the next Step. A sticky fault ignores the reset bit in ApplyControlword.
void Lxm32Model::RaiseFault(uint16_t code, bool sticky) {
    m_Power = Power::Fault;
    m_PowerAtUs = -1;
    m_FaultCode = code;
    m_FaultSticky = sticky;
    m_EmcyPending = true;
    m_Velocity = 0;
    m_Moving = m_Homing = m_Ack = m_Ended = false;
    Store().Seed(0x603F, 0, code, 2);
}

// Units per motor revolution from the two scaling objects. Either one at 0 or below gives the
// seeded ratio instead, which also keeps the divisions here and in Move away from zero.
double Lxm32Model::UnitsPerRev() const {
    const int32_t units = int32_t(uint32_t(Store().Value(0x3006, 0x07)));
    const int32_t revs = int32_t(uint32_t(Store().Value(0x3006, 0x08)));
    if (units <= 0 || revs <= 0) return 131072.0;
    return double(units) / revs;
}

// A ramp of 0 or below counts as 1, so the speed can still change.
double Lxm32Model::Ramp(uint16_t index, uint8_t sub) const {
    const int32_t v = int32_t(uint32_t(Store().Value(index, sub)));
    return v > 0 ? double(v) : 1.0;
}

// ---- commands --------------------------------------------------------------------------------

void Lxm32Model::ApplyControlword(uint16_t cw) {
    // The previous word is needed for the edges of bits 4 and 7, and the new one is stored before
    // any return. A bit 4 raised while unpowered is therefore used up; it has to fall and rise
    // again to start a move.
    const uint16_t old = m_Controlword;
    m_Controlword = cw;
    const bool rise4 = (cw & 0x10) && !(old & 0x10);
    const bool fall4 = !(cw & 0x10) && (old & 0x10);
    if (m_Power == Power::Fault) {
        if ((cw & 0x80) && !(old & 0x80) && !m_FaultSticky) {
            m_Power = Power::Disabled;
            m_FaultCode = 0;
            Store().Seed(0x603F, 0, 0, 2);
        }
        // The word that resets the fault does nothing else; power needs a further word.
        return;
    }
    // Also drops a pending power-up, so a disable sent during the delay is not undone by a later
    // Step.
    auto powerOff = [&](Power state) {
        m_Power = state;
        m_PowerAtUs = -1;
        m_Velocity = 0;
        m_Moving = m_Homing = m_Ack = false;
    };
    // The tests run from the strongest command down: voltage off, then quick stop, then the exact
    // low four bits. Reordering them would not change 0x0F but would change words with several
    // bits clear.
    if (!(cw & 0x02)) {
        powerOff(Power::Disabled);
    } else if (!(cw & 0x04)) {
        // Only a powered drive has motion to ramp down; in other states a quick stop just
        // disables.
        if (m_Power == Power::Enabled || m_Power == Power::QuickStop) m_Power = Power::QuickStop;
        else powerOff(Power::Disabled);
    } else if ((cw & 0x0F) == 0x0F) {
        // Leaving quick stop needs no power-up delay. From other unpowered states 0x0F starts the
        // delay, and the test for a negative deadline keeps a repeated 0x0F from pushing it back.
        if (m_Power == Power::QuickStop) {
            m_Power = Power::Enabled;
        } else if (m_Power != Power::Enabled && !m_NeverPower && m_PowerAtUs < 0) {
            m_PowerAtUs = m_NowUs + m_Timing.powerUpUs;
        }
    } else if ((cw & 0x0F) == 0x07) {
        powerOff(Power::SwitchedOn);
    } else if ((cw & 0x0F) == 0x06) {
        powerOff(Power::ReadyToSwitchOn);
    }
    if (m_Power != Power::Enabled) return;

    if (m_ModeDisplay == 1) {
        if (rise4) {
            const bool relative = cw & 0x40;
            // A relative move counts from the actual position when bit 4 rises, not from the last
            // set point: at 1000 with a target of 500 it goes to 1500. A new set point replaces a
            // running one at once.
            m_SetPoint = relative ? int32_t(std::lround(m_Position)) + m_TargetPositionIn : m_TargetPositionIn;
            m_Moving = true;
            m_Ack = true;
            m_Ended = false;
            ++m_SetPoints;
        } else if (fall4) {
            // Completes the handshake: the acknowledge bit lasts until bit 4 falls, whether or not
            // the move has ended.
            m_Ack = false;
        }
    } else if (m_ModeDisplay == 6 && rise4) {
        m_Homing = true;
        m_Ended = false;
        m_HomingDoneUs = m_NowUs + m_Timing.homingUs;
    }
}

void Lxm32Model::ReceivePdo(int n, uint64_t value) {
    switch (n) {
    case 1: m_Outputs = uint16_t(value); break;
    case 2:
        // The target only takes effect at the next rise of bit 4, while the profile velocity is
        // read by Move in each step and so changes a running move.
        m_TargetPositionIn = int32_t(uint32_t(value));
        m_ProfileVelocity = int32_t(uint32_t(value >> 32));
        break;
    case 3:
        m_Reg1 = int32_t(uint32_t(value));
        m_Reg2 = int32_t(uint32_t(value >> 32));
        break;
    case 4: {
        m_TargetVelocity = int32_t(uint32_t(value));
        const uint8_t mode = uint8_t(value >> 48);
        // Only a different mode starts the delay, so cyclic repeats don't postpone it. The control
        // word below still acts in the displayed mode: a bit 4 sent together with a new mode
        // belongs to the old one.
        if (mode != m_ModeRequest) {
            m_ModeRequest = mode;
            m_ModeAtUs = m_NowUs + m_Timing.modeChangeUs;
        }
        ApplyControlword(uint16_t(value >> 32));
        break;
    }
    default: break;
    }
}

uint32_t Lxm32Model::SdoRead(uint16_t index, uint8_t sub, size_t maxLen, std::vector<uint8_t>& data) {
    // These four are computed from the live state at each read, so nothing has to mirror them into
    // the store.
    if (sub == 0) {
        switch (index) {
        case 0x6041: Bytes(data, Statusword(), 2, maxLen); return SDO_OK;
        case 0x6061: Bytes(data, m_ModeDisplay, 1, maxLen); return SDO_OK;
        case 0x6064: Bytes(data, uint32_t(Position()), 4, maxLen); return SDO_OK;
        case 0x606C: Bytes(data, uint32_t(Velocity()), 4, maxLen); return SDO_OK;
        default: break;
        }
    }
    if (index == 0x3004 && (sub == 0x01 || sub == 0x10 || sub == 0x0F)) {
        // A busy command reads as written until its busy reads are used up, then as done.
        int& left = sub == 0x01 ? m_SaveLeft : sub == 0x10 ? m_ResetLeft : m_ClearLeft;
        if (left > 0) {
            --left;
        } else if (Store().Value(index, sub) != 0) {
            Store().Seed(index, sub, 0, sub == 0x01 ? 2 : 4);
            if (sub == 0x01 && m_RestartAfterSave) Store().Seed(0x301C, 0x09, kRestartNeeded, 2);
        }
    }
    return SimNode::SdoRead(index, sub, maxLen, data);
}

uint32_t Lxm32Model::SdoWrite(uint16_t index, uint8_t sub, const uint8_t* data, size_t len) {
    const uint32_t value = Le(data, len);
    // Handled before the general path, because a refused warm start must not be stored.
    if (index == 0x3001 && sub == 0x1D && uint16_t(value) == kWarmStart) {
        if (!m_AccessOpen) return SDO_ABORT_GENERAL;   // the access code comes first
        const uint32_t result = SimNode::SdoWrite(index, sub, data, len);
        if (result != SDO_OK) return result;
        // The drive restarts: unpowered, no mode, no reference, nothing pending.
        ++m_WarmStarts;
        // The access code is used up, so another warm start needs it written again.
        m_AccessOpen = false;
        m_Power = Power::Disabled;
        m_PowerAtUs = m_ModeAtUs = -1;
        m_ModeDisplay = m_ModeRequest = 0;
        m_Velocity = 0;
        m_Moving = m_Homing = m_Ack = m_Ended = m_Referenced = false;
        Store().Seed(0x301C, 0x09, 0, 2);
        return SDO_OK;
    }
    // The store has to accept the write before it has any effect on the drive.
    const uint32_t result = SimNode::SdoWrite(index, sub, data, len);
    if (result != SDO_OK) return result;
    if (index == 0x6040 && sub == 0) ApplyControlword(uint16_t(value));
    if (index == 0x3001 && sub == 0x0B) m_AccessOpen = value != 0;
    // Arms the counter that SdoRead runs down. Writing 0 starts nothing.
    if (index == 0x3004 && sub == 0x01 && value != 0) m_SaveLeft = m_BusyReads.saveReads;
    if (index == 0x3004 && sub == 0x10 && value != 0) m_ResetLeft = m_BusyReads.resetReads;
    if (index == 0x3004 && sub == 0x0F && value != 0) m_ClearLeft = m_BusyReads.resetReads;
    return SDO_OK;
}

// ---- the clock -------------------------------------------------------------------------------

void Lxm32Model::Move(double dt) {
    if (m_Power != Power::Enabled && m_Power != Power::QuickStop) {
        m_Velocity = 0;
        return;
    }
    const double upr = UnitsPerRev();
    const double acc = Ramp(0x6083), dec = Ramp(0x6084);
    double want = 0, rateDown = dec;
    const bool stopping = m_Power == Power::QuickStop || (m_Controlword & 0x100);
    // A quick stop has its own ramp; halt uses the normal deceleration.
    if (m_Power == Power::QuickStop) rateDown = Ramp(0x3006, 0x12);
    if (!stopping) {
        if (m_ModeDisplay == 3) {
            want = m_TargetVelocity;
        } else if (m_ModeDisplay == 1 && m_Moving && !m_NeverArrive) {
            const double d = m_SetPoint - m_Position;
            const double vmax = std::fabs(double(m_ProfileVelocity));
            // The speed from which the drive still stops at the target.
            const double vstop = std::sqrt(120.0 * dec * std::fabs(d) / upr);
            want = std::copysign(std::min(vmax, vstop), d);
        }
    }
    // Speeding up means more speed in the same direction, or a start from rest. A reversal from
    // 100 to -200 uses the deceleration ramp first.
    const bool speeding = std::fabs(want) > std::fabs(m_Velocity) && (m_Velocity == 0 || (want > 0) == (m_Velocity > 0));
    const double rate = (speeding ? acc : rateDown) * dt;
    if (std::fabs(want - m_Velocity) <= rate) m_Velocity = want;
    else m_Velocity += want > m_Velocity ? rate : -rate;

    const double before = m_SetPoint - m_Position;
    // At 60 per minute, 131072 units per revolution and a step of 0.01 s, this adds about 1311
    // units.
    m_Position += m_Velocity / 60.0 * upr * dt;
    if (m_ModeDisplay == 1 && m_Moving && !stopping) {
        const double after = m_SetPoint - m_Position;
        // Arrived when within half a unit or when the sign of the distance changed, which catches
        // a step that jumps across the target. While stopping this is skipped, so m_Moving
        // survives and the move goes on after a halt.
        if (std::fabs(after) < 0.5 || (before > 0) != (after > 0)) {
            m_Position = m_SetPoint;
            m_Velocity = 0;
            m_Moving = false;
            m_Ended = true;
        }
    }
}

void Lxm32Model::Step(const StepContext& step, NodeOutput& out) {
    // Set first, because commands received between steps compute their deadlines from this time.
    m_NowUs = step.nowUs;
    // A deadline of -1 means none is pending, so each one fires once, at the first step at or past
    // its time.
    if (m_PowerAtUs >= 0 && m_NowUs >= m_PowerAtUs) {
        m_PowerAtUs = -1;
        if (m_Power != Power::Fault) {
            m_Power = Power::Enabled;
            m_Velocity = 0;
            m_Moving = m_Homing = m_Ack = m_Ended = false;
        }
    }
    if (m_ModeAtUs >= 0 && m_NowUs >= m_ModeAtUs) {
        m_ModeAtUs = -1;
        // If the request has gone back to the displayed mode by now, a running move is left alone.
        if (m_ModeDisplay != m_ModeRequest) {
            m_ModeDisplay = m_ModeRequest;
            m_Moving = m_Homing = m_Ack = m_Ended = false;
        }
    }
    if (m_Homing && m_NowUs >= m_HomingDoneUs) {
        m_Homing = false;
        m_Ended = true;
        m_Referenced = true;
        // Homing is simulated by time alone: the position jumps to the value configured for after
        // homing.
        m_Position = int32_t(uint32_t(Store().Value(0x3028, 0x0B)));
    }
    Move(double(step.elapsedUs) / 1e6);
    if (m_EmcyPending) {
        m_EmcyPending = false;
        const uint8_t data[5] = {};
        out.Emergency(m_FaultCode, 0x01, data);
    }
    Offer(out, false);
}

void Lxm32Model::Operational(NodeOutput& out) {
    m_Operational = true;
    Offer(out, true);
}

void Lxm32Model::Offer(NodeOutput& out, bool force) {
    const uint16_t sw = Statusword(), reg = PosRegStatus();
    // The position in message 1 is the one at the last change of status or register bits.
    // Refreshing it each step would make the message differ whenever the axis moves; message 3
    // carries the live position.
    if (force || sw != m_LastStatus || reg != m_LastPosReg) {
        m_LastStatus = sw;
        m_LastPosReg = reg;
        m_LastStatusPdo = uint64_t(sw) | uint64_t(reg) << 16 | uint64_t(uint32_t(Position())) << 32;
    }
    out.TransmitPdo(1, m_LastStatusPdo, force);
    out.TransmitPdo(2, m_ModeDisplay, force);
    // Both values pass through uint32_t, so a negative position does not spill its sign into the
    // velocity half.
    out.TransmitPdo(3, uint64_t(uint32_t(Position())) | uint64_t(uint32_t(Velocity())) << 32, force);
    out.TransmitPdo(4, m_Inputs, force);
}

} // namespace sim
