// The servo drive: construction, settings and queries, the configuration at bus start, the
// decoding of the drive's status and the per-cycle power logic.
#include "automation/LXM32.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "automation/FieldBus.h"
#include "automation/KXFauto.h"
#include "framework/Errors.h"
#include "framework/Localisation.h"
#include "framework/Log.h"
#include "platform/Clock.h"
#include "platform/Utf8.h"

namespace {

// The access code that opens the drive's protected objects before a motor download and a warm
// start. One value for every drive of the machine; it is never logged.
constexpr uint32_t kDriveAccessCode = 0x00005A3C;

// The drive's warm-start command word.
constexpr uint16_t kWarmStart = 0xA55A;
// What 0x301C:09 reads when the drive must restart to take its new parameters.
constexpr uint16_t kRestartNeeded = 0x110E;

const char* const kJogStates[] = {"IDLE", "POWER", "OPMODE CHANGE", "WAIT EXEC", "WAIT RELEASE",
                                  "WAIT END", "END", nullptr};
const char* const kHomeStates[] = {"IDLE", "POWER", "OPMODE CHANGE", "WAIT EXEC", "WAIT END", "END",
                                   nullptr};
const char* const kMoveStates[] = {"IDLE", "POWER", "START", "START ACK", "WAIT NOT TARGET",
                                   "MOVE WAIT", "MOVE END", "HALT ACK", "HALT WAIT", "QSTOP ACK",
                                   "QSTOP_END", "END", nullptr};

// This is 2 * pi / 60 rounded to four digits, so 3000 revolutions per minute become 314.1 radians
// per second.
constexpr double kRadPerSecond = 0.1047;        // per unit of speed (one revolution per minute)
constexpr double kTwoPi = 6.283185307179586;

// Communication of the drive's PDOs: its transmit messages (our receive ones), then its receive
// messages. Message 3's inhibit time is the axis's position event time.
constexpr PdoCommRow kCommRows[] = {
    {2, 1, 0x180, 255, 0, 0},   {2, 2, 0x280, 255, 0, 0}, {2, 3, 0x380, 255, 0, 0},
    {2, 4, 0x480, 255, 100, 0}, {1, 1, 0x200, 255, 0, 0}, {1, 2, 0x300, 255, 0, 0},
    {1, 3, 0x400, 255, 0, 0},   {1, 4, 0x500, 255, 0, 0}, {0, 0, 0, 0, 0, 0},
};
// Row 2 counted from 0, which is the third transmit message. Configure writes its inhibit time
// through this index, so it must follow any reordering of the rows.
constexpr int kCommRowPositionMessage = 2;

// Packs a mapping entry as CANopen lays it out: index, subindex, then length in bits. Map(0x6064,
// 0, 32) gives 0x60640020.
constexpr uint32_t Map(uint16_t index, uint8_t sub, uint8_t bits) {
    return uint32_t(index) << 16 | uint32_t(sub) << 8 | bits;
}

// The order of the objects fixes their byte offsets in the PDO images, and the mapping methods and
// image accessors rely on it. The lengths in a row may add up to 64 bits at most, the 8 bytes of a
// CAN frame; the first row uses them all with 16 + 16 + 32.
constexpr PdoMapRow kMapRows[] = {
    {2, 1, {Map(0x6041, 0, 16), Map(0x300B, 1, 16), Map(0x6064, 0, 32)}},
    {2, 2, {Map(0x6061, 0, 8)}},
    {2, 3, {Map(0x6064, 0, 32), Map(0x606C, 0, 32)}},
    {2, 4, {Map(0x3008, 0x0F, 16)}},
    {1, 1, {Map(0x3008, 0x11, 16)}},
    {1, 2, {Map(0x607A, 0, 32), Map(0x6081, 0, 32)}},
    {1, 3, {Map(0x300B, 0x08, 32), Map(0x300B, 0x0A, 32)}},
    {1, 4, {Map(0x60FF, 0, 32), Map(0x6040, 0, 16), Map(0x6060, 0, 8)}},
    {0, 0, {}},
};

// Model 2: the IOM1 module's inputs and outputs beside the drive's own.
constexpr PdoMapRow kMapRowsIom1[] = {
    {1, 1, {Map(0x3008, 0x11, 16), Map(0x304F, 0x37, 16), Map(0x304F, 0x24, 16), Map(0x304F, 0x2E, 16)}},
    {2, 4, {Map(0x3008, 0x0F, 16), Map(0x304F, 0x35, 16), Map(0x304F, 0x01, 16), Map(0x304F, 0x05, 16)}},
    {0, 0, {}},
};

constexpr SdoWriteRow kFixedWrites[] = {
    {0x3006, 0x3D, 2, nullptr, 1, nullptr}, {0x3006, 0x03, 2, nullptr, 0, nullptr},
    {0x3041, 0x0B, 2, nullptr, 3, nullptr}, {0x3041, 0x0C, 2, nullptr, 1, nullptr},
    {0x3041, 0x0D, 2, nullptr, 1, nullptr}, {0x3041, 0x0E, 2, nullptr, 7, nullptr},
    {0x300B, 0x02, 2, nullptr, 1, nullptr}, {0x300B, 0x03, 2, nullptr, 1, nullptr},
    {0x300B, 0x04, 2, nullptr, 0, nullptr}, {0x300B, 0x05, 2, nullptr, 1, nullptr},
    {0, 0, 0, nullptr, 0, nullptr},
};

// Copies text into a fixed buffer, cut on a whole UTF-8 character.
void CopyCut(char* out, size_t size, const char* text) {
    if (size == 0) return;
    size_t n = strlen(text);
    // One byte is kept for the terminator. With size 16 and a two-byte character starting at byte
    // 14, 15 bytes are available, the character would need a sixteenth, and the text ends after
    // 14.
    if (n >= size) n = plat::Utf8CompleteLength(text, size - 1);
    memcpy(out, text, n);
    out[n] = 0;
}

// The drive sends the lowest byte first. A shorter value can be passed too if the rest of the four
// bytes is zero, as Poll does with its 2-byte reads.
uint32_t Le32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

} // namespace

