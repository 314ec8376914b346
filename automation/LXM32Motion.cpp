// The three motions of the servo drive, one step per automation cycle on the loop thread:
// homing (mode 6), the velocity jog (mode 3) and the move and position jog (mode 1). Each keeps
// its state in its phase and its time limits on its own step timer.
#include <climits>
#include <cstdlib>

#include "automation/FieldBus.h"
#include "automation/LXM32.h"

namespace {
// Runs homing, the velocity jog and the move as state machines that never block: a step reads the
// statusword, acts on the current state and returns. Each starts in its idle state, where it takes
// the command over, sends limits and ramps and asks for power; PowerStep then waits for the drive
// before the mode is requested. A normal end, an alarm and a fault all lead to the same exit,
// which puts the phase back to idle and then calls FinishCommand. The motions share m_LimitTimer
// and the cached current and ramp values, so a start disarms the timer and sends just the values
// that differ.
bool Powered(uint16_t status) { return (status & LXM_SW_POWERED) == LXM_SW_POWERED; }
} // namespace

// Time since the first call after a Disarm, not since the state was entered: that first call arms
// the timer and gives 0. A transition that needs a fresh limit must therefore disarm the timer, or
// the new state inherits the time already run.
int64_t LXM32::StepMs(Timer& timer) {
    if (!timer.Armed()) {
        timer.Elapsed(INT32_MAX);   // arms it
        return 0;
    }
    return timer.ElapsedMs();
}

void LXM32::SetDone() {
    if (m_Axis[0].hDone) m_Axis[0].hDone->Set();
}

// Callers set the phase to idle first, because a false return leaves a newer start pending and
// that start has to begin with the idle state's take-over and parameter writes.
bool LXM32::FinishCommand(int kind) {
    while (!EndCommand(0, kind, m_CmdToken[kind])) {
        // Newer commands of this kind came in: a new start is carried out from the first state;
        // a stop (busy byte clear) ends with this one.
        TakeOver(kind);
        if (m_Busy[0][kind].load()) return false;
    }
    return true;
}

// STEP_WAIT means call again next cycle, STEP_NEXT that the drive is powered and the mode
// requested, STEP_END that a fault or alarm has been reported and the motion must finish. Power is
// checked first, so an error bit is not looked at once the drive reports powered.
LXM32::StepResult LXM32::PowerStep(Timer& step, int errorMs, uint8_t mode, const char* motion,
                                    const char* faultText, int alarm) {
    const uint16_t sw = Statusword();
    if (Powered(sw)) {
        SetModeRequest(mode);
        // Gives the following wait for the operation mode its own full POWER_LIMIT_MS instead of
        // what the power-up left over.
        m_LimitTimer.Disarm();
        Log(3, "%s Driver Power", motion);
        return STEP_NEXT;
    }
    // The error bit is tolerated for errorMs from its first sighting, since the && starts the
    // timer on the first cycle that shows it. With 250, an error seen at 0 ms is reported at the
    // first cycle from 250 ms on.
    if ((sw & LXM_SW_ERROR) && StepMs(step) >= errorMs) {
        FaultReport(faultText);
        return STEP_END;
    }
    if (StepMs(m_LimitTimer) >= POWER_LIMIT_MS) {
        Log(1, "%s Driver Power Timeout!", motion);
        RaiseAlarm(alarm, 0, 0);
        return STEP_END;
    }
    return STEP_WAIT;
}

// Adds the halt bit to the controlword as it stands, so the enable bits stay set while the drive
// brakes. HaltStep carries on from ackState.
void LXM32::StartHalt(Phase& phase, int32_t ackState) {
    SetControlword(uint16_t(Controlword() | LXM_CW_HALT));
    Log(1, "Halt raised!");
    phase.SetState(ackState);
}

