/*
 * Binds device signals to machine variables through lists of pointer pairs, and stores motion
 * requests for a device's cyclic logic to carry out. The Map calls fill the lists, CopyInputs and
 * CopyOutputs walk them once per call, and the casts there rely on the pointer types that the Map
 * calls put in. Jog, Move and Home start no motion themselves: they leave parameters, a raised
 * count and a busy byte in the axis. The device then takes the request with TakeCommand and
 * finishes it with EndCommand, whose token shows whether something newer arrived. Alarms, monitor
 * rows and ready masks are built from the same axis records.
 */
#include "automation/KXFdrv.h"

#include <cstring>
#include <strings.h>

#include "automation/FieldBus.h"
#include "automation/KXFauto.h"
#include "framework/Errors.h"
#include "framework/KXFapp.h"

AxisRecord::AxisRecord() = default;

// Grows the array by exactly one entry, so each call copies all earlier links and frees the old
// array. Mapping therefore has to be finished before another thread walks the list in CopyInputs
// or CopyOutputs.
void SignalLinkList::Append(void* dst, const void* src, uint8_t bit) {
    auto* grown = new SignalLink[size_t(count) + 1];
    for (int32_t i = 0; i < count; ++i) grown[i] = links[i];
    grown[count] = SignalLink{dst, src, bit};
    delete[] links;
    links = grown;
    ++count;
}

// Leaves a valid empty list, so it can be called twice or be followed by a new Append.
void SignalLinkList::Free() {
    delete[] links;
    links = nullptr;
    count = 0;
}

KXFdrv::KXFdrv() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&m_CmdMutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

KXFdrv::~KXFdrv() {
    pthread_mutex_destroy(&m_CmdMutex);
    for (SignalLinkList* list : {&m_PositionLinks, &m_AnalogInLinks, &m_AnalogOutLinks,
                                 &m_DigitalInLinks, &m_DigitalOutLinks, &m_CommandLinks,
                                 &m_StatusLinks})
        list->Free();
    // The event is created by the device class but released here, so a derived destructor must not
    // delete it without also clearing the pointer.
    for (AxisRecord& axis : m_Axis) {
        delete axis.hDone;
        axis.hDone = nullptr;
    }
}

int KXFdrv::Set(const char*, ...) { return 0; }
int KXFdrv::Get(const char*, ...) { return 0; }
bool KXFdrv::ResetFault() { return false; }

// ---- mapping ---------------------------------------------------------------------------------

void KXFdrv::MapPosition(int axis, int32_t* variable) {
    if (!ValidAxis(axis) || !variable) return;
    // The list keeps raw addresses. The axis record cannot move, because the device is not
    // copyable, but the machine's variable must live as long as the copies run.
    m_PositionLinks.Append(variable, &m_Axis[axis].ActualPosition);
}

void KXFdrv::MapCommand(int axis, const char* key, uint8_t* variable) {
    if (!ValidAxis(axis) || !key || !variable) return;
    AxisRecord& a = m_Axis[axis];
    // Stays null for an unknown key, which is then ignored without a message.
    std::atomic<uint8_t>* target = nullptr;
    if (strcasecmp(key, "Power") == 0) target = &a.Power;
    else if (strcasecmp(key, "Halt") == 0) target = &a.HaltCmd;
    else if (strcasecmp(key, "UnlockBrake") == 0) target = &a.UnlockBrake;
    else if (strcasecmp(key, "ExternalStop") == 0) target = &a.ExternalStop;
    // Here the machine's variable is the source and the axis field the destination, the reverse of
    // the position and status lists, so CopyOutputs serves this list.
    if (target) m_CommandLinks.Append(target, variable);
}

void KXFdrv::MapStatus(int axis, const char* key, uint8_t* variable) {
    if (!ValidAxis(axis) || !key || !variable) return;
    AxisRecord& a = m_Axis[axis];
    // Pairs each key with a pointer to member, so one loop can find the field in whichever axis
    // was asked for. A new status needs just a row here, provided its field is an atomic byte.
    static constexpr struct {
        const char* key;
        std::atomic<uint8_t> AxisRecord::*field;
    } keys[] = {
        {"Home", &AxisRecord::Home},       {"NegLimit", &AxisRecord::NegLimit},
        {"PosLimit", &AxisRecord::PosLimit}, {"Halt", &AxisRecord::HaltFlag},
        {"RefDone", &AxisRecord::RefDone}, {"Ready", &AxisRecord::Ready},
        {"Fault", &AxisRecord::Fault},     {"Emergency", &AxisRecord::Emergency},
    };
    for (const auto& k : keys) {
        if (strcasecmp(key, k.key) == 0) {
            m_StatusLinks.Append(variable, &(a.*k.field));
            return;
        }
    }
}

