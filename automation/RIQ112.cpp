/*
 * Runs a bus head with eight module positions, from its module list to the exchange of program
 * variables with its points. The constructor parses the list and registers one receive and one
 * transmit PDO per position; the Map calls then link variables by the listed types, so they need a
 * constructed object. Configure reads the types the head reports, compares them with the list and
 * writes the settings. ReadInputs fills m_HeldInputs, the images that the input links read, while
 * output links write to m_Outputs. Where listed and reported types differ, m_Mismatch holds the
 * inputs at the program's values and the outputs go to m_Unsent.
 */
#include "automation/RIQ112.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "automation/FieldBus.h"
#include "framework/Log.h"
#include "framework/SysUtil.h"
#include "platform/Clock.h"

namespace {

constexpr int P = RIQ112::POSITIONS;

// COB-IDs of the eight positions (the node id is not added).
constexpr uint16_t RX_COB[P] = {0x180, 0x280, 0x380, 0x480, 0x680, 0x1C0, 0x2C0, 0x3C0};
// Both tables are indexed by position - 1 and named from this program's side: position 5 is
// received on 0x680 and sent on 0x780. The steps are uneven, so an identifier cannot be computed
// from the position.
constexpr uint16_t TX_COB[P] = {0x200, 0x300, 0x400, 0x500, 0x780, 0x240, 0x340, 0x440};

// A receive PDO's stamp before its first value: no record count reaches it in practice (the
// very first record of the bus gets the stamp 0, so 0 cannot mark "never").
constexpr uint32_t NEVER_STAMPED = 0xFFFFFFFFu;

// The row lambda checks no bound, so this must cover the largest layout: a digital position takes
// 18 rows (heading, PDO, 16 points), eight of them 144.
constexpr int MONITOR_ROWS = 321;

// A decimal number as a base-10 conversion reads it (leading blanks, optional sign, up to the
// first non-digit), clamped instead of overflowing; false when no digit was read.
bool readNumber(const char* p, long* value, const char** end) {
    char* e = nullptr;
    // strtol sets errno on a range error but does not clear it on success, so an old ERANGE would
    // pass for an overflow here.
    errno = 0;
    long v = strtol(p, &e, 10);
    // Without a digit strtol leaves e at p; value and end then stay untouched.
    if (e == p) return false;
    if (errno == ERANGE) v = v < 0 ? LONG_MIN : LONG_MAX;
    *value = v;
    *end = e;
    return true;
}

// Tells whether an address lies in an 8-byte image. Links hold bare addresses and no position, so
// this is how a link's position is found.
bool inside(const void* p, const void* block) {
    const auto* b = static_cast<const uint8_t*>(block);
    const auto* q = static_cast<const uint8_t*>(p);
    return q >= b && q < b + 8;
}

} // namespace

// An unknown number gives the empty type, which ParseRiqModuleList takes as nothing to store.
uint8_t RiqModuleTypeOf(int catalogueNumber) {
    switch (catalogueNumber) {
    case 106: return RIQ_MODULE_DIGITAL_IN;
    case 105: return RIQ_MODULE_DIGITAL_OUT;
    case 107: return RIQ_MODULE_MIXED;
    case 131: return RIQ_MODULE_ANALOG;
    default: return RIQ_MODULE_EMPTY;
    }
}

// Reads entries at fixed steps of six characters, a one-digit position, a colon, a three-digit
// number and one separator that is not checked. "1:106,2:131" gives type digital in for position 1
// at offset 0 and analog for position 2 at offset 6. A malformed entry ends the parsing but keeps
// the earlier ones; a position out of range skips only its own entry. Positions not named keep
// what the caller had in types.
void ParseRiqModuleList(const char* list, uint8_t types[8], int logChannel) {
    if (!list) return;
    const size_t length = strlen(list);
    for (int i = 0; i < P; ++i) {
        const size_t offset = size_t(i) * 6;
        if (offset >= length) return;   // the text ends before this entry
        long position = 0, catalogue = 0;
        const char* p = list + offset;
        const char* end = nullptr;
        if (!readNumber(p, &position, &end) || *end != ':') return;
        if (!readNumber(end + 1, &catalogue, &end)) return;
        if (position < 1 || position > P) {
            theLog.Printf(logChannel, "Module list: position %ld refused (entry %d)", position, i + 1);
            continue;
        }
        // A long may be wider than an int: a number out of int range becomes 0, hence empty,
        // instead of being cut down to one that might match a known module.
        const uint8_t type = RiqModuleTypeOf(catalogue > INT_MAX || catalogue < INT_MIN ? 0 : int(catalogue));
        if (type != RIQ_MODULE_EMPTY) types[position - 1] = type;
    }
}

