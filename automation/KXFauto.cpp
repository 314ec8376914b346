/*
 * Drives a set of fieldbus devices and machine tasks from a single loop thread and keeps its
 * timing statistics. Devices and tasks are entered first, because Start applies the stored debug
 * levels to the entered devices, registers alarm texts, connects the bus and then launches the
 * thread, which goes on to read the lists without a lock. A cycle waits for process data or a
 * timer tick, receives, runs device logic and tasks on the fresh inputs, and sends. A bus fault is
 * turned into an alarm, and its answer decides whether the loop goes on. The loop thread itself
 * clears the lists when it ends, so other threads read the device list through atomics and must
 * expect null.
 */
#include "automation/KXFauto.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/Errors.h"
#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "framework/WriteFilter.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/RealTime.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

// Set by the constructor and cleared by the destructor; static callbacks such as NotifyStatusText
// reach the object through it.
KXFauto* theAutomation = nullptr;

namespace {

const char* const DEBUG_FILE = "debug.dat";
constexpr uint8_t DEFAULT_DEBUG_BYTE = 2;   // level 2, both log flags off

// a * b / c without overflow of the product (ticks x 1000 over long runs).
int64_t mulDiv(int64_t a, int64_t b, int64_t c) {
    // A zero divisor gives 0 instead of a trap. The result is cut towards zero: 5000 us at
    // 10,000,000 ticks per second is 5000 * 10,000,000 / 1,000,000 = 50,000 ticks.
    if (c == 0) return 0;
    return int64_t(static_cast<__int128>(a) * b / c);
}


const AlarmText kFieldBusAlarms[] = {
    {401, -38, "<FieldBus Init failure>|<Firmware timeout>", 144},
    {401, -37, "<FieldBus Init failure>|<Board already in use>", 144},
    {401, -35, "<FieldBus Init failure>|<Unsupported interface type>", 144},
    {401, -34, "<FieldBus Init failure>|<Interface not found>", 144},
    {401, -32, "<FieldBus Init failure>|<Firmware mismatch>", 144},
    {401, -31, "<FieldBus Init failure>|<Interface already in use>", 144},
    {401, -30, "<FieldBus Init failure>|<Interface communication failed>", 144},
    {401, -29, "<FieldBus Init failure>|<Firmware download error>", 144},
    {401, -25, "<FieldBus Init failure>|<VCI Driver error>", 144},
    {401, -24, "<FieldBus Init failure>|<Interface error>", 144},
    {401, kNoSub, "<FieldBus Init failure>", 144},
    {402, kNoSub, "<FieldBus Init failure>|<InitInterface failed>", 144},
    {403, kNoSub, "<FieldBus Init failure>|<Can't set SDO timeout>", 144},
    {404, kNoSub, "<FieldBus Init failure>|<Can't add node>", 144},
    {405, kNoSub, "<FieldBus Init failure>|<Can't create TxPDO>", 144},
    {406, kNoSub, "<FieldBus Init failure>|<Can't create RxPDO>", 144},
    {407, kNoSub, "<FieldBus>|<Node not found>", 144},
    {408, kNoSub, "<FieldBus>|<Can't set nodeguarding refresh>", 144},
    {409, kNoSub, "<FieldBus>|<Can't set nodeguarding retry>", 144},
    {410, kNoSub, "<FieldBus>|<Can't start node>", 144},
    {411, kNoSub, "<FieldBus>|<PDO read failure>", 0},
    {412, kNoSub, "<FieldBus>|<PDO write failure>", 0},
    {413, kNoSub, "<FieldBus>|<SDO read failure>", 0},
    {414, 4, "<FieldBus>|<SDO write failure>|<Invalid parameter>", 0},
    {414, kNoSub, "<FieldBus>|<SDO write failure>", 0},
    {415, kNoSub, "<FieldBus>|<EMCY read failure>", 0},
    {416, kNoSub, "<FieldBus>|<SYNC read failure>", 0},
    {417, kNoSub, "<FieldBus>|<EVENT read failure>", 0},
    {418, kNoSub, "<FieldBus>|<Device failure>", 0},
    {419, kNoSub, "<FieldBus>|<Nodeguard failure>", 0},
    {420, kNoSub, "<FieldBus>|<Heartbeat failure>", 0},
    {421, 1, "<FieldBus>|<Data Link Layer failure>|<Rx Queue Overrun>", 144},
    {421, 2, "<FieldBus>|<Data Link Layer failure>|<CAN-CTRL: Overrun>", 144},
    {421, 4, "<FieldBus>|<Data Link Layer failure>|<CAN-CTRL: Bus Off>", 144},
    {421, 8, "<FieldBus>|<Data Link Layer failure>|<CAN-CTRL: Error Bit Set>", 144},
    {421, 16, "<FieldBus>|<Data Link Layer failure>|<CAN-CTRL: Error Bit Reset>", 144},
    {421, 32, "<FieldBus>|<Data Link Layer failure>|<Tx Queue Overrun>", 144},
    {421, kNoSub, "<FieldBus>|<Data Link Layer failure>", 144},
    {422, kNoSub, "<FieldBus>|<TxPDO event triggered>", 144},
    {423, kNoSub, "<FieldBus>|<RxPDO event triggered>", 144},
    {424, kNoSub, "<FieldBus>|<Queue overrun>", 144},
    {425, kNoSub, "<FieldBus>|<Internal queue overrun>", 144},
    {426, kNoSub, "<FieldBus>|<Node not connected>", 0},
    {427, kNoSub, "<FieldBus>|<Connection lost>", 128},
    {427, 1, "<FieldBus>|<Connection lost (Slave)>", 128},
    {427, 2, "<FieldBus>|<Connection lost (Master)>", 128},
};

// Start registers these rows by code alone and does not read the sub field, so a row here has to
// be a code's own text (kNoSub).
const AlarmText kDeviceInitAlarms[] = {
    {428, kNoSub, "$u|<Initialization failed>", 16},
    {429, kNoSub, "$u|<Invalid firmware>", 16},
    {430, kNoSub, "$u|<Upgrade failed>", 16},
    {431, kNoSub, "$u|<Missing configuration file>", 16},
    {432, kNoSub, "$u|<Device has an invalid configuration>", 16},
    {433, kNoSub, "$u|<Invalid configuration data>", 16},
    {434, kNoSub, "$u|<Invalid parameter>|", 0x10030},
};

const AlarmText kAxisAlarms[] = {
    {501, kNoSub, "$d|<Jog not started>", 0},
    {502, kNoSub, "$d|<Home not started>", 0},
    {503, kNoSub, "$d|<Move not started>", 0},
    {504, kNoSub, "$d|<Jog timeout>", 0},
    {505, kNoSub, "$d|<Home timeout>", 0},
    {506, kNoSub, "$d|<Move timeout>", 0},
    {507, kNoSub, "$d|<Following error>", 16},
    {508, kNoSub, "$d|<Home not executed>", 16},
    {509, kNoSub, "$d|<Requested position out of range>", 0},
    {510, kNoSub, "$d|<Driver halted!>", 256},
    {511, kNoSub, "$d|<Driver fault!>", 0},
    {512, kNoSub, "$d|<Limit switch reached>", 0},
    {512, 1, "$d|<Min. limit switch reached>", 0},
    {512, 2, "$d|<Max. limit switch reached>", 0},
    {513, 1, "$d|<Min. software limit reached>", 0},
    {513, 2, "$d|<Max. software limit reached>", 0},
    {514, kNoSub, "$d|<Invalid parameter>", 0},
};

// A wildcard for registering texts, distinct from the axis -1 with which RaiseBusAlarm says that
// an alarm has no axis.
constexpr int ANY_AXIS = -2;

} // namespace

