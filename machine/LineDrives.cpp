// The line drives: belt, exit and third-pass speeds under the two PID loops, the manual jogs, the
// pendulum test run and the axis initialisation.
#include <cmath>
#include <numbers>

#include "machine/Machine.h"
#include "framework/Log.h"

namespace {

constexpr int32_t KEEP = KXF_KEEP;

// The start of a speed task's drive: ramps of 20000, a jog at speed 0 in the positive direction.
void StartLineJog(KXFdrv* drive) {
    drive->m_Axis[0].JogAcc.store(20000);
    drive->m_Axis[0].JogDec.store(20000);
    drive->Jog(0, true, 1, 0, KEEP, KEEP);
}

void StopLineJog(KXFdrv* drive) { drive->Jog(0, false, 1, 0, KEEP, KEEP); }

// A drive that a speed task started but may no longer command (its presence cleared, the exit
// type changed) gets its stop, so it is not left running with nobody commanding it.
void StopReplacedDrive(KXFdrv*& started, KXFdrv* usable) {
    if (started && started != usable) {
        StopLineJog(started);
        started = nullptr;
    }
}

} // namespace

void MACHINE::SetBeltSpeed(double percent) {
    if (m_PresenceTappeto && m_pBelt)
        m_pBelt->m_Axis[0].JogSpeed.store(PercentToDriveUnits(percent, SERVO_FULL_SPEED));
}

void MACHINE::SetThirdPassSpeed(double percent) {
    if (m_PresenceTraino && m_pThirdPass)
        m_pThirdPass->m_Axis[0].JogSpeed.store(PercentToDriveUnits(percent, SERVO_FULL_SPEED));
}

void MACHINE::SetExitSpeed(double percent) {
    if (!m_pExitDrive.load()) return;
    KXFdrv* drive = m_TipoUscita == 1 ? m_pWinder : m_pPlaiterPull;
    m_pExitDrive.store(drive);
    // The chosen drive may not exist (a presence switched on without a new start).
    if (drive) drive->m_Axis[0].JogSpeed.store(PercentToDriveUnits(percent, SERVO_FULL_SPEED));
}

void MACHINE::TaskBeltSpeed() {
    TaskState& t = m_Task;
    bool sim = m_Simulate.load() != 0;
    double lineSpeed = sim ? double(m_VelJogTappeto) : m_Analog[0].Value();
    // The belt this task may command: present and created.
    KXFdrv* belt = m_PresenceTappeto ? m_pBelt : nullptr;

    if (LineRuns()) {
        if (!t.beltRun) {
            t.beltRun = true;
            if (m_PresenceTappeto) m_PidStacco.Enable(true);
        }
        StopReplacedDrive(t.beltStarted, belt);
        if (belt && !t.beltStarted) {
            // The controller goes with the start, also for a belt that became usable only
            // after the line's first cycle; otherwise it would hold an old output.
            StartLineJog(belt);
            m_PidStacco.Enable(true);
            t.beltStarted = belt;
        }
        if (m_GestionePIDStacco) {
            m_PidStacco.kff.store(sim ? 1.0 : m_KMotTappeto);
            if (t.beltStep.Elapsed(5)) {
                // In simulation the measure is the set point itself: no error, the belt follows
                // the line speed through the feed-forward (plus the integral held from before).
                double pv = sim ? m_PidStacco.setPoint.load() : m_Analog[2].Value();
                double out = m_PidStacco.Compute(pv, lineSpeed);
                t.beltOutput = out < 0 ? 0 : out;
            }
        } else {
            t.beltOutput = 0;
        }
        if (In(IN_FTC_STOP_PLOTTER) == 1) {
            t.beltOutput = 0;
            Beep(4);
        }
        // One store per cycle: the screens never see a speed that this cycle then replaces.
        m_BeltSpeedPct.store(t.beltOutput);
        SetBeltSpeed(t.beltOutput);
    } else if (t.beltRun) {
        t.beltRun = false;
        // A started belt is m_pBelt itself (the set-up alone changes the pointer).
        if (m_pBelt) StopLineJog(m_pBelt);
        t.beltStarted = nullptr;
        m_PidStacco.Enable(false);
    }
}

