// The machine object: construction, the runtime's two operations, the controllers' and alarms'
// set-up, the task table, the status line and the I/O image.
#include "machine/Machine.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "framework/Errors.h"
#include "framework/KXFapp.h"

namespace {

// Indexed by the IN_ constants, so the order here must follow them. Every point needs a name:
// FindMachineInput compares each entry without a null check, and a missing one at the end would be
// a null pointer.
const char* const kInputNames[IN_COUNT] = {
    "Emergency", "Fault.Resis", "Fault.Burner", "Fault.SecMod", "Max.Temp", "Pause.Key",
    "FCOutCompUp", "FCOutCompDn", "EMCY Plotter", "Autom.Key", "Manual.Key", "Burner.ON",
    "FtcCentSX", "FtcCentDX", "FCCentSX", "FCCentDX", "FtcStopPlotter", "FtcMaxDiam",
    "PrxPosWinder", "FanOverC", "Press 1 exhaust", "Press 2 fan dx", "Press 3 fan sx",
};

// Also in the order of its constants, but two points have no name. Their null entries hold the
// place, so that the names after them keep the right index.
const char* const kOutputNames[OUT_COUNT] = {
    "Lamp.Autom", "CentBeltSX", "CentBeltDX", "ResetAlSicur", "Enable.Burn", nullptr,
    "Enable.Resis", nullptr, "Exhauster", "PauseLine", "Lamp.Red", "Lamp.Yellow", "Lamp.Green",
    "Buzzer", "CmdOKMachine",
};

// Inputs that are closed in the normal state: 1 at construction.
bool ClosedInNormalState(int point) {
    switch (point) {
    // The tasks read a 0 on these points as a fault or a block. IN_EMERGENCY must be 1 before
    // AccAscigat starts the heating, and IN_FC_OUT_COMP_UP at 0 blocks the forward jogs of the
    // exit drives.
    case IN_EMERGENCY: case IN_FAULT_SECMOD: case IN_MAX_TEMP: case IN_PAUSE_KEY:
    case IN_FC_OUT_COMP_UP: case IN_FC_OUT_COMP_DN: case IN_EMCY_PLOTTER:
        return true;
    default:
        return false;
    }
}

// ---- the default host: no screens ----
class DefaultHost final : public MachineHost {
public:
    void ShowPage(const char*) override {}
    void CopySetPoints(MACHINE& machine) override { machine.CopySetPointsToControllers(); }
    // The application object holds the state once it exists; until then this host keeps its own. A
    // state stored here earlier is not carried over to the application.
    int32_t GetAppState() override {
        return theKXFapp ? theKXFapp->m_AppState.load() : m_State.load();
    }
    void SetAppState(int32_t state) override {
        if (theKXFapp) theKXFapp->m_AppState.store(state);
        else m_State.store(state);
    }
private:
    std::atomic<int32_t> m_State{APP_STARTING};
};

DefaultHost& defaultHost() {
    // Built at the first call, so the host can be used whatever the order in which static objects
    // are constructed.
    static DefaultHost host;
    return host;
}

std::atomic<MachineHost*> installedHost{nullptr};

// The task table's entries: each calls one task of the machine passed as the argument.
template <void (MACHINE::*Task)()>
void RunTask(void* arg) {
    (static_cast<MACHINE*>(arg)->*Task)();
}

// The first task also takes the I/O head's inputs over; the last hands the outputs back.
void RunFirstTask(void* arg) {
    auto* m = static_cast<MACHINE*>(arg);
    // The inputs come first because TaskBeltSpeed already reads the analog values and the plotter
    // stop from them.
    m->SyncInputsFromImage();
    m->TaskBeltSpeed();
}

void RunLastTask(void* arg) {
    auto* m = static_cast<MACHINE*>(arg);
    // The beeper task runs before the copy, so an output it changes still goes out in this pass.
    m->TaskBeeper();
    m->SyncOutputsToImage();
}

} // namespace

// Only the pointer is kept: the host stays the caller's and must live as long as it is installed.
// Null brings the default host back.
void InstallMachineHost(MachineHost* host) { installedHost.store(host); }

MachineHost& TheMachineHost() {
    MachineHost* h = installedHost.load();
    return h ? *h : defaultHost();
}

const char* MachineInputName(int index) {
    return index >= 0 && index < IN_COUNT ? kInputNames[index] : nullptr;
}

// Null means either an index out of range or a point without a name.
const char* MachineOutputName(int index) {
    return index >= 0 && index < OUT_COUNT ? kOutputNames[index] : nullptr;
}

