/*
 * Turns jog commands into command words and speed references for the drive, and turns its process
 * data back into axis state, alarms and texts. The constructor ties four 8-byte images to a
 * field-bus node, and Configure resets the drive, sets up its messages and downloads a parameter
 * file when the stored name differs. In the loop, ReadInputs decodes the receive images; Cycle
 * then handles a pending reset, an emergency, the warning, the speed and the jog phase, in that
 * order. ResetFault leaves the loop a flag instead of touching the transmit image, and m_TextMutex
 * pairs the error and warning codes with their texts.
 */
#include "automation/ATV340.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "automation/ATV340Tables.h"
#include "automation/FieldBus.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "platform/Clock.h"

namespace {

// Objects of the drive.
constexpr uint16_t OBJ_CONTROLWORD = 0x6040;
constexpr uint16_t OBJ_IDENT = 0x2003;           // :03 version; :29..:30 the kept name, 2 bytes each
constexpr uint8_t NAME_FIRST_SUB = 0x29;
constexpr int NAME_WORDS = 8;
constexpr uint8_t SUB_VERSION = 0x03;            // 0x2003:03
constexpr uint16_t OBJ_FACTORY = 0x2000;         // 0x2000:07 := 3 before a download
constexpr uint16_t OBJ_CMI = 0x2037;             // 0x2037:05 := 2 after a download that wrote
constexpr uint16_t OBJ_MOTOR = 0x2042;           // :08 CTT, :0F MPC
constexpr uint16_t OBJ_ERROR_CODE = 0x2029;      // :16
constexpr uint16_t OBJ_WARNING_CODE = 0x2062;    // :5B

// The drive's second messages: what it transmits (drive state, logic inputs, analog inputs) and
// what it receives (logic outputs, analog output 1), 16 bits each; message 1 keeps the drive's
// own mapping.
const PdoMapRow kMapRows[] = {
    {2, 2, {0x20022910, 0x20160310, 0x20162110, 0x20162210, 0, 0, 0, 0}},
    {1, 2, {0x20160D10, 0x20163E10, 0, 0, 0, 0, 0, 0}},
    {0, 0, {}},
};
// The identifiers 0x180, 0x280, 0x200 and 0x300 must stay equal to those the constructor gives to
// AddRxPdo and AddTxPdo, or drive and node talk past each other. The inhibit time counts in units
// of 100 microseconds, so 100 gives the 10 ms.
const PdoCommRow kCommRows[] = {
    {2, 1, 0x180, 255, 100, 0},   // inhibit 10 ms
    {2, 2, 0x280, 255, 100, 0},
    {1, 1, 0x200, 255, 0, 0},
    {1, 2, 0x300, 255, 0, 0},
    {0, 0, 0, 0, 0, 0},
};

// Indexed by the jog phase, so the order must follow JOG_IDLE to JOG_END in the header; a state
// added there needs its name at the same place here.
const char* const kJogStates[] = {"IDLE", "POWER", "WAIT EXEC", "WAIT RELEASE", "WAIT END", "END",
                                  nullptr};

// Trace names of the status-word bits 0 to 15.
const char* const kStatusTrace[16] = {"READY ",  "ON ",     "ENABLE ", "FAULT ",
                                      "VSET ",   "QSTOP ",  "DISABLED ", "ALARM ",
                                      "BIT 8",   "REMOTE ", "TARGET ", "LFRD ",
                                      "BIT12",   "BIT13",   "STOP ",   "REV"};

// Copies a text into a fixed field, cut to the field.
template <size_t N> void copyText(char (&field)[N], const char* text) {
    // snprintf ends the text with a zero even when it cuts it, so a field of N bytes keeps at most
    // N - 1 characters. A null text empties the field, which is how a code without a table entry
    // clears an old text.
    snprintf(field, N, "%s", text ? text : "");
}

// The error-table text of a code without its "$u|" prefix ("" when the code is not listed).
const char* errorTextOf(int32_t code) {
    const char* text = Atv340Lookup(kAtv340Errors, code);
    if (!text) return "";
    return strncmp(text, "$u|", 3) == 0 ? text + 3 : text;
}

} // namespace