void KXFdrv::MapDigitalIn(int, int, bool*) {}
void KXFdrv::MapDigitalOut(int, int, bool*) {}
void KXFdrv::MapAnalogIn(int, int, int16_t*) {}
void KXFdrv::MapAnalogOut(int, int, int16_t*) {}

// ---- per-cycle copies ------------------------------------------------------------------------

void KXFdrv::CopyInputs() {
    // Each value is loaded whole, but the loads are relaxed and independent: two variables filled
    // in one pass need not belong to the same instant.
    for (int32_t i = 0; i < m_PositionLinks.count; ++i) {
        const SignalLink& l = m_PositionLinks.links[i];
        *static_cast<int32_t*>(l.dst) =
            static_cast<const std::atomic<int32_t>*>(l.src)->load(std::memory_order_relaxed);
    }
    for (int32_t i = 0; i < m_StatusLinks.count; ++i) {
        const SignalLink& l = m_StatusLinks.links[i];
        *static_cast<uint8_t*>(l.dst) =
            static_cast<const std::atomic<uint8_t>*>(l.src)->load(std::memory_order_relaxed);
    }
    // Picks one bit out of the source byte and stores it as 0 or 1, which a bool variable needs.
    // With source 0x24 and bit 5, 0x24 >> 5 is 1, and the mask leaves 1.
    for (int32_t i = 0; i < m_DigitalInLinks.count; ++i) {
        const SignalLink& l = m_DigitalInLinks.links[i];
        *static_cast<uint8_t*>(l.dst) = (*static_cast<const uint8_t*>(l.src) >> (l.bit & 7)) & 1;
    }
    for (int32_t i = 0; i < m_AnalogInLinks.count; ++i) {
        const SignalLink& l = m_AnalogInLinks.links[i];
        // The source is a place inside a byte buffer and may not be aligned for a 16-bit read, so
        // the bytes are copied.
        memcpy(l.dst, l.src, sizeof(int16_t));
    }
}

void KXFdrv::CopyOutputs() {
    for (int32_t i = 0; i < m_CommandLinks.count; ++i) {
        const SignalLink& l = m_CommandLinks.links[i];
        static_cast<std::atomic<uint8_t>*>(l.dst)->store(*static_cast<const uint8_t*>(l.src),
                                                         std::memory_order_relaxed);
    }
    for (int32_t i = 0; i < m_DigitalOutLinks.count; ++i) {
        const SignalLink& l = m_DigitalOutLinks.links[i];
        // Changes one bit and keeps its neighbours, since several outputs share a byte. With bit 3
        // the mask is 0x08: a true source turns 0x41 into 0x49, and a false one turns it back.
        uint8_t* byte = static_cast<uint8_t*>(l.dst);
        const uint8_t mask = uint8_t(1u << (l.bit & 7));
        if (*static_cast<const uint8_t*>(l.src)) *byte |= mask;
        else *byte &= uint8_t(~mask);
    }
    for (int32_t i = 0; i < m_AnalogOutLinks.count; ++i) {
        const SignalLink& l = m_AnalogOutLinks.links[i];
        memcpy(l.dst, l.src, sizeof(int16_t));
    }
}

// ---- commands --------------------------------------------------------------------------------
//
// A command may come from any thread while the loop thread runs the device's logic. The
// commanding side stores the parameters, counts the command, resets the done event and sets the
// busy byte, all under the device's command mutex; the device takes a command over (noting the
// counts) and ends it under the same mutex, where it clears the busy byte only when no newer
// command of that kind was counted meanwhile and sets the done event only when no command at all
// was. So a command given while the device is ending the previous one is never wiped out, and a
// waiter never sees the done event of an older command. The sections hold a few stores each.