void MACHINE::TaskExitSpeed() {
    TaskState& t = m_Task;
    double measure = m_Analog[4].Value();
    bool winder = m_TipoUscita == 1;
    bool usable = winder ? m_PresenceAvvolgitore != 0 : m_PresenceFaldatore != 0;
    KXFdrv* drive = usable ? (winder ? m_pWinder : m_pPlaiterPull) : nullptr;

    // Before anything else: the exit drive that was started but is no longer the chosen one.
    StopReplacedDrive(t.exitStarted, drive);
    if (!usable) return;
    m_pExitDrive.store(drive);

    if (LineRuns()) {
        if (!t.exitRun) {
            t.exitRun = true;
            m_PidBallerino.Enable(true);
        }
        if (drive && !t.exitStarted) {
            StartLineJog(drive);
            t.exitStarted = drive;
        }
        if (m_GestionePIDBallerino) {
            if (t.exitStep.Elapsed(5)) t.exitOutput = m_PidBallerino.ComputePv(measure);
        } else {
            t.exitOutput = 0;
        }
        if (In(IN_FTC_STOP_PLOTTER) == 1) t.exitOutput = 0;
        SetExitSpeed(t.exitOutput);
    } else if (t.exitRun) {
        t.exitRun = false;
        if (drive) StopLineJog(drive);
        t.exitStarted = nullptr;
        m_PidBallerino.Enable(false);
    }
}

void MACHINE::TaskThirdPassSpeed() {
    TaskState& t = m_Task;
    KXFdrv* drive = m_PresenceTraino ? m_pThirdPass : nullptr;
    StopReplacedDrive(t.thirdStarted, drive);
    if (!m_PresenceTraino) return;

    int32_t s = m_State.load();
    bool runs = (s == MS_AUTOMATIC && m_Ciclo == 1) || (s == MS_MANUAL && m_Simulate.load());
    if (runs) {
        t.thirdRun = true;
        if (drive && !t.thirdStarted) {
            StartLineJog(drive);
            t.thirdStarted = drive;
        }
        double percent = m_BeltSpeedPct.load() * m_KMotTerzoPassaggio;
        m_ThirdPassSpeedPct.store(percent);
        SetThirdPassSpeed(percent);
    } else if (t.thirdRun) {
        t.thirdRun = false;
        if (drive) StopLineJog(drive);
        t.thirdStarted = nullptr;
    }
}

void MACHINE::JogTask(int index, const char* name, KXFdrv* drive, const std::atomic<uint8_t>& fwdRequest,
                      const std::atomic<uint8_t>& backRequest, int16_t jogSpeed, bool forwardBlock) {
    std::unique_ptr<Phase>& phase = m_Task.jog[index];
    if (!phase) phase = std::make_unique<Phase>(name, "IDLE", "Start", "WaitStop", "Stop", nullptr);
    if (!drive) return;

    bool fwd = fwdRequest.load() != 0;
    bool back = backRequest.load() != 0;
    bool forwardAllowed = fwd && !forwardBlock;
    bool wanted = forwardAllowed || back;
    bool& forward = m_Task.jogForward[index];
    switch (phase->State()) {
    case 0:   // IDLE
        if (wanted) {
            drive->m_Axis[0].JogAcc.store(1000);
            drive->m_Axis[0].JogDec.store(12000);
            phase->SetState(1);
        }
        break;
    case 1:   // Start
        // A forward jog never starts into its block, even with the backward request held too.
        forward = forwardAllowed;
        if (forwardAllowed) drive->Jog(0, true, 1, int32_t(jogSpeed) * 30, KEEP, KEEP);
        else if (back) drive->Jog(0, true, 0, int32_t(jogSpeed) * 30, KEEP, KEEP);
        phase->SetState(2);
        break;
    case 2:   // WaitStop
        // A forward jog stops as soon as its block is present, whatever else is held.
        if (!wanted || (forward && forwardBlock)) {
            phase->SetState(3);
            if (forwardBlock) Beep(4);
        }
        break;
    case 3:   // Stop
    default:
        drive->Jog(0, false, KEEP, KEEP, KEEP, KEEP);
        phase->SetState(0);
        break;
    }
}

void MACHINE::JogManTap() {
    JogTask(0, "JogManTap", m_pBelt, m_JogTapFwd, m_JogTapBack, m_VelJogTappeto,
            In(IN_FTC_STOP_PLOTTER) == 1);
}