LXM32* CreateLXM32(const char* name, int number, const char* address) {
    return new LXM32(name, number, address, LXM32::MODEL_I);
}

LXM32::LXM32(const char* name, int number, const char* address, uint8_t model) {
    snprintf(m_Name, sizeof m_Name, "%s", name ? name : "");
    m_Number = number;
    // A model value other than MODEL_M is taken as MODEL_I.
    m_Model = model == MODEL_M ? MODEL_M : MODEL_I;
    m_Axis[0].hDone = new plat::Event(true, true);

    // The node belongs to the field bus and may be null. The device then still exists, but without
    // PDOs and monitor rows, and Configure answers 7.
    m_pNode = theFieldBus.AddDevice(m_Name, address, this);
    if (m_pNode) {
        static constexpr uint8_t kNodeConfig[8] = {0x0E, 0x88, 0x88, 0x88, 0x88, 0x80, 0x80, 0x80};
        memcpy(m_pNode->m_NodeConfig, kNodeConfig, sizeof kNodeConfig);
        // These identifiers repeat those in kCommRows: the drive is told to send and listen on the
        // same ones, so both places must change together.
        m_pNode->AddRxPdo(m_Rx1, 0x180, 0);
        m_pNode->AddRxPdo(m_Rx2, 0x280, 0);
        m_pNode->AddRxPdo(m_Rx3, 0x380, PDO_DIRECT);
        m_pNode->AddRxPdo(m_Rx4, 0x480, PDO_DIRECT);
        m_pNode->AddTxPdo(m_Tx1, 0x200);
        m_pNode->AddTxPdo(m_Tx2, 0x300);
        m_pNode->AddTxPdo(m_Tx3, 0x400);
        m_pNode->AddTxPdo(m_Tx4, 0x500);

        // A local array is enough, because SetMonitorLayout makes its own copy.
        PdoMonitorRow rows[kLxm32MonitorSize];
        for (size_t i = 0; i < kLxm32MonitorRows; ++i) {
            // The template is shared by all drives, so the rows that stand for a PDO get this
            // node's objects here. Kind 103 becomes m_RxPdo[2] and kind 112 becomes m_TxPdo[1].
            rows[i] = kLxm32MonitorTemplate[i];
            const int k = rows[i].kind;
            if (k >= 101 && k <= 104) rows[i].pointer = &m_pNode->m_RxPdo[k - 101];
            if (k >= 111 && k <= 114) rows[i].pointer = &m_pNode->m_TxPdo[k - 111];
        }
        SetMonitorLayout(rows, sizeof rows);
    }
    m_Axis[0].Timeout = 90000;

    // The longest name is 31 characters; with "::Home" and the terminator that makes 38, which
    // fits.
    char phaseName[40];
    snprintf(phaseName, sizeof phaseName, "%s::Jog", m_Name);
    m_JogPhase.Init(phaseName, kJogStates);
    snprintf(phaseName, sizeof phaseName, "%s::Home", m_Name);
    m_HomePhase.Init(phaseName, kHomeStates);
    snprintf(phaseName, sizeof phaseName, "%s::Move", m_Name);
    m_MovePhase.Init(phaseName, kMoveStates);

    // One error number covers the drive, and its own codes are registered as sub-errors.
    // FaultReport raises 500 with the drive's code as the first sub-code, so the number must be
    // the same in both places.
    RegisterDeviceError(this, 500, "$u|<Driver error>", 0);
    for (size_t i = 0; i < kLxm32ErrorCount; ++i) {
        const Lxm32ErrorRow& row = kLxm32Errors[i];
        // A row without buttons gets restart and maintenance. The hexadecimal flag is added in
        // either case, because of the brackets around the choice.
        RegisterDeviceSubError(this, 500, row.code, row.text,
                               (row.buttons ? row.buttons : ERR_RESTART | ERR_MAINTENANCE) | ERR_HEX);
    }
}

LXM32::~LXM32() {
    m_JogPhase.Unregister();
    m_HomePhase.Unregister();
    m_MovePhase.Unregister();
}

void LXM32::Log(int level, const char* format, ...) {
    // Level 0 messages are written whatever the debug level is; higher ones need a debug level at
    // least as high.
    if (level > 0 && m_DebugLevel.load(std::memory_order_relaxed) < level) return;
    va_list args;
    va_start(args, format);
    theLog.VPrintf(m_LogChannel, format, args);
    va_end(args);
}