namespace {
// Unlocks on scope exit, which also covers the early returns in Jog and EndCommand.
struct CommandLock {
    explicit CommandLock(pthread_mutex_t& m) : mutex(m) { pthread_mutex_lock(&mutex); }
    ~CommandLock() { pthread_mutex_unlock(&mutex); }
    pthread_mutex_t& mutex;
};
} // namespace

// Commands of any kind given to the axis (mod 2^32), under the command mutex.
uint32_t KXFdrv::CommandsOf(int axis) const {
    // The sum may wrap, so it is fit for a test of equality but not for a comparison of larger and
    // smaller.
    const uint32_t* k = m_CmdKindCount[axis];
    return k[BUSY_HOMING] + k[BUSY_MOVING] + k[BUSY_JOGGING];
}

uint64_t KXFdrv::TakeCommand(int axis, int kind) {
    if (!ValidAxis(axis) || kind < 0 || kind > 2) return 0;
    CommandLock lock(m_CmdMutex);
    // The upper half holds the count over all kinds, the lower half that of this kind. After 2
    // homings, 5 moves and 1 jog, a move's token is 8 in the upper half and 5 in the lower.
    return uint64_t(CommandsOf(axis)) << 32 | m_CmdKindCount[axis][kind];
}

bool KXFdrv::EndCommand(int axis, int kind, uint64_t token) {
    if (!ValidAxis(axis) || kind < 0 || kind > 2) return false;
    CommandLock lock(m_CmdMutex);
    if (m_CmdKindCount[axis][kind] != uint32_t(token)) return false;   // a newer one is pending
    m_Busy[axis][kind].store(0);
    // The two halves answer different questions. If a homing is given after the move token 8/5 was
    // taken, the move count is still 5 and its busy byte is cleared, but the total is now 9, so
    // the event stays reset until the homing ends.
    if (CommandsOf(axis) == uint32_t(token >> 32) && m_Axis[axis].hDone) m_Axis[axis].hDone->Set();
    return true;
}

void KXFdrv::Jog(int axis, bool start, int32_t dir, int32_t speed, int32_t acc, int32_t dec) {
    if (!ValidAxis(axis)) return;
    AxisRecord& a = m_Axis[axis];
    CommandLock lock(m_CmdMutex);
    a.AlarmCode = 0;
    a.DeviceError = 0;
    // A stop with no jog pending is not counted and changes no jog parameter. The event is set
    // here because this request leaves nothing for the device to end.
    if (!start && !m_Busy[axis][BUSY_JOGGING].load()) {
        if (a.hDone) a.hDone->Set();
        return;
    }
    if (dir != KXF_KEEP) a.JogDir = uint8_t(dir);
    if (speed != KXF_KEEP) a.JogSpeed = speed;
    if (acc != KXF_KEEP) a.JogAcc = acc;
    if (dec != KXF_KEEP) a.JogDec = dec;
    // The count is raised before the busy byte changes, so a device that sees the new byte and
    // then takes the command gets a token that includes it. A stop is counted too: it makes the
    // token of the running jog stale, and the event stays reset until the device has taken the
    // stop and ended it.
    ++m_CmdKindCount[axis][BUSY_JOGGING];
    if (a.hDone) a.hDone->Reset();
    m_Busy[axis][BUSY_JOGGING].store(start ? 1 : 0);
}

void KXFdrv::Move(int axis, bool relative, int32_t target, int32_t speed, int32_t acc, int32_t dec,
                  int32_t anticipation) {
    if (!ValidAxis(axis)) return;
    AxisRecord& a = m_Axis[axis];
    CommandLock lock(m_CmdMutex);
    a.AlarmCode = 0;
    a.DeviceError = 0;
    a.MoveRelative = relative ? 1 : 0;
    // Unlike the speeds and ramps, the target has no keep value: whatever is passed is stored. A
    // Move given during another overwrites its parameters at once, and the raised count tells the
    // device about it.
    a.MoveTarget = target;
    if (speed != KXF_KEEP) a.MoveSpeed = speed;
    if (acc != KXF_KEEP) a.MoveAcc = acc;
    if (dec != KXF_KEEP) a.MoveDec = dec;
    if (anticipation != KXF_KEEP) a.Anticipation = anticipation;
    ++m_CmdKindCount[axis][BUSY_MOVING];
    if (a.hDone) a.hDone->Reset();
    m_Busy[axis][BUSY_MOVING].store(1);
}