void RegisterGlobalAlarms(const AlarmText* texts, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const AlarmText& a = texts[i];
        // The sub field picks the registry: {421, 4, ...} becomes a text for that one sub-code,
        // {421, kNoSub, ...} the text of code 421 itself.
        if (a.sub == kNoSub) RegisterGlobalError(a.code, a.text, a.flags);
        else RegisterGlobalSubError(a.code, a.sub, a.text, a.flags);
    }
}

KXFauto::KXFauto() {
    // The object constructed last becomes the current one; the destructor compares before
    // clearing, so an older object going away does not take the pointer from a newer one.
    theAutomation = this;
    memset(m_DebugLevels, 0, sizeof m_DebugLevels);
    m_DriveCount = 0;
    m_Running = 0;
    m_pLoopThread = nullptr;
}

KXFauto::~KXFauto() {
    // Does the joining part of Stop when the thread is still there, since the loop works on this
    // object's members. A derived part is already destroyed when this body runs, so a machine
    // whose tasks use its own members has to call Stop earlier.
    if (m_pLoopThread) {
        m_Running = 0;
        m_pLoopThread->Join();
        delete m_pLoopThread;
        m_pLoopThread = nullptr;
    }
    if (theAutomation == this) theAutomation = nullptr;
}

// By default no alarm record is dropped.
bool KXFauto::OnError(ErrorRecord*) { return true; }
void KXFauto::OnStatusText(const char*) {}

