// Operating modes, emergency chains, lamps, buzzer, belt centring and the machine's fault inputs.
#include "machine/Machine.h"

#include "automation/PdoForce.h"

namespace {

// Both heating fields off, and neither wanted any more (an open chain, a heating fault).
void BothFieldsOff(MACHINE& m) {
    m.FieldsOff(-1);
    m.m_Campo[0].On = 0;
    m.m_Campo[1].On = 0;
}

} // namespace

void MACHINE::Beep(int32_t n) {
    // A request of no beeps would never be completed by the beeper and would block every later
    // request: it plays nothing and leaves nothing pending.
    if (n <= 0) return;
    if (m_BeepPending.load()) return;
    m_BeepCount.store(n);
    m_BeepPending.store(1);
}

void MACHINE::ClearJogRequests() {
    for (std::atomic<uint8_t>* r : {&m_JogTapBack, &m_JogTapFwd, &m_JogTrainoBack, &m_JogTrainoFwd, &m_JogFaldatoreBack,
                                    &m_JogFaldatoreFwd, &m_JogAvvolgitoreBack, &m_JogAvvolgitoreFwd})
        r->store(0);
}

void MACHINE::TaskEmergency() {
    bool plotterOpen = In(IN_EMCY_PLOTTER) == 0;
    bool open = ChainOpen();
    // No forced process data while a chain is open: blocked first, then every force released.
    BlockPdoForcing(open);
    // An open chain leaves no manual jog asked for, whoever set it and whenever.
    if (open) ClearJogRequests();
    if (open != m_Task.chainOpen) {
        if (open) {
            ClearAllPdoForcing(plotterOpen ? "Plotter Emergency" : "Emergency");
            m_EmergencyCount.fetch_add(1);
            if (m_State.load() != MS_ALARM) m_State.store(MS_STOP);
            SetStatusText(plotterOpen ? "Plotter Emergency" : "Emergency");
            MachineHost& host = TheMachineHost();
            host.SetAppState(APP_READY);
            host.ShowPage("StartupPage");
            Beep(7);
            BothFieldsOff(*this);
        } else if (m_State.load() != MS_ALARM) {
            m_State.store(MS_STOP);
            SetStatusText("Stop");
        }
    }
    m_Task.chainOpen = open;
}

void MACHINE::TaskLamps() {
    int32_t s = m_State.load();
    SetOut(OUT_LAMP_YELLOW, s == MS_MANUAL);
    SetOut(OUT_LAMP_RED, s == MS_ALARM || In(IN_EMERGENCY) == 0);
    SetOut(OUT_LAMP_GREEN, s == MS_AUTOMATIC);
    SetOut(OUT_LAMP_AUTOM, s == MS_AUTOMATIC);
}