void MACHINE::JogManTraino() {
    JogTask(1, "JogManTraino", m_pThirdPass, m_JogTrainoFwd, m_JogTrainoBack, m_VelJogTerzoPassaggio,
            In(IN_FTC_STOP_PLOTTER) == 1);
}

void MACHINE::JogManFaldatore() {
    JogTask(2, "JogManFaldatore", m_pPlaiterPull, m_JogFaldatoreFwd, m_JogFaldatoreBack, m_VelJogFaldatore,
            In(IN_FC_OUT_COMP_UP) == 0);
}

void MACHINE::JogManAvvolgitore() {
    JogTask(3, "JogManAvvolgitore", m_pWinder, m_JogAvvolgitoreFwd, m_JogAvvolgitoreBack,
            m_VelJogAvvolgitore, In(IN_FC_OUT_COMP_UP) == 0);
}

void MACHINE::TaskPendulum() {
    TaskState& t = m_Task;
    if (!m_PendulumRun.load()) return;
    if (!t.pendulumStep.Elapsed(5)) return;
    double foldDimension = m_FoldDimension;
    // A fold below 1 mm (or not a number) gives no swing to compute.
    if (!(foldDimension >= 1.0 && foldDimension <= 1e9)) return;
    int32_t fold = int32_t(foldDimension);
    double degrees = std::fmod(t.pendulumCounter, 2.0 * fold) * 360.0 / (2.0 * fold);
    double position = double(fold / 2) * std::sin(degrees * std::numbers::pi / 180.0) + double(fold / 2);
    t.pendulumLastPos = position;
    int32_t target = CutToInt32(position * m_KConversion);
    if (m_PresencePendolo && m_pPlaiter)
        m_pPlaiter->Move(0, false, target, 4400, m_AccPosPendoloFaldatore, m_AccPosPendoloFaldatore, KEEP);
    t.pendulumCounter += 2;
}

// ---- axis initialisation ----

void MACHINE::FinishAppState(uint32_t emergencyCount) {
    MachineHost& host = TheMachineHost();
    // Running only when no emergency chain opened since the initialisation began; the check
    // follows the write, so an opening in between still ends in APP_READY.
    if (m_EmergencyCount.load() == emergencyCount) {
        host.SetAppState(APP_RUNNING);
        if (m_EmergencyCount.load() == emergencyCount) return;
    }
    host.SetAppState(APP_READY);
}

bool MACHINE::StartAxisReset() {
    std::lock_guard<std::mutex> lock(m_AxisResetLock);
    bool idle = false;
    if (!m_AxisResetBusy.compare_exchange_strong(idle, true)) return false;
    m_AxisResetThread.Join();   // the previous one has finished its work
    uint32_t emergencyCount = m_EmergencyCount.load();
    MachineHost& host = TheMachineHost();
    host.SetAppState(APP_AXIS_INIT);
    const bool started =
        m_AxisResetThread.Start([this, emergencyCount]() { AxisResetThread(this, emergencyCount); },
                                plat::ThreadPriority::Normal, "AxisReset");
    if (!started) {
        // Nothing runs and no drive was reset: back to ready (not running, which would let the
        // heating start on drives never initialised); a later request may try again.
        theLog.Printf(m_LogChannel, "Axis reset thread could not be started");
        host.SetAppState(APP_READY);
        m_AxisResetBusy.store(false);
        return false;
    }
    FinishAppState(emergencyCount);
    return true;
}

void MACHINE::AxisResetThread(MACHINE* machine, uint32_t emergencyCount) {
    machine->ResetDriveFaults();
    machine->FinishAppState(emergencyCount);
    machine->m_AxisResetBusy.store(false);
}

void MACHINE::WaitAxisReset() {
    std::lock_guard<std::mutex> lock(m_AxisResetLock);
    m_AxisResetThread.Join();
}

int32_t MACHINE::ResetDriveFaults() {
    TheMachineHost().SetAppState(APP_AXIS_INIT);
    // The pendulum drive is not reset here.
    KXFdrv* const drives[] = {m_pBelt, m_pThirdPass, m_pWinder, m_pPlaiterPull, m_pFan1, m_pFan2, m_pExauster};
    for (KXFdrv* d : drives)
        if (d && d->m_Axis[0].Ready.load() == 0) d->ResetFault();
    return 3;
}