void KXFdrv::Home(int axis, int32_t speedLow, int32_t speedHigh) {
    if (!ValidAxis(axis)) return;
    AxisRecord& a = m_Axis[axis];
    CommandLock lock(m_CmdMutex);
    a.AlarmCode = 0;
    a.DeviceError = 0;
    // The homing ramps HomeAcc and HomeDec are not arguments here and keep what was written to the
    // axis.
    if (speedLow != KXF_KEEP) a.HomeSpeedLow = speedLow;
    if (speedHigh != KXF_KEEP) a.HomeSpeedHigh = speedHigh;
    ++m_CmdKindCount[axis][BUSY_HOMING];
    if (a.hDone) a.hDone->Reset();
    m_Busy[axis][BUSY_HOMING].store(1);
}

int KXFdrv::CommandState(int axis) {
    if (!ValidAxis(axis)) return 0;
    // A fault hides a command that is still busy, so a caller that wants to know about pending
    // work must ask IsBusy. An invalid axis reads as idle.
    if (m_Axis[axis].Fault.load()) return -1;
    if (m_Busy[axis][BUSY_HOMING].load()) return 2;
    if (m_Busy[axis][BUSY_JOGGING].load()) return 3;
    if (m_Busy[axis][BUSY_MOVING].load()) return 4;
    return 0;
}

bool KXFdrv::IsBusy(int axis) {
    if (!ValidAxis(axis)) return false;
    return m_Busy[axis][BUSY_HOMING].load() || m_Busy[axis][BUSY_MOVING].load() ||
           m_Busy[axis][BUSY_JOGGING].load();
}

bool KXFdrv::IsJogging(int axis) { return ValidAxis(axis) && m_Busy[axis][BUSY_JOGGING].load(); }
bool KXFdrv::IsMoving(int axis) { return ValidAxis(axis) && m_Busy[axis][BUSY_MOVING].load(); }

void KXFdrv::ReadInputs() {}
void KXFdrv::Cycle() {}
void KXFdrv::BeforeSend() {}
void KXFdrv::OnLoopEnd() {}
int KXFdrv::Configure() { return 0; }

// ---- monitor layout --------------------------------------------------------------------------

void KXFdrv::SetMonitorLayout(const PdoMonitorRow* rows, size_t sizeBytes) {
    if (!m_pNode || !rows) return;
    // Whole rows count and a trailing part of a row is dropped. The rows must include the one of
    // kind 0, because SetMonitorLabel walks until it meets it.
    const size_t n = sizeBytes / sizeof(PdoMonitorRow);
    if (n == 0) return;
    auto* copy = new PdoMonitorRow[n];
    // The copy is shallow: the texts and objects that the rows point to stay with the caller and
    // must outlive the layout.
    memcpy(copy, rows, n * sizeof(PdoMonitorRow));
    delete[] m_pNode->m_pMonitorLayout;
    m_pNode->m_pMonitorLayout = copy;
}

void KXFdrv::SetMonitorLabel(const char* oldLabel, const char* newLabel) {
    if (!m_pNode || !m_pNode->m_pMonitorLayout || !oldLabel) return;
    for (PdoMonitorRow* row = m_pNode->m_pMonitorLayout; row->kind != 0; ++row) {
        // Rows of kinds 101 to 118 point to PDO objects and not to text, so they must be kept away
        // from the strcmp below.
        const bool labelled = row->kind == 100 || (row->kind >= -64 && row->kind <= 64);
        if (!labelled || !row->pointer) continue;
        if (strcmp(static_cast<const char*>(row->pointer), oldLabel) == 0) {
            // Stores the pointer itself, so the new text must stay valid while the layout is in
            // use. The search stops at the first match.
            row->pointer = newLabel;
            return;
        }
    }
}

// ---- alarms ----------------------------------------------------------------------------------

