#pragma once
// The base of every bus device: one access node, six axes, parameter dictionaries, the
// signal-mapping lists that bind device signals to the machine's variables, the commands that
// store a request for the device's cyclic logic, and the posting of device and axis alarms.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "framework/Errors.h"
#include "platform/Sync.h"

class ACC_DEV;

// Drive commands: a parameter given as KXF_KEEP leaves the stored value unchanged.
constexpr int32_t KXF_KEEP = int32_t(0x80000000u);

constexpr int KXF_AXES = 6;
constexpr uint32_t AXIS_TAG = 0x41584953;   // 'AXIS'

// The three command kinds of an axis (the index into KXFdrv::m_Busy[axis]).
enum : int { BUSY_HOMING = 0, BUSY_MOVING = 1, BUSY_JOGGING = 2 };

// One axis of a device. The machine logic and the screens read and write its fields directly
// from several threads; every shared field is a byte or a 32-bit integer read and written whole.
struct AxisRecord {
    AxisRecord();
    AxisRecord(const AxisRecord&) = delete;
    AxisRecord& operator=(const AxisRecord&) = delete;

    uint32_t Tag = AXIS_TAG;
    char Name[36] = {};                  // shown by the error texts for "$a" and "$d"
    plat::Event* hDone = nullptr;        // manual reset; created by the device class, owned

    // Commands, written by the machine (command list or directly).
    std::atomic<uint8_t> Power{0}, HaltCmd{0}, UnlockBrake{0}, ExternalStop{0};
    std::atomic<int32_t> ActualPosition{0}, ActualSpeed{0};
    std::atomic<int32_t> AlarmCode{0};   // last alarm raised for this axis
    std::atomic<int32_t> DeviceError{0}; // the device's own error code
    // Status, written by the device's decoding.
    std::atomic<uint8_t> RefDone{0}, Ready{0}, Emergency{0}, Fault{0}, Home{0}, NegLimit{0},
        PosLimit{0}, HaltFlag{0};
    // Jog.
    std::atomic<uint8_t> JogDir{0};      // 1 positive, 0 negative
    std::atomic<int32_t> JogSpeed{0}, JogAcc{0}, JogDec{0};
    // Home.
    std::atomic<int32_t> HomeSpeedLow{0}, HomeSpeedHigh{0}, HomeAcc{0}, HomeDec{0};
    // Move.
    std::atomic<uint8_t> MoveRelative{0};
    std::atomic<int32_t> MoveSpeed{0}, MoveAcc{0}, MoveDec{0}, MoveTarget{0}, Anticipation{0};
    std::atomic<int32_t> PositionEventTime{0};   // ms
    // Limits.
    std::atomic<int32_t> MinPosition{0}, MaxPosition{0};   // equal: no software limits
    std::atomic<int32_t> MinJogSpeed{0}, MaxJogSpeed{0};
    std::atomic<int32_t> MaxCurrent{0};  // tenths of the drive's unit; 0 = the drive's maximum
    std::atomic<int32_t> Timeout{0};     // ms, home and move
};

// One entry of a signal-mapping list. Copy-in lists: destination = the machine's variable,
// source = the device's signal; copy-out lists the reverse.
struct SignalLink {
    void* dst = nullptr;
    const void* src = nullptr;
    uint8_t bit = 0;                     // digital lists only
};

// One row of a device's process-data monitor layout (kinds: 0 end, 100 heading, 101..108
// receive PDO, 111..118 transmit PDO, 1..64 unsigned field, -1..-64 signed field).
struct PdoMonitorRow {
    int32_t kind;
    const void* pointer;
};

// One row of a device's parameter dictionary (a table ends with index 0).
struct DictionaryRow {
    uint16_t index;
    uint8_t sub;
    const char* name;                    // code, optionally ": " and a description
};

struct DictionaryPlace {
    const DictionaryRow* table = nullptr;   // null: empty place
    const char* extension = nullptr;        // "ccr", "cfm"
};

// A growable list of links (one entry more per mapping call).
struct SignalLinkList {
    SignalLink* links = nullptr;
    int32_t count = 0;
    void Append(void* dst, const void* src, uint8_t bit = 0);
    void Free();
};

