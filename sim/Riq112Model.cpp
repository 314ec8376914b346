/*
 * Holds an eight-byte input image and an eight-byte output image for each module position and
 * exchanges them with the bus as PDOs numbered by position. Setters change the input images, and
 * Step offers them to the gateway; PDOs that arrive overwrite the output images, which the getters
 * and the console read. Digital and analog access goes through BitOf and WordOf, which check the
 * module type and turn a one-based bit or channel into a place in the image. Step sends nothing
 * until Operational has been called, and a firmware upload silences it again until the next such
 * call.
 */
#include "sim/Riq112Model.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace sim {

namespace {

constexpr int P = Riq112Model::POSITIONS;
constexpr uint8_t BUSY = 0xFE;

// The dryer's contacts that are closed in the normal state, by position (bits 0..15 of the
// input image): on position 2 the pause key, the emergency chain, the temperature limit, the
// security module and the exit compensator's two end stops; on position 3 the plotter's
// emergency chain.
constexpr uint16_t IDLE_CLOSED[P] = {0, 0xD04A, 0x0080, 0, 0, 0, 0, 0};

// Here k is the zero-based position: an analog module (type 4) at position 5 has k = 4 and gives
// 0x2045. Zero means the type has no settings object, and Setting turns that into -1.
uint16_t settingsObject(uint8_t type, int k) {
    switch (type) {
    case 1: return uint16_t(0x2021 + k);
    case 2: return uint16_t(0x2031 + k);
    case 3: return uint16_t(0x2011 + k);
    case 4: return uint16_t(0x2041 + k);
    default: return 0;
    }
}

bool fourDigits(const std::string& s) {
    if (s.size() != 4) return false;
    for (char c : s)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The four-digit version an S0 record's text holds ("" when none): its last run of digits,
// when that is a number of at most four digits.
std::string versionOfS0(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // Ten characters is the shortest record with an empty text: two for the tag, two for the
        // count, four for the address and two for the checksum. The first S0 line that passes
        // decides the result; later ones are not looked at.
        if (line.size() < 10 || line[0] != 'S' || line[1] != '0') continue;
        // S0, count byte, two address bytes, data, checksum byte.
        std::string text;
        // Data starts at character 8, and the bound keeps the last pair, the checksum, out of the
        // text. With 14 characters the loop takes the pairs at 8 and 10 and stops before 12.
        for (size_t i = 8; i + 3 < line.size(); i += 2) {
            const int hi = hexDigit(line[i]), lo = hexDigit(line[i + 1]);
            if (hi < 0 || lo < 0) return "";
            text.push_back(char(hi * 16 + lo));
        }
        size_t end = text.size();
        while (end > 0 && !isdigit(static_cast<unsigned char>(text[end - 1]))) --end;
        size_t start = end;
        while (start > 0 && isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
        // A run longer than four digits is rejected rather than cut, so the caller keeps its
        // present version.
        if (end == start || end - start > 4) return "";
        // Shorter numbers are padded on the left: a text ending in "12" gives "0012".
        return std::string(4 - (end - start), '0') + text.substr(start, end - start);
    }
    return "";
}

// Copying avoids an unaligned or aliasing read of the byte array. The value has the machine's own
// byte order, the same as ReceivePdo uses when it stores an image.
uint64_t load8(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

} // namespace

// m_Options must be filled before the body runs, because SetIdleInputs reaches the images through
// setters that look up the module types.
Riq112Model::Riq112Model(const Options& options) : m_Options(options) {
    SetVersion(fourDigits(options.version) ? options.version : "9999");
    for (int k = 0; k < P; ++k) Store().Seed(0x2000, uint8_t(k + 1), m_Options.types[k], 1);
    SetIdleInputs();
}

// Anything but four digits leaves both the member and the stored object as they were.
// FirmwareUploaded relies on this when it finds no version and passes an empty string.
void Riq112Model::SetVersion(const std::string& version) {
    if (!fourDigits(version)) return;
    m_Version = version;
    Store().SeedText(0x100A, 0, version);
}

uint8_t Riq112Model::Type(int position) const {
    return position >= 1 && position <= P ? m_Options.types[position - 1] : 0;
}

uint32_t Riq112Model::SdoRead(uint16_t index, uint8_t sub, size_t maxLen, std::vector<uint8_t>& data) {
    if (index == 0x2000 && sub >= 1 && sub <= P && m_Options.busyOnce && !m_BusyGiven[sub - 1]) {
        // Marked before answering, so the next read of this position falls through to the stored
        // type.
        m_BusyGiven[sub - 1] = 1;
        data.assign(1, BUSY);
        return SDO_OK;
    }
    return SimNode::SdoRead(index, sub, maxLen, data);
}

// ---- images -----------------------------------------------------------------------------------

bool Riq112Model::HasInputs(int position) const {
    const uint8_t t = Type(position);
    return t == 1 || t == 3 || t == 4;
}

// Also guards the array index: Type gives 0 for a position out of range, which matches no case
// here. Bit 11 lands in byte 1 with mask 0x04. On false, the byte and mask are not written.
bool Riq112Model::BitOf(int position, int bit, bool input, int* byte, uint8_t* mask) const {
    const uint8_t t = Type(position);
    const bool has = t == 3 || t == (input ? 1 : 2);
    if (!has || bit < 1 || bit > 16) return false;
    *byte = (bit - 1) / 8;
    *mask = uint8_t(1u << ((bit - 1) % 8));
    return true;
}

// Serves inputs and outputs alike. A mixed module keeps its digital bits in bytes 0 and 1, and its
// two channels start at bytes 4 and 6; channel 3 of an analog module starts at byte 4.
int Riq112Model::WordOf(int position, int channel) const {
    const uint8_t t = Type(position);
    int word = -1;
    if (t == 4 && channel >= 1 && channel <= 4) word = channel - 1;
    else if (t == 3 && channel >= 1 && channel <= 2) word = channel + 1;
    return word < 0 ? -1 : 2 * word;
}

bool Riq112Model::SetDigitalInput(int position, int bit, bool on) {
    int byte;
    uint8_t mask;
    if (!BitOf(position, bit, true, &byte, &mask)) return false;
    uint8_t& b = m_In[position - 1][byte];
    b = on ? uint8_t(b | mask) : uint8_t(b & ~mask);
    return true;
}

bool Riq112Model::DigitalInput(int position, int bit) const {
    int byte;
    uint8_t mask;
    return BitOf(position, bit, true, &byte, &mask) && (m_In[position - 1][byte] & mask);
}

bool Riq112Model::SetAnalogInput(int position, int channel, int raw) {
    const int at = WordOf(position, channel);
    if (at < 0) return false;
    // A reading out of range is clamped and still counts as success; false is kept for a missing
    // channel.
    if (raw < ANALOG_MIN) raw = ANALOG_MIN;
    if (raw > ANALOG_MAX) raw = ANALOG_MAX;
    // Low byte first: 350 is 0x015E and is stored as 5E 01, which AnalogInput reads back as 94 +
    // 256.
    m_In[position - 1][at] = uint8_t(raw);
    m_In[position - 1][at + 1] = uint8_t(raw >> 8);
    return true;
}

int Riq112Model::AnalogInput(int position, int channel) const {
    const int at = WordOf(position, channel);
    if (at < 0) return -1;
    return m_In[position - 1][at] | m_In[position - 1][at + 1] << 8;
}

// Tries every bit and channel at every position and lets the setters refuse those the module type
// lacks. Position 2's 0xD04A closes bits 2, 4, 7, 13, 15 and 16. The wipe comes first, so inputs
// set earlier are lost.
void Riq112Model::SetIdleInputs() {
    for (int k = 0; k < P; ++k) {
        memset(m_In[k], 0, 8);
        const int pos = k + 1;
        for (int bit = 1; bit <= 16; ++bit)
            if (IDLE_CLOSED[k] & (1u << (bit - 1))) SetDigitalInput(pos, bit, true);
        for (int c = 1; c <= 4; ++c) SetAnalogInput(pos, c, ANALOG_MIN);
    }
}

bool Riq112Model::DigitalOutput(int position, int bit) const {
    int byte;
    uint8_t mask;
    return BitOf(position, bit, false, &byte, &mask) && (m_Out[position - 1][byte] & mask);
}

int Riq112Model::AnalogOutput(int position, int channel) const {
    const int at = WordOf(position, channel);
    if (at < 0) return -1;
    return m_Out[position - 1][at] | m_Out[position - 1][at + 1] << 8;
}

uint64_t Riq112Model::OutputImage(int position) const {
    return position >= 1 && position <= P ? load8(m_Out[position - 1]) : 0;
}

uint64_t Riq112Model::InputImage(int position) const {
    return position >= 1 && position <= P ? load8(m_In[position - 1]) : 0;
}

int Riq112Model::OutputPdos(int position) const {
    return position >= 1 && position <= P ? m_OutPdos[position - 1] : 0;
}

int64_t Riq112Model::Setting(int position, uint8_t sub) const {
    if (position < 1 || position > P) return -1;
    const uint16_t obj = settingsObject(m_Options.types[position - 1], position - 1);
    if (!obj || !Store().Has(obj, sub)) return -1;
    return int64_t(Store().Value(obj, sub));
}

// ---- the bus ----------------------------------------------------------------------------------

void Riq112Model::ReceivePdo(int n, uint64_t value) {
    if (n < 1 || n > P) return;
    memcpy(m_Out[n - 1], &value, 8);
    ++m_OutPdos[n - 1];
}

void Riq112Model::Operational(NodeOutput& out) {
    m_Operational = true;
    for (int pos = 1; pos <= P; ++pos)
        if (HasInputs(pos)) out.TransmitPdo(pos, InputImage(pos), true);
}

void Riq112Model::Step(const StepContext&, NodeOutput& out) {
    if (!m_Operational) return;
    // The gateway sends an image only when it changed.
    for (int pos = 1; pos <= P; ++pos)
        if (HasInputs(pos)) out.TransmitPdo(pos, InputImage(pos));
}

// An explicit version from the options wins over the one in the file. The count rises even when
// neither yields a version, and the input and output images survive the restart.
void Riq112Model::FirmwareUploaded(const std::vector<std::string>& lines) {
    ++m_Uploads;
    std::string version = m_Options.versionAfterUpload;
    if (!fourDigits(version)) version = versionOfS0(lines);
    SetVersion(version);
    // The head restarts: it identifies its modules again and waits for "operational".
    memset(m_BusyGiven, 0, sizeof m_BusyGiven);
    m_Operational = false;
}

// ---- the console ------------------------------------------------------------------------------

bool Riq112Model::Command(const std::string& line, std::string* reply) {
    // Numbers that fail to parse make the branch condition false, and no later branch matches the
    // same verb, so ok stays false. Text after the expected arguments is ignored.
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::ostringstream out;
    int a = 0, b = 0, c = 0;
    bool ok = false;
    if (verb == "di" && (in >> a >> b >> c)) {
        ok = SetDigitalInput(a, b, c != 0);
        if (ok) out << "di " << a << ":" << b << " = " << (c != 0);
    } else if (verb == "ai" && (in >> a >> b >> c)) {
        ok = SetAnalogInput(a, b, c);
        // Echoes the stored value, not the one typed: "ai 5 1 0" on an analog module answers 350.
        if (ok) out << "ai " << a << ":" << b << " = " << AnalogInput(a, b);
    } else if (verb == "do" && (in >> a >> b)) {
        int byte;
        uint8_t mask;
        // DigitalOutput gives false both for an output that is off and for one that does not
        // exist, so existence is checked separately.
        ok = BitOf(a, b, false, &byte, &mask);
        if (ok) out << "do " << a << ":" << b << " = " << DigitalOutput(a, b);
    } else if (verb == "ao" && (in >> a >> b)) {
        ok = WordOf(a, b) >= 0;
        if (ok) out << "ao " << a << ":" << b << " = " << AnalogOutput(a, b);
    } else if (verb == "version") {
        std::string v;
        if (in >> v) {
            ok = fourDigits(v);
            if (ok) SetVersion(v);
        } else {
            ok = true;
        }
        if (ok) out << "version " << m_Version;
    } else if (verb == "idle") {
        SetIdleInputs();
        ok = true;
        out << "inputs at rest";
    } else if (verb == "show") {
        ok = true;
        char text[64];
        for (int pos = 1; pos <= P; ++pos) {
            if (!Type(pos)) continue;
            snprintf(text, sizeof text, "%d: type %d in %016llX out %016llX\n", pos, Type(pos),
                     static_cast<unsigned long long>(InputImage(pos)),
                     static_cast<unsigned long long>(OutputImage(pos)));
            out << text;
        }
    }
    // Failed branches write nothing to the stream, so the usage text stands alone in the reply.
    if (!ok) out << "? di P B 0|1 | ai P C RAW | do P B | ao P C | version [DDDD] | idle | show";
    if (reply) {
        *reply = out.str();
        // The rows of "show" each end in a newline; dropping the last leaves the reply without a
        // trailing one.
        if (!reply->empty() && reply->back() == '\n') reply->pop_back();
    }
    return ok;
}

} // namespace sim