// ---- devices and tasks -----------------------------------------------------------------------

KXFdrv* KXFauto::AddDrive(KXFdrv* device) {
    if (!device) return nullptr;
    const int32_t n = m_DriveCount.load();
    // A full list still hands the device back, so a non-null result does not prove that it was
    // entered; GetDrive will not find it and the loop will not run it.
    if (n >= MAX_DRIVES) {
        theLog.Printf(m_LogChannel, "AddDrive: device list full, %s not entered", device->m_Name);
        return device;
    }
    m_Drives[n] = device;
    // The array has one place more than MAX_DRIVES, so this end mark fits even for the last device
    // (n = 63 writes place 64).
    m_Drives[n + 1] = nullptr;
    // The count is raised after the pointer is stored, so a reader that sees the new count also
    // finds the device in its place.
    m_DriveCount = n + 1;
    const int channel = theLog.RegisterChannel(device->m_Name);
    device->m_LogChannel = uint8_t(channel);
    // A node must already be attached to the device here to receive the log channel; one attached
    // later gets none from this method.
    if (device->m_pNode) device->m_pNode->m_LogChannel = channel;
    return device;
}

KXFdrv* KXFauto::GetDrive(int index) {
    if (index < 0 || index >= m_DriveCount.load() || index >= MAX_DRIVES) return nullptr;
    // May still be null although the index passed the check, because the loop's end can clear the
    // list in between.
    return m_Drives[index].load();
}

KXFdrv* KXFauto::AddRefDrive(KXFdrv* device) {
    if (device) device->m_RefCount.fetch_add(1);
    return device;
}

void KXFauto::ReleaseDrive(KXFdrv*& holder) {
    KXFdrv* device = holder;
    if (!device) return;
    // The caller's pointer is nulled before the count drops, so it no longer points at the device
    // while the destructor runs.
    holder = nullptr;
    // fetch_sub returns the value before the subtraction: with two references the first release
    // sees 2 and keeps the device, the second sees 1 and deletes it.
    if (device->m_RefCount.fetch_sub(1) == 1) delete device;
}

int32_t KXFauto::AddTask(KXFtaskFn fn, void* arg) {
    if (!fn) return -1;
    for (int32_t i = 0; i < MAX_TASKS; ++i) {
        // Takes the first empty place. Tasks are removed all together and not singly, so the table
        // has no gaps, and RunCycle can stop at the first empty place. The same function entered
        // twice runs twice per cycle.
        if (!m_Tasks[i].fn) {
            m_Tasks[i] = KXFtask{fn, arg};
            return i;
        }
    }
    return -1;
}

void KXFauto::EndDevices() {
    const int32_t n = m_DriveCount.load();
    // OnLoopEnd runs while the list is still complete; afterwards devices and tasks must be
    // entered again before another start.
    for (int32_t i = 0; i < n; ++i)
        if (KXFdrv* d = m_Drives[i].load()) d->OnLoopEnd();
    ClearLists();
}

void KXFauto::ClearLists() {
    for (KXFtask& t : m_Tasks) t = KXFtask{};
    // The count goes to 0 before the places are nulled, so a reader that comes later is turned
    // away by the count, and one already past that check gets either the device or null.
    // References are not released here.
    m_DriveCount = 0;
    for (auto& d : m_Drives) d = nullptr;
}

// ---- alarms ----------------------------------------------------------------------------------

void KXFauto::RegisterAxisAlarms() {
    for (const AlarmText& a : kAxisAlarms) {
        if (a.sub == kNoSub) RegisterAxisError(ANY_DEVICE, ANY_AXIS, a.code, a.text, a.flags);
        else RegisterAxisSubError(ANY_DEVICE, ANY_AXIS, a.code, a.sub, a.text, a.flags);
    }
}

