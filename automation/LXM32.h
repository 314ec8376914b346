#pragma once
// The servo drive on a CAN line, driven through its access node with the CiA 402 drive profile:
// settings and queries, the configuration at bus start, the process data and monitor layout,
// the decoding of the drive's status, the per-cycle power logic, and the three motions (homing,
// velocity jog, move and position jog, LXM32Motion.cpp). Only axis 0 is used.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "automation/KXFdrv.h"
#include "automation/Phase.h"
#include "automation/Timer.h"

// One row of the drive's error table: the code, its text ("$u|" and the drive's text) and the
// fault-box buttons (0: Restart and Maintenance).
struct Lxm32ErrorRow {
    uint16_t code;
    const char* text;
    int32_t buttons;
};

// One row of the warning table: a bit of the active-warnings word and its text.
struct Lxm32WarningRow {
    uint32_t mask;
    const char* text;
};

extern const Lxm32ErrorRow kLxm32Errors[];
extern const size_t kLxm32ErrorCount;
extern const Lxm32WarningRow kLxm32Warnings[];
extern const size_t kLxm32WarningCount;
extern const DictionaryRow kLxm32MainDictionary[];
extern const DictionaryRow kLxm32Di45Dictionary[];
extern const DictionaryRow kLxm32EncoderDictionary[];
extern const DictionaryRow kLxm32Iom1Dictionary[];
extern const DictionaryRow kLxm32MotorDictionary[];
constexpr size_t kLxm32MonitorSize = 72;                // rows, the end row included
extern const PdoMonitorRow kLxm32MonitorTemplate[kLxm32MonitorSize];   // images filled per drive
extern const size_t kLxm32MonitorRows;

// The error-table row of a code, or null.
const Lxm32ErrorRow* FindLxm32Error(uint16_t code);

// Statusword bits (receive 1).
enum : uint16_t {
    LXM_SW_READY = 1 << 0, LXM_SW_ON = 1 << 1, LXM_SW_ENABLED = 1 << 2, LXM_SW_FAULT = 1 << 3,
    LXM_SW_QUICKSTOP = 1 << 5, LXM_SW_WARNING = 1 << 7, LXM_SW_HALT = 1 << 8,
    LXM_SW_TARGET = 1 << 10, LXM_SW_ACK = 1 << 12, LXM_SW_ERROR = 1 << 13, LXM_SW_ENDED = 1 << 14,
    LXM_SW_REFERENCED = 1 << 15,
    LXM_SW_POWERED = LXM_SW_READY | LXM_SW_ON | LXM_SW_ENABLED,
};

// Controlword values and bits (transmit 4).
enum : uint16_t {
    LXM_CW_POWER = 0x000F, LXM_CW_QUICKSTOP = 1 << 2, LXM_CW_SETPOINT = 1 << 4,
    LXM_CW_HOMING_START = 0x001F, LXM_CW_ABSOLUTE = 0x002F, LXM_CW_RELATIVE = 0x006F,
    LXM_CW_HALT = 1 << 8,
};

// Modes of operation.
enum : uint8_t { LXM_MODE_NONE = 0, LXM_MODE_POSITION = 1, LXM_MODE_VELOCITY = 3, LXM_MODE_HOMING = 6 };

class LXM32 : public KXFdrv {
public:
    enum : uint8_t { MODEL_I = 1, MODEL_M = 2 };
    // Home phase states.
    enum : int32_t { HOME_IDLE, HOME_POWER, HOME_OPMODE, HOME_WAIT_EXEC, HOME_WAIT_END, HOME_END };
    // Velocity jog states (7 and 8: the halt path).
    enum : int32_t {
        JOG_IDLE, JOG_POWER, JOG_OPMODE, JOG_WAIT_EXEC, JOG_RUNNING, JOG_STOPPING, JOG_END,
        JOG_HALT_ACK, JOG_HALT_WAIT, JOG_POSITION = -1,
    };
    // Move and position jog states.
    enum : int32_t {
        MOVE_IDLE, MOVE_POWER, MOVE_START, MOVE_START_ACK, MOVE_WAIT = 5, MOVE_END, MOVE_HALT_ACK,
        MOVE_HALT_WAIT, MOVE_QSTOP_ACK, MOVE_QSTOP_END,
    };
    // A drive that never reports power, or never shows the mode asked, ends the command after
    // this time with the motion's "not started" alarm.
    static constexpr int32_t POWER_LIMIT_MS = 3000;
    // The bound of every poll of a drive object at configuration: one read every 100 ms, at most
    // this many.
    static constexpr int POLL_PERIOD_MS = 100;
    static constexpr int POLL_MAX_READS = 100;

