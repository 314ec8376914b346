#pragma once
// The automation runtime: the device list, the table of cycle tasks, the start of the fieldbus
// and the one time-critical loop thread that runs every cycle: receive, device inputs, copy-in,
// device logic, the machine's tasks, copy-out, before-send, send. The machine object derives
// from it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "automation/FieldBus.h"
#include "automation/KXFdrv.h"

struct ErrorRecord;
namespace plat { class Thread; class PeriodicTimer; }

// One alarm text of a catalogue: code, sub-code (kNoSub: the code's own text), text, flags.
struct AlarmText {
    int code;
    int sub;
    const char* text;
    int flags;
};
constexpr int kNoSub = 0x7fffffff;
// Registers a catalogue of alarms that belong to no device (RegisterGlobalError and
// RegisterGlobalSubError).
void RegisterGlobalAlarms(const AlarmText* texts, size_t count);

// A cycle task: the machine passes itself as the argument.
using KXFtaskFn = void (*)(void* arg);

struct KXFtask {
    KXFtaskFn fn = nullptr;      // null: empty place, ends the table
    void* arg = nullptr;
};

// The loop's statistics, read without a lock by the automation monitor (which may also set the
// maximum cycle back to 0).
struct KXFautoStats {
    static constexpr int MAX_DEVICES = 64;
    std::atomic<int32_t> Cycles{0};          // loop cycles since the start
    std::atomic<int32_t> Overruns{0};        // cycles longer than the nominal cycle time
    std::atomic<int32_t> OverrunPercent{0};  // of the last closed window
    std::atomic<int32_t> LongWaits{0};       // overruns whose wait alone was too long
    std::atomic<int32_t> EventWakes{0};      // waits ended by the process-data event
    std::atomic<int32_t> EventPercent{0};    // of the last closed window
    std::atomic<int64_t> LastCycle{0};       // ticks
    std::atomic<int64_t> MaxCycle{0};        // ticks; the monitor may set it back to 0
    std::atomic<float> AvgCycle{0};          // ms per cycle over the last closed window
    std::atomic<float> MaxAvg{0};            // largest average since the start
    std::atomic<int32_t> TxSdoCount{0}, TxSdoBytes{0}, TxSdoWindow{0};
    std::atomic<int32_t> RxSdoCount{0}, RxSdoBytes{0}, RxSdoWindow{0};
    std::atomic<int32_t> TxPdoWindow{0};
    std::atomic<int32_t> TxPdoPerDevice[MAX_DEVICES] = {};
    std::atomic<int32_t> RxPdoWindow{0};
    std::atomic<int32_t> RxPdoPerDevice[MAX_DEVICES] = {};
};

class KXFauto {
public:
    static constexpr int MAX_DRIVES = 64;
    static constexpr int MAX_TASKS = 64;
    static constexpr int DEBUG_LEVEL_BYTES = 384;   // 3 CAN lines x 128 node ids

    KXFauto();
    ~KXFauto();
    KXFauto(const KXFauto&) = delete;
    KXFauto& operator=(const KXFauto&) = delete;

    // ---- the two virtual operations ----
    // Offered every alarm record before the application sees it; false drops the record.
    virtual bool OnError(ErrorRecord* record);
    virtual void OnStatusText(const char* text);

    // ---- devices and tasks (boot thread, before Start) ----
    KXFdrv* AddDrive(KXFdrv* device);
    KXFdrv* GetDrive(int index);
    // One more reference of a device (it needs no runtime object: static).
    static KXFdrv* AddRefDrive(KXFdrv* device);
    // Drops one reference of the held device (deleting it with the last) and nulls the holder.
    static void ReleaseDrive(KXFdrv*& holder);
    template <class T> static void ReleaseDrive(T*& holder) {
        KXFdrv* p = holder;
        ReleaseDrive(p);
        holder = nullptr;
    }
    // Index of the place taken, or -1 when all 64 places are taken (nothing registered).
    int32_t AddTask(KXFtaskFn fn, void* arg);