RIQ112* CreateRIQ112(const char* name, int number, const char* address, const char* moduleList) {
    return new RIQ112(name, number, address, moduleList);
}

RIQ112::RIQ112(const char* name, int number, const char* address, const char* moduleList) {
    snprintf(m_Name, sizeof m_Name, "%s", name ? name : "");
    m_Number = number;
    // May be null. The object then still accepts settings and mappings, but has no PDOs or monitor
    // rows, and Configure returns 7.
    m_pNode = theFieldBus.AddDevice(m_Name, address, this);
    ParseRiqModuleList(moduleList, m_ListedType, theFieldBus.m_LogChannel);
    // The listed type is the starting value, so a module whose type cannot be read at the first
    // bring-up counts as matching.
    for (int k = 0; k < P; ++k) m_Modules[k].type = m_ListedType[k];
    if (m_pNode) {
        memcpy(m_pNode->m_NodeConfig, m_ListedType, sizeof m_pNode->m_NodeConfig);
        for (int k = 0; k < P; ++k) {
            // The PDOs are added in position order because ReadInputs, Configure and the monitor
            // layout take entry k as that of position k + 1.
            m_pNode->AddRxPdo(m_Inputs[k], RX_COB[k], PDO_DIRECT);
            m_pNode->m_RxPdo[k].m_Stamp.store(NEVER_STAMPED, std::memory_order_relaxed);
            m_pNode->AddTxPdo(m_Outputs[k], TX_COB[k]);
        }
    }
    BuildMonitorLayout();
}

// Fills the labels for every position and point, then builds rows for the listed types only. Rows
// carry pointers, not text, so labels and headings are members that outlive the local row array.
void RIQ112::BuildMonitorLayout() {
    for (int k = 0; k < P; ++k) {
        const int pos = k + 1;
        for (int b = 0; b < 16; ++b) {
            snprintf(m_DiLabel[k][b], sizeof m_DiLabel[k][b], "D.IN:%d:%d", pos, b + 1);
            snprintf(m_DoLabel[k][b], sizeof m_DoLabel[k][b], "D.OUT:%d:%d", pos, b + 1);
        }
        for (int c = 0; c < 4; ++c) {
            snprintf(m_AiLabel[k][c], sizeof m_AiLabel[k][c], "A.IN:%d:%d", pos, c + 1);
            snprintf(m_AoLabel[k][c], sizeof m_AoLabel[k][c], "A.OUT:%d:%d", pos, c + 1);
        }
    }
    if (!m_pNode) return;
    PdoMonitorRow rows[MONITOR_ROWS] = {};
    int n = 0;
    auto row = [&](int32_t kind, const void* pointer) { rows[n++] = PdoMonitorRow{kind, pointer}; };
    for (int k = 0; k < P; ++k) {
        const int pos = k + 1;
        switch (m_ListedType[k]) {
        case RIQ_MODULE_DIGITAL_IN:
            snprintf(m_Heading[k], sizeof m_Heading[k], "Digital in RIQ106:%d", pos);
            row(100, m_Heading[k]);
            // The row kind carries the position: 100 + pos for a receive PDO, 110 + pos for a
            // transmit PDO. An analog module at position 3 gets the kinds 103 and 113.
            row(100 + pos, &m_pNode->m_RxPdo[k]);
            for (int b = 0; b < 16; ++b) row(1, m_DiLabel[k][b]);
            break;
        case RIQ_MODULE_DIGITAL_OUT:
            snprintf(m_Heading[k], sizeof m_Heading[k], "Digital out RIQ105:%d", pos);
            row(100, m_Heading[k]);
            row(110 + pos, &m_pNode->m_TxPdo[k]);
            for (int b = 0; b < 16; ++b) row(1, m_DoLabel[k][b]);
            break;
        case RIQ_MODULE_MIXED:
            snprintf(m_Heading[k], sizeof m_Heading[k], "Mixed in/out RIQ107:%d", pos);
            row(100, m_Heading[k]);
            break;
        case RIQ_MODULE_ANALOG:
            snprintf(m_Heading[k], sizeof m_Heading[k], "Analog in/out RIQ131:%d", pos);
            row(100, m_Heading[k]);
            row(100 + pos, &m_pNode->m_RxPdo[k]);
            for (int c = 0; c < 4; ++c) row(16, m_AiLabel[k][c]);
            row(110 + pos, &m_pNode->m_TxPdo[k]);
            for (int c = 0; c < 4; ++c) row(16, m_AoLabel[k][c]);
            break;
        default:
            break;
        }
    }
    // The size is in bytes and covers the whole array, so the unused rows at the end go along as
    // zeros.
    SetMonitorLayout(rows, sizeof rows);
}