    LXM32(const char* name, int number, const char* address, uint8_t model);
    ~LXM32() override;

    // ---- overridden slots ----
    int Set(const char* key, ...) override;
    int Get(const char* key, ...) override;
    bool ResetFault() override;
    void MapDigitalIn(int module, int input, bool* variable) override;
    void MapDigitalOut(int module, int output, bool* variable) override;
    void MapAnalogIn(int module, int channel, int16_t* variable) override;
    void MapAnalogOut(int module, int channel, int16_t* variable) override;
    void ReadInputs() override;
    void Cycle() override;
    int Configure() override;

    // ---- the queries behind Get ----
    // "" without an error, else "E%04X %s" (code, text).
    void ErrorMessage(char* buffer, size_t size);
    // "" unless the statusword shows a warning; then the text of the first active warning.
    // Reads the active warnings over SDO on the calling thread.
    void WarningMessage(char* buffer, size_t size);
    // User units needed to stop from a speed with a deceleration (0 for a deceleration of 0 or
    // less, or without a scaling).
    int32_t AccDecRamp(int32_t speed, int32_t dec) const;
    // Milliseconds a move of a distance (mm) takes (0 when a speed, ramp or the travel per
    // revolution is 0 or less).
    int32_t MoveTime(double distance, double speed, double acc, double dec) const;

    // ---- process-data images ----
    uint16_t Statusword() const { return U16(m_Rx1, 0); }
    uint16_t PosRegStatus() const { return U16(m_Rx1, 2); }
    int32_t Rx1Position() const { return S32(m_Rx1, 4); }
    uint8_t ModeDisplay() const { return m_Rx2[0]; }
    int32_t Rx3Position() const { return S32(m_Rx3, 0); }
    int32_t Rx3Velocity() const { return S32(m_Rx3, 4); }
    uint16_t DigitalInputs() const { return U16(m_Rx4, 0); }
    int32_t TargetPosition() const { return S32(m_Tx2, 0); }
    int32_t ProfileVelocity() const { return S32(m_Tx2, 4); }
    int32_t PosReg1() const { return S32(m_Tx3, 0); }
    int32_t PosReg2() const { return S32(m_Tx3, 4); }
    int32_t TargetVelocity() const { return S32(m_Tx4, 0); }
    uint16_t Controlword() const { return U16(m_Tx4, 4); }
    uint8_t ModeRequest() const { return m_Tx4[6]; }

    // ---- fields, in order ----
    alignas(8) uint8_t m_Rx1[8] = {};
    alignas(8) uint8_t m_Rx2[8] = {};
    alignas(8) uint8_t m_Rx3[8] = {};
    alignas(8) uint8_t m_Rx4[8] = {};
    alignas(8) uint8_t m_Tx1[8] = {};
    alignas(8) uint8_t m_Tx2[8] = {};
    alignas(8) uint8_t m_Tx3[8] = {};
    alignas(8) uint8_t m_Tx4[8] = {};
    // Jog.
    Timer m_JogTimer;
    Phase m_JogPhase;
    int32_t m_JogWorkSpeed = 0;
    std::atomic<int32_t> m_JogStepCount{0};
    Timer m_JogStepTimer;
    // Home.
    Timer m_HomeTimer;
    Phase m_HomePhase;
    // Move.
    Timer m_MoveTimer;
    Phase m_MovePhase;
    uint16_t m_PosRegMask = 0;           // 1 watch register 1, 2 watch register 2, 0 none

    uint8_t m_Model = MODEL_I;
    char m_ConfigFile[260] = {};
    char m_MotorConfigFile[260] = {};
    char m_DictionaryStem[16] = {};
    std::atomic<int32_t> m_PowerTimeout{500};
    uint16_t m_AppliedCurrent = 0;       // the last AxisRecord::MaxCurrent applied
    uint16_t m_MotorMaxCurrent = 0;      // read from the drive
    int32_t m_ScaleRevolutions = 1;
    int32_t m_ScaleUnits = 131072;       // user units per m_ScaleRevolutions
    int32_t m_AccCache = 0, m_DecCache = 0;
    double m_MillimetersPerRound = 0;
    int32_t m_StandstillWindow = 0;
    Timer m_PowerOffTimer;
    uint8_t m_PosFromRx1 = 0;            // the position was last taken from receive 1
    uint32_t m_RefMask = 0, m_PosLimitMask = 0, m_NegLimitMask = 0;
    std::atomic<uint32_t> m_Warnings{0};
    std::atomic<int32_t> m_ErrorCode{0};
    char m_ErrorText[80] = {};           // guarded by m_TextMutex
    uint8_t m_PowerOffLatch = 0;
    // Trace memories of the debug log.
    uint16_t m_TraceStatus = 0;
    uint8_t m_TraceMode = 0;
    uint16_t m_TracePosReg = 0;
    uint16_t m_TraceControl = 0;
    uint16_t m_TraceCurrent = 0;
    uint8_t m_TraceModeRequest = 0;
    int32_t m_LastOutOfWindow = 0;