// ---- settings and queries ------------------------------------------------------------------

int LXM32::Set(const char* key, ...) {
    if (!key) return 1;
    va_list args;
    // The arguments carry no type, so the caller must pass exactly what the key reads.
    // MillimetersPerRound needs a double: 5.0 works, while a plain 5 is an int and gives undefined
    // behaviour. An unknown key reads no argument and also returns 1.
    va_start(args, key);
    if (strcasecmp(key, "ConfigFile") == 0) {
        const char* text = va_arg(args, const char*);
        // A null text clears the path, and Configure then skips the parameter download. A path
        // longer than the field is cut.
        snprintf(m_ConfigFile, sizeof m_ConfigFile, "%s", text ? text : "");
    } else if (strcasecmp(key, "MotorConfigFile") == 0) {
        const char* text = va_arg(args, const char*);
        snprintf(m_MotorConfigFile, sizeof m_MotorConfigFile, "%s", text ? text : "");
    } else if (strcasecmp(key, "EncoderScaling") == 0) {
        m_ScaleRevolutions = va_arg(args, int);
        m_ScaleUnits = va_arg(args, int);
    } else if (strcasecmp(key, "PowerTimeout") == 0) {
        m_PowerTimeout = va_arg(args, int);
    } else if (strcasecmp(key, "MillimetersPerRound") == 0) {
        m_MillimetersPerRound = va_arg(args, double);
    } else if (strcasecmp(key, "AdjustJogSpeed") == 0) {
        (void)va_arg(args, int);
        // The int before this one is read just to step over it, since variable arguments can be
        // reached in order only.
        m_JogStepCount = va_arg(args, int);
        // The running jog applies it once in its next step (the images belong to the loop).
        m_JogAdjustPending = 1;
    }
    va_end(args);
    return 1;
}

int LXM32::Get(const char* key, ...) {
    if (!key) return 0;
    va_list args;
    va_start(args, key);
    int result = 0;
    // An unknown key returns 0 and leaves the caller's buffer as it was, which is why driveText
    // empties it beforehand.
    if (strcasecmp(key, "ErrorMessage") == 0 || strcasecmp(key, "WarningMessage") == 0) {
        char* buffer = va_arg(args, char*);
        const int size = va_arg(args, int);
        if (buffer && size > 0) {
            if (strcasecmp(key, "ErrorMessage") == 0) ErrorMessage(buffer, size_t(size));
            else WarningMessage(buffer, size_t(size));
        }
    } else if (strcasecmp(key, "AccDecRamp") == 0) {
        const int speed = va_arg(args, int);
        const int dec = va_arg(args, int);
        result = AccDecRamp(speed, dec);
    } else if (strcasecmp(key, "MoveTime") == 0) {
        // Each argument goes into a variable of its own first, because C++ does not fix the order
        // in which the arguments of one call are evaluated.
        const double distance = va_arg(args, double);
        const double speed = va_arg(args, double);
        const double acc = va_arg(args, double);
        const double dec = va_arg(args, double);
        result = MoveTime(distance, speed, acc, dec);
    }
    va_end(args);
    return result;
}

void LXM32::ErrorMessage(char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    const int32_t code = m_ErrorCode.load();
    if (code == 0) {
        buffer[0] = 0;
        return;
    }
    // The text is replaced as a whole by FaultReport on the loop side, so it is read under the
    // same mutex. Code 0x603 would appear as "E0603" followed by the text.
    std::lock_guard<std::mutex> lock(m_TextMutex);
    snprintf(buffer, size, "E%04X %s", unsigned(code), m_ErrorText);
}

void LXM32::WarningMessage(char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    buffer[0] = 0;
    // The status kept from the last ReadInputs is asked first, so a drive without a warning costs
    // no bus access. With a warning, the call waits for an answer from the drive.
    if (!(m_StatusShadow.load() & LXM_SW_WARNING) || !m_pNode) return;
    // All 32 bits: the table's masks reach bit 31.
    uint8_t bytes[4] = {};
    if (m_pNode->ReadSdoOrdered(0x301C, 0x0C, 4, bytes, nullptr) <= 0) return;
    const uint32_t warnings = Le32(bytes);
    m_Warnings = warnings;
    // The drive may report several warnings at once, and the order of the table decides which one
    // is shown.
    for (size_t i = 0; i < kLxm32WarningCount; ++i) {
        if (warnings & kLxm32Warnings[i].mask) {
            CopyCut(buffer, size, kLxm32Warnings[i].text);
            return;
        }
    }
}

int32_t LXM32::AccDecRamp(int32_t speed, int32_t dec) const {
    // Both values are divisors below; a ramp that cannot be worked out counts as no distance.
    if (dec <= 0 || m_ScaleRevolutions == 0) return 0;
    const double v = speed * kRadPerSecond;
    // Braking distance v * v / (2 * a) in radians, then in revolutions, then in user units. Speed
    // 3000 and deceleration 3000 with 1000 units per revolution give 157.05 radians, 24.995
    // revolutions and a result of 24995.
    const double distance =
        v * v / (2.0 * dec * kRadPerSecond) / kTwoPi * m_ScaleUnits / m_ScaleRevolutions;
    // Converting a double that does not fit into an int is undefined, so the result is held at the
    // end of the range. A negative distance can come from a negative scale.
    if (!std::isfinite(distance) || std::fabs(distance) >= 2147483647.0) return distance < 0 ? INT32_MIN : INT32_MAX;
    return int32_t(distance);
}