// The caller receives a plain pointer from new; the constructor also hands this same object to the
// field bus.
ATV340* CreateATV340(const char* name, int number, const char* address) {
    return new ATV340(name, number, address);
}

ATV340::ATV340(const char* name, int number, const char* address) {
    copyText(m_Name, name);
    m_Number = number;
    m_Axis[0].hDone = new plat::Event(true, true);

    // The node is given this object and, below, the addresses of its image members, so the object
    // has to stay where it is while the node is in use. Without a node the driver still exists,
    // but Configure returns 7 and ReadInputs leaves the axis fields alone.
    m_pNode = theFieldBus.AddDevice(m_Name, address, this);
    if (m_pNode) {
        static const uint8_t kNodeConfig[8] = {0x0E, 0x88, 0x88, 0x80, 0x80, 0x80, 0x80, 0x80};
        memcpy(m_pNode->m_NodeConfig, kNodeConfig, sizeof kNodeConfig);
        m_pNode->m_Options = 2;
        m_pNode->AddRxPdo(m_Rx1, 0x180, 0);
        m_pNode->AddTxPdo(m_Tx1, 0x200);
        m_pNode->AddRxPdo(m_Rx2, 0x280, 0);
        m_pNode->AddTxPdo(m_Tx2, 0x300);

        const PdoEntry* rx1 = &m_pNode->m_RxPdo[0];
        const PdoEntry* rx2 = &m_pNode->m_RxPdo[1];
        const PdoEntry* tx1 = &m_pNode->m_TxPdo[0];
        const PdoEntry* tx2 = &m_pNode->m_TxPdo[1];
        // The positive and negative widths between two message rows add up to the bits of that
        // image: receive 2 has 16 + 5 + 11 + 16 + 16 = 64. A changed mapping needs its rows
        // changed too, nameless filler rows included, and MONITOR_ROWS must keep counting the end
        // row.
        const PdoMonitorRow layout[MONITOR_ROWS] = {
            {100, "Status and inputs"},
            {101, rx1},
            {1, "Ready"}, {1, "On"}, {1, "Enable"}, {1, "Fault"}, {1, "Vset"}, {1, "QuickStop"},
            {1, "Disabled"}, {1, "Warning"}, {1, nullptr}, {1, "Remote"}, {1, "Ref. Speed"},
            {1, "LFRD"}, {2, nullptr}, {1, "Stop key"}, {1, "Reverse"}, {-16, "Actual speed"},
            {102, rx2},
            {16, "Drive State"}, {1, "D.IN:1"}, {1, "D.IN:2"}, {1, "D.IN:3"}, {1, "D.IN:4"},
            {1, "D.IN:5"}, {11, nullptr}, {16, "A.IN:1"}, {-16, "A.IN:2"},
            {100, "Cmds and outputs"},
            {111, tx1},
            {1, "On"}, {1, "Power"}, {1, "QuickStop"}, {1, "Enable"}, {3, nullptr},
            {1, "Reset faults"}, {3, nullptr}, {1, "Reverse"}, {1, "Stop"}, {1, "Inj. stop"},
            {1, "Fast stop"}, {1, nullptr}, {16, "Speed"},
            {112, tx2},
            {1, "Relay:1.1"}, {1, "Relay:1.2"}, {6, nullptr}, {1, "D.OUT:2.1"}, {1, "D.OUT:2.2"},
            {6, nullptr}, {16, "A.OUT:1"},
            {0, nullptr},
        };
        SetMonitorLayout(layout, sizeof layout);
    }

    char phaseName[40];
    snprintf(phaseName, sizeof phaseName, "%s::Jog", m_Name);
    m_JogPhase.Init(phaseName, kJogStates);

    // HandleEmergency raises error 500 with the drive's code as the sub-error, so each code of the
    // error table is registered under 500 here. The table ends at the row whose text is null.
    RegisterDeviceError(this, 500, "$u|<Driver error>", 0);
    for (const Atv340CodeText* row = kAtv340Errors; row->text; ++row)
        RegisterDeviceSubError(this, 500, row->code, row->text, ERR_RESTART | ERR_MAINTENANCE | ERR_HEX);
}