    // Registers the axis alarm texts 501 to 514 (the framework's start-up calls it).
    static void RegisterAxisAlarms();
    // Passes a progress or status text to theAutomation's OnStatusText.
    static void NotifyStatusText(const char* text);

    // Boot thread, once after the machine's set-up: debug levels, alarm texts, connection and
    // the loop thread. With "-no_auto" nothing is connected and the start still succeeds.
    bool Start();
    // UI thread, once at the end: ends the loop thread, stops and deletes the fieldbus.
    void Stop();
    // Raises an alarm that belongs to no device; false while a fault that stops the bus is stored.
    static bool RaiseBusAlarm(int code, int sub1, int sub2, void* data);
    // Writes the devices' debug levels and log flags back into "debug.dat"; false (logged, the file
    // as it was) when it cannot be written.
    bool SaveDebugLevels();

    // ---- the loop ----
    // The wait of one cycle: answers true when the process-data event ended it.
    using CycleWait = std::function<bool()>;
    static void AutomationLoop(KXFauto* self);
    // The loop's parts, so that cycles can also be run without the thread.
    void BeginLoop();                          // nominal cycle, statistics starting points
    bool RunCycle(const CycleWait& wait);      // one cycle; false: the loop must end
    void EndLoop();                            // devices' loop end, lists cleared, last send

    // ---- fields, in order ----
    int32_t m_LogChannel = 0;                  // "A.Loop"
    uint8_t m_DebugLevels[DEBUG_LEVEL_BYTES] = {};   // image of "debug.dat"
    KXFautoStats m_Stats;
    std::atomic<int32_t> m_NominalCycleMs{0};  // 0 at construction: the loop makes it 10
    uint8_t m_TimerMode = 0;                   // 0: event or 1 ms tick; 1: 5 ms tick only
    std::atomic<uint8_t> m_Running{0};
    plat::Thread* m_pLoopThread = nullptr;
    // Registration order, ended by null; read by the monitors while the loop may clear it.
    std::atomic<KXFdrv*> m_Drives[MAX_DRIVES + 1] = {};
    std::atomic<int32_t> m_DriveCount{0};
    KXFtask m_Tasks[MAX_TASKS] = {};

    // The loop's timer period (ticks, 0 without a timer) and how late the last wait that the
    // timer ended returned after the expiry's due time (ns, taken as the wait returns; -1 after
    // a wake by the process-data event): the wake-up benchmark reads these.
    std::atomic<int64_t> m_TimerPeriod{0};
    std::atomic<int64_t> m_WakeLateNs{-1};

    // The connection step of Start (null: theFieldBus.Connect); tests script failures here.
    bool (*m_Connect)(FieldBusProgress progress) = nullptr;
    // The start of the loop's periodic timer (null: PeriodicTimer::Start); tests script a
    // failure here. Without its timer the loop wakes by time-outs of the same period.
    bool (*m_StartTimer)(plat::PeriodicTimer& timer, unsigned periodUs) = nullptr;

private:
    // Debug byte of a node (line x 128 + node id), or -1 when the table has no place for it.
    static int DebugIndex(const ACC_DEV* node);
    void ApplyDebugLevels();
    void ClearLists();
    static bool RaiseCycleFault();
    // Every device's loop end, then the lists cleared (the loop's end and a failed start).
    void EndDevices();

    // Loop state (loop thread only).
    int64_t m_NominalTicks = 0;
    int64_t m_Frequency = 0;
    int64_t m_WindowStart = 0;
    int64_t m_WindowLength = 0;
    uint32_t m_WindowCycles = 0;
    uint32_t m_OverrunsAtWindow = 0, m_EventWakesAtWindow = 0;
    uint32_t m_TxSdoAtWindow = 0, m_RxSdoAtWindow = 0;
};

extern KXFauto* theAutomation;