int32_t LXM32::MoveTime(double distance, double speed, double acc, double dec) const {
    const double perRound = m_MillimetersPerRound;
    // Written as a negated test so that a NaN is refused too, which x <= 0 would let through.
    for (double x : {speed, acc, dec, perRound})
        if (!(x > 0) || !std::isfinite(x)) return 0;
    if (!std::isfinite(distance)) return 0;
    const double v = speed * kRadPerSecond, a = acc * kRadPerSecond, d = dec * kRadPerSecond;
    const double theta = std::fabs(distance) / perRound * kTwoPi;
    // What is left of the angle after speeding up and slowing down. For 100 mm at 10 mm per round,
    // speed 600 and both ramps 6000, the angle is 62.83, the ramps take 3.14 each, and 56.55
    // radians remain at full speed. The times 0.1 + 0.9 + 0.1 s give 1100 ms.
    const double cruise = theta - v * v / (2 * a) - v * v / (2 * d);
    // A negative rest means that full speed is not reached; the acceleration is then used for both
    // halves. With the same values but 5 mm, the angle is 3.14 and the result 141 ms.
    const double seconds = cruise < 0 ? 2 * std::sqrt(theta / a) : v / a + cruise / v + v / d;
    const double ms = seconds * 1000.0;
    if (!std::isfinite(ms) || ms >= 2147483647.0) return INT32_MAX;
    return int32_t(ms);
}

// ---- mapping ---------------------------------------------------------------------------------

void LXM32::MapDigitalIn(int, int input, bool* variable) {
    if (!variable) return;
    // Inputs 1 to 9 are the drive's own word in bytes 0 and 1, and 10 to 25 the module's word in
    // bytes 2 and 3. Input 9 is bit 0 of byte 1 and input 18 is bit 0 of byte 3. Other numbers are
    // ignored without a message.
    if (input >= 1 && input <= 9) {
        const int bit = input - 1;
        m_DigitalInLinks.Append(variable, &m_Rx4[bit / 8], uint8_t(bit % 8));
    } else if (input >= 10 && input <= 25) {
        const int bit = input - 10;
        m_DigitalInLinks.Append(variable, &m_Rx4[2 + bit / 8], uint8_t(bit % 8));
    }
}

void LXM32::MapDigitalOut(int, int output, bool* variable) {
    if (!variable) return;
    // Byte 0 holds the drive's outputs and byte 2 the module's, since each sits at the start of
    // its own 16-bit object. Number 9 belongs to neither; output 12 is bit 2 of byte 2.
    if (output >= 1 && output <= 8) m_DigitalOutLinks.Append(&m_Tx1[0], variable, uint8_t(output - 1));
    else if (output >= 10 && output <= 17) m_DigitalOutLinks.Append(&m_Tx1[2], variable, uint8_t(output - 10));
}

void LXM32::MapAnalogIn(int, int channel, int16_t* variable) {
    if (!variable || (channel != 11 && channel != 12)) return;
    // The two analog channels are the third and fourth 16-bit objects of the module's mapping row,
    // hence offsets 4 and 6.
    m_AnalogInLinks.Append(variable, &m_Rx4[channel == 11 ? 4 : 6]);
}

void LXM32::MapAnalogOut(int, int channel, int16_t* variable) {
    if (!variable || (channel != 11 && channel != 12)) return;
    m_AnalogOutLinks.Append(&m_Tx1[channel == 11 ? 4 : 6], variable);
}

// ---- fault reset and configuration -----------------------------------------------------------

bool LXM32::ResetFault() {
    if (!m_pNode) return true;
    // The drive resets a fault on the rising edge of controlword bit 7. The first 0 makes sure
    // that there is an edge, and the last one leaves the bit ready for the next reset.
    for (uint32_t v : {0u, 0x80u, 0u}) m_pNode->WriteSdoValue(0x6040, 0, 2, v, nullptr);
    return true;
}

// Reads a drive object every 100 ms until the masked value is 0. False when a read fails or
// the drive does not get there within the bound (then logged).
bool LXM32::Poll(uint16_t index, uint8_t sub, int len, uint32_t mask) {
    for (int n = 0; n < POLL_MAX_READS; ++n) {
        // Waits before the first read as well, so the drive has time to begin what the preceding
        // write asked for.
        plat::TheClock().Sleep(POLL_PERIOD_MS);
        // Cleared in each round, so a 2-byte object leaves the upper half zero and the mask test
        // still holds.
        uint8_t bytes[4] = {};
        if (m_pNode->ReadSdoOrdered(index, sub, len, bytes, nullptr) <= 0) {
            Log(0, "Read of 0x%04X:%02X failed while waiting", index, sub);
            return false;
        }
        if ((Le32(bytes) & mask) == 0) return true;
    }
    Log(0, "0x%04X:%02X not ready after %d ms", index, sub, POLL_MAX_READS * POLL_PERIOD_MS);
    return false;
}