bool KXFdrv::PostAlarm(KXFdrv* device, int axis, int code, int sub1, int sub2, const char* text) {
    ErrorDefinition occ;
    occ.unit = device ? device->m_Number : 0;
    occ.unitName = device ? device->m_Name : nullptr;
    occ.axis = axis;
    // Axis -1 stands for the device as a whole and gives no axis name.
    occ.axisName = device && ValidAxis(axis) ? device->m_Axis[axis].Name : nullptr;
    occ.code = code;
    occ.sub1 = sub1;
    occ.sub2 = sub2;
    occ.sub3 = 0;
    occ.text = text;
    occ.flags = 0;
    if (!theKXFapp) return true;
    ErrorRecord* record = theKXFapp->ComposeError(&occ);
    if (!record) return true;
    // The runtime is asked first, and its refusal keeps the application from seeing the record.
    // Without a runtime the application alone decides. A composed record is then either posted or
    // freed, so this function must not touch it afterwards.
    const bool accepted = (!theAutomation || theAutomation->OnError(record)) &&
                          theKXFapp->SetError(record);
    if (accepted) PostErrorRecord(record);
    else FreeErrorRecord(record);
    return true;
}

void KXFdrv::RaiseAxisAlarm(int axis, int code, int sub1, int sub2) {
    if (!ValidAxis(axis)) return;
    m_Axis[axis].AlarmCode = code;
    PostAlarm(this, axis, code, sub1, sub2, nullptr);
}

void KXFdrv::RaiseAlarm(int code, int sub1, int sub2) {
    // A device-wide alarm still leaves its code in axis 0, although it is posted without an axis.
    // RaiseDeviceAlarm posts in the same way but leaves the stored code alone.
    m_Axis[0].AlarmCode = code;
    PostAlarm(this, -1, code, sub1, sub2, nullptr);
}

void KXFdrv::RaiseDeviceAlarm(int code, int sub1, int sub2, const char* text) {
    PostAlarm(this, -1, code, sub1, sub2, text);
}

// ---- ready masks and drive texts -------------------------------------------------------------

static bool isEnd(const DriveListArg& a) { return !a.isDrive && a.value == -1; }

uint32_t ReadyMaskOf(const DriveListArg* args, int count) {
    uint32_t mask = 0;
    // The bit follows the place in the list and not the number of drives found. For (A, null, B,
    // -1) with A and B ready the mask is 101 in binary, which is 5. The bound of 32 keeps the
    // shift within the word.
    for (int k = 0; k < count && k < 32; ++k) {
        if (isEnd(args[k])) break;
        const KXFdrv* d = args[k].isDrive ? args[k].drive : nullptr;
        if (d && d->m_Axis[0].Ready.load()) mask |= 1u << k;
    }
    return mask;
}

uint32_t AxisReadyMaskOf(const DriveListArg* args, int count) {
    uint32_t mask = 0;
    // Pair k sits at places 2k and 2k + 1. With (A, 0, A, 2, -1) and just axis 2 ready, the second
    // pair sets bit 1 and the mask is 2.
    for (int k = 0; k < 32 && 2 * k < count; ++k) {
        const DriveListArg& d = args[2 * k];
        if (isEnd(d)) break;
        // A last drive without an axis index ends the list instead of reading past it.
        if (2 * k + 1 >= count) break;
        const DriveListArg& a = args[2 * k + 1];
        const int axis = a.isDrive ? -1 : a.value;
        if (d.isDrive && d.drive && KXFdrv::ValidAxis(axis) && d.drive->m_Axis[axis].Ready.load())
            mask |= 1u << k;
    }
    return mask;
}

// The drive classes fill the buffer given after the key; its size follows as an int.
static const char* driveText(KXFdrv* drive, const char* key, char (&buffer)[128]) {
    // The base Get writes nothing, so the buffer must be emptied first or the text of the previous
    // call would be returned.
    buffer[0] = 0;
    if (drive) drive->Get(key, buffer, int(sizeof buffer));
    buffer[sizeof buffer - 1] = 0;
    return buffer;
}

const char* GetDriveErrorText(KXFdrv* drive) {
    // One buffer serves all drives, so the next call overwrites the text; a caller that keeps it
    // must copy it. The warning text has its own buffer, so an error and a warning can be shown
    // together.
    static char buffer[128];
    return driveText(drive, "ErrorMessage", buffer);
}

const char* GetDriveWarningText(KXFdrv* drive) {
    static char buffer[128];
    return driveText(drive, "WarningMessage", buffer);
}