// ---- settings ---------------------------------------------------------------------------------

bool RIQ112::Selected(int module, int* first, int* last) {
    // Gives a half-open index range: module 0 means all positions (0 to 8), module 3 gives 2 to 3.
    // When it returns false, first and last are not set.
    if (module == 0) {
        *first = 0, *last = P;
        return true;
    }
    if (module < 1 || module > P) return false;
    *first = module - 1, *last = module;
    return true;
}

// Stores a setting in m_Modules; it reaches the head when Configure next runs WriteSettings. Keys
// ignore case, and the arguments after the key must be ints in the order of its branch. The result
// tells only whether the key is known: a module or channel out of range still returns 1 but
// changes nothing.
int RIQ112::Set(const char* key, ...) {
    if (!key) return 0;
    // Keys with (module, value) and the byte each one sets.
    static constexpr struct {
        const char* key;
        uint8_t Module::*field;
    } BYTE_KEYS[] = {
        {"A Refresh", &Module::aRefresh},         {"D Refresh", &Module::dRefresh},
        {"AI Filter", &Module::aiFilter},         {"AI Inhibit Time", &Module::aiInhibitTime},
        {"DI Filter", &Module::diFilter},         {"DI Inhibit Time", &Module::diInhibitTime},
    };
    va_list args;
    va_start(args, key);
    int known = 1, first = 0, last = 0;
    const auto* byteKey = std::find_if(std::begin(BYTE_KEYS), std::end(BYTE_KEYS),
                                       [&](const auto& k) { return strcasecmp(key, k.key) == 0; });
    if (byteKey != std::end(BYTE_KEYS)) {
        // Each va_arg has its own statement, as the order of evaluation within one argument list
        // is not fixed and module and value could change places.
        const int module = va_arg(args, int);
        const int value = va_arg(args, int);
        if (Selected(module, &first, &last))
            for (int i = first; i < last; ++i) m_Modules[i].*byteKey->field = uint8_t(value);
    } else if (strcasecmp(key, "AI Threshold") == 0) {
        const int module = va_arg(args, int);
        const int channel = va_arg(args, int);
        const int value = va_arg(args, int);
        // The full int is kept, as its width on the bus depends on the module type that
        // WriteSettings finds.
        if (channel >= 1 && channel <= 4 && Selected(module, &first, &last))
            for (int i = first; i < last; ++i) m_Modules[i].aiThreshold[channel - 1] = value;
    } else if (strcasecmp(key, "DO Keep Last On Error") == 0) {
        const int module = va_arg(args, int);
        const int output = va_arg(args, int);
        // A cleared mask bit means keep the last value, a set one means take the bit in
        // doErrorValues. Output 3 clears 0x0004.
        if (output >= 1 && output <= 16 && Selected(module, &first, &last))
            for (int i = first; i < last; ++i)
                m_Modules[i].doErrorMask = uint16_t(m_Modules[i].doErrorMask & ~(1u << (output - 1)));
    } else if (strcasecmp(key, "DO Set Value On Error") == 0) {
        const int module = va_arg(args, int);
        const int output = va_arg(args, int);
        const int value = va_arg(args, int);
        if (output >= 1 && output <= 16 && Selected(module, &first, &last)) {
            const uint16_t bit = uint16_t(1u << (output - 1));
            for (int i = first; i < last; ++i) {
                Module& m = m_Modules[i];
                m.doErrorMask = uint16_t(m.doErrorMask | bit);
                // The value bit is cleared as well as set, so a later call with 0 undoes an
                // earlier 1. Output 10 uses bit 0x0200.
                m.doErrorValues = value ? uint16_t(m.doErrorValues | bit) : uint16_t(m.doErrorValues & ~bit);
            }
        }
    } else {
        known = 0;
    }
    va_end(args);
    return known;
}

