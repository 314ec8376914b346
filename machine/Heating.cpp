// Heating and ventilation: the heating fields, the chamber purge, the fans and the exhauster.
#include "framework/Log.h"
#include "machine/Machine.h"

namespace {

constexpr int32_t KEEP = KXF_KEEP;

void StartVsd(KXFdrv* drive, int32_t percent) {
    drive->Jog(0, true, 1, PercentToDriveUnits(percent, MACHINE::VSD_FULL_SPEED), KEEP, KEEP);
}

// Speed 0, then the jog's stop.
void StopVsd(KXFdrv* drive) {
    drive->m_Axis[0].JogSpeed.store(0);
    drive->Jog(0, false, KEEP, KEEP, KEEP, KEEP);
}

// A field's enable (0 or 1), or 1 when either field's is set (-1); 0 for any other field.
int32_t FieldEnabled(const std::atomic<uint8_t>* enable, int field) {
    if (field == 0 || field == 1) return enable[field].load();
    if (field == -1) return (enable[0].load() || enable[1].load()) ? 1 : 0;
    return 0;
}

// The fan's minimum off time starts now: it may not start again within 5000 ms.
void RestartFanOffTimer(Timer& timer) {
    timer.Disarm();
    timer.Elapsed(5000);
}

} // namespace

void MACHINE::SetHeating(int field, uint8_t on) {
    if (field == 0 || field == 1) {
        m_BurnerEnable[field].store(on);
        m_ResistorEnable[field].store(on);
    } else if (field == -1) {
        SetHeating(0, on);
        SetHeating(1, on);
    }
}

int32_t MACHINE::BurnerEnabled(int field) const { return FieldEnabled(m_BurnerEnable, field); }

int32_t MACHINE::ResistorEnabled(int field) const { return FieldEnabled(m_ResistorEnable, field); }

void MACHINE::SetExhauster(uint8_t on, int32_t percent) {
    SetOut(OUT_EXHAUSTER, on ? 1 : 0);
    if (!m_pExauster) return;
    if (on) StartVsd(m_pExauster, percent);
    else StopVsd(m_pExauster);
}

void MACHINE::SetFans(int field, uint8_t on, int32_t percent) {
    if (field == 0 || field == 1) {
        KXFdrv* fan = FanDrive(field);
        if (on) {
            if (fan) StartVsd(fan, percent);
            m_Campo[field].FanRunning.store(1);
            theLog.Printf(m_LogChannel, "Fan ON C:%d", field);
        } else {
            if (fan) StopVsd(fan);
            m_Campo[field].FanRunning.store(0);
            theLog.Printf(m_LogChannel, "Fan OFF C:%d", field);
        }
    } else if (field == -1) {
        for (int f = 0; f < 2; ++f) {
            KXFdrv* fan = FanDrive(f);
            if (on) {
                if (!m_Campo[f].FanRunning.load()) theLog.Printf(m_LogChannel, "Fan ON ALL C:%d", f);
                if (fan) StartVsd(fan, percent);
            } else {
                if (fan) StopVsd(fan);
                theLog.Printf(m_LogChannel, "Fan OFF ALL C:%d", f);
            }
        }
        m_Campo[0].FanRunning.store(on ? 1 : 0);
        m_Campo[1].FanRunning.store(on ? 1 : 0);
    }
}

void MACHINE::FieldsOff(int16_t field) {
    if (field == -1) {
        FieldsOff(0);
        FieldsOff(1);
        return;
    }
    if (field != 0 && field != 1) return;
    if (BurnerEnabled(field)) RestartFanOffTimer(m_FanOffTimer[field]);
    SetHeating(field, 0);
    SetFans(field, 0, 0);
    m_Campo[field].On = 0;
    m_Campo[field].Heating.store(0);
}

void MACHINE::TaskExhausterAutoOff() {
    if (m_Campo[0].On == 0 && m_Campo[1].On == 0 && m_ChamberPurged.load()) {
        if (m_ExhausterOffTimer.Elapsed(50000)) {
            SetExhauster(0, 0);
            m_ChamberPurged.store(0);
        }
    } else {
        m_ExhausterOffTimer.Disarm();
    }
}

void MACHINE::TaskFansDelayedOff() {
    int64_t delay = int64_t(m_DelayFansOff) * 1000;
    if (delay > INT32_MAX) delay = INT32_MAX;
    if (delay < 0) delay = 0;
    for (int f = 0; f < 2; ++f) {
        if (m_Campo[f].On == 0 && !m_PurgeRunning.load()) {
            if (m_FanDelayTimer[f].Elapsed(int32_t(delay)) && m_Campo[f].FanRunning.load()) {
                SetFans(f, 0, 0);
                RestartFanOffTimer(m_FanOffTimer[f]);
            }
        } else {
            m_FanDelayTimer[f].Disarm();
        }
    }
}