// The parameter download of the configuration: 0 go on, 1 the drive restarts, else the result.
int LXM32::DownloadParameters() {
    ACC_DEV* node = m_pNode;
    // The drive keeps the name of its parameter set in four objects of 4 bytes. A failed read
    // leaves zeros in its part, the names then differ unless the missing part is empty anyway, and
    // the set is sent again.
    char stored[16] = {};
    for (int i = 0; i < 4; ++i)
        node->ReadSdoOrdered(0x3001, uint8_t(0x27 + i), 4, stored + 4 * i, "4");
    stored[15] = 0;

    if (const char* slash = strchr(m_ConfigFile, '/')) {
        char stem[16] = {};
        snprintf(stem, sizeof stem, "%s", slash + 1);
        // "conf/axis1.ccr" gives "axis1". Everything from the dot on is zeroed, not just the dot
        // itself, because all 16 bytes are later written to the drive.
        if (char* dot = strchr(stem, '.')) memset(dot, 0, size_t(stem + sizeof stem - dot));
        memcpy(m_DictionaryStem, stem, sizeof stem);
    }
    // Only names are compared, so a changed file is sent when its stem changes too.
    if (strcmp(m_DictionaryStem, stored) == 0) return 0;
    Log(0, "LXM32 send dict (%s!=%s)", m_DictionaryStem, stored);

    bool motorSent = false;
    if (m_MotorConfigFile[0]) {
        // The motor part needs the opened access level and comes before the drive's own
        // parameters. Each request is followed by a wait until the object reads 0 again, and a
        // wait that fails ends the configuration with 5.
        node->WriteSdoValue(0x3001, 0x0B, 4, kDriveAccessCode, nullptr);
        node->WriteSdoValue(0x3004, 0x10, 4, 4, nullptr);
        if (!Poll(0x3004, 0x10, 4, 0xFFFF)) return 5;
        Log(0, "LXM32 send motor dict (%s)", m_MotorConfigFile);
        if (int r = ApplyConfigFile(m_MotorConfigFile, false, nullptr)) return r;
        node->WriteSdoValue(0x3004, 0x10, 4, 3, nullptr);
        if (!Poll(0x3004, 0x10, 4, 0xFFFF)) return 5;
        node->WriteSdoValue(0x3004, 0x0F, 4, 0x40, nullptr);
        if (!Poll(0x3004, 0x0F, 4, 0xFFFFFFFF)) return 5;
        // Remembered because new motor data calls for a warm start whatever the restart object
        // reads.
        motorSent = true;
    }
    // The name is written after the whole file has gone through. If a write fails, the old name
    // stays in the drive, and the next start compares unequal and tries again.
    if (int r = ApplyConfigFile(m_ConfigFile, false, nullptr)) return r;
    char name[16] = {};
    memcpy(name, m_DictionaryStem, sizeof name);
    for (int i = 0; i < 4; ++i)
        node->WriteSdoOrdered(0x3001, uint8_t(0x27 + i), 4, name + 4 * i, "4");

    Log(1, "Saving parms to EEPROM");
    // Saving comes after the name was written, so the parameters and the name that vouches for
    // them are stored together.
    node->WriteSdoValue(0x3004, 0x01, 2, 1, nullptr);
    if (!Poll(0x3004, 0x01, 2, 0xFFFF)) return 5;

    uint8_t state[2] = {};
    // A failed read does not count as a request to restart; the motor download alone can still
    // cause one.
    const bool stateRead = node->ReadSdoOrdered(0x301C, 0x09, 2, state, nullptr) > 0;
    if ((stateRead && U16(state, 0) == kRestartNeeded) || motorSent) {
        char text[64];
        snprintf(text, sizeof text, "%s updated. Restarting...", m_Name);
        KXFauto::NotifyStatusText(text);
        Log(1, "Restart required");
        Log(1, "Set access level");
        // The access level is set again here, because without a motor file it has not been opened
        // on this path.
        node->WriteSdoValue(0x3001, 0x0B, 4, kDriveAccessCode, nullptr);
        Log(1, "Execute warmstart");
        node->WriteSdoValue(0x3001, 0x1D, 2, kWarmStart, nullptr);
        // The drive leaves the bus while it restarts, so the bus is stopped and the result 1 goes
        // up through Configure, which leaves its remaining steps for the next start.
        theFieldBus.Stop();
        return 1;
    }
    return 0;
}

