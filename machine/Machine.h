#pragma once
// The dryer's machine object: the machine state and its status line, the image of the I/O head's
// points, the two PID controllers, the variables bound to the "Settings.", "Motion." and "PID."
// parameters, the field devices and the request bytes of the screens, and the 21 cycle tasks
// that run on the automation loop thread.
//
// Sharing: the tasks run on the loop thread; the boot thread sets the machine up; the screens
// read and write fields on the UI thread. Fields shared that way are atomics, except the
// parameter-bound variables, which stay plain because the parameter store binds plain variables
// (each is a byte, an integer, a float or a double written whole), and the device images below,
// which only the loop thread touches. The status line has a small lock of its own.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "automation/KXFauto.h"
#include "automation/KXFdrv.h"
#include "automation/Phase.h"
#include "automation/Pid.h"
#include "automation/Timer.h"
#include "platform/Thread.h"
#include "machine/MachineHost.h"

// MachineState (MACHINE::m_State).
enum MachineState : int32_t {
    MS_STOP = 0,
    MS_MANUAL = 1,
    MS_AUTOMATIC = 2,
    MS_ALARM = 3,
    MS_MAINTENANCE = 4,
};

// The machine's own alarm codes (registered by MACHINE::RegisterAlarms).
enum MachineAlarm : int32_t {
    ALARM_CENTER_DX = 4,
    ALARM_CENTER_SX = 5,
    ALARM_BURNER = 6,
    ALARM_RESISTORS = 7,
    ALARM_SECURITY_PLC = 8,
    ALARM_FAN_OVERLOAD = 9,
    ALARM_MAX_TEMPERATURE = 10,
    ALARM_EXIT_COMP_HIGH = 11,
    ALARM_MANOSTAT = 15,
    ALARM_MAX_DIAMETER = 16,
};

// Digital inputs, in the machine's order. The points marked (nc) are closed in the normal state:
// they read 1 normally and 0 when they act.
enum MachineInput : int {
    IN_EMERGENCY,           // "Emergency" (nc)
    IN_FAULT_RESIS,         // "Fault.Resis"
    IN_FAULT_BURNER,        // "Fault.Burner"
    IN_FAULT_SECMOD,        // "Fault.SecMod" (nc)
    IN_MAX_TEMP,            // "Max.Temp" (nc)
    IN_PAUSE_KEY,           // "Pause.Key" (nc)
    IN_FC_OUT_COMP_UP,      // "FCOutCompUp" (nc)
    IN_FC_OUT_COMP_DN,      // "FCOutCompDn" (nc)
    IN_EMCY_PLOTTER,        // "EMCY Plotter" (nc)
    IN_AUTOM_KEY,           // "Autom.Key"
    IN_MANUAL_KEY,          // "Manual.Key"
    IN_BURNER_ON,           // "Burner.ON"
    IN_FTC_CENT_SX,         // "FtcCentSX"
    IN_FTC_CENT_DX,         // "FtcCentDX"
    IN_FC_CENT_SX,          // "FCCentSX"
    IN_FC_CENT_DX,          // "FCCentDX"
    IN_FTC_STOP_PLOTTER,    // "FtcStopPlotter"
    IN_FTC_MAX_DIAM,        // "FtcMaxDiam"
    IN_PRX_POS_WINDER,      // "PrxPosWinder"
    IN_FAN_OVERC,           // "FanOverC"
    IN_PRESS1_EXHAUST,      // "Press 1 exhaust"
    IN_PRESS2_FAN_DX,       // "Press 2 fan dx"
    IN_PRESS3_FAN_SX,       // "Press 3 fan sx"
    IN_COUNT
};

// Digital outputs, in the machine's order; the burner and resistor enables of both fields lie
// inside (the second field's enables drive no output point).
enum MachineOutput : int {
    OUT_LAMP_AUTOM,         // "Lamp.Autom"
    OUT_CENT_BELT_SX,       // "CentBeltSX"
    OUT_CENT_BELT_DX,       // "CentBeltDX"
    OUT_RESET_AL_SICUR,     // "ResetAlSicur"
    OUT_BURNER_ENABLE,      // m_BurnerEnable[0] "Enable.Burn", then [1]
    OUT_BURNER_ENABLE_2,
    OUT_RESISTOR_ENABLE,    // m_ResistorEnable[0] "Enable.Resis", then [1]
    OUT_RESISTOR_ENABLE_2,
    OUT_EXHAUSTER,          // "Exhauster"
    OUT_PAUSE_LINE,         // "PauseLine"
    OUT_LAMP_RED,           // "Lamp.Red"
    OUT_LAMP_YELLOW,        // "Lamp.Yellow"
    OUT_LAMP_GREEN,         // "Lamp.Green"
    OUT_BUZZER,             // "Buzzer"
    OUT_CMD_OK_MACHINE,     // "CmdOKMachine"
    OUT_COUNT
};