// A device is its own unit for the error registry (number, name, axis names).
class KXFdrv : public ErrorUnitInfo {
public:
    static constexpr int MAX_DICTIONARIES = 8;

    KXFdrv();
    KXFdrv(const KXFdrv&) = delete;
    KXFdrv& operator=(const KXFdrv&) = delete;

    // ---- the 30 virtual operations, in slot order ----
    virtual ~KXFdrv();                                                        // 0
    // Settings and queries keyed by a text compared without regard to case, followed by the
    // key's own arguments. The base knows no key and returns 0.
    virtual int Set(const char* key, ...);                                    // 1
    virtual int Get(const char* key, ...);                                    // 2
    virtual bool ReservedHookA() { return true; }                             // 3
    virtual bool ReservedHookB() { return true; }                             // 4
    virtual bool ReservedHookC() { return true; }                             // 5
    virtual bool ResetFault();                                                // 6
    virtual void MapPosition(int axis, int32_t* variable);                    // 7
    virtual void MapCommand(int axis, const char* key, uint8_t* variable);    // 8
    virtual void MapStatus(int axis, const char* key, uint8_t* variable);     // 9
    virtual void MapDigitalIn(int module, int input, bool* variable);         // 10
    virtual void MapDigitalOut(int module, int output, bool* variable);       // 11
    virtual void MapAnalogIn(int module, int channel, int16_t* variable);     // 12
    virtual void MapAnalogOut(int module, int channel, int16_t* variable);    // 13
    virtual void Jog(int axis, bool start, int32_t dir, int32_t speed, int32_t acc,
                     int32_t dec);                                            // 14
    virtual void Move(int axis, bool relative, int32_t target, int32_t speed, int32_t acc,
                      int32_t dec, int32_t anticipation);                     // 15
    virtual void Home(int axis, int32_t speedLow, int32_t speedHigh);         // 16
    virtual void ReservedHookD() {}                                           // 17
    virtual void ReservedHookE() {}                                           // 18
    // -1 faulted, 2 homing, 3 jogging, 4 moving, 0 idle (tested in this order).
    virtual int CommandState(int axis);                                       // 19
    virtual bool IsBusy(int axis);                                            // 20
    virtual bool IsJogging(int axis);                                         // 21
    virtual bool IsMoving(int axis);                                          // 22
    virtual void ReadInputs();                                                // 23
    virtual void Cycle();                                                     // 24
    virtual void BeforeSend();                                                // 25
    virtual void OnLoopEnd();                                                 // 26
    // 0 ready; 1 restart needed; 2 missing configuration file; 3 invalid configuration;
    // 4 invalid firmware; 5 a configuration write failed; 6 upgrade failed; 7 init failed.
    virtual int Configure();                                                  // 27
    virtual void RaiseAxisAlarm(int axis, int code, int sub1, int sub2);      // 28
    virtual void RaiseAlarm(int code, int sub1, int sub2);                    // 29

    // ---- the error registry's view of the device ----
    int ErrorUnitNumber() const override { return m_Number; }
    const char* ErrorUnitName() const override { return m_Name; }
    const char* ErrorAxisName(int axis) const override {
        return ValidAxis(axis) ? m_Axis[axis].Name : nullptr;
    }

    // ---- per-cycle copies ----
    void CopyInputs();
    void CopyOutputs();

    // ---- command hand-off between the commanding thread and the device's cyclic logic ----
    // The device takes a command over (before it reads the command's parameters) and gets a
    // token; EndCommand clears the kind's busy byte and sets the done event, unless a newer
    // command of that kind was given since the take (then it answers false and that command
    // stays pending: take it again). The done event is set only when no command of any kind
    // was given since the take. True when the command really ended.
    uint64_t TakeCommand(int axis, int kind);
    bool EndCommand(int axis, int kind, uint64_t token);
    static bool ValidAxis(int axis) { return axis >= 0 && axis < KXF_AXES; }

    // ---- monitor layout ----
    void SetMonitorLayout(const PdoMonitorRow* rows, size_t sizeBytes);
    void SetMonitorLabel(const char* oldLabel, const char* newLabel);