void KXFauto::NotifyStatusText(const char* text) {
    // Static, so that Start can pass it to the connection step as a plain function pointer;
    // without a current object the text is dropped.
    if (theAutomation) theAutomation->OnStatusText(text);
}

bool KXFauto::RaiseBusAlarm(int code, int sub1, int sub2, void* data) {
    // The stored fault is cleared here, so callers take their copy with GetError beforehand. The
    // answer is kept until the alarm is posted and then becomes the return value.
    const bool result = theFieldBus.ClearError();
    // The road of a device alarm, for no device and no axis: unit 0, axis -1, the data as info.
    KXFdrv::PostAlarm(nullptr, -1, code, sub1, sub2, static_cast<const char*>(data));
    return result;
}

// ---- debug levels ----------------------------------------------------------------------------

int KXFauto::DebugIndex(const ACC_DEV* node) {
    // The table covers lines 0 to 2; a node on line 3 has no byte and keeps the defaults.
    if (!node || node->m_Line > 2 || node->m_NodeId >= 128) return -1;
    return node->m_Line * 128 + node->m_NodeId;
}

void KXFauto::ApplyDebugLevels() {
    const int32_t n = m_DriveCount.load();
    for (int32_t i = 0; i < n && i < MAX_DRIVES; ++i) {
        KXFdrv* d = m_Drives[i].load();
        if (!d) continue;
        const int index = DebugIndex(d->m_pNode);
        const uint8_t byte = index >= 0 ? m_DebugLevels[index] : DEFAULT_DEBUG_BYTE;
        // Bits 0 to 2 hold the level, bit 4 the TxPDO log flag and bit 5 the RxPDO log flag. 0x21
        // therefore means level 1 with received PDOs logged and sent ones not.
        d->m_DebugLevel = byte & 7;
        if (ACC_DEV* node = d->m_pNode) {
            node->m_LogRxPdo = (byte >> 5) & 1;
            node->m_LogTxPdo = (byte >> 4) & 1;
        }
    }
}

bool KXFauto::SaveDebugLevels() {
    const int32_t n = m_DriveCount.load();
    for (int32_t i = 0; i < n && i < MAX_DRIVES; ++i) {
        KXFdrv* d = m_Drives[i].load();
        if (!d) continue;
        const int index = DebugIndex(d->m_pNode);
        // A device without a place in the table is passed over, so its level is not kept for the
        // next start.
        if (index < 0) continue;
        uint8_t& byte = m_DebugLevels[index];
        // Replaces just the level and the two flags and keeps bits 3, 6 and 7 as loaded. With 0x4A
        // stored, level 3 and TxPDO logging on: 0x4A & ~0x37 = 0x48, then | 3 | 0x10 = 0x5B. Bytes
        // of nodes without an entered device stay as they are.
        byte = uint8_t((byte & ~0x37) | (d->m_DebugLevel & 7) | (d->m_pNode->m_LogTxPdo ? 0x10 : 0) |
                       (d->m_pNode->m_LogRxPdo ? 0x20 : 0));
    }
    // A write that fails leaves the old file whole; the commit then keeps that one.
    const bool written = plat::WriteFileAtomic(DEBUG_FILE, m_DebugLevels, sizeof m_DebugLevels);
    if (!written) theLog.Printf(m_LogChannel, "%s cannot be written: the file stays as it was", DEBUG_FILE);
    CommitFile(DEBUG_FILE, false);
    return written;
}

// ---- start and stop --------------------------------------------------------------------------