// Works in two stages over separate cycles: the drive's halt bit moves the phase from ackState to
// waitState, then the ended bit clears the controlword and raises alarm 510. True tells the caller
// to finish the motion.
bool LXM32::HaltStep(Phase& phase, int32_t ackState, int32_t waitState) {
    const uint16_t sw = Statusword();
    if (phase.State() == ackState) {
        if (sw & LXM_SW_HALT) {
            Log(2, "Halt ackowledged!");
            phase.SetState(waitState);
        }
        return false;
    }
    if (!(sw & LXM_SW_ENDED)) return false;
    SetControlword(0);
    Log(2, "Halt done!");
    RaiseAlarm(510, 0, 0);
    return true;
}

// A MaxJogSpeed of 0 or less means no upper limit. The minimum is applied after the maximum and so
// wins if the two conflict. With 50 and 3000 as limits, 5000 gives 3000 and 10 gives 50. The
// 64-bit argument lets callers add to a speed without overflow before it is limited.
int32_t LXM32::LimitJogSpeed(int64_t speed) const {
    const AxisRecord& a = m_Axis[0];
    const int32_t max = a.MaxJogSpeed.load(), min = a.MinJogSpeed.load();
    if (max > 0 && speed > max) speed = max;
    if (speed < min) speed = min;
    if (speed > INT32_MAX) speed = INT32_MAX;
    return int32_t(speed);
}

void LXM32::CurrentLimitRefresh() {
    const uint16_t wanted = uint16_t(m_Axis[0].MaxCurrent.load());
    // Without a node the cached value stays as it was, so the change is still pending and gets
    // written once a node is there.
    if (wanted == m_AppliedCurrent || !m_pNode) return;
    m_AppliedCurrent = wanted;
    // A wanted value of 0 selects the motor's own maximum. Others are divided by ten in whole
    // numbers, so 125 is sent as 12.
    m_pNode->WriteSdoValue(0x3011, 0x0C, 2, wanted ? wanted / 10u : m_MotorMaxCurrent, nullptr);
}

// The caches are shared by all three motions because they write the same two drive objects: a jog
// with the ramps of the last move sends nothing. Code that writes these objects elsewhere must
// update the caches too, or a needed write is skipped.
void LXM32::RampRefresh(int32_t acc, int32_t dec, bool log) {
    if (!m_pNode) return;
    if (acc != m_AccCache) {
        if (log) Log(2, "Acceleration changed %d -> %d", m_AccCache, acc);
        m_AccCache = acc;
        m_pNode->WriteSdoValue(0x6083, 0, 4, uint32_t(acc), nullptr);
    }
    if (dec != m_DecCache) {
        if (log) Log(2, "Deceleration changed %d -> %d", m_DecCache, dec);
        m_DecCache = dec;
        m_pNode->WriteSdoValue(0x6084, 0, 4, uint32_t(dec), nullptr);
    }
}

// ---- homing ----------------------------------------------------------------------------------