// ---- mapping ------------------------------------------------------------------------------------

// The 16-bit word of a module's image that an analog channel uses, or -1 when the type has no
// such channel (a word beyond the 8-byte image included).
static int analogWord(uint8_t type, int channel) {
    int word = -1;
    // On a mixed module channels 1 and 2 take words 2 and 3, bytes 4 to 7, clear of the digital
    // points in bytes 0 and 1. Channel 3 would be word 4, outside the image.
    if (type == RIQ_MODULE_MIXED) word = channel + 1;
    else if (type == RIQ_MODULE_ANALOG) word = channel - 1;
    // The channel needs its own test: channel 0 of a mixed module would give word 1, which passes
    // the range check.
    return word >= 0 && word < 4 && channel >= 1 ? word : -1;
}

static bool hasBits(uint8_t type, bool input) {
    return type == RIQ_MODULE_MIXED || type == (input ? RIQ_MODULE_DIGITAL_IN : RIQ_MODULE_DIGITAL_OUT);
}

// Links the variable to the held image, not to the receive buffer, so ReadInputs decides what the
// variable sees. Input 12 is byte 1, bit 3. Requests out of range, or for a type without digital
// inputs, are dropped silently.
void RIQ112::MapDigitalIn(int module, int input, bool* variable) {
    if (module < 1 || module > P || input < 1 || input > 16 || !variable) return;
    if (!hasBits(m_ListedType[module - 1], true)) return;
    m_DigitalInLinks.Append(variable, &m_HeldInputs[module - 1][(input - 1) / 8], uint8_t((input - 1) % 8));
}

// Links the variable to the transmit image; output 9 is byte 1, bit 0. Map before Configure runs:
// RouteOutputs moves only the links that exist when a mismatch appears, so one added later would
// still write to m_Outputs.
void RIQ112::MapDigitalOut(int module, int output, bool* variable) {
    if (module < 1 || module > P || output < 1 || output > 16 || !variable) return;
    if (!hasBits(m_ListedType[module - 1], false)) return;
    m_DigitalOutLinks.Append(&m_Outputs[module - 1][(output - 1) / 8], variable, uint8_t((output - 1) % 8));
}

void RIQ112::MapAnalogIn(int module, int channel, int16_t* variable) {
    if (module < 1 || module > P || !variable) return;
    const int word = analogWord(m_ListedType[module - 1], channel);
    if (word < 0) return;
    // A word is two bytes: channel 2 of a mixed module is word 3 and starts at byte 6.
    m_AnalogInLinks.Append(variable, &m_HeldInputs[module - 1][2 * word]);
}

void RIQ112::MapAnalogOut(int module, int channel, int16_t* variable) {
    if (module < 1 || module > P || !variable) return;
    const int word = analogWord(m_ListedType[module - 1], channel);
    if (word < 0) return;
    m_AnalogOutLinks.Append(&m_Outputs[module - 1][2 * word], variable);
}

// ---- the cycle ----------------------------------------------------------------------------------