// Point names by index (null for the second field's enables); -1 for an unknown name.
const char* MachineInputName(int index);
const char* MachineOutputName(int index);
int FindMachineInput(const char* name);
int FindMachineOutput(const char* name);

// One analog input: value = raw taken as unsigned 16 bits x gain + offset.
struct AnalogInput {
    double offset = 0;
    double gain = 1.0;
    std::atomic<int16_t> raw{0};
    // The word the I/O head's analog mapping writes every cycle (loop thread only); copied into
    // raw at the start of the machine's tasks.
    int16_t image = 0;

    double Value() const { return double(uint16_t(raw.load(std::memory_order_relaxed))) * gain + offset; }
};

// One heating field.
struct CampoState {
    uint8_t On = 0;                    // wanted; bound to "Settings.Campo1On" / "Settings.Campo2On"
    std::atomic<uint8_t> Heating{0};   // burners and resistors lit
    std::atomic<uint8_t> FanRunning{0};// its fan drive was started
};

// Signals of axis 0 of a servo drive, bound by the set-up; the machine reads none of them.
struct DriveLink {
    uint8_t Power = 0;
    uint8_t RefDone = 0;
    int32_t Position = 0;
    uint8_t Home = 0;
};

// The drive-link places, in order.
enum : int { LINK_BELT, LINK_THIRD_PASS, LINK_PLAITER_PULL, LINK_WINDER, LINK_PLAITER, LINK_COUNT };

class MACHINE : public KXFauto {
public:
    // Speed units per percent: servo drives x 30 (100 % = 3000), variable-speed drives x 15.
    static constexpr double SERVO_FULL_SPEED = 3000.0;
    static constexpr double VSD_FULL_SPEED = 1500.0;
    // How long a purge waits for "Fan1" to stop jogging before it takes the fan over anyway.
    static constexpr int32_t PURGE_FAN_WAIT_MS = 5000;

    MACHINE();
    ~MACHINE();

    // ---- the runtime's two virtual operations ----
    bool OnError(ErrorRecord* record) override;
    void OnStatusText(const char* text) override;

    // ---- set-up (boot thread) ----
    // The machine's set-up (network, devices, I/O points, tasks); defined with the set-up.
    void Configure();
    // Registers the 21 cycle tasks in their order; the set-up calls it.
    void RegisterTasks();
    void InitControl();
    static void RegisterAlarms();

    // ---- operations the screens call ----
    void SetState(int32_t state) { m_State.store(state); }
    // Asks for n short beeps; ignored while a request is pending, and for n <= 0.
    void Beep(int32_t n);
    // Starts the axis initialisation thread; false (and nothing started) while one runs.
    bool StartAxisReset();
    // Waits for a running axis initialisation to end.
    void WaitAxisReset();
    bool AxisResetRunning() const { return m_AxisResetBusy.load(); }
    int32_t ResetDriveFaults();
    // Clears the eight manual jog requests; the jog tasks then stop their axes.
    void ClearJogRequests();

    void SetBeltSpeed(double percent);
    void SetThirdPassSpeed(double percent);
    void SetExitSpeed(double percent);

    void SetHeating(int field, uint8_t on);
    int32_t BurnerEnabled(int field) const;
    int32_t ResistorEnabled(int field) const;
    void SetExhauster(uint8_t on, int32_t percent);
    void SetFans(int field, uint8_t on, int32_t percent);
    void FieldsOff(int16_t field);

    // The panel's set-point copy (the default host does this).
    void CopySetPointsToControllers();

    // ---- status line ----
    void SetStatusText(const char* text);
    std::string StatusText() const;

    // ---- the I/O image by point ----
    uint8_t In(int point) const { return m_Inputs[point].load(std::memory_order_relaxed); }
    // An emergency chain is open: the dryer's own or the printer's.
    bool ChainOpen() const { return In(IN_EMERGENCY) == 0 || In(IN_EMCY_PLOTTER) == 0; }
    void SetIn(int point, uint8_t v) { m_Inputs[point].store(v, std::memory_order_relaxed); }
    uint8_t Out(int point) const { return m_Outputs[point].load(std::memory_order_relaxed); }
    void SetOut(int point, uint8_t v) { m_Outputs[point].store(v, std::memory_order_relaxed); }
    // The places the I/O head's mappings bind (null for an unknown name or element).
    bool* InputImage(const char* name);
    bool* OutputImage(const char* name);
    int16_t* AnalogImage(int element);

    // The line runs: Automatic, or Manual with the simulation on.
    bool LineRuns() const;