bool KXFauto::Start() {
    m_LogChannel = theLog.RegisterChannel("A.Loop");

    // A missing or short file counts as missing: level 2 everywhere.
    bool loaded = false;
    if (FILE* f = fopen(DEBUG_FILE, "rb")) {
        loaded = fread(m_DebugLevels, 1, sizeof m_DebugLevels, f) == sizeof m_DebugLevels;
        fclose(f);
    }
    // Overwrites the whole table, including the front part that a short read may already have
    // filled.
    if (!loaded) memset(m_DebugLevels, DEFAULT_DEBUG_BYTE, sizeof m_DebugLevels);
    ApplyDebugLevels();

    RegisterGlobalAlarms(kFieldBusAlarms, sizeof kFieldBusAlarms / sizeof kFieldBusAlarms[0]);
    for (const AlarmText& a : kDeviceInitAlarms) RegisterDeviceError(ANY_DEVICE, a.code, a.text, a.flags);

    // A retry loop: a restart request goes round again, success breaks out, and other failures
    // fall through to the clean-up and return false. With the option set the body never runs and
    // the method goes straight to the version lines.
    while (!plat::HasOption("-no_auto")) {
        const bool connected = m_Connect ? m_Connect(&KXFauto::NotifyStatusText)
                                         : theFieldBus.Connect(&KXFauto::NotifyStatusText);
        if (connected) {
            plat::SleepMs(500);
            theLog.Printf(m_LogChannel, "Starting automation loop");
            // Must be set before the thread starts; otherwise the loop could find 0 at its first
            // check and end without a cycle.
            m_Running = 1;
            m_pLoopThread = new plat::Thread;
            bool prioritySet = false;
            if (m_pLoopThread->Start([this] { AutomationLoop(this); }, plat::ThreadPriority::TimeCritical,
                                     "A.Loop", &prioritySet)) {
                if (!prioritySet)
                    theLog.Printf(m_LogChannel,
                                  "Loop thread: time-critical priority refused, running at normal priority");
                break;
            }
            // No loop without its thread: the start fails like a failed connection.
            theLog.Printf(m_LogChannel, "Loop thread could not be started");
            m_Running = 0;
            delete m_pLoopThread;
            m_pLoopThread = nullptr;
        } else {
            // Copied before RaiseBusAlarm clears it, because the code decides between retry and
            // failure and its details go into the alarm.
            const FieldBusError e = theFieldBus.GetError();
            if (e.code == FB_ERR_RESTART) {
                theLog.Printf(m_LogChannel, "Acc.Connect: restart required...");
                continue;
            }
            if (e.code != 0) RaiseBusAlarm(e.code, e.sub, e.value, e.data);
        }
        // The devices are told first, while their node pointers are still set; DeleteAll takes
        // those away.
        EndDevices();
        theFieldBus.Stop();
        theFieldBus.DeleteAll();   // clears each device's node pointer
        return false;
    }

    const int32_t n = m_DriveCount.load();
    for (int32_t i = 0; i < n; ++i) {
        KXFdrv* d = m_Drives[i].load();
        // The loop thread is already running here and may clear the list if a fault ends it at
        // once, hence the null check.
        if (d && d->m_Version[0] && theKXFapp) theKXFapp->SetInfoLine(d->m_Name, d->m_Version);
    }
    return true;
}

void KXFauto::Stop() {
    m_Running = 0;
    if (m_pLoopThread) {
        // The join comes before the bus is stopped, so that a running cycle can finish and EndLoop
        // can make its last send on a working bus. A loop that has already ended by itself still
        // needs this join, as it leaves its thread object behind.
        m_pLoopThread->Join();
        delete m_pLoopThread;
        m_pLoopThread = nullptr;
    }
    theFieldBus.Stop();
    theFieldBus.DeleteAll();
}

// ---- the loop --------------------------------------------------------------------------------

// What the loop thread does before its first cycle so that its wake-ups cost what the system's
// own timer costs: the process's memory locked (pages the loop touches are not taken away while
// it sleeps), its stack's pages there before it needs them, and its timers without slack.
static void PrepareLoopThread(int32_t logChannel) {
    std::string reason;
    // A refusal is logged and the loop runs all the same, with less even timing.
    if (!plat::LockProcessMemory(&reason))
        theLog.Printf(logChannel, "Memory lock refused (%s): the loop may meet page faults", reason.c_str());
    plat::PrefaultStack(256 * 1024);
    plat::ClearTimerSlack();
}