int FindMachineInput(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < IN_COUNT; ++i)
        if (std::strcmp(kInputNames[i], name) == 0) return i;
    return -1;
}

int FindMachineOutput(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < OUT_COUNT; ++i)
        if (kOutputNames[i] && std::strcmp(kOutputNames[i], name) == 0) return i;
    return -1;
}

int32_t CutToInt32(double v) {
    // The order of the tests matters. NaN compares false with everything and would fall through to
    // the cast, which is undefined for NaN and for values beyond the int32 range.
    if (std::isnan(v)) return 0;
    if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    // The lowest value would read as "keep" in a drive command; stay one above it.
    if (v <= double(std::numeric_limits<int32_t>::min()) + 1.0) return std::numeric_limits<int32_t>::min() + 1;
    return int32_t(v);   // cut toward zero
}

// With a full speed of 3000, 80 percent gives 2400, and 1000.5 units are cut to 1000. The
// percentage is not limited to 0..100: 150 gives 4500, and a negative one gives a negative speed.
int32_t PercentToDriveUnits(double percent, double fullSpeed) { return CutToInt32(percent * fullSpeed / 100.0); }

MACHINE::MACHINE() {
    for (int i = 0; i < IN_COUNT; ++i) {
        bool nc = ClosedInNormalState(i);
        m_Inputs[i].store(nc ? 1 : 0, std::memory_order_relaxed);
        // The image gets the same start value as the live input. Otherwise the first
        // SyncInputsFromImage could overwrite a closed contact with 0 before the I/O head has
        // written anything.
        m_InputImage[i] = nc;
    }
    for (int i = 0; i < OUT_COUNT; ++i) m_Outputs[i].store(0, std::memory_order_relaxed);
    // Timers, analog scaling (offset 0, gain 1) and the unnamed controllers are the members'
    // defaults. Nothing is logged here: the machine is built before the log.
}

// The axis reset thread works on this object, so it must have ended before the members go.
MACHINE::~MACHINE() { WaitAxisReset(); }

bool MACHINE::OnError(ErrorRecord*) {
    // The alarm state is what stops the rest: LineRuns turns false, so the belt and exit tasks
    // stop their drives, AccAscigat starts no heating and SvuotaCamera aborts a running purge.
    m_State.store(MS_ALARM);
    m_PendulumRun.store(0);
    m_PauseLinePulse.store(1);
    return true;
}

void MACHINE::OnStatusText(const char* text) { SetStatusText(text); }

void MACHINE::SetStatusText(const char* text) {
    std::lock_guard<std::mutex> lock(m_StatusLock);
    // A text that is too long is cut, and null clears the line. strncpy writes no terminator when
    // it fills its count, hence the explicit one below.
    std::strncpy(m_StatusText, text ? text : "", sizeof m_StatusText - 1);
    m_StatusText[sizeof m_StatusText - 1] = 0;
}

std::string MACHINE::StatusText() const {
    std::lock_guard<std::mutex> lock(m_StatusLock);
    // Returns a copy made under the lock, so the caller never reads a text that is being replaced.
    return std::string(m_StatusText);
}

void MACHINE::CopySetPointsToControllers() {
    m_PidStacco.setPoint.store(m_SetPointStacco);
    m_PidBallerino.setPoint.store(m_SetPointBallerino);
}

void MACHINE::InitControl() {
    m_PidStacco.Register("PID stacco");
    m_PidBallerino.Register("PID ballerino");
    // Goes through the installed host, which may do its own work here; the default one just calls
    // CopySetPointsToControllers. A host installed later misses this call.
    TheMachineHost().CopySetPoints(*this);
    RegisterAlarms();
    for (Timer& t : m_FanOffTimer) {
        t.Disarm();
        t.Elapsed(5000);   // arms it: no fan starts within 5000 ms of the boot
    }
}

void MACHINE::RegisterAlarms() {
    RegisterGlobalError(ALARM_CENTER_DX, "<Belt center position End stops DX reached>", 48);
    RegisterGlobalError(ALARM_CENTER_SX, "<Belt center position End stops SX reached>", 48);
    RegisterGlobalError(ALARM_BURNER, "<Fault Burner>", 48);
    RegisterGlobalError(ALARM_RESISTORS, "<Fault Resistors>", 48);
    RegisterGlobalError(ALARM_SECURITY_PLC, "<Fault Security PLC>", 48);
    RegisterGlobalError(ALARM_FAN_OVERLOAD, "<Overload Fans>", 48);
    RegisterGlobalError(ALARM_MAX_TEMPERATURE, "<Max temperature reached>", 48);
    RegisterGlobalError(ALARM_EXIT_COMP_HIGH, "<Extract. compensator End stops high reached>", 48);
    RegisterGlobalError(ALARM_MANOSTAT, "<Manostat not ready during chamber empty>", 48);
    RegisterGlobalError(ALARM_MAX_DIAMETER, "<Max diameter winder reached>", 32);
}