    // ---- the cycle tasks (loop thread) ----
    void TaskBeltSpeed();
    void TaskExitSpeed();
    void TaskThirdPassSpeed();
    void TaskEmergency();
    void TaskLamps();
    void TaskModeKeys();
    void TaskBeltCentering();
    void TaskExhausterAutoOff();
    void TaskFansDelayedOff();
    void AccAscigat();
    void SvuotaCamera();
    void TaskAlarmWatch();
    void JogManTap();
    void JogManTraino();
    void JogManFaldatore();
    void JogManAvvolgitore();
    void TaskPendulum();
    void TaskManualExhauster();
    void TaskManualFans();
    void TaskAlarmSignal();
    void TaskBeeper();

    // Copies the I/O head's images into the shared inputs (start of the tasks) and the shared
    // outputs into the images (end of the tasks); only with the I/O head present.
    void SyncInputsFromImage();
    void SyncOutputsToImage();

    // ---- fields, in the machine's order ----
    std::atomic<uint8_t> m_Ready{0};
    std::atomic<int32_t> m_State{MS_STOP};
    char m_StatusText[80] = {};                // read through StatusText()
    mutable std::mutex m_StatusLock;
    Timer m_HeatStartTimer[2];
    Timer m_FanOffTimer[2];
    Timer m_PurgeTimer;
    Timer m_ExhausterOffTimer;
    Timer m_FanDelayTimer[2];
    std::atomic<uint8_t> m_Inputs[IN_COUNT];
    std::atomic<uint8_t> m_Outputs[OUT_COUNT];
    std::atomic<uint8_t>* const m_BurnerEnable = &m_Outputs[OUT_BURNER_ENABLE];
    std::atomic<uint8_t>* const m_ResistorEnable = &m_Outputs[OUT_RESISTOR_ENABLE];
    AnalogInput m_Analog[5];
    float m_SetPointStacco = 0;
    Pid m_PidStacco;
    uint8_t m_Ciclo = 0;
    uint8_t m_TipoUscita = 0;
    uint8_t m_Language = 0;
    int16_t m_Temperatura1 = 0;
    int16_t m_Temperatura2 = 0;
    CampoState m_Campo[2];
    uint8_t m_DueCampi = 0;
    std::atomic<uint8_t> m_Simulate{0};
    std::atomic<uint8_t> m_ChamberPurged{0};
    std::atomic<uint8_t> m_PurgeRunning{0};
    int32_t m_DelayFansOff = 0;
    int32_t m_AccPosPendoloFaldatore = 0;
    int16_t m_VelVentole = 0;
    int16_t m_VelEsaustori = 0;
    int16_t m_VelJogTappeto = 0;
    int16_t m_VelJogTerzoPassaggio = 0;
    int16_t m_VelJogFaldatore = 0;
    int16_t m_VelJogAvvolgitore = 0;
    uint8_t m_PresenceRiq112 = 0;
    uint8_t m_PresenceTappeto = 0;
    uint8_t m_PresenceTraino = 0;
    uint8_t m_PresenceFaldatore = 0;
    uint8_t m_PresenceAvvolgitore = 0;
    uint8_t m_PresencePendolo = 0;
    uint8_t m_PresenceVentole = 0;
    uint8_t m_PresenceEsaustore = 0;
    uint8_t m_ErrorBuz = 0;
    std::atomic<int16_t> m_MeasuredTemp[2] = {};
    float m_SetPointBallerino = 0;
    Pid m_PidBallerino;
    double m_KMotTappeto = 0;
    double m_KMotTerzoPassaggio = 0;
    double m_KMotFaldatore = 0;
    double m_KMotAvvolgitore = 0;
    uint8_t m_GestionePIDStacco = 0;
    uint8_t m_GestionePIDBallerino = 0;
    int16_t m_MaxRangeBallerino = 0;
    int16_t m_MaxRangeSensore = 0;
    double m_PendulumResolution = 0;
    double m_TrainoResolution = 0;
    double m_KConversion = 0;
    double m_FoldDimension = 0;
    std::atomic<uint8_t> m_AlarmBuzzerOn{0};
    std::atomic<int16_t> m_StartupTicks{0};
    std::atomic<uint8_t> m_BeepPending{0};
    std::atomic<int32_t> m_BeepCount{0};
    int32_t m_LogChannel = 0;                  // "Automat"
    std::atomic<double> m_BeltSpeedPct{0};
    std::atomic<double> m_ThirdPassSpeedPct{0};
    std::atomic<uint8_t> m_PaperOnly{0};
    std::atomic<uint8_t> m_Release2{0};
    std::atomic<uint8_t> m_NoSetDataIP{0};
    uint8_t m_Tipo = 0;
    DriveLink m_DriveLinks[LINK_COUNT];
    // Devices, null when absent; set by the set-up before the loop starts.
    KXFdrv* m_pIO112 = nullptr;
    KXFdrv* m_pBelt = nullptr;
    KXFdrv* m_pThirdPass = nullptr;
    KXFdrv* m_pPlaiterPull = nullptr;
    KXFdrv* m_pWinder = nullptr;
    std::atomic<KXFdrv*> m_pExitDrive{nullptr};   // chosen by the exit-speed task
    KXFdrv* m_pExauster = nullptr;
    KXFdrv* m_pFan1 = nullptr;
    KXFdrv* m_pFan2 = nullptr;
    KXFdrv* m_pPlaiter = nullptr;
    int32_t m_AxisIndex[LINK_COUNT] = {};