void MACHINE::TaskModeKeys() {
    TaskState& t = m_Task;

    // 1. Pause key (0 = pressed).
    bool pausePressed = In(IN_PAUSE_KEY) == 0;
    if (pausePressed) {
        if (m_State.load() != MS_MANUAL) {
            m_State.store(MS_MANUAL);
            SetStatusText("Manuale");
            Beep(2);
            m_PauseLinePulse.store(1);
        } else if (!t.pausePressed && m_Simulate.load()) {
            m_Simulate.store(0);
            Beep(2);
        }
    }
    t.pausePressed = pausePressed;

    // 2. Pause-line output.
    uint8_t wanted = (In(IN_MANUAL_KEY) == 1 || m_PauseLinePulse.load()) ? 1 : 0;
    if (Out(OUT_PAUSE_LINE) == 0 && wanted) Beep(2);
    SetOut(OUT_PAUSE_LINE, wanted);

    // 3. The 2000 ms pulse from the first cycle that sees the request. A held Manual key keeps
    //    the output on without a gap (a gap of one cycle would beep twice again).
    if (m_PauseLinePulse.load() && t.pulseTimer.Elapsed(2000)) {
        m_PauseLinePulse.store(0);
        SetOut(OUT_PAUSE_LINE, In(IN_MANUAL_KEY) == 1 ? 1 : 0);
        t.pulseTimer.Disarm();
    }

    bool automPressed = In(IN_AUTOM_KEY) == 1;

    // 4. No mode change while a chain is open or in Alarm. A release meanwhile ends the press:
    //    it must not turn into Automatic once the chain closes or the alarm is cleared.
    if (ChainOpen() || m_State.load() == MS_ALARM) {
        if (!automPressed) {
            t.automMark = false;
            t.automHeldLong = false;
            t.holdTimer.Disarm();
        }
        return;
    }

    // 5. Autom key held: every 3 s the simulation goes on; a press that has reached a hold is no
    //    longer a short press.
    if (automPressed && m_State.load() != MS_AUTOMATIC) {
        if (t.holdTimer.Elapsed(3000)) {
            m_Simulate.store(1);
            Beep(1);
            t.automMark = false;
            t.automHeldLong = true;
        } else if (!t.automHeldLong) {
            t.automMark = true;
        }
        return;
    }

    // 6. Released (or already Automatic): only a short press that is still marked starts
    //    Automatic; the mark goes in every case.
    t.holdTimer.Disarm();
    if (t.automMark && !m_Simulate.load()) {
        m_State.store(MS_AUTOMATIC);
        SetStatusText("Automatico");
        Beep(1);
    }
    t.automMark = false;
    t.automHeldLong = false;
}

void MACHINE::TaskBeltCentering() {
    TaskState& t = m_Task;
    // An output follows its photocell and stays on 120 ms after the photocell clears.
    auto output = [this](int photocell, int out, Timer& offDelay) {
        if (In(photocell) == 1) {
            SetOut(out, 1);
            offDelay.Disarm();
        } else if (offDelay.Elapsed(120)) {
            SetOut(out, 0);
        }
    };
    // An end stop held reached raises its alarm every 1000 ms.
    auto endStop = [this](int input, Timer& timer, int alarm) {
        if (In(input) == 1) {
            if (timer.Elapsed(1000)) RaiseMachineAlarm(alarm);
        } else {
            timer.Disarm();
        }
    };
    output(IN_FTC_CENT_DX, OUT_CENT_BELT_DX, t.offDelayDx);
    output(IN_FTC_CENT_SX, OUT_CENT_BELT_SX, t.offDelaySx);
    endStop(IN_FC_CENT_DX, t.endStopDx, ALARM_CENTER_DX);
    endStop(IN_FC_CENT_SX, t.endStopSx, ALARM_CENTER_SX);
}

void MACHINE::TaskAlarmWatch() {
    TaskState& t = m_Task;
    // Heating can run in Maintenance too, so the heating faults (rows 6 to 10) are watched there
    // as well.
    bool maintenance = m_State.load() == MS_MAINTENANCE;

    // One row: its timer runs while the condition holds; true when the row acts.
    auto row = [](Timer& timer, bool condition, int32_t ms) {
        if (!condition) {
            timer.Disarm();
            return false;
        }
        return timer.Elapsed(ms);
    };

    bool gas = m_Tipo == 0;
    if (row(t.watch[0], gas && In(IN_FAULT_BURNER) == 1 && BurnerEnabled(-1), 500)) {
        BothFieldsOff(*this);
        RaiseMachineAlarm(ALARM_BURNER);
    }
    if (row(t.watch[1], m_Tipo == 1 && In(IN_FAULT_RESIS) == 1 && ResistorEnabled(-1), 500)) {
        BothFieldsOff(*this);
        RaiseMachineAlarm(ALARM_RESISTORS);
    }
    if (row(t.watch[2], gas && In(IN_FAULT_SECMOD) == 0 && BurnerEnabled(-1), 500)) {
        BothFieldsOff(*this);
        RaiseMachineAlarm(ALARM_SECURITY_PLC);
        m_ChamberPurged.store(0);
    }
    if (row(t.watch[3], In(IN_FAN_OVERC) == 1, 2000)) {
        BothFieldsOff(*this);
        RaiseMachineAlarm(ALARM_FAN_OVERLOAD);
    }
    if (row(t.watch[4], In(IN_MAX_TEMP) == 0, 12000)) {
        BothFieldsOff(*this);
        RaiseMachineAlarm(ALARM_MAX_TEMPERATURE);
        t.watch[4].Disarm();
    }

    // The line rows stay off in Maintenance; a purge without air is watched there too, since the
    // purge is what lets a burner light.
    int32_t s = m_State.load();
    if (maintenance) t.watch[5].Disarm();
    else if (row(t.watch[5], In(IN_FC_OUT_COMP_UP) == 0 && (s == MS_AUTOMATIC || m_Simulate.load()), 500))
        RaiseMachineAlarm(ALARM_EXIT_COMP_HIGH);
    bool pressureMissing = In(IN_PRESS1_EXHAUST) == 0 || In(IN_PRESS2_FAN_DX) == 0 || In(IN_PRESS3_FAN_SX) == 0;
    if (row(t.watch[6], m_PurgeRunning.load() && pressureMissing, 4000))
        RaiseMachineAlarm(ALARM_MANOSTAT);
    s = m_State.load();
    if (maintenance) t.watch[7].Disarm();
    else if (row(t.watch[7], In(IN_FTC_MAX_DIAM) == 1 && m_TipoUscita == 1 && s == MS_AUTOMATIC, 10000))
        RaiseMachineAlarm(ALARM_MAX_DIAMETER);
}