void MACHINE::AccAscigat() {
    for (int f = 0; f < 2; ++f) {
        std::unique_ptr<Phase>& phase = m_Task.accAscigat[f];
        if (!phase) phase = std::make_unique<Phase>(f == 0 ? "AccAscigat1" : "AccAscigat2", "Acc.Ventole",
                                                    "Acc.Bruciatori", nullptr);
        CampoState& c = m_Campo[f];
        // What the start needs, asked at both steps: the lighting step looks again, since the
        // chain, the field's On or an alarm may have changed in the cycles after the exhauster
        // step (a faulted exhauster raises its alarm right after its start).
        bool startAllowed = c.Heating.load() == 0 && In(IN_EMERGENCY) == 1 && c.On == 1 &&
                            m_State.load() != MS_ALARM && m_ChamberPurged.load();
        if (phase->State() == 0) {
            if (startAllowed && m_HeatStartTimer[f].Elapsed(200)) {
                phase->SetState(1);
                SetExhauster(1, m_VelEsaustori);
            }
        } else {
            if (startAllowed && m_FanOffTimer[f].Elapsed(5000)) {
                SetFans(f, 1, m_VelVentole);
                SetHeating(f, 1);
                c.Heating.store(1);
                m_FanOffTimer[f].Disarm();
            }
            phase->SetState(0);
        }
    }
}

// An aborted purge leaves nothing running: the fields and their fans off, and the exhauster too,
// since the chamber does not count as purged and so no run-on would ever stop it.
void MACHINE::AbortPurge(bool alarm) {
    m_Task.svuota->SetState(0);
    if (alarm) m_ChamberPurged.store(0);
    FieldsOff(-1);
    m_PurgeRunning.store(0);
    SetExhauster(0, 0);
}

void MACHINE::SvuotaCamera() {
    TaskState& t = m_Task;
    if (!t.svuota) t.svuota = std::make_unique<Phase>("SvuotaCamera", "IDLE", "Accensione", "Wait Spegnimento", nullptr);
    Phase& phase = *t.svuota;
    if (m_Tipo == 1) m_ChamberPurged.store(1);   // no gas: no purge is ever needed

    bool alarm = m_State.load() == MS_ALARM;
    bool emergency = ChainOpen();   // either chain ends a running purge
    switch (phase.State()) {
    case 0:   // IDLE
        // The host is asked last: most cycles no field is wanted or the chamber is purged.
        if (!alarm && (m_Campo[0].On || m_Campo[1].On) && !m_ChamberPurged.load() &&
            TheMachineHost().GetAppState() == APP_RUNNING) {
            phase.SetState(1);
            t.purgeFanWait.Disarm();
        }
        break;
    case 1:   // Accensione
        // An alarm or an open chain ends the purge here too, before any drive was started.
        if (alarm || emergency) {
            AbortPurge(alarm);
            break;
        }
        m_PurgeRunning.store(1);
        // Wait for "Fan1" to stop jogging, but not forever: a fan whose run-on waits for the
        // purge to end, or that never reports its stop, is taken over after a while. Without
        // "Fan1" the purge runs with what there is.
        if (!m_pFan1 || !m_pFan1->IsJogging(0) || t.purgeFanWait.Elapsed(PURGE_FAN_WAIT_MS)) {
            SetFans(-1, 1, 80);
            SetExhauster(1, 80);
            m_PurgeTimer.Disarm();
            phase.SetState(2);
        }
        break;
    case 2:   // Wait Spegnimento
    default:
        if (m_PurgeTimer.Elapsed(70000)) {
            m_PurgeRunning.store(0);
            for (int f = 0; f < 2; ++f)
                if (m_Campo[f].On == 0) SetFans(f, 0, 0);
            m_ChamberPurged.store(1);
            SetExhauster(1, m_VelEsaustori);
            phase.SetState(0);
            if (emergency) {
                // Purged, but the chain is open: the fields go off; the exhauster's run-on
                // stops it later.
                FieldsOff(-1);
            }
        } else if (alarm || emergency) {
            // Ended before the fans are commanded again: no start goes to a fan this cycle.
            AbortPurge(alarm);
        } else {
            SetFans(-1, 1, 80);
        }
        break;
    }
}

void MACHINE::TaskManualExhauster() {
    uint8_t request = m_ManualExhausterRequest.load() ? 1 : 0;
    if (request != m_Task.lastExhausterRequest && m_pExauster) {
        bool jogging = m_pExauster->IsJogging(0);
        if (request && !jogging) SetExhauster(1, m_VelEsaustori);
        else if (!request && jogging) SetExhauster(0, 0);
    }
    m_Task.lastExhausterRequest = request;
}

void MACHINE::TaskManualFans() {
    uint8_t request = m_ManualFansRequest.load() ? 1 : 0;
    if (request != m_Task.lastFansRequest && m_pFan1) {
        bool jogging = m_pFan1->IsJogging(0);
        if (request && !jogging) SetFans(-1, 1, m_VelVentole);
        else if (!request && jogging) SetFans(-1, 0, 0);
    }
    m_Task.lastFansRequest = request;
}