void KXFauto::AutomationLoop(KXFauto* self) {
    PrepareLoopThread(self->m_LogChannel);
    // Comes before the timer, because m_TimerPeriod below is computed with the counter frequency
    // set here.
    self->BeginLoop();
    plat::PeriodicTimer timer;
    const bool timerOnly = self->m_TimerMode == 1;
    const unsigned periodUs = timerOnly ? 5000 : 1000;
    const bool ticking = self->m_StartTimer ? self->m_StartTimer(timer, periodUs) : timer.Start(periodUs);
    // Without its timer the loop would wait for ever (mode 1) or only for process data (mode 0),
    // and Stop could never end it: it then wakes by time-outs of the same period.
    self->m_TimerPeriod = ticking ? mulDiv(periodUs, self->m_Frequency, 1000000) : 0;
    if (!ticking)
        theLog.Printf(self->m_LogChannel, "Loop timer not available: waking by %u ms time-outs", periodUs / 1000);

    // Mode 0 sleeps on the process-data event until the timer's next due time, in one system
    // wait: the event cuts it short, and otherwise the wake-up is the timer's own.
    plat::Event& event = theFieldBus.m_PdoEvent;
    const int periodMs = int(periodUs / 1000);
    const CycleWait wait = [self, &timer, &event, timerOnly, ticking, periodMs]() -> bool {
        // Time-outs replace the missing timer. Mode 0 still wakes early on process data, and the
        // event's answer is passed on for the statistics; mode 1 just sleeps and reports no event.
        if (!ticking) {
            if (!timerOnly) return event.Wait(periodMs);
            plat::SleepMs(unsigned(periodMs));
            return false;
        }
        // The comma expression waits for the tick and then yields false, so timer-only mode does
        // not count event wakes.
        const bool byEvent = timerOnly ? (timer.Wait(), false)
                                       : plat::WaitEventOrTick(event, timer) == plat::WaitResult::Event;
        self->m_WakeLateNs.store(byEvent ? -1 : timer.LastLateNs(), std::memory_order_relaxed);
        return byEvent;
    };
    // The flag is tested between cycles, so a stop request lets the current one finish, its send
    // included. RunCycle ends the loop from inside when a fault stops the bus.
    while (self->m_Running.load(std::memory_order_relaxed))
        if (!self->RunCycle(wait)) break;

    self->EndLoop();
    timer.Stop();
    plat::SleepMs(100);
    theLog.Printf(self->m_LogChannel, "Automation loop exit OK");
}

void KXFauto::BeginLoop() {
    // A value set before the start is kept; 0 becomes 10 ms. The limit is turned into ticks once
    // here, so a later change has no effect on a running loop.
    if (m_NominalCycleMs.load() == 0) m_NominalCycleMs = 10;
    m_Frequency = plat::PerfFrequency();
    m_NominalTicks = mulDiv(m_NominalCycleMs.load(), m_Frequency, 1000);
    // The running totals are not reset. Windows work with differences from these starting points,
    // so the first window does not count what happened before.
    m_OverrunsAtWindow = uint32_t(m_Stats.Overruns.load());
    m_EventWakesAtWindow = uint32_t(m_Stats.EventWakes.load());
    m_TxSdoAtWindow = uint32_t(m_Stats.TxSdoCount.load());
    m_RxSdoAtWindow = uint32_t(m_Stats.RxSdoCount.load());
    theFieldBus.m_TxFramesAtWindow = theFieldBus.m_TxFrames.load();
    theFieldBus.m_RxFramesAtWindow = theFieldBus.m_RxFrames.load();
    m_WindowStart = plat::PerfCounter();
    // The first window lasts ten seconds; RunCycle shortens the following ones to one second.
    m_WindowLength = 10 * m_Frequency;
    m_WindowCycles = 0;
}

// A failed receive or send raises the stored fault (without data); false when it stops the bus.
bool KXFauto::RaiseCycleFault() {
    const FieldBusError e = theFieldBus.GetError();
    // A failed transfer without a stored code raises nothing and lets the loop go on.
    return e.code == 0 || RaiseBusAlarm(e.code, e.sub, e.value, nullptr);
}