void LXM32::HomeStep() {
    AxisRecord& a = m_Axis[0];
    const uint16_t sw = Statusword();
    const int32_t state = m_HomePhase.State();
    // A fault moves any active state to HOME_END, and the next cycle leaves through the common
    // exit without a further alarm from here. HOME_END itself is excepted, otherwise the exit
    // would be put off for as long as the fault lasts.
    if (a.Fault.load() && state != HOME_IDLE && state != HOME_END) {
        m_HomePhase.SetState(HOME_END);
        return;
    }
    bool finish = false;
    switch (state) {
    case HOME_IDLE: {
        TakeOver(BUSY_HOMING);
        CurrentLimitRefresh();
        const int32_t high = a.HomeSpeedHigh.load(), low = a.HomeSpeedLow.load();
        const int32_t acc = a.HomeAcc.load(), dec = a.HomeDec.load();
        if (m_pNode) {
            m_pNode->WriteSdoValue(0x6099, 1, 4, uint32_t(high), nullptr);
            m_pNode->WriteSdoValue(0x6099, 2, 4, uint32_t(low), nullptr);
        }
        RampRefresh(acc, dec, false);
        SetControlword(LXM_CW_POWER);
        // No mode is requested until PowerStep has seen the drive powered; it then asks for
        // homing.
        SetModeRequest(LXM_MODE_NONE);
        m_HomePhase.SetState(HOME_POWER);
        m_HomeTimer.Disarm();
        m_LimitTimer.Disarm();
        Log(2, "Home search started SpeedH=%d, SpeedL=%d Acc,Dec=%d,%d", high, low, acc, dec);
        break;
    }
    case HOME_POWER:
        switch (PowerStep(m_HomeTimer, 250, LXM_MODE_HOMING, "Home", "Home", 502)) {
        case STEP_NEXT: m_HomePhase.SetState(HOME_OPMODE); break;
        case STEP_END: finish = true; break;
        default: break;
        }
        break;
    case HOME_OPMODE:
        // The start goes out once the drive itself displays homing mode; having requested the mode
        // is not enough.
        if (ModeDisplay() == LXM_MODE_HOMING) {
            Log(3, "Home OpMode ok");
            SetControlword(LXM_CW_HOMING_START);
            m_HomePhase.SetState(HOME_WAIT_EXEC);
            m_HomeTimer.Disarm();
        } else if (sw & LXM_SW_ERROR) {
            FaultReport("Home");
            finish = true;
        } else if (StepMs(m_LimitTimer) >= POWER_LIMIT_MS) {
            Log(1, "Home OpMode Timeout!");
            RaiseAlarm(502, 0, 0);
            finish = true;
        }
        break;
    case HOME_WAIT_EXEC:
        // The target bit may still be set from an earlier motion, so its dropping is what shows
        // that homing has begun. If it stays set but the acknowledge bit comes, the run counts as
        // already over. With neither, alarm 502 follows after 1600 ms.
        if (sw & LXM_SW_ERROR) {
            Log(1, "Homing Error");
            RaiseAlarm(502, 0, 0);
            finish = true;
        } else if (!(sw & LXM_SW_TARGET)) {
            m_HomePhase.SetState(HOME_WAIT_END);
            m_HomeTimer.Disarm();
        } else if (sw & LXM_SW_ACK) {
            m_HomePhase.SetState(HOME_END);
        } else if (StepMs(m_HomeTimer) >= 1600) {
            Log(1, "Home Execution Begin Timeout");
            RaiseAlarm(502, 0, 0);
            finish = true;
        }
        break;
    case HOME_WAIT_END:
        // The bit was seen clear in the state before, so finding it set now means this homing run
        // has arrived.
        if (sw & LXM_SW_TARGET) {
            m_HomePhase.SetState(HOME_END);
        } else if (StepMs(m_HomeTimer) >= a.Timeout.load()) {
            Log(1, "Home Execution Timeout");
            RaiseAlarm(505, 0, 0);
            finish = true;
        }
        break;
    default:   // HOME_END
        finish = true;
        break;
    }
    if (!finish) return;
    // Alarms and faults come through here as well as a successful run, so this log line alone does
    // not prove that the axis was homed.
    Log(2, "Home Execution Done");
    SetModeRequest(LXM_MODE_POSITION);
    SetControlword(0);
    m_HomePhase.SetState(HOME_IDLE);
    FinishCommand(BUSY_HOMING);
}

// ---- velocity jog ----------------------------------------------------------------------------

void LXM32::ApplyJogAdjust(int32_t steps) {
    // Changes the speed's magnitude and keeps its direction. One step is 5/512 of MaxJogSpeed:
    // with 5120 a step is 50, so two steps at -1000 give -1100. A magnitude driven below zero is
    // lifted to MinJogSpeed, so with a minimum of zero or more the axis slows but does not
    // reverse.
    const AxisRecord& a = m_Axis[0];
    const int32_t tv = TargetVelocity();
    const int64_t sign = tv >= 0 ? 1 : -1;
    const int64_t step = int64_t(a.MaxJogSpeed.load()) * 5 / 512;
    const int64_t magnitude = std::llabs(int64_t(tv)) + int64_t(steps) * step;
    SetTargetVelocity(int32_t(sign * LimitJogSpeed(magnitude)));
}