    // ---- alarms ----
    // Composes an occurrence (device may be null, axis -1 for none), offers it to the runtime
    // and the application and posts it to the panel; a refused record is freed. Always true.
    static bool PostAlarm(KXFdrv* device, int axis, int code, int sub1, int sub2, const char* text);
    void RaiseDeviceAlarm(int code, int sub1, int sub2, const char* text);

    // ---- parameter dictionaries and dictionary files ----
    void AddDictionary(const DictionaryRow* table, const char* extension);
    bool WriteParameter(uint16_t index, uint8_t sub, int length, const void* data, const char* pattern);
    bool WriteParameterV(uint16_t index, uint8_t sub, int length, uint32_t value, const char* pattern);
    // 0 done, 2 file missing, 5 a write failed; *changed := 1 when compare mode wrote a line.
    int ApplyConfigFile(const char* path, bool compare, uint8_t* changed);
    void DumpDictionaries();
    // The drive monitor's dump (off the UI thread): with reportErrors false a refused read stores
    // no fault; rows still unread when limitMs (0: no limit) have passed on the installed clock
    // are left out, and the answer is false.
    bool DumpDictionaries(bool reportErrors, int limitMs);

    // ---- fields, in order ----
    ACC_DEV* m_pNode = nullptr;          // owned by theFieldBus; cleared when it deletes the node
    DictionaryPlace m_Dictionaries[MAX_DICTIONARIES];
    char m_Name[32] = {};
    char m_Version[128] = {};
    int32_t m_Number = 0;
    AxisRecord m_Axis[KXF_AXES];
    uint8_t m_LogChannel = 0;
    // Set by the drive monitor on the UI thread while the device's logic reads it on the loop.
    std::atomic<uint8_t> m_DebugLevel{0};
    std::atomic<uint8_t> m_Busy[KXF_AXES][3] = {};   // homing, moving, jogging
    SignalLinkList m_PositionLinks, m_AnalogInLinks, m_AnalogOutLinks, m_DigitalInLinks,
        m_DigitalOutLinks, m_CommandLinks, m_StatusLinks;
    std::atomic<int32_t> m_RefCount{1};

protected:
    // Command hand-off state (see TakeCommand), guarded by m_CmdMutex: a count of commands per
    // axis and kind (their sum counts the axis's commands of any kind). The mutex inherits
    // priority, so the loop thread waiting on a commanding thread's few stores is never held up
    // by lower-priority work.
    uint32_t m_CmdKindCount[KXF_AXES][3] = {};
    pthread_mutex_t m_CmdMutex;

private:
    uint32_t CommandsOf(int axis) const;
};

// One argument of ReadyMask and AxisReadyMask: a drive pointer (null allowed), an axis index,
// or the end marker -1.
struct DriveListArg {
    KXFdrv* drive = nullptr;
    int value = 0;
    bool isDrive = false;
    DriveListArg(std::nullptr_t) : isDrive(true) {}
    template <class T> DriveListArg(T* d) : drive(d), isDrive(true) {}
    DriveListArg(int v) : value(v) {}
};

uint32_t ReadyMaskOf(const DriveListArg* args, int count);
uint32_t AxisReadyMaskOf(const DriveListArg* args, int count);

// ReadyMask(drive, drive, ..., -1): bit k = Ready of axis 0 of the k-th drive (a null drive
// gives 0); the list ends at the first -1 and holds at most 32 drives.
template <class... A> uint32_t ReadyMask(A... args) {
    const DriveListArg list[] = {DriveListArg(args)..., DriveListArg(-1)};
    return ReadyMaskOf(list, int(sizeof...(A)));
}
// AxisReadyMask(drive, axis, drive, axis, ..., -1): the same over pairs, at most 32.
template <class... A> uint32_t AxisReadyMask(A... args) {
    const DriveListArg list[] = {DriveListArg(args)..., DriveListArg(-1)};
    return AxisReadyMaskOf(list, int(sizeof...(A)));
}

// The drive's "ErrorMessage" / "WarningMessage" in a static 128-character buffer ("" for null).
// UI thread only.
const char* GetDriveErrorText(KXFdrv* drive);
const char* GetDriveWarningText(KXFdrv* drive);