    // Request bytes of the screens.
    std::atomic<uint8_t> m_PauseLinePulse{0};
    std::atomic<uint8_t> m_JogTapBack{0}, m_JogTapFwd{0};
    std::atomic<uint8_t> m_JogTrainoBack{0}, m_JogTrainoFwd{0};
    std::atomic<uint8_t> m_JogFaldatoreBack{0}, m_JogAvvolgitoreBack{0};
    std::atomic<uint8_t> m_JogFaldatoreFwd{0}, m_JogAvvolgitoreFwd{0};
    std::atomic<uint8_t> m_PendulumRun{0};
    std::atomic<uint8_t> m_ManualExhausterRequest{0};
    std::atomic<uint8_t> m_ManualFansRequest{0};

    // Counts the openings of the emergency chains (the axis initialisation looks at it).
    std::atomic<uint32_t> m_EmergencyCount{0};

private:
    // The tasks' own timers and remembered values (loop thread only).
    struct TaskState {
        // TaskEmergency
        bool chainOpen = false;
        // TaskModeKeys
        bool pausePressed = false;
        Timer pulseTimer, holdTimer;
        bool automMark = false;      // a press of the Autom key that may become a short press
        bool automHeldLong = false;  // this press has passed the 3 s hold
        // TaskBeltCentering
        Timer offDelayDx, offDelaySx, endStopDx, endStopSx;
        // TaskAlarmWatch, one per row
        Timer watch[8];
        // TaskAlarmSignal
        Timer buzzerPeriod, buzzerTone, resetPulse;
        bool lastCmdOk = false;
        // TaskBeeper
        Timer beepPause, beepTone;
        int32_t beepsPlayed = 0;
        bool beeperSounding = false;
        // TaskBeltSpeed, TaskExitSpeed, TaskThirdPassSpeed: the run mark, the drive that was
        // given its start (null: none), the PID step timer and the last output
        bool beltRun = false, exitRun = false, thirdRun = false;
        KXFdrv* beltStarted = nullptr;
        KXFdrv* exitStarted = nullptr;
        KXFdrv* thirdStarted = nullptr;
        Timer beltStep, exitStep;
        double beltOutput = 0, exitOutput = 0;
        // Jog phases, created on first run, and whether each one's jog was started forward
        std::unique_ptr<Phase> jog[4];
        bool jogForward[4] = {};
        // TaskPendulum
        Timer pendulumStep;
        double pendulumCounter = 0;
        double pendulumLastPos = 0;
        // Heating phases, created on first run
        std::unique_ptr<Phase> accAscigat[2];
        std::unique_ptr<Phase> svuota;
        Timer purgeFanWait;
        // TaskManualExhauster, TaskManualFans
        uint8_t lastExhausterRequest = 0, lastFansRequest = 0;
    };

    void JogTask(int index, const char* name, KXFdrv* drive, const std::atomic<uint8_t>& fwd,
                 const std::atomic<uint8_t>& back, int16_t jogSpeed, bool forwardBlock);
    void RaiseMachineAlarm(int code);
    KXFdrv* FanDrive(int field) const { return field == 0 ? m_pFan1 : field == 1 ? m_pFan2 : nullptr; }
    void AbortPurge(bool alarm);
    static void AxisResetThread(MACHINE* machine, uint32_t emergencyCount);
    void FinishAppState(uint32_t emergencyCount);

    TaskState m_Task;
    bool m_InputImage[IN_COUNT] = {};
    bool m_OutputImage[OUT_COUNT] = {};
    std::atomic<bool> m_AxisResetBusy{false};
    std::mutex m_AxisResetLock;                // guards the thread object
    plat::Thread m_AxisResetThread;
};

extern MACHINE theMachine;

// A double cut toward zero to an integer, kept inside the 32-bit range (and off the "keep"
// marker); NaN gives 0.
int32_t CutToInt32(double v);
// Drive units of a percentage: percent x full speed / 100, cut toward zero.
int32_t PercentToDriveUnits(double percent, double fullSpeed);