int LXM32::Configure() {
    ACC_DEV* node = m_pNode;
    if (!node) return 7;
    AxisRecord& axis = m_Axis[0];

    uint8_t number[4] = {}, version[2] = {}, revision[2] = {};
    node->ReadSdoOrdered(0x3001, 0x01, 4, number, nullptr);
    node->ReadSdoOrdered(0x3001, 0x02, 2, version, nullptr);
    node->ReadSdoOrdered(0x3001, 0x04, 2, revision, nullptr);
    const uint32_t n = Le32(number);
    const unsigned v = U16(version, 0), r = U16(revision, 0);
    // The buffers start at zero, so a failed read shows as zeros instead of old data. Number 91250
    // prints as PR912.50 and version 120 as V01.20.
    snprintf(m_Version, sizeof m_Version, "%s PR%u.%02u V%02u.%02u.%02u",
             m_Model == MODEL_M ? "LXM32M" : "LXM32i", n / 100, n % 100, v / 100, v % 100, r);

    AddDictionary(kLxm32MainDictionary, "ccr");
    if (m_Model == MODEL_M) {
        AddDictionary(kLxm32Di45Dictionary, "ccr");
        AddDictionary(kLxm32EncoderDictionary, "ccr");
        AddDictionary(kLxm32Iom1Dictionary, "ccr");
        AddDictionary(kLxm32MotorDictionary, "cfm");
    }

    // A copy is needed because the table is constant and shared, while the inhibit time differs
    // from drive to drive.
    PdoCommRow comm[std::size(kCommRows)];
    memcpy(comm, kCommRows, sizeof comm);
    // CANopen counts the inhibit time in steps of 100 microseconds, so 5 ms become 50.
    comm[kCommRowPositionMessage].inhibitTime = axis.PositionEventTime.load() * 10;
    node->ConfigurePdos(comm, kMapRows);
    // Comes after the common rows, since it maps two of the same messages anew with the module's
    // objects added.
    if (m_Model == MODEL_M) node->ConfigurePdos(nullptr, kMapRowsIom1);

    node->WriteSdoList(kFixedWrites);
    ResetFault();
    SetPosReg1(-100000);
    SetPosReg2(100000);

    if (m_ConfigFile[0]) {
        if (int result = DownloadParameters()) return result;
    }

    // Done after the download, so the scaling given through Set wins over what a file may have put
    // into the drive. If either value is 0, the drive's own scaling is read instead, since
    // AccDecRamp needs it; a failed read keeps the old value.
    if (m_ScaleRevolutions != 0 && m_ScaleUnits != 0) {
        node->WriteSdoValue(0x3006, 0x07, 4, uint32_t(m_ScaleUnits), nullptr);
        node->WriteSdoValue(0x3006, 0x08, 4, uint32_t(m_ScaleRevolutions), nullptr);
    } else {
        uint8_t units[4] = {}, revolutions[4] = {};
        if (node->ReadSdoOrdered(0x3006, 0x07, 4, units, nullptr) > 0) m_ScaleUnits = int32_t(Le32(units));
        if (node->ReadSdoOrdered(0x3006, 0x08, 4, revolutions, nullptr) > 0)
            m_ScaleRevolutions = int32_t(Le32(revolutions));
    }
    node->WriteSdoValue(0x3006, 0x06, 2, 1, nullptr);

    uint8_t window[4] = {};
    if (node->ReadSdoOrdered(0x3006, 0x40, 4, window, nullptr) > 0) m_StandstillWindow = int32_t(Le32(window));
    Log(3, "MON_p_win_usr=%d (standstill window)", m_StandstillWindow);

    uint8_t maxCurrent[2] = {};
    if (node->ReadSdoOrdered(0x300D, 0x06, 2, maxCurrent, nullptr) > 0) m_MotorMaxCurrent = U16(maxCurrent, 0);
    m_AppliedCurrent = uint16_t(axis.MaxCurrent.load());
    // The axis value is in tenths, so 250 sends 25. Zero means no limit of our own, and the
    // motor's maximum read above is sent.
    node->WriteSdoValue(0x3011, 0x0C, 2, m_AppliedCurrent ? m_AppliedCurrent / 10u : m_MotorMaxCurrent, nullptr);
    Log(3, "M_I_max=%d, CTRL_I_max=%d", m_MotorMaxCurrent, m_AppliedCurrent / 10);

    m_PowerOffTimer.Disarm();

    // Cleared first, so that a function no input is assigned to leaves a mask of 0 and its flag
    // reads false in ReadInputs. With function 22 on the third input, i is 2 and the positive
    // limit mask becomes 4.
    m_RefMask = m_PosLimitMask = m_NegLimitMask = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t function[2] = {};
        if (node->ReadSdoOrdered(0x3007, uint8_t(i + 1), 2, function, nullptr) <= 0) continue;
        switch (U16(function, 0)) {
        case 21: m_RefMask = 1u << i; break;
        case 22: m_PosLimitMask = 1u << i; break;
        case 23: m_NegLimitMask = 1u << i; break;
        default: break;
        }
    }
    return 0;
}

// ---- decoding --------------------------------------------------------------------------------

void LXM32::FaultReport(const char* text) {
    AxisRecord& axis = m_Axis[0];
    // Cleared before the read, which takes time on the bus, so that an older code is not taken for
    // this fault meanwhile. If the read fails, the code stays 0 and the alarm is raised all the
    // same.
    axis.DeviceError = 0;
    uint8_t bytes[2] = {};
    uint16_t code = 0;
    if (m_pNode && m_pNode->ReadSdoOrdered(0x603F, 0, 2, bytes, nullptr) > 0) code = U16(bytes, 0);
    axis.DeviceError = code;
    const Lxm32ErrorRow* row = FindLxm32Error(code);
    {
        std::lock_guard<std::mutex> lock(m_TextMutex);
        // The first three characters of the table's text are skipped for display. A code that is
        // not in the table leaves an empty text.
        CopyCut(m_ErrorText, sizeof m_ErrorText, row ? row->text + 3 : "");
    }
    Log(0, "%s error 0x%04X!", text, code);
    // Set after the text, because ErrorMessage looks at the code first and would otherwise pair a
    // new code with the old text.
    m_ErrorCode = code;
    RaiseAlarm(500, code, 0);
}