// The held image of a position takes the machine's values of its mapped points.
void RIQ112::HoldInputs(int k) {
    // Copies against the links' direction, from variable to image, so that the next pass of the
    // input links gives each variable back its own value.
    uint8_t* image = m_HeldInputs[k];
    for (int32_t i = 0; i < m_DigitalInLinks.count; ++i) {
        const SignalLink& l = m_DigitalInLinks.links[i];
        // One list serves all positions, so links of other images are skipped.
        if (!inside(l.src, image)) continue;
        uint8_t* byte = const_cast<uint8_t*>(static_cast<const uint8_t*>(l.src));
        const uint8_t mask = uint8_t(1u << (l.bit & 7));
        // Only the linked bit changes, because up to eight variables share the byte.
        if (*static_cast<const uint8_t*>(l.dst)) *byte |= mask;
        else *byte &= uint8_t(~mask);
    }
    for (int32_t i = 0; i < m_AnalogInLinks.count; ++i) {
        const SignalLink& l = m_AnalogInLinks.links[i];
        if (inside(l.src, image)) memmove(const_cast<void*>(l.src), l.dst, sizeof(int16_t));
    }
}

void RIQ112::ReadInputs() {
    for (int k = 0; k < P; ++k) {
        // Tested first, so that data from a module of the wrong type stays out of the held image
        // even when it has arrived.
        if (m_Mismatch[k]) {
            HoldInputs(k);
            continue;
        }
        if (m_Arrived[k]) {
            memcpy(m_HeldInputs[k], m_Inputs[k], 8);
            continue;
        }
        // The count guards against a node that holds fewer receive PDOs than positions.
        const PdoEntry* pdo = m_pNode && k < m_pNode->m_RxPdoCount ? &m_pNode->m_RxPdo[k] : nullptr;
        if (pdo && pdo->m_Stamp.load(std::memory_order_acquire) != NEVER_STAMPED) {
            // The first image: take it from the PDO itself, as this cycle's receive step may
            // have run before it came.
            m_Arrived[k] = 1;
            // The stamp is tested before the data is loaded, and its acquire order keeps the two
            // loads in that sequence. From the next cycle on m_Arrived selects m_Inputs.
            const uint64_t v = pdo->m_Data.load(std::memory_order_acquire);
            memcpy(m_HeldInputs[k], &v, 8);
            continue;
        }
        HoldInputs(k);
    }
}

// ---- configuration ------------------------------------------------------------------------------

void RIQ112::Diagnostic(const char* format, ...) const {
    if (m_DebugLevel.load(std::memory_order_relaxed) < 1) return;
    va_list args;
    va_start(args, format);
    theLog.VPrintf(m_LogChannel, format, args);
    va_end(args);
}

// Reads the software version (four digits) and sets the version text. The number, or 0 with
// *known false when the read failed or the text is not four digits: then no update starts.
int RIQ112::ReadVersion(bool* known) {
    *known = false;
    // Four characters without a terminating null, hence the check for exactly 4 and the %.4s
    // below.
    char text[4] = {};
    const int got = m_pNode->ReadSdoOrdered(0x100A, 0, 4, text, nullptr);
    if (got != 4) {
        Diagnostic("%s: software version not read, no firmware update", m_Name);
        return 0;
    }
    int number = 0;
    bool digits = true;
    char shown[4];
    for (int i = 0; i < 4; ++i) {
        // isdigit and isprint are undefined for negative values, which a plain char can hold.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        digits = digits && isdigit(c);
        // "0123" builds up as 0, 1, 12, 123. A non-digit counts as 0 here, but the sum is then
        // dropped because digits is false.
        number = number * 10 + (isdigit(c) ? c - '0' : 0);
        shown[i] = isprint(c) ? char(c) : '?';
    }
    snprintf(m_Version, sizeof m_Version, "RIQ112 V%c%c%c%c", shown[0], shown[1], shown[2], shown[3]);
    if (!digits) {
        Diagnostic("%s: software version \"%.4s\" is no number, no firmware update", m_Name, shown);
        return 0;
    }
    *known = true;
    return number;
}