    // The limit of the POWER and OPMODE CHANGE steps (POWER_LIMIT_MS).
    Timer m_LimitTimer;
    // An "AdjustJogSpeed" given on another thread, applied once by the running jog.
    std::atomic<uint8_t> m_JogAdjustPending{0};
    // The statusword as last decoded, for the queries of other threads.
    std::atomic<uint16_t> m_StatusShadow{0};
    // The command hand-off token of the command in progress, per kind.
    uint64_t m_CmdToken[3] = {};

protected:
    // Logs when the debug level is at least `level` (0: always).
    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Reads the drive's error code and raises alarm 500 with it.
    void FaultReport(const char* text);

    // ---- the motions (LXM32Motion.cpp) ----
    void HomeStep();
    void MoveStep(bool positionJog);
    void JogStep();
    // The POWER step of a motion: the mode asked once the drive reports power (STEP_NEXT); the
    // fault report after errorMs of the error bit, or the alarm after POWER_LIMIT_MS (STEP_END).
    enum StepResult { STEP_WAIT, STEP_NEXT, STEP_END };
    StepResult PowerStep(Timer& step, int errorMs, uint8_t mode, const char* motion, const char* faultText,
                         int alarm);
    // The halt path: the halt bit set and the phase to its acknowledgement state; then the
    // drive's acknowledgement (bit 8) and the operating mode's end (bit 14), which sets the
    // controlword to 0 and raises alarm 510 (true: the command is finished).
    void StartHalt(Phase& phase, int32_t ackState);
    bool HaltStep(Phase& phase, int32_t ackState, int32_t waitState);
    void CurrentLimitRefresh();
    void RampRefresh(int32_t acc, int32_t dec, bool log);
    // Ends a command of a kind: clears its busy byte and sets the done event. False when a newer
    // command of that kind is pending (the machine then starts again from its first state).
    bool FinishCommand(int kind);
    void TakeOver(int kind) { m_CmdToken[kind] = TakeCommand(0, kind); }
    // Speed limited to MinJogSpeed .. MaxJogSpeed (a MaxJogSpeed of 0: no upper limit).
    int32_t LimitJogSpeed(int64_t speed) const;
    // The first question arms a step timer (and answers 0).
    static int64_t StepMs(Timer& timer);
    void SetDone();

    void SetControlword(uint16_t v) { Put16(m_Tx4, 4, v); }
    void SetModeRequest(uint8_t m) { m_Tx4[6] = m; }
    void SetTargetVelocity(int32_t v) { Put32(m_Tx4, 0, v); }
    void SetTargetPosition(int32_t v) { Put32(m_Tx2, 0, v); }
    void SetProfileVelocity(int32_t v) { Put32(m_Tx2, 4, v); }
    void SetPosReg1(int32_t v) { Put32(m_Tx3, 0, v); }
    void SetPosReg2(int32_t v) { Put32(m_Tx3, 4, v); }

    static uint16_t U16(const uint8_t* b, int at) { return uint16_t(b[at] | b[at + 1] << 8); }
    static int32_t S32(const uint8_t* b, int at) {
        return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                       uint32_t(b[at + 3]) << 24);
    }
    static void Put16(uint8_t* b, int at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
    static void Put32(uint8_t* b, int at, int32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(uint32_t(v) >> (8 * i));
    }

private:
    void Trace();
    void SettleCommands();
    bool Poll(uint16_t index, uint8_t sub, int len, uint32_t mask);
    int DownloadParameters();
    void ApplyJogAdjust(int32_t steps);
    std::mutex m_TextMutex;
};

// A new drive of model 1 (address "tirek_riq:%d->can1:%d").
LXM32* CreateLXM32(const char* name, int number, const char* address);