void LXM32::ReadInputs() {
    ACC_DEV* node = m_pNode;
    if (!node) return;
    // The latched signals are read for the log, and the pending code is then cleared so that one
    // emergency message is reported once and not in each cycle.
    if (node->m_Emcy.m_ErrorCode.load(std::memory_order_acquire) != 0) {
        uint8_t latched[4] = {};
        node->ReadSdoOrdered(0x301C, 0x08, 4, latched, nullptr);
        Log(1, "EMCY _SigLatched: %X", Le32(latched));
        node->m_Emcy.m_ErrorCode.store(0, std::memory_order_relaxed);
    }
    const uint32_t updated = node->m_RxUpdated;
    // Without a new message the images are unchanged, so all axis fields keep their last values.
    if (updated == 0) return;

    AxisRecord& axis = m_Axis[0];
    const uint16_t status = Statusword();
    // Kept for callers outside the loop, such as WarningMessage, which must not depend on the live
    // image.
    m_StatusShadow = status;
    const uint32_t inputs = DigitalInputs();
    axis.Home = (inputs & m_RefMask) != 0;
    axis.NegLimit = (inputs & m_NegLimitMask) != 0;
    axis.PosLimit = (inputs & m_PosLimitMask) != 0;
    axis.Ready = (status & (LXM_SW_FAULT | LXM_SW_WARNING)) == 0;
    axis.RefDone = (status & LXM_SW_REFERENCED) != 0;
    const uint8_t fault = (status & LXM_SW_FAULT) ? 1 : 0;
    // Acts on a change of the bit only. FaultReport reads over the bus and raises an alarm, which
    // must not be repeated in each cycle while the fault lasts.
    if (fault != axis.Fault.load()) {
        axis.Fault = fault;
        if (fault) FaultReport("Fault");
    }

    if (updated & 1) {
        const int32_t position = Rx1Position();
        // Message 1 carries the fresher position, so it is also written into the image of message
        // 3, where Rx3Position reads it.
        Put32(m_Rx3, 0, position);
        axis.ActualPosition = position;
        m_PosFromRx1 = 1;
    } else if (updated & 4) {
        // The first message 3 that comes alone after a message 1 is passed over, as it may hold an
        // older position; the next one is used. The sequence 1, 3, 3 gives used, skipped, used.
        if (!m_PosFromRx1) axis.ActualPosition = Rx3Position();
        m_PosFromRx1 = 0;
    }
    axis.ActualSpeed = Rx3Velocity();
}

// ---- the cycle -------------------------------------------------------------------------------

namespace {

const char* const kModeNames[8] = {"NONE", "PROFILE_POSITION", "2", "PROFILE_VELOCITY",
                                   "PROFILE_TORQUE", "5", "HOMING", "INTERPOLATED_POSITION"};

// Names of the statusword's bits in a mode (modes above 7 count as 0); "" for none.
const char* StatusBitName(int mode, int bit) {
    static const char* const base[16] = {"READY ", "ON ", "ENABLE ", "FAULT ", "VSET ", "QSTOP ",
                                         "DISABLED ", "WARNING ", "HALT ", "REMOTE ", "10 ", "11 ",
                                         "12 ", "ERROR ", "END ", "REF "};
    // Keeps the index within the tables, as the mode comes straight from the drive as a byte.
    if (mode > 7) mode = 0;
    if (mode == 2 || mode == 5 || mode == 7) return "";
    if (mode != 0 && bit == 10) return "TARGET ";
    // The meaning of bit 12 depends on the mode: setpoint acknowledged in mode 1, reference done
    // in mode 6, steady in modes 3 and 4.
    if (mode != 0 && bit == 12) return mode == 1 ? "T.ACK " : mode == 6 ? "REF.DONE " : "STEADY ";
    return base[bit];
}

const char* ControlBitName(int mode, int bit) {
    static const char* const base[16] = {"ON ", "POWER ", "QSTOP ", "ENABLE ", "4 ", "5 ", "6 ",
                                         "RESET ", "HALT ", "BIT9 ", "BIT10 ", "BIT11 ", "BIT12 ",
                                         "BIT13 ", "BIT14 ", "BIT15 "};
    static const char* const numbered[16] = {nullptr, nullptr, nullptr, nullptr, "4 ", "5 ", "6 ",
                                             nullptr, nullptr, "9 ", "10 ", "11 ", "12 ", "13 ",
                                             "14 ", "15 "};
    if (mode > 7) mode = 0;
    if (mode == 1 || mode == 3) {
        if (mode == 1 && bit == 4) return "SETPOINT ";
        if (mode == 1 && bit == 5) return "IMMEDIATE ";
        if (bit == 6) return "RELATIVE ";
        if (bit == 9) return "SETPOINT ";
        return base[bit];
    }
    if (mode == 0) return base[bit];
    if (mode == 6 && bit == 4) return "START ";
    // Bits with a fixed meaning have no entry in the numbered table and fall back to the base
    // name: in mode 4, bit 7 gives "RESET " and bit 5 gives "5 ".
    return numbered[bit] ? numbered[bit] : base[bit];
}

void BitNames(char* out, size_t size, uint16_t word, int mode, const char* (*name)(int, int)) {
    size_t used = 0;
    out[0] = 0;
    for (int bit = 0; bit < 16; ++bit) {
        if (!(word & (1u << bit))) continue;
        const int n = snprintf(out + used, size - used, "%s", name(mode, bit));
        // snprintf returns the length it wanted to write. If that does not fit, the text is
        // already cut and terminated, and stopping here keeps size - used from going below zero.
        // Word 0x0003 as a status gives "READY ON ".
        if (n < 0 || size_t(n) >= size - used) break;
        used += size_t(n);
    }
}

const char* ModeName(uint8_t mode) { return kModeNames[mode > 7 ? 0 : mode]; }

} // namespace