// Asks the head for the type in each position, subindex k + 1, and repeats while the answer is
// busy. This blocks the caller, sleeping between the reads.
void RIQ112::ReadModuleTypes() {
    for (int k = 0; k < P; ++k) {
        uint8_t type = 0;
        int busy = 0;
        bool read = false;
        for (;;) {
            read = m_pNode->ReadSdoOrdered(0x2000, uint8_t(k + 1), 1, &type, nullptr) == 1;
            if (!read || type != RIQ_MODULE_BUSY) break;
            // Tested before the sleep, so the last allowed read is not followed by a useless wait.
            if (++busy >= MAX_BUSY_READS) break;
            plat::SleepMs(BUSY_RETRY_MS);
        }
        if (!read) {
            Diagnostic("%s: type of module %d not read", m_Name, k + 1);
            continue;   // the listed type stays
        }
        if (type == RIQ_MODULE_BUSY) {
            Diagnostic("%s: module %d still busy after %d reads", m_Name, k + 1, busy);
            // A module that stays busy counts as empty, so a listed one becomes a mismatch and is
            // cut off. A failed read differs: it leaves the type as it was.
            type = RIQ_MODULE_EMPTY;
        }
        m_Modules[k].type = type;
    }
}

bool RIQ112::HasPoints(int k) const {
    for (const SignalLinkList* list : {&m_DigitalInLinks, &m_AnalogInLinks})
        for (int32_t i = 0; i < list->count; ++i)
            if (inside(list->links[i].src, m_HeldInputs[k])) return true;
    // Output links may point into either image, depending on how RouteOutputs last set them.
    for (const SignalLinkList* list : {&m_DigitalOutLinks, &m_AnalogOutLinks})
        for (int32_t i = 0; i < list->count; ++i)
            if (inside(list->links[i].dst, m_Outputs[k]) || inside(list->links[i].dst, m_Unsent[k]))
                return true;
    return false;
}

// Moves the output links of position k between the transmit image and m_Unsent. The program keeps
// writing its variables as before, and only the destination changes.
void RIQ112::RouteOutputs(int k, bool sent) {
    uint8_t* from = sent ? m_Unsent[k] : m_Outputs[k];
    uint8_t* to = sent ? m_Outputs[k] : m_Unsent[k];
    for (SignalLinkList* list : {&m_DigitalOutLinks, &m_AnalogOutLinks})
        for (int32_t i = 0; i < list->count; ++i) {
            SignalLink& l = list->links[i];
            // The offset in the image is kept, so byte 3 of one image becomes byte 3 of the other
            // and the bit number stays valid.
            if (inside(l.dst, from)) l.dst = to + (static_cast<uint8_t*>(l.dst) - from);
        }
    // With the links moved away no mapped variable writes here, so the last values must be cleared
    // or they would stay in the transmit image.
    if (!sent) memset(m_Outputs[k], 0, 8);
}

// A module that is not the listed one keeps its points away from the machine: the mapping was
// made for the listed type, and reading or driving another module by it would be wrong.
void RIQ112::ReportMismatches() {
    for (int k = 0; k < P; ++k) {
        const bool mismatch = m_Modules[k].type != m_ListedType[k];
        // Only a new mismatch is reported; one that lasts over several bring-ups is not logged or
        // raised again.
        if (mismatch && !m_Mismatch[k]) {
            Diagnostic("%s: module %d listed as type %d, the head reports type %d", m_Name, k + 1,
                       m_ListedType[k], m_Modules[k].type);
            // The operator must know when mapped points are cut off (an emergency chain that
            // keeps its closed default would otherwise never open); a spare module is only logged.
            if (HasPoints(k)) {
                char text[64];
                snprintf(text, sizeof text, "module %d: listed type %d, reported type %d", k + 1,
                         m_ListedType[k], m_Modules[k].type);
                theFieldBus.PostDeviceAlarm(this, -1, 432, k + 1, m_Modules[k].type, text);
            }
        }
        // Compares with the previous flag, so it must run before the flag is updated. A module
        // that matches again gets its outputs back here.
        if (mismatch != bool(m_Mismatch[k])) RouteOutputs(k, !mismatch);
        m_Mismatch[k] = mismatch ? 1 : 0;
    }
}