void LXM32::JogStep() {
    AxisRecord& a = m_Axis[0];
    const uint16_t sw = Statusword();
    const int32_t state = m_JogPhase.State();
    // As in homing, a fault ends an active jog through JOG_END, and the idle and end states are
    // left to run.
    if (a.Fault.load() && state != JOG_IDLE && state != JOG_END) {
        m_JogPhase.SetState(JOG_END);
        return;
    }
    const bool halt = a.HaltCmd.load() != 0;
    // Jog speeds are kept as magnitudes; the direction is read again at each use, so a jog resumed
    // from JOG_STOPPING can run the other way.
    auto signedSpeed = [&](int32_t speed) { return a.JogDir.load() ? speed : -speed; };
    const char* fault = nullptr;    // a fault report's text: report and finish
    bool finish = false;
    bool halting = false;           // take the halt path
    switch (state) {
    case JOG_IDLE: {
        TakeOver(BUSY_JOGGING);
        // Drops an adjustment left over from the previous jog, which would otherwise change the
        // speed of this one as soon as it runs.
        m_JogAdjustPending = 0;
        const int32_t speed = a.JogSpeed.load(), acc = a.JogAcc.load(), dec = a.JogDec.load();
        m_JogWorkSpeed = speed;
        CurrentLimitRefresh();
        const int32_t max = a.MaxJogSpeed.load();
        // The cap goes into the working speed while JogSpeed keeps the requested value.
        // JOG_RUNNING sees the difference and writes the limited speed back: a request of 4000
        // with a maximum of 3000 starts at 3000, and JogSpeed is then set to 3000.
        if (max != 0 && m_JogWorkSpeed > max) m_JogWorkSpeed = max;
        RampRefresh(acc, dec, false);
        Log(2, "%s Jog Request Speed=%d MaxCurrent=%d, Acc,Dec=%d,%d",
            a.JogDir.load() ? "Positive" : "Negative", speed, m_AppliedCurrent, acc, dec);
        // The target stays at zero through power-up and mode change; JOG_OPMODE sets the real
        // speed once the drive displays velocity mode.
        SetTargetVelocity(0);
        SetModeRequest(LXM_MODE_NONE);
        SetControlword(LXM_CW_POWER);
        m_JogPhase.SetState(JOG_POWER);
        m_JogTimer.Disarm();
        m_LimitTimer.Disarm();
        // Signalled when the jog is taken up, not when it ends, so a waiter on hDone is not held
        // for as long as the jog runs.
        SetDone();
        break;
    }
    case JOG_POWER:
        switch (PowerStep(m_JogTimer, 250, LXM_MODE_VELOCITY, "Jog", "Jog wait power", 501)) {
        case STEP_NEXT: m_JogPhase.SetState(JOG_OPMODE); break;
        case STEP_END: finish = true; break;
        default: break;
        }
        break;
    case JOG_OPMODE:
        // From here to JOG_RUNNING a halt request takes precedence over the other conditions.
        if (halt) {
            halting = true;
        } else if (ModeDisplay() == LXM_MODE_VELOCITY) {
            Log(3, "Jog OpMode");
            SetTargetVelocity(signedSpeed(m_JogWorkSpeed));
            m_JogPhase.SetState(JOG_WAIT_EXEC);
            m_JogTimer.Disarm();
        } else if (sw & LXM_SW_ERROR) {
            fault = "Jog wait opmode";
        } else if (StepMs(m_LimitTimer) >= POWER_LIMIT_MS) {
            Log(1, "Jog OpMode Timeout!");
            RaiseAlarm(501, 0, 0);
            finish = true;
        }
        break;
    case JOG_WAIT_EXEC:
        if (halt) {
            halting = true;
        } else if (ModeDisplay() == LXM_MODE_VELOCITY) {
            m_JogPhase.SetState(JOG_RUNNING);
            m_JogTimer.Disarm();
        } else if (sw & LXM_SW_ERROR) {
            fault = "Jog wait exec";
        } else if (StepMs(m_JogTimer) >= 500) {
            Log(1, "Jog Execution Begin Timeout!");
            RaiseAlarm(501, 0, 0);
            finish = true;
        }
        break;
    case JOG_RUNNING:
        if (halt) {
            // The busy byte is read again after TakeOver because a new start may have set it since
            // the first read. If so, the condition fails and the jog runs on instead of being
            // stopped by an outdated release.
            halting = true;
        } else if (!m_Busy[0][BUSY_JOGGING].load() && (TakeOver(BUSY_JOGGING), !m_Busy[0][BUSY_JOGGING].load())) {
            // Stopped (the stop is taken over with the byte seen clear under the hand-off).
            SetTargetVelocity(0);
            Log(4, "Jog stop");
            m_JogPhase.SetState(JOG_STOPPING);
            m_JogTimer.Disarm();
        } else if (sw & LXM_SW_ERROR) {
            fault = "Jog wait release";
        } else if (m_JogAdjustPending.exchange(0)) {
            // The exchange reads and clears the request in one operation, so one that arrives
            // afterwards is kept for the next cycle. The step is applied at once, and disarming
            // the timer restarts the interval for the repeats below.
            ApplyJogAdjust(m_JogStepCount.load());
            m_JogStepTimer.Disarm();
        } else if (const int32_t steps = m_JogStepCount.load()) {
            // While the step count stays nonzero, the adjustment repeats at 50 ms intervals rather
            // than in each cycle.
            if (m_JogStepTimer.Elapsed(50)) {
                ApplyJogAdjust(steps);
                const int32_t speed = TargetVelocity();
                a.JogSpeed = speed;
                m_JogWorkSpeed = speed;
                Log(4, "Jog speed adjusted %d", speed);
            }
        } else if (a.JogSpeed.load() != m_JogWorkSpeed) {
            const int32_t speed = LimitJogSpeed(a.JogSpeed.load());
            // Writing the limited speed back makes the two values equal again. Without it, a
            // request outside the limits would differ from the working speed in each cycle, and
            // the target would be set and logged over and over.
            a.JogSpeed = speed;
            m_JogWorkSpeed = speed;
            SetTargetVelocity(signedSpeed(speed));
            Log(4, "Jog speed changed (%d)", speed);
        }
        break;
    case JOG_STOPPING:
        // A start that arrives while the axis slows down goes straight back to running, without
        // another power-up or mode change.
        if (m_Busy[0][BUSY_JOGGING].load()) {
            TakeOver(BUSY_JOGGING);
            m_JogWorkSpeed = a.JogSpeed.load();
            SetTargetVelocity(signedSpeed(m_JogWorkSpeed));
            m_JogPhase.SetState(JOG_RUNNING);
        } else if (sw & LXM_SW_ACK) {
            m_JogPhase.SetState(JOG_END);
            m_PowerOffTimer.Disarm();
        } else if (sw & LXM_SW_ERROR) {
            fault = "Jog wait end";
        } else if (StepMs(m_JogTimer) >= 1000) {
            Log(1, "Jog Execution End Timeout!");
            RaiseAlarm(504, 0, 0);
            finish = true;
        }
        break;
    case JOG_HALT_ACK:
    case JOG_HALT_WAIT:
        finish = HaltStep(m_JogPhase, JOG_HALT_ACK, JOG_HALT_WAIT);
        break;
    default:   // JOG_END
        Log(2, "Jog Execution done");
        finish = true;
        break;
    }
    // Leaves before the exit below: the busy state must last until HaltStep has seen the drive
    // stop.
    if (halting) {
        StartHalt(m_JogPhase, JOG_HALT_ACK);
        return;
    }
    if (fault) {
        FaultReport(fault);
        finish = true;
    }
    if (!finish) return;
    m_JogPhase.SetState(JOG_IDLE);
    FinishCommand(BUSY_JOGGING);
}