// The order counts: TaskBeltSpeed stores the belt percentage that TaskThirdPassSpeed then scales,
// so both follow the same value in one pass. The entries hold a bare pointer to this machine,
// which must outlive them.
void MACHINE::RegisterTasks() {
    AddTask(&RunFirstTask, this);                              // 1 TaskBeltSpeed
    AddTask(&RunTask<&MACHINE::TaskExitSpeed>, this);          // 2
    AddTask(&RunTask<&MACHINE::TaskThirdPassSpeed>, this);     // 3
    AddTask(&RunTask<&MACHINE::TaskEmergency>, this);          // 4
    AddTask(&RunTask<&MACHINE::TaskLamps>, this);              // 5
    AddTask(&RunTask<&MACHINE::TaskModeKeys>, this);           // 6
    AddTask(&RunTask<&MACHINE::TaskBeltCentering>, this);      // 7
    AddTask(&RunTask<&MACHINE::TaskExhausterAutoOff>, this);   // 8
    AddTask(&RunTask<&MACHINE::TaskFansDelayedOff>, this);     // 9
    // Placed before SvuotaCamera, so the end of a purge is seen here in the next pass at the
    // earliest.
    AddTask(&RunTask<&MACHINE::AccAscigat>, this);             // 10
    AddTask(&RunTask<&MACHINE::SvuotaCamera>, this);           // 11
    AddTask(&RunTask<&MACHINE::TaskAlarmWatch>, this);         // 12
    AddTask(&RunTask<&MACHINE::JogManTap>, this);              // 13
    AddTask(&RunTask<&MACHINE::JogManTraino>, this);           // 14
    AddTask(&RunTask<&MACHINE::JogManFaldatore>, this);        // 15
    AddTask(&RunTask<&MACHINE::JogManAvvolgitore>, this);      // 16
    AddTask(&RunTask<&MACHINE::TaskPendulum>, this);           // 17
    AddTask(&RunTask<&MACHINE::TaskManualExhauster>, this);    // 18
    AddTask(&RunTask<&MACHINE::TaskManualFans>, this);         // 19
    AddTask(&RunTask<&MACHINE::TaskAlarmSignal>, this);        // 20
    AddTask(&RunLastTask, this);                               // 21 TaskBeeper
}

// The pointer leads into a member array and stays valid as long as the machine. The tasks do not
// see a value written there until SyncInputsFromImage copies it.
bool* MACHINE::InputImage(const char* name) {
    int i = FindMachineInput(name);
    return i < 0 ? nullptr : &m_InputImage[i];
}

bool* MACHINE::OutputImage(const char* name) {
    int i = FindMachineOutput(name);
    return i < 0 ? nullptr : &m_OutputImage[i];
}

int16_t* MACHINE::AnalogImage(int element) {
    return element >= 0 && element < int(std::size(m_Analog)) ? &m_Analog[element].image : nullptr;
}

void MACHINE::SyncInputsFromImage() {
    // Without the I/O head the image is ignored, and the inputs keep their construction values or
    // whatever else was stored in them.
    if (!m_pIO112) return;
    for (int i = 0; i < IN_COUNT; ++i) m_Inputs[i].store(m_InputImage[i] ? 1 : 0, std::memory_order_relaxed);
    for (AnalogInput& a : m_Analog) a.raw.store(a.image, std::memory_order_relaxed);
}

void MACHINE::SyncOutputsToImage() {
    if (!m_pIO112) return;
    for (int i = 0; i < OUT_COUNT; ++i) m_OutputImage[i] = m_Outputs[i].load(std::memory_order_relaxed) != 0;
}

// Manual mode counts only in simulation. TaskThirdPassSpeed does not use this test, since in
// automatic it also requires m_Ciclo to be 1.
bool MACHINE::LineRuns() const {
    int32_t s = m_State.load();
    return s == MS_AUTOMATIC || (s == MS_MANUAL && m_Simulate.load());
}

void MACHINE::RaiseMachineAlarm(int code) { KXFauto::RaiseBusAlarm(code, 0, 0, nullptr); }