// Goes by the type in m_Modules, not the listed one, so that the objects written fit the module
// found; ReadModuleTypes must have run. The object index is a base plus k: a digital input module
// at position 3 uses 0x2023.
void RIQ112::WriteSettings() {
    ACC_DEV* node = m_pNode;
    for (int k = 0; k < P; ++k) {
        const Module& m = m_Modules[k];
        switch (m.type) {
        case RIQ_MODULE_DIGITAL_IN: {
            const uint16_t obj = uint16_t(0x2021 + k);
            node->WriteSdoValue(obj, 3, 1, m.dRefresh, nullptr);
            node->WriteSdoValue(obj, 4, 1, m.diFilter, nullptr);
            break;
        }
        case RIQ_MODULE_DIGITAL_OUT: {
            const uint16_t obj = uint16_t(0x2031 + k);
            node->WriteSdoValue(obj, 3, 1, m.dRefresh, nullptr);
            node->WriteSdoValue(obj, 4, 2, m.doErrorMask, nullptr);
            node->WriteSdoValue(obj, 5, 2, m.doErrorValues, nullptr);
            break;
        }
        case RIQ_MODULE_MIXED: {
            const uint16_t obj = uint16_t(0x2011 + k);
            node->WriteSdoValue(obj, 15, 1, m.aiInhibitTime, nullptr);
            node->WriteSdoValue(obj, 16, 2, uint32_t(m.aiThreshold[0]), nullptr);
            // Two thresholds only, as analogWord gives a mixed module just two channels.
            node->WriteSdoValue(obj, 17, 2, uint32_t(m.aiThreshold[1]), nullptr);
            break;
        }
        case RIQ_MODULE_ANALOG: {
            const uint16_t obj = uint16_t(0x2041 + k);
            node->WriteSdoValue(obj, 9, 1, m.aRefresh, nullptr);
            node->WriteSdoValue(obj, 10, 1, m.aiFilter, nullptr);
            node->WriteSdoValue(obj, 12, 1, m.aiInhibitTime, nullptr);
            // Analog modules take one byte per threshold, at subindexes 13 to 16; a setting of 300
            // goes out as 44.
            for (int c = 0; c < 4; ++c)
                node->WriteSdoValue(obj, uint8_t(13 + c), 1, uint32_t(m.aiThreshold[c]) & 0xFF, nullptr);
            break;
        }
        default:
            break;
        }
    }
}

// Brings the head up: returns 0 when done, 7 without a node, and 1 when a firmware upload was
// started instead, with the bus stopped and the modules not configured.
int RIQ112::Configure() {
    if (!m_pNode) return 7;
    bool known = false;
    const int version = ReadVersion(&known);
    std::string file;
    const int newest = FindUpdatePackage("RIQ112", "mhx", &file);
    // An unread version comes back as 0, which would make any package look newer, so known must be
    // true as well.
    if (known && newest > version) {
        // m_Upgrades lasts from one call to the next, so a head that still reports the old version
        // after MAX_UPGRADES uploads is configured as it is instead of being loaded again and
        // again.
        if (m_Upgrades >= MAX_UPGRADES) {
            if (m_Upgrades == MAX_UPGRADES)
                Diagnostic("%s: firmware %d not taken after %d uploads, going on with %s", m_Name,
                           newest, MAX_UPGRADES, m_Version);
            m_Upgrades = MAX_UPGRADES + 1;   // said once
        } else if (m_pNode->DownloadFirmware(nullptr) != 0) {
            ++m_Upgrades;
            Diagnostic("%s: firmware %d replaces %d (upload %d)", m_Name, newest, version, m_Upgrades);
            theFieldBus.Stop();
            m_pNode->DownloadFirmware(file.c_str());
            return 1;
        }
    } else if (known) {
        m_Upgrades = 0;   // up to date
    }
    // The order matters: the comparison needs the types just read, and the settings are chosen by
    // them.
    ReadModuleTypes();
    ReportMismatches();
    WriteSettings();
    // The images arrive again after this bring-up: until then the machine keeps its values.
    for (int k = 0; k < P && k < m_pNode->m_RxPdoCount; ++k) {
        // Both marks are reset together. With m_Arrived alone cleared, the old stamp would make
        // ReadInputs take the PDO's earlier data for a first image.
        m_Arrived[k] = 0;
        m_pNode->m_RxPdo[k].m_Stamp.store(NEVER_STAMPED, std::memory_order_relaxed);
    }
    return 0;
}