bool KXFauto::RunCycle(const CycleWait& wait) {
    constexpr auto relaxed = std::memory_order_relaxed;
    // Time is taken before the wait, so a cycle's length includes its sleep and is compared as a
    // whole with the nominal time.
    const int64_t t0 = plat::PerfCounter();
    // Starts the SDO counters afresh, so the values read further down belong to this cycle alone.
    theFieldBus.ResetSdoStats();
    m_Stats.Cycles.fetch_add(1, relaxed);
    // With an empty wait function the cycle runs at once, which suits running cycles without the
    // thread.
    if (wait && wait()) m_Stats.EventWakes.fetch_add(1, relaxed);

    const int64_t t1 = plat::PerfCounter();
    if (!theFieldBus.CycleRx() && !RaiseCycleFault()) return false;

    const int64_t t2 = plat::PerfCounter();
    const int32_t drives = m_DriveCount.load(relaxed);
    // Separate passes instead of one: every device has its inputs read and copied before the first
    // device's logic runs, so that logic does not depend on the order of registration for fresh
    // inputs. The pointers need no check, since AddDrive fills the places below the count and this
    // thread clears them after its last cycle.
    for (int32_t i = 0; i < drives; ++i) m_Drives[i].load(relaxed)->ReadInputs();
    for (int32_t i = 0; i < drives; ++i) m_Drives[i].load(relaxed)->CopyInputs();
    for (int32_t i = 0; i < drives; ++i) m_Drives[i].load(relaxed)->Cycle();

    const int64_t t3 = plat::PerfCounter();
    for (const KXFtask& t : m_Tasks) {
        if (!t.fn) break;
        t.fn(t.arg);
    }
    // Outputs are copied after the tasks, so what a task changes in this cycle still goes out with
    // this cycle's send.
    for (int32_t i = 0; i < drives; ++i) m_Drives[i].load(relaxed)->CopyOutputs();
    for (int32_t i = 0; i < drives; ++i) m_Drives[i].load(relaxed)->BeforeSend();

    const int64_t t4 = plat::PerfCounter();
    // A fault that stops the bus leaves here, before the statistics, so this cycle is in the cycle
    // count but not in the times.
    if (!theFieldBus.CycleTx() && !RaiseCycleFault()) return false;

    const int64_t t5 = plat::PerfCounter();

    // Statistics. The cycle is kept in 64 bits: at the counter's rate 32 bits hold only ~2 s.
    const int64_t last = t5 - t0;
    m_Stats.LastCycle.store(last, relaxed);
    if (last > m_Stats.MaxCycle.load(relaxed)) m_Stats.MaxCycle.store(last, relaxed);
    ++m_WindowCycles;
    SdoStats& sdo = theFieldBus.m_SdoStats;
    const uint32_t wrCount = sdo.WrCount.load(relaxed), wrTicks = sdo.WrTicks.load(relaxed);
    const uint32_t rdCount = sdo.RdCount.load(relaxed), rdTicks = sdo.RdTicks.load(relaxed);
    if (wrCount | rdCount) {
        m_Stats.TxSdoCount.fetch_add(int32_t(wrCount), relaxed);
        m_Stats.TxSdoBytes.fetch_add(int32_t(sdo.WrBytes.load(relaxed)), relaxed);
        m_Stats.RxSdoCount.fetch_add(int32_t(rdCount), relaxed);
        m_Stats.RxSdoBytes.fetch_add(int32_t(sdo.RdBytes.load(relaxed)), relaxed);
    }

    // At least one cycle has been counted by now, so the divisions by cycles are sound. This
    // cycle's own overrun is counted further down and falls into the next window.
    if (t5 - m_WindowStart > m_WindowLength) {
        const uint32_t overruns = uint32_t(m_Stats.Overruns.load(relaxed));
        const uint32_t wakes = uint32_t(m_Stats.EventWakes.load(relaxed));
        const uint64_t cycles = m_WindowCycles;
        // The unsigned difference stays right when the counter wraps, and 64 bits hold the product
        // with 100. The percentage is cut: 3 overruns in 200 cycles show as 1.
        m_Stats.OverrunPercent.store(int32_t(uint64_t(overruns - m_OverrunsAtWindow) * 100 / cycles), relaxed);
        m_Stats.EventPercent.store(int32_t(uint64_t(wakes - m_EventWakesAtWindow) * 100 / cycles), relaxed);
        m_OverrunsAtWindow = overruns;
        m_EventWakesAtWindow = wakes;

        // Thousandfold ticks per cycle divided by the frequency give milliseconds with their
        // fraction. 1,000,000,000 ticks at the same rate per second over 800 cycles: 1,250,000,000
        // / 1,000,000,000 = 1.25 ms.
        const float avg = float(mulDiv(t5 - m_WindowStart, 1000, int64_t(cycles))) / float(m_Frequency);
        m_Stats.AvgCycle.store(avg, relaxed);
        if (avg > m_Stats.MaxAvg.load(relaxed)) m_Stats.MaxAvg.store(avg, relaxed);
        m_WindowLength = m_Frequency;
        m_WindowCycles = 0;
        m_WindowStart = t5;

        const uint32_t txSdo = uint32_t(m_Stats.TxSdoCount.load(relaxed));
        const uint32_t rxSdo = uint32_t(m_Stats.RxSdoCount.load(relaxed));
        m_Stats.TxSdoWindow.store(int32_t(txSdo - m_TxSdoAtWindow), relaxed);
        m_Stats.RxSdoWindow.store(int32_t(rxSdo - m_RxSdoAtWindow), relaxed);
        m_TxSdoAtWindow = txSdo;
        m_RxSdoAtWindow = rxSdo;

        const uint32_t txFrames = theFieldBus.m_TxFrames.load(relaxed);
        const uint32_t rxFrames = theFieldBus.m_RxFrames.load(relaxed);
        m_Stats.TxPdoWindow.store(int32_t(txFrames - theFieldBus.m_TxFramesAtWindow), relaxed);
        m_Stats.RxPdoWindow.store(int32_t(rxFrames - theFieldBus.m_RxFramesAtWindow), relaxed);
        theFieldBus.m_TxFramesAtWindow = txFrames;
        theFieldBus.m_RxFramesAtWindow = rxFrames;

        for (int32_t k = 0; k < drives && k < KXFautoStats::MAX_DEVICES; ++k) {
            ACC_DEV* node = m_Drives[k].load(relaxed)->m_pNode;
            if (!node) {
                // Written as 0 so that a device without a node does not show figures from an
                // earlier window.
                m_Stats.TxPdoPerDevice[k].store(0, relaxed);
                m_Stats.RxPdoPerDevice[k].store(0, relaxed);
                continue;
            }
            const uint32_t tx = node->m_TxCount.load(relaxed), rx = node->m_RxCount.load(relaxed);
            m_Stats.TxPdoPerDevice[k].store(int32_t(tx - node->m_TxCountAtWindow), relaxed);
            m_Stats.RxPdoPerDevice[k].store(int32_t(rx - node->m_RxCountAtWindow), relaxed);
            node->m_TxCountAtWindow = tx;
            node->m_RxCountAtWindow = rx;
        }
    }

    if (last > m_NominalTicks) {
        // fetch_add returns the old count, so 1 is added for the log line; the addition is
        // unsigned because signed overflow would be undefined.
        const int32_t overruns = int32_t(uint32_t(m_Stats.Overruns.fetch_add(1, relaxed)) + 1u);
        if (t1 - t0 > m_NominalTicks) m_Stats.LongWaits.fetch_add(1, relaxed);
        // Each overrun is counted, but it is logged only if it remains one without the SDO time.
        // With a nominal 10 ms, a cycle of 14 ms that spent 6 ms on SDO transfers leaves 8 ms and
        // stays out of the log.
        if (last - int64_t(rdTicks) - int64_t(wrTicks) > m_NominalTicks) {
            const int64_t f = m_Frequency;
            // SC prints the overrun count and FL the event wakes. Avg is that of the last closed
            // window, not of the cycle being reported.
            theLog.Printf(m_LogChannel, "Cycle Abs:%dms, MxAbs:%dms, Avg:%.1fms, MxAvg:%.1fms, SC:%d FL:%d",
                          int(mulDiv(last, 1000, f)), int(mulDiv(m_Stats.MaxCycle.load(relaxed), 1000, f)),
                          double(m_Stats.AvgCycle.load(relaxed)), double(m_Stats.MaxAvg.load(relaxed)),
                          overruns, m_Stats.EventWakes.load(relaxed));
            if (wrCount | rdCount)
                theLog.Printf(m_LogChannel, "TxSdo: %d=%dms, RxSdo: %d=%dms", int(wrCount),
                              int(mulDiv(wrTicks, 1000, f)), int(rdCount), int(mulDiv(rdTicks, 1000, f)));
            const double ms = 1000.0 / double(f);
            // The five parts add up to the whole cycle: wait, receive, device inputs with logic,
            // tasks with outputs, and send. The largest shows where the time went.
            theLog.Printf(m_LogChannel, "Slp: %.3f Rcv: %.3f, Rd+Exc: %.3f, Fnc+Wr: %.3f, Send: %.3f",
                          double(t1 - t0) * ms, double(t2 - t1) * ms, double(t3 - t2) * ms,
                          double(t4 - t3) * ms, double(t5 - t4) * ms);
        }
    }
    return true;
}

void KXFauto::EndLoop() {
    // The devices' loop end comes before the last send, so outputs they set there can still go
    // out. The result of that send is not used, since the loop is ending anyway.
    EndDevices();
    theFieldBus.CycleTx();
}