void MACHINE::TaskAlarmSignal() {
    TaskState& t = m_Task;
    int32_t s = m_State.load();

    // 1./2. The alarm buzzer: 150 ms every 900 ms, the first 900 ms after the alarm began.
    if (s == MS_ALARM && m_ErrorBuz) {
        m_AlarmBuzzerOn.store(1);
        if (t.buzzerPeriod.Elapsed(900)) {
            SetOut(OUT_BUZZER, 1);
            t.buzzerTone.Disarm();
        }
        if (Out(OUT_BUZZER) == 1 && t.buzzerTone.Elapsed(150)) SetOut(OUT_BUZZER, 0);
    } else {
        if (m_AlarmBuzzerOn.load()) SetOut(OUT_BUZZER, 0);
        m_AlarmBuzzerOn.store(0);
        // The next alarm starts its period afresh.
        t.buzzerPeriod.Disarm();
        t.buzzerTone.Disarm();
    }

    // 3. Machine OK, with a 1000 ms safety reset pulse each time it comes on.
    bool ok = s != MS_ALARM;
    SetOut(OUT_CMD_OK_MACHINE, ok);
    if (ok && !t.lastCmdOk) {
        SetOut(OUT_RESET_AL_SICUR, 1);
        t.resetPulse.Disarm();
    }
    if (Out(OUT_RESET_AL_SICUR) == 1 && t.resetPulse.Elapsed(1000)) SetOut(OUT_RESET_AL_SICUR, 0);
    t.lastCmdOk = ok;
}

void MACHINE::TaskBeeper() {
    TaskState& t = m_Task;
    if (!m_BeepPending.load() || !m_ErrorBuz) {
        // A tone of the beeper that is cut short (the buzzer no longer allowed) must not stay on.
        if (t.beeperSounding) {
            SetOut(OUT_BUZZER, 0);
            t.beeperSounding = false;
            t.beepTone.Disarm();
        }
        return;
    }
    if (Out(OUT_BUZZER) == 0) {
        if (t.beepsPlayed == 0 || t.beepPause.Elapsed(60)) {
            SetOut(OUT_BUZZER, 1);
            t.beeperSounding = true;
            t.beepPause.Disarm();
        }
    }
    if (Out(OUT_BUZZER) == 1 && t.beepTone.Elapsed(120)) {
        SetOut(OUT_BUZZER, 0);
        t.beeperSounding = false;
        if (++t.beepsPlayed >= m_BeepCount.load()) {
            m_BeepPending.store(0);
            t.beepsPlayed = 0;
        }
        t.beepTone.Disarm();
    }
}