// ---- move and position jog -------------------------------------------------------------------

void LXM32::MoveStep(bool positionJog) {
    AxisRecord& a = m_Axis[0];
    const uint16_t sw = Statusword();
    const int32_t state = m_MovePhase.State();
    // A position jog is a move to a travel limit that ends early when released. The flag selects
    // which command is taken over and finished, so the caller must keep it the same from MOVE_IDLE
    // until the phase is idle again.
    const int kind = positionJog ? BUSY_JOGGING : BUSY_MOVING;
    if (a.Fault.load() && state != MOVE_IDLE && state != MOVE_END) {
        m_MovePhase.SetState(MOVE_END);
        return;
    }
    // A changed target of a running move: a new set-point with the new target.
    auto targetChanged = [&]() {
        // A position jog takes its target from the travel limits, so a change of MoveTarget does
        // not concern it.
        if (positionJog) return false;
        const int32_t target = a.MoveTarget.load();
        if (target == TargetPosition()) return false;
        TakeOver(BUSY_MOVING);
        Log(3, "Move Target Updated: %d", target);
        SetControlword(uint16_t(Controlword() | LXM_CW_SETPOINT));
        SetTargetPosition(target);
        return true;
    };
    const char* fault = nullptr;
    bool finish = false;
    switch (state) {
    case MOVE_IDLE: {
        TakeOver(kind);
        CurrentLimitRefresh();
        bool relative = false;
        if (positionJog) {
            // Marks the jog phase as occupied while the move phase does the work; the exit sets it
            // back to JOG_IDLE.
            m_JogPhase.SetState(JOG_POSITION);
            SetDone();
            const int32_t speed = a.JogSpeed.load(), acc = a.JogAcc.load(), dec = a.JogDec.load();
            // With limits of -1000 and 5000, direction 1 heads for 5000 and any other value for
            // -1000.
            const int32_t target = a.JogDir.load() == 1 ? a.MaxPosition.load() : a.MinPosition.load();
            SetProfileVelocity(speed);
            SetTargetPosition(target);
            RampRefresh(acc, dec, true);
            Log(2, "%s JogPos Request Speed=%d Acc,Dec=%d,%d Target=%d",
                a.JogDir.load() == 1 ? "Positive" : "Negative", speed, acc, dec, target);
        } else {
            relative = a.MoveRelative.load() != 0;
            const int32_t target = a.MoveTarget.load(), speed = a.MoveSpeed.load();
            const int32_t acc = a.MoveAcc.load(), dec = a.MoveDec.load();
            Log(2, "%s Move to Pos=%d Speed=%d Enc=%d Acc,Dec=%d,%d", relative ? "Rel" : "Abs", target,
                speed, a.ActualPosition.load(), acc, dec);
            const int32_t min = a.MinPosition.load(), max = a.MaxPosition.load();
            // An absolute target needs a referenced axis; a relative move is accepted without one.
            if (!relative && !(sw & LXM_SW_REFERENCED)) {
                RaiseAlarm(508, 0, 0);
                finish = true;
                break;
            }
            // Equal limits switch the range check off. With limits 0 and 1000, an absolute target
            // of 1200 raises alarm 509 before anything is sent to move the axis.
            if (!relative && min != max && (target < min || target > max)) {
                RaiseAlarm(509, 0, 0);
                finish = true;
                break;
            }
            // There is no distance to travel, so the drive is not asked for power and the next
            // cycle finishes the command.
            if (relative && target == 0) {
                m_MovePhase.SetState(MOVE_END);
                Log(5, "Move RELATIVE on same position");
                break;
            }
            m_PosRegMask = 0;
            SetProfileVelocity(speed);
            SetTargetPosition(target);
            RampRefresh(acc, dec, true);
            // Sets a position register short of the target so that hDone can be signalled early.
            // From 1000 with an anticipation of 50, a relative +200 puts register 1 at 1150 and
            // -200 puts register 2 at 850. A relative +30 would give 980, already behind the
            // start, so the mask stays 0 and there is no early signal.
            if (const int32_t ant = a.Anticipation.load()) {
                const int64_t p = Rx1Position();
                if (relative && target > 0) {
                    const int64_t reg = p - ant + target;
                    SetPosReg1(int32_t(reg));
                    if (reg > p) m_PosRegMask = 1;
                } else if (relative) {
                    const int64_t reg = p + ant + target;
                    SetPosReg2(int32_t(reg));
                    if (reg < p) m_PosRegMask = 2;
                } else if (target > p) {
                    m_PosRegMask = 1;
                    SetPosReg1(int32_t(int64_t(target) - ant));
                    Log(5, "Position register");
                } else {
                    SetPosReg2(int32_t(int64_t(target) + ant));
                    m_PosRegMask = 2;
                }
            }
        }
        SetControlword(relative ? LXM_CW_RELATIVE : LXM_CW_ABSOLUTE);
        m_MoveTimer.Disarm();
        m_LimitTimer.Disarm();
        // A drive that is already powered and in position mode gets its set-point at once and
        // skips the power and mode states.
        if (Powered(sw) && ModeDisplay() == LXM_MODE_POSITION) {
            SetControlword(uint16_t(Controlword() | LXM_CW_SETPOINT));
            m_MovePhase.SetState(MOVE_START_ACK);
        } else {
            m_MovePhase.SetState(MOVE_POWER);
        }
        break;
    }
    case MOVE_POWER:
        switch (PowerStep(m_MoveTimer, 500, LXM_MODE_POSITION, "Move", "Move (MOVE_WAIT_POWER)", 503)) {
        case STEP_NEXT:
            m_MovePhase.SetState(MOVE_START);
            m_MoveTimer.Disarm();
            break;
        case STEP_END: finish = true; break;
        default: break;
        }
        break;
    case MOVE_START:
        if (!positionJog) {
            // The command may have been given a new speed or target during power-up, so both are
            // read again before the set-point.
            SetProfileVelocity(a.MoveSpeed.load());
            SetTargetPosition(a.MoveTarget.load());
        }
        if (ModeDisplay() == LXM_MODE_POSITION) {
            Log(3, "Move Start");
            SetControlword(uint16_t(Controlword() | LXM_CW_SETPOINT));
            m_MovePhase.SetState(MOVE_START_ACK);
            m_MoveTimer.Disarm();
        } else if (StepMs(m_MoveTimer) >= 1600) {
            Log(1, "Move Execution OpMode Not Set!");
            RaiseAlarm(503, 0, 0);
            finish = true;
        }
        break;
    case MOVE_START_ACK:
        if (!positionJog) SetProfileVelocity(a.MoveSpeed.load());
        if (targetChanged()) break;
        // A watched register bit still set here dates from before this move. It has to clear
        // first, or MOVE_WAIT would take it for the anticipation point and signal hDone at once.
        if (PosRegStatus() & m_PosRegMask) {
            if (StepMs(m_MoveTimer) >= 3000) {
                Log(1, "Move reg_mask Timeout!");
                RaiseAlarm(503, 0, 0);
                finish = true;
            }
        } else if (sw & LXM_SW_ACK) {
            Log(3, "Move Start Ack");
            // A set-point is taken on the rising edge of this bit, so it must go low now for a
            // later target change to raise it again.
            SetControlword(uint16_t(Controlword() & ~LXM_CW_SETPOINT));
            m_MovePhase.SetState(MOVE_WAIT);
            m_MoveTimer.Disarm();
        } else if (StepMs(m_MoveTimer) >= 1600) {
            Log(1, "Move Begin Timeout!");
            RaiseAlarm(503, 0, 0);
            finish = true;
        } else if ((sw & LXM_SW_ERROR) && StepMs(m_MoveTimer) >= 500) {
            // An error bit is tolerated for the first 500 ms of the timer; from 1600 ms the
            // timeout above comes first.
            fault = "Move (MOVE_START_ACK)";
        }
        break;
    case MOVE_WAIT: {
        if (!positionJog) SetProfileVelocity(a.MoveSpeed.load());
        if (targetChanged()) {
            m_MovePhase.SetState(MOVE_START_ACK);
            break;
        }
        bool waiting = false;
        if (a.HaltCmd.load()) {
            StartHalt(m_MovePhase, MOVE_HALT_ACK);
            waiting = true;
        } else if (positionJog && !m_Busy[0][BUSY_JOGGING].load() &&
                   (TakeOver(BUSY_JOGGING), !m_Busy[0][BUSY_JOGGING].load())) {
            Log(4, "QuickStop!");
            // The quick-stop bit is active low: clearing it is what orders the stop.
            SetControlword(uint16_t(Controlword() & ~LXM_CW_QUICKSTOP));
            m_MovePhase.SetState(MOVE_QSTOP_ACK);
            waiting = true;
        } else if (sw & LXM_SW_ERROR) {
            fault = "Move (MOVE_WAIT)";
        } else if (!positionJog && (sw & LXM_SW_TARGET)) {
            const int32_t target = a.MoveTarget.load();
            const int64_t diff = std::llabs(int64_t(target) - a.ActualPosition.load());
            // Outside the window the move waits as long as the difference keeps changing, and ends
            // when the same one is read twice. With a window of 10, differences of 40, 25, 25 give
            // two warnings and then finish.
            if (diff > m_StandstillWindow && diff != m_LastOutOfWindow) {
                Log(1, "Warning: Move TARGET but position out of window DIFF:%d", int32_t(diff));
                m_LastOutOfWindow = int32_t(diff);
                waiting = true;
            } else {
                Log(2, "Move Target Reached POS:%d ENC:%d RT_ENC:%d DIFF:%d", target, Rx1Position(),
                    Rx3Position(), int32_t(diff));
                finish = true;
            }
        } else if (StepMs(m_MoveTimer) >= a.Timeout.load()) {
            Log(1, "Move Timeout!");
            RaiseAlarm(506, 0, 0);
            finish = true;
        } else {
            waiting = true;
        }
        // Skipped when the move finishes or faults in this cycle. Clearing the mask makes the
        // early signal fire once, while the move itself goes on until the target is reached.
        if (waiting && m_PosRegMask && (PosRegStatus() & m_PosRegMask)) {
            Log(1, "Move Anticipation reg_mask=%d, pos_reg_1=%d, pos_reg_2=%d", PosRegStatus(), PosReg1(),
                PosReg2());
            m_PosRegMask = 0;
            SetDone();
        }
        break;
    }
    case MOVE_END:
        // Entered after a fault or a relative move of zero; a move that reaches its target
        // finishes directly from MOVE_WAIT.
        if (m_pNode) m_pNode->ArmRxPdo(1);
        finish = true;
        break;
    case MOVE_HALT_ACK:
    case MOVE_HALT_WAIT:
        finish = HaltStep(m_MovePhase, MOVE_HALT_ACK, MOVE_HALT_WAIT);
        break;
    case MOVE_QSTOP_ACK:
        // The status bit is active low too, so its clearing is the acknowledgement; the ended bit
        // then shows that the stop is complete.
        if (!(sw & LXM_SW_QUICKSTOP)) {
            Log(4, "QuickStop ackowledged!");
            m_MovePhase.SetState(MOVE_QSTOP_END);
        }
        break;
    case MOVE_QSTOP_END:
        if (sw & LXM_SW_ENDED) {
            SetControlword(0);
            finish = true;
        }
        break;
    default:   // a state no transition reaches
        finish = true;
        break;
    }
    if (fault) {
        FaultReport(fault);
        finish = true;
    }
    if (!finish) return;
    m_MovePhase.SetState(MOVE_IDLE);
    if (positionJog) {
        SetProfileVelocity(0);
        m_JogPhase.SetState(JOG_IDLE);
    }
    m_PowerOffTimer.Disarm();
    Log(1, "Move End");
    FinishCommand(kind);
}