void LXM32::Trace() {
    const int level = m_DebugLevel.load(std::memory_order_relaxed);
    // The remembered values are not updated below level 4, so the first trace after raising the
    // level shows what has changed since the last one.
    if (level < 4) return;
    const uint8_t mode = ModeDisplay();
    char names[200];
    if (Statusword() != m_TraceStatus) {
        m_TraceStatus = Statusword();
        BitNames(names, sizeof names, m_TraceStatus, mode, StatusBitName);
        Log(4, "STATUS: %s", names);
    }
    if (mode != m_TraceMode) {
        m_TraceMode = mode;
        Log(4, "OPMODE: %s", ModeName(mode));
    }
    if (level >= 5 && PosRegStatus() != m_TracePosReg) {
        m_TracePosReg = PosRegStatus();
        Log(5, "POSREG: %d < %d < %d - Status %d", PosReg1(), Rx3Position(), PosReg2(), m_TracePosReg);
    }
    if (Controlword() != m_TraceControl) {
        m_TraceControl = Controlword();
        BitNames(names, sizeof names, m_TraceControl, mode, ControlBitName);
        Log(4, "CONTROL: %s", names);
    }
    if (level >= 5 && m_AppliedCurrent != m_TraceCurrent) {
        m_TraceCurrent = m_AppliedCurrent;
        Log(5, "I_MAX %d", m_TraceCurrent);
    }
    if (level >= 5 && ModeRequest() != m_TraceModeRequest) {
        m_TraceModeRequest = ModeRequest();
        Log(5, "REQ_OPMODE: %s", ModeName(m_TraceModeRequest));
    }
}

// A jog started and stopped again before the drive took it leaves the axis idle with its done
// event reset: the stop is taken over here, so that a waiter is released.
void LXM32::SettleCommands() {
    plat::Event* done = m_Axis[0].hDone;
    // A set event means that nobody is waiting, so the mutex is not taken in each idle cycle.
    if (!done || done->IsSet()) return;
    for (int kind : {BUSY_HOMING, BUSY_MOVING, BUSY_JOGGING}) {
        // The command is taken over before the busy byte is read. One given in between raises the
        // count, and EndCommand then refuses the older token instead of wiping the new command
        // out.
        TakeOver(kind);
        if (!m_Busy[0][kind].load()) EndCommand(0, kind, m_CmdToken[kind]);
    }
}

void LXM32::Cycle() {
    Trace();
    const uint16_t status = Statusword();
    // After a power-off nothing is commanded until the drive reports itself neither switched on
    // nor enabled. A command given meanwhile keeps its busy byte and starts in a cycle after the
    // latch has cleared.
    if (m_PowerOffLatch) {
        if ((status & (LXM_SW_ON | LXM_SW_ENABLED)) == 0) m_PowerOffLatch = 0;
        return;
    }
    AxisRecord& axis = m_Axis[0];
    // Homing goes before a move and a move before a jog, one step of one kind per cycle. A jog is
    // also stepped when its busy byte is 0 but its phase is not idle, since a stop clears the byte
    // while the axis still has to come to rest.
    if (m_Busy[0][BUSY_HOMING].load()) {
        HomeStep();
    } else if (m_Busy[0][BUSY_MOVING].load()) {
        MoveStep(false);
    } else if (m_Busy[0][BUSY_JOGGING].load() || m_JogPhase.State() != JOG_IDLE) {
        // A position jog keeps its own machine until it ends, whatever the limits do meanwhile.
        const bool limits = axis.MinPosition.load() != axis.MaxPosition.load();
        // A jog with software limits on a referenced axis is run by the move machine, which works
        // towards a position. Without limits or without a reference there is no target to trust,
        // and the speed jog is used. The choice is made while the phase is idle.
        if (m_JogPhase.State() == JOG_POSITION ||
            (m_JogPhase.State() == JOG_IDLE && limits && (status & LXM_SW_REFERENCED)))
            MoveStep(true);
        else
            JogStep();
    } else if (SettleCommands(), axis.Power.load()) {
        // Power on; the power-off delay counts from the moment Power goes to 0.
        m_PowerOffTimer.Disarm();
        // A fault or a halt command takes the power word away even though Power is still set; it
        // returns by itself once both are gone.
        SetControlword(!axis.Fault.load() && !axis.HaltCmd.load() ? LXM_CW_POWER : 0);
    } else if (m_PowerOffTimer.Elapsed(m_PowerTimeout.load())) {
        // Logged on the change alone, as this branch can be reached again with the word already at
        // 0.
        if (Controlword() != 0) Log(1, "disable power");
        SetControlword(0);
        // Set together with the zero word, so the next cycles wait for the drive to confirm before
        // they command anything new.
        m_PowerOffLatch = 1;
    }
}