ATV340::~ATV340() { m_JogPhase.Unregister(); }

// ---- settings and queries ------------------------------------------------------------------

int ATV340::Set(const char* key, ...) {
    if (!key) return 1;
    va_list args;
    va_start(args, key);
    // The key decides the type va_arg reads, so the caller must pass exactly a text for
    // "ConfigFile" and an int for "Terminal Control". An unknown key reads no argument and changes
    // nothing.
    if (strcasecmp(key, "ConfigFile") == 0) {
        copyText(m_ConfigFile, va_arg(args, const char*));
    } else if (strcasecmp(key, "Terminal Control") == 0) {
        const int on = va_arg(args, int);
        m_TerminalControl = on != 0;
        if (on) SetSpeedReference(m_Axis[0].JogSpeed.load());
    }
    va_end(args);
    return 1;
}

int ATV340::Get(const char* key, ...) {
    if (!key) return 0;
    va_list args;
    va_start(args, key);
    const bool error = strcasecmp(key, "ErrorMessage") == 0;
    const bool warning = strcasecmp(key, "WarningMessage") == 0;
    if (error || warning) {
        char* buffer = va_arg(args, char*);
        const int size = va_arg(args, int);
        if (buffer && size > 0) {
            // Code and text are read under the lock under which HandleEmergency and UpdateWarning
            // write them, so a number never appears with the text of another error.
            std::lock_guard<std::mutex> lock(m_TextMutex);
            const int32_t code = m_Axis[0].DeviceError.load();
            if (error) {
                if (code == 0) buffer[0] = 0;
                else snprintf(buffer, size_t(size), "E%d %s", code, m_ErrorText);
            } else if (m_WarningCode.load() != 0) {
                snprintf(buffer, size_t(size), "%s", m_WarningText);
            } else {
                // With no warning code held, "WarningMessage" answers with the name of the drive
                // state, or an empty text when the state is not in the table.
                const char* state = Atv340Lookup(kAtv340DriveStates, DriveState());
                snprintf(buffer, size_t(size), "%s", state ? state : "");
            }
        }
    }
    va_end(args);
    return 0;
}

// ---- mapping ---------------------------------------------------------------------------------

void ATV340::MapDigitalIn(int, int input, bool* variable) {
    // Input n is bit n-1 of the logic-input word (bytes 2-3 of receive 2).
    if (!variable || input < 1 || input > 16) return;
    const int bit = input - 1;
    // The low byte comes first in the image: input 1 is byte 2 bit 0, input 9 is byte 3 bit 0.
    m_DigitalInLinks.Append(variable, &m_Rx2[2 + bit / 8], uint8_t(bit % 8));
}

void ATV340::MapDigitalOut(int module, int output, bool* variable) {
    // Module 1: relays (bits 0 and up); module 2: logic outputs (bits 8 and up) of the
    // logic-output word (bytes 0-1 of transmit 2).
    if (!variable || output < 1) return;
    int bit;
    // Output 1 of module 1 becomes bit 0 and output 1 of module 2 bit 8, which is byte 1 bit 0.
    // Output 8 of module 2 is bit 15, the last; output 9 gives 16 and is refused below.
    if (module == 1) bit = output - 1;
    else if (module == 2) bit = output + 7;
    else return;
    if (bit > 15) return;
    m_DigitalOutLinks.Append(&m_Tx2[bit / 8], variable, uint8_t(bit % 8));
}

void ATV340::MapAnalogIn(int, int channel, int16_t* variable) {
    if (!variable || (channel != 1 && channel != 2)) return;
    m_AnalogInLinks.Append(variable, &m_Rx2[channel == 1 ? 4 : 6]);
}

