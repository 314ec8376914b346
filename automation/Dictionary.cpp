// Parameter dictionaries of a device: registration, the verifying parameter write, the reader
// that applies a dictionary file (all lines or only those that differ) and the dump of the
// current values into files of the same format.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "automation/FieldBus.h"
#include "automation/KXFdrv.h"
#include "framework/Log.h"
#include "platform/Clock.h"

namespace {

constexpr int MAX_LINE = 259;        // characters of a line, without the line end
constexpr int DUMP_READ = 16;        // bytes asked for per object by the dump
constexpr int MAX_FILE_BYTES = 9;    // data bytes of a file line (the count has one digit)

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads one line of at most MAX_LINE characters (line end removed). Returns false at the end
// of the file; *tooLong is set when the line was longer (its rest is skipped).
bool readLine(FILE* f, char (&line)[MAX_LINE + 2], bool* tooLong) {
    *tooLong = false;
    int len = 0;
    int c;
    bool any = false;
    // One character more than a line holds is kept, so that a "\r" of a longest line's
    // "\r\n" end is not taken for a character of the line.
    while ((c = fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (len <= MAX_LINE) line[len++] = char(c);
        else *tooLong = true;
    }
    if (!*tooLong && len > 0 && line[len - 1] == '\r') --len;
    if (len > MAX_LINE) {
        *tooLong = true;
        len = MAX_LINE;
    }
    line[len] = 0;
    return any;
}

bool blank(const char* s) {
    for (; *s; ++s)
        if (!isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

} // namespace

// One parsed line of a dictionary file.
struct DictionaryLine {
    uint16_t index = 0;
    uint8_t sub = 0;
    int count = 0;
    uint8_t data[16] = {};
};

// Parses "0x%4X, %d, %d" and the data bytes at their fixed columns (14, 17, ...; one further
// on when the sub-index has three digits). False for a line that does not follow the format:
// a byte count outside 1 to 9, a sub-index above 255, a data column past the line's end or a
// column that is not two hexadecimal digits.
static bool parseDictionaryLine(const char* text, DictionaryLine* out) {
    unsigned index = 0;
    int sub = -1, count = -1;
    if (sscanf(text, "0x%4X, %d, %d", &index, &sub, &count) != 3) return false;
    if (sub < 0 || sub > 255 || count < 1 || count > MAX_FILE_BYTES) return false;
    const size_t len = strlen(text);
    const size_t first = sub > 99 ? 15 : 14;
    DictionaryLine l;
    l.index = uint16_t(index);
    l.sub = uint8_t(sub);
    l.count = count;
    for (int k = 0; k < count; ++k) {
        const size_t col = first + size_t(3 * k);
        if (col + 2 > len) return false;
        const int hi = hexDigit(text[col]), lo = hexDigit(text[col + 1]);
        if (hi < 0 || lo < 0) return false;
        l.data[k] = uint8_t(hi << 4 | lo);
    }
    *out = l;
    return true;
}

void KXFdrv::AddDictionary(const DictionaryRow* table, const char* extension) {
    if (!table) return;
    for (DictionaryPlace& place : m_Dictionaries) {
        if (!place.table) {
            place.table = table;
            place.extension = extension;
            return;
        }
        // A configuration that runs again (after a restart of the bus) adds it once only.
        const bool sameExtension = place.extension == extension ||
                                   (place.extension && extension && strcmp(place.extension, extension) == 0);
        if (place.table == table && sameExtension) return;
    }
}

bool KXFdrv::WriteParameter(uint16_t index, uint8_t sub, int length, const void* data,
                            const char* pattern) {
    if (!m_pNode) return false;
    if (m_pNode->WriteSdoOrdered(index, sub, length, data, pattern)) return true;
    for (const DictionaryPlace& place : m_Dictionaries) {
        if (!place.table) continue;
        for (const DictionaryRow* row = place.table; row->index != 0; ++row) {
            if (row->index != index || row->sub != sub) continue;
            // The alarm names the object; the SDO fault of the write is not raised as well
            // (a sticky fault stays).
            theFieldBus.ClearError();
            theFieldBus.PostDeviceAlarm(this, -1, 434, index, sub, row->name);
            return false;
        }
    }
    return false;
}

bool KXFdrv::WriteParameterV(uint16_t index, uint8_t sub, int length, uint32_t value,
                             const char* pattern) {
    if (length < 1 || length > int(sizeof value)) return false;
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                              uint8_t(value >> 24)};
    return WriteParameter(index, sub, length, bytes, pattern);
}

int KXFdrv::ApplyConfigFile(const char* path, bool compare, uint8_t* changed) {
    if (changed) *changed = 0;
    FILE* f = path ? fopen(path, "r") : nullptr;
    if (!f) return 2;
    uint8_t anyChanged = 0;
    bool writeFailed = false, readFailed = false;
    char text[MAX_LINE + 2];
    bool tooLong = false;
    int lineNo = 0;
    while (!writeFailed && !readFailed && readLine(f, text, &tooLong)) {
        ++lineNo;
        if (text[0] == '/' || text[0] == '#') continue;
        if (!tooLong && blank(text)) continue;
        DictionaryLine line;
        if (tooLong || !parseDictionaryLine(text, &line)) {
            theLog.Printf(m_LogChannel, "%s: line %d skipped: %.60s", path, lineNo, text);
            continue;
        }
        if (compare) {
            uint8_t current[16] = {};
            const int got = m_pNode ? m_pNode->ReadSDO(line.index, line.sub, line.count, current, true) : 0;
            if (got <= 0) {
                // The configuration cannot be compared: the run fails (the read stored its own
                // fault).
                readFailed = true;
                break;
            }
            if (got == line.count && memcmp(current, line.data, size_t(line.count)) == 0) continue;
            anyChanged = 1;
        }
        if (!WriteParameter(line.index, line.sub, line.count, line.data, nullptr)) writeFailed = true;
    }
    fclose(f);
    if (changed) *changed = anyChanged;
    if (readFailed)
        theLog.Printf(m_LogChannel, "%s: compare stopped at line %d: read failed", path, lineNo);
    return writeFailed || readFailed ? 5 : 0;
}

// One dump line for a row and the bytes read (count 0: the read failed).
static void writeDumpLine(FILE* f, const DictionaryRow& row, const uint8_t* data, int n) {
    fprintf(f, "0x%4X, %2d, %d", row.index, row.sub, n);
    for (int k = 0; k < n; ++k) fprintf(f, ",%02X", data[k]);
    for (int t = (34 - 3 * n) / 8; t > 0; --t) fputc('\t', f);
    const char* name = row.name ? row.name : "";
    if (n == 1) {
        fprintf(f, " %s = %d\n", name, int(data[0]));
    } else if (n == 2) {
        fprintf(f, " %s = %d\n", name, int(int16_t(uint16_t(data[0] | data[1] << 8))));
    } else if (n == 4) {
        const uint32_t v = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                           uint32_t(data[3]) << 24;
        fprintf(f, " %s = %d\n", name, int(int32_t(v)));
    } else if (n > 0) {
        fprintf(f, " %s\n", name);
    } else {
        fprintf(f, " Read Error!\n");
    }
}

void KXFdrv::DumpDictionaries() { DumpDictionaries(true, 0); }

bool KXFdrv::DumpDictionaries(bool reportErrors, int limitMs) {
    if (!m_pNode) return false;
    const int64_t start = plat::PerfCounter();
    FILE* f = nullptr;
    const char* openExtension = nullptr;
    // Extensions written in this dump: a file met again after another one is continued, not
    // replaced.
    const char* written[MAX_DICTIONARIES] = {};
    int writtenCount = 0;
    for (const DictionaryPlace& place : m_Dictionaries) {
        if (!place.table) break;
        const char* ext = place.extension ? place.extension : "";
        if (!f || strcmp(ext, openExtension) != 0) {
            if (f) fclose(f);
            bool again = false;
            for (int i = 0; i < writtenCount; ++i) again = again || strcmp(written[i], ext) == 0;
            char name[64];
            snprintf(name, sizeof name, "%s.%s", m_Name, ext);
            f = fopen(name, again ? "a" : "w");
            if (!f) {
                theLog.Printf(m_LogChannel, "Dump: %s cannot be written", name);
                return false;
            }
            openExtension = ext;
            if (!again) written[writtenCount++] = ext;
        }
        for (const DictionaryRow* row = place.table; row->index != 0; ++row) {
            if (limitMs > 0 && plat::MsSince(start) > limitMs) {
                fclose(f);
                theLog.Printf(m_LogChannel, "Dump: time limit of %d ms reached", limitMs);
                return false;
            }
            uint8_t data[DUMP_READ] = {};
            int n = m_pNode->ReadSDO(row->index, row->sub, DUMP_READ, data, reportErrors);
            if (n < 0) n = 0;
            if (n > DUMP_READ) n = DUMP_READ;   // never more than the buffer holds
            writeDumpLine(f, *row, data, n);
        }
    }
    if (f) fclose(f);
    return true;
}