void ATV340::MapAnalogOut(int, int channel, int16_t* variable) {
    if (!variable || channel != 1) return;
    m_AnalogOutLinks.Append(&m_Tx2[2], variable);
}

// ---- fault reset and configuration -----------------------------------------------------------

bool ATV340::ResetFault() {
    if (m_pNode) {
        // CiA 402 resets a fault on the rising edge of bit 7, so the word goes to 0 before 0x80 is
        // written. The pauses give the drive time to see each value, and the shutdown command ends
        // the sequence with bit 7 low again.
        m_pNode->WriteSdoValue(OBJ_CONTROLWORD, 0, 2, 0, nullptr);
        plat::SleepMs(200);
        m_pNode->WriteSdoValue(OBJ_CONTROLWORD, 0, 2, 0x80, nullptr);
        plat::SleepMs(200);
        m_pNode->WriteSdoValue(OBJ_CONTROLWORD, 0, 2, CMD_SHUTDOWN, nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(m_TextMutex);
        m_Axis[0].DeviceError = 0;
        m_ErrorText[0] = 0;
    }
    // Set last, with release order: the loop's acquiring exchange in Cycle then also sees the
    // error already cleared.
    m_ResetPending.store(1, std::memory_order_release);
    return true;
}

void ATV340::ApplyResetImage() {
    m_ResetPending.store(0, std::memory_order_relaxed);
    SetSpeedReference(0);
    SetCommandWord(CMD_SHUTDOWN);
}

void ATV340::ReadStoredName(char (&name)[17]) {
    // A word that cannot be read stays zero, which shortens or alters the name. The comparison in
    // Configure then normally fails and the parameters are downloaded again.
    memset(name, 0, sizeof name);
    for (int k = 0; k < NAME_WORDS; ++k) {
        uint8_t word[2];
        if (m_pNode->ReadSdoOrdered(OBJ_IDENT, uint8_t(NAME_FIRST_SUB + k), 2, word, "2") == 2)
            memcpy(&name[2 * k], word, 2);
    }
    name[16] = 0;
}

bool ATV340::WriteStoredName(const char* name) {
    // Padded with zeros to all 16 bytes, so a shorter name leaves no tail of a longer one in the
    // drive.
    char words[16] = {};
    memcpy(words, name, strnlen(name, sizeof words));
    bool ok = true;
    // The write stands before "&& ok", so the remaining words are still written after one has
    // failed; the result is true only if all eight succeeded.
    for (int k = 0; k < NAME_WORDS; ++k)
        ok = m_pNode->WriteSdoOrdered(OBJ_IDENT, uint8_t(NAME_FIRST_SUB + k), 2, &words[2 * k], "2") && ok;
    return ok;
}

int ATV340::Configure() {
    if (!m_pNode) return 7;
    ResetFault();
    AddDictionary(kAtv340MainDictionary, "ccr");
    m_pNode->ConfigurePdos(nullptr, kMapRows);
    m_pNode->ConfigurePdos(kCommRows, nullptr);

    if (m_ConfigFile[0]) {
        char stored[17];
        ReadStoredName(stored);
        if (const char* slash = strchr(m_ConfigFile, '/')) {
            // The stem runs from behind the first slash to the first dot: "ccr/Fan.ccr" gives
            // "Fan". The field cuts it to 16 characters, exactly what the drive's eight name words
            // hold, so a long name still compares equal after it was stored.
            copyText(m_DictionaryStem, slash + 1);
            if (char* dot = strchr(m_DictionaryStem, '.')) *dot = 0;
        }
        if (strcmp(m_DictionaryStem, stored) != 0) {
            WriteParameterV(OBJ_FACTORY, 0x07, 2, 3, nullptr);
            theLog.Printf(m_LogChannel, "ATV340 send dict (%s!=%s)", m_DictionaryStem, stored);
            uint8_t changed = 0;
            // A download that stopped early (a refused write or a compare read that failed)
            // leaves the drive half configured: it is not marked done, so the next start
            // compares again.
            if (ApplyConfigFile(m_ConfigFile, true, &changed) != 0) return 7;
            if (changed && !WriteParameterV(OBJ_CMI, 0x05, 2, 2, nullptr)) return 7;
            // Stored only after the download succeeded, because this name is what makes the next
            // Configure skip it. If the write fails, the names still differ and the download runs
            // again.
            WriteStoredName(m_DictionaryStem);
        }
    }

    uint8_t v[2];
    if (m_pNode->ReadSdoOrdered(OBJ_IDENT, SUB_VERSION, 2, v, nullptr) == 2) {
        const unsigned word = unsigned(v[0] | v[1] << 8);
        // One hexadecimal digit per number, the high byte first: 0x1234 reads "ATV340 V1.2 IE34".
        snprintf(m_Version, sizeof m_Version, "ATV340 V%u.%u IE%u%u", word >> 12 & 15, word >> 8 & 15,
                 word >> 4 & 15, word & 15);
    }
    if (m_pNode->ReadSdoOrdered(OBJ_MOTOR, 0x08, 2, v, nullptr) == 2) {
        if (const DictionaryRow* motor = Atv340MotorDictionary(int16_t(v[0] | v[1] << 8)))
            AddDictionary(motor, "ccr");
    }
    if (m_pNode->ReadSdoOrdered(OBJ_MOTOR, 0x0F, 2, v, nullptr) == 2 && (v[0] | v[1]) != 0)
        AddDictionary(kAtv340CosPhiDictionary, "ccr");

    // Also takes back the flag ResetFault raised at the top, since the transmit image is put into
    // the reset state right here and the first Cycle need not do it again.
    ApplyResetImage();
    return 0;
}

// ---- cycle -----------------------------------------------------------------------------------

void ATV340::ReadInputs() {
    m_DriveState.store(Word(m_Rx2, 0), std::memory_order_relaxed);
    // Until something has been received the image holds only its initial zeros, so speed, fault
    // and ready keep their former values instead of being decoded from it.
    if (!m_pNode || m_pNode->m_RxUpdated == 0) return;
    const uint16_t status = StatusWord();
    AxisRecord& a = m_Axis[0];
    a.ActualSpeed = ActualSpeedWord();
    a.Fault = (status & SW_FAULT) ? 1 : 0;
    a.Ready = (status & SW_READY) ? 1 : 0;
}

int32_t ATV340::SignedJogSpeed() const {
    const AxisRecord& a = m_Axis[0];
    const uint32_t speed = uint32_t(a.JogSpeed.load());
    // Negated as unsigned, which is defined for every value, then cut to 16 bits: 1500 with JogDir
    // 0 gives 0xFA24, read back as -1500.
    return int16_t(uint16_t(a.JogDir.load() == 0 ? 0u - speed : speed));
}

void ATV340::HandleEmergency(uint16_t emcyCode) {
    const uint8_t reg = m_pNode->m_Emcy.m_ErrorRegister.load(std::memory_order_relaxed);
    uint8_t b[2] = {};
    // A code that cannot be read counts as none: the drive failed without telling why.
    const int32_t code = m_pNode->ReadSdoOrdered(OBJ_ERROR_CODE, 0x16, 2, b, nullptr) == 2
                             ? int32_t(b[0] | b[1] << 8)
                             : 0;
    if (code != 0) {
        if (Debug(2)) theLog.Printf(m_LogChannel, "Device error (from EMCY) code %d", code);
        {
            std::lock_guard<std::mutex> lock(m_TextMutex);
            m_Axis[0].DeviceError = code;
            copyText(m_ErrorText, errorTextOf(code));
        }
        // Raised after the lock is released: m_TextMutex is not recursive, and a Get on this
        // thread while it is held would block.
        RaiseAlarm(500, code, 0);
    } else {
        RaiseAlarm(418, emcyCode, reg);
    }
    // Handled; a newer message that came meanwhile stays for the next cycle.
    uint16_t expected = emcyCode;
    m_pNode->m_Emcy.m_ErrorCode.compare_exchange_strong(expected, 0);
    SetCommandWord(0);
}

void ATV340::UpdateWarning(uint16_t status) {
    if (!(status & SW_WARNING)) {
        m_WarningCode = 0;
        m_WarningWasOn = false;
        m_WarningRetryArmed = false;
        return;
    }
    const bool rose = !m_WarningWasOn;
    m_WarningWasOn = true;
    if (m_WarningCode.load() != 0) return;
    // Read once when the bit rises; a read that failed or gave 0 is tried again only after
    // the back-off, so the loop never makes an SDO transfer per cycle.
    const int64_t now = plat::PerfCounter();
    // Goes on in the cycle where the bit rises, or once an armed retry is due. After a code has
    // been read the test above returns first, so that code stands until the bit falls.
    if (!rose && !(m_WarningRetryArmed && now - m_WarningRetryAt >= 0)) return;
    uint8_t b[2] = {};
    const int32_t code = m_pNode && m_pNode->ReadSdoOrdered(OBJ_WARNING_CODE, 0x5B, 2, b, nullptr) == 2
                             ? int32_t(b[0] | b[1] << 8)
                             : 0;
    if (code == 0) {
        m_WarningRetryArmed = true;
        m_WarningRetryAt = now + int64_t(WARNING_RETRY_MS) * plat::PerfFrequency() / 1000;
        return;
    }
    m_WarningRetryArmed = false;
    {
        std::lock_guard<std::mutex> lock(m_TextMutex);
        const char* text = Atv340Lookup(kAtv340Warnings, code);
        copyText(m_WarningText, text);
        m_WarningCode = code;
    }
}

void ATV340::Cycle() {
    if (m_ResetPending.exchange(0, std::memory_order_acquire)) {
        SetSpeedReference(0);
        SetCommandWord(CMD_SHUTDOWN);
    }
    const uint16_t status = StatusWord();
    AxisRecord& a = m_Axis[0];

    if (m_pNode) {
        const uint16_t emcy = m_pNode->m_Emcy.m_ErrorCode.load(std::memory_order_acquire);
        if (emcy != 0) HandleEmergency(emcy);
    }
    UpdateWarning(status);
    // The speed without its direction is the default of the cycle; a jog that starts or runs
    // overwrites it in RunJog with the signed one.
    SetSpeedReference(a.JogSpeed.load());

    if (m_TerminalControl.load()) {
        SetCommandWord(CommandWord() | CW_TERMINAL);
    } else {
        SetCommandWord(CommandWord() & uint16_t(~CW_TERMINAL));
        // The phase is tested as well as the busy byte, because a released jog has a cleared byte
        // but must still go through its stop to JOG_END.
        if (m_Busy[0][BUSY_JOGGING].load() || m_JogPhase.State() != JOG_IDLE) {
            RunJog(status);
        } else if (a.hDone && !a.hDone->IsSet()) {
            // A jog stopped before the drive was enabled: it ends here, as a jog that ran. The
            // take waits for a command being given, so a start that was on its way is seen.
            m_JogToken = TakeCommand(0, BUSY_JOGGING);
            if (!m_Busy[0][BUSY_JOGGING].load()) EndJog();
        }
    }

    if (status != m_LastStatus) {
        if (Debug(4)) TraceStatus(status);
        // Kept even when tracing is off, so raising the debug level does not print a change from
        // long ago.
        m_LastStatus = status;
    }
}

void ATV340::EndJog() {
    if (Debug(2)) theLog.Printf(m_LogChannel, "Jog Execution done");
    m_JogPhase.SetState(JOG_IDLE);
    // Clears the jogging byte and sets the done event, unless a newer jog came meanwhile: that
    // one then starts from IDLE.
    EndCommand(0, BUSY_JOGGING, m_JogToken);
    SetCommandWord(CMD_SHUTDOWN);
}

void ATV340::RunJog(uint16_t status) {
    AxisRecord& a = m_Axis[0];
    switch (m_JogPhase.State()) {
    case JOG_IDLE:
        // Climbs the CiA 402 ladder one step per cycle, as the drive confirms each: status 0x0040
        // gets command 6, 0x0021 gets 7, and 0x0023 has ready and on both set and gets 0x0F. Only
        // then is the command taken and its speed sent.
        if (status & SW_DISABLED) {
            SetCommandWord(CMD_SHUTDOWN);
        } else if ((status & (SW_READY | SW_ON)) == (SW_READY | SW_ON)) {
            m_JogToken = TakeCommand(0, BUSY_JOGGING);
            const int32_t speed = SignedJogSpeed();
            SetSpeedReference(speed);
            if (Debug(2))
                theLog.Printf(m_LogChannel, "%s Jog Request Speed=%d",
                              a.JogDir.load() ? "Positive" : "Negative", speed);
            SetCommandWord(CMD_ENABLE);
            m_JogPhase.SetState(JOG_POWER);
            m_JogPhase.SetState(JOG_WAIT_RELEASE);
            m_StepTimer.Disarm();
        } else if (status & SW_READY) {
            SetCommandWord(CMD_SWITCH_ON);
        }
        break;
    case JOG_POWER:
        if (status & (SW_READY | SW_ON)) {
            SetCommandWord(CMD_ENABLE);
            m_JogPhase.SetState(JOG_WAIT_EXEC);
            if (Debug(3)) theLog.Printf(m_LogChannel, "Jog Driver Power");
        }
        break;
    case JOG_WAIT_EXEC:
        m_JogPhase.SetState(JOG_WAIT_RELEASE);
        m_StepTimer.Disarm();
        break;
    case JOG_WAIT_RELEASE: {
        bool released = !m_Busy[0][BUSY_JOGGING].load();
        if (released) {
            // The stop is the command now in hand: its end sets the done event. The take
            // waits for a command being given, so a new start that was on its way is seen.
            m_JogToken = TakeCommand(0, BUSY_JOGGING);
            released = !m_Busy[0][BUSY_JOGGING].load();
        }
        if (released) {
            // Clearing bit 3 turns 0x000F into 0x0007: operation is disabled while the drive stays
            // switched on. The command drops to shutdown only in EndJog, after the motor stands.
            SetCommandWord(CommandWord() & uint16_t(~CW_ENABLE));
            m_JogPhase.SetState(JOG_WAIT_END);
            m_StepTimer.Disarm();
            if (Debug(4)) theLog.Printf(m_LogChannel, "Jog Released");
        } else {
            // Written in every cycle, so a new JogSpeed or JogDir takes effect while the motor
            // runs, without a new command.
            SetSpeedReference(SignedJogSpeed());
        }
        // Stands after the release test so that it wins over JOG_WAIT_END: a drive that has
        // disabled itself ends the jog even if nobody released it.
        if (status & SW_DISABLED) m_JogPhase.SetState(JOG_END);
        break;
    }
    case JOG_WAIT_END:
        // Waits for exactly 0 in the latest speed word; a reading of 1 or -1 keeps the phase here.
        if (ActualSpeedWord() == 0) m_JogPhase.SetState(JOG_END);
        break;
    case JOG_END:
    default:
        EndJog();
        break;
    }
}

void ATV340::TraceStatus(uint16_t status) {
    char line[160];
    int n = snprintf(line, sizeof line, "ETAD: 0x%X: ", status);
    // snprintf returns the length the text would have had, so n can pass the end of the line; the
    // size test then stops the loop before line + n is formed.
    for (int bit = 0; bit < 16 && n >= 0 && size_t(n) < sizeof line; ++bit)
        if (status & (1u << bit)) n += snprintf(line + n, sizeof line - size_t(n), "%s ", kStatusTrace[bit]);
    theLog.Printf(m_LogChannel, "%s", line);
}
