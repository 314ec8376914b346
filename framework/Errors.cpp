#include "framework/Errors.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "platform/Utf8.h"

// The registry is written during start-up and read by compositions on any thread (the automation
// loop, gateway threads, the boot thread) and by the error-list dump. A shared lock guards the
// array: compositions take it shared only while they pick and copy the chosen definition, so they
// never wait for each other; registration takes it exclusive while it appends (and may move the
// array). Nothing is allocated while the lock is held by a composition.

namespace {

std::shared_mutex& RegistryMutex() {
    static auto* mutex = new std::shared_mutex;   // never destroyed: used until the process ends
    return *mutex;
}

// The unit and axis names of the definitions: one copy of each name for as long as the program
// runs, so a definition never points into a device that has gone. Called with the registry
// locked exclusively.
const char* KeepName(const char* name) {
    if (!name) return nullptr;
    static auto* names = new std::set<std::string, std::less<>>;
    return names->emplace(name).first->c_str();
}

constexpr int GROW_BY = 20;

// Appends to a fixed buffer of `size` characters, keeping room for the terminating zero; what
// does not fit is cut at a whole UTF-8 character.
class TextOut {
public:
    TextOut(char* buffer, size_t size) : m_Buffer(buffer), m_Size(size) { m_Buffer[0] = 0; }
    void Put(const char* text, size_t n) {
        if (m_Cut) return;
        size_t room = m_Size - 1 - m_Length;
        if (n > room) {
            n = room;
            m_Cut = true;
        }
        memcpy(m_Buffer + m_Length, text, n);
        m_Length += n;
        if (m_Cut) m_Length = plat::Utf8CompleteLength(m_Buffer, m_Length);   // no broken character at the cut
        m_Buffer[m_Length] = 0;
    }
    void Put(const char* text) {
        if (text) Put(text, strlen(text));
    }
    void PutChar(char c) { Put(&c, 1); }
    void PutInt(int32_t value, bool hex = false) {
        char number[16];
        int n = snprintf(number, sizeof number, hex ? "0x%X" : "%d", value);
        Put(number, size_t(n));
    }

private:
    char* m_Buffer;
    size_t m_Size;
    size_t m_Length = 0;
    bool m_Cut = false;
};

void PutUnitAxis(TextOut& out, const char* unitName, const char* axisName) {
    out.Put("<");
    out.Put(unitName);
    out.Put(":");
    out.Put(axisName);
    out.Put(" unit>");
}

void PutUnit(TextOut& out, const char* unitName) {
    out.Put("<");
    out.Put(unitName);
    out.Put(" unit>");
}

// The device of an occurrence: "<unit:axis unit>" with an axis, else "<unit unit>"; with dump,
// placeholders stand where names are missing. False when nothing was written.
bool PutDevice(TextOut& out, const ErrorDefinition& occ, bool dump) {
    if (occ.axisName)
        PutUnitAxis(out, occ.unitName ? occ.unitName : (dump ? "[UnitName]" : ""), occ.axisName);
    else if (occ.unitName) PutUnit(out, occ.unitName);
    else if (dump) out.Put("[Unit:Axis]");
    else return false;
    return true;
}

// ",sub" for each sub-code that is not 0.
void PutSubCodes(TextOut& out, const ErrorDefinition& occ, bool hex) {
    for (int32_t sub : {occ.sub1, occ.sub2, occ.sub3}) {
        if (sub == 0) continue;
        out.PutChar(',');
        out.PutInt(sub, hex);
    }
}

// The choice of the best-fitting definition; false when none fits.
bool ChooseDefinition(const ErrorDefinition* defs, int32_t count, const ErrorDefinition& occ,
                      ErrorDefinition* chosen) {
    if (occ.code < 0) return false;
    int best = -1, bestScore = 0;
    int generic = -1, genericCount = 0;
    for (int i = 0; i < count; ++i) {
        const ErrorDefinition& d = defs[i];
        if (d.code != occ.code) continue;
        int score = 0;
        if (occ.unit != 0) {
            if (d.unit == occ.unit) score += 32;
            else if (d.unit != -1) continue;
        }
        if (occ.axis != -1) {
            if (d.axis == occ.axis) score += 16;
            else if (d.axis != -2) continue;
        }
        if (d.sub1 == occ.sub1) {
            score += 8;
            if (d.sub2 == occ.sub2) {
                score += 4;
                if (d.sub3 == occ.sub3) score += 2;
            }
        }
        if (score > bestScore) {
            bestScore = score;
            best = i;
        }
        int fit = 0;
        if (d.sub1 == 0 && d.sub2 == 0 && d.sub3 == 0) fit = 14;
        else if (d.sub1 == 0 && d.sub2 == 0) fit = 12;
        else if (d.sub1 == 0) fit = 8;
        if (fit > genericCount) {
            genericCount = fit;
            generic = i;
        }
    }
    int pick = best >= 0 ? best : generic;
    if (pick < 0) return false;
    *chosen = defs[pick];
    return true;
}

// Expands the placeholders of `text1` followed by `text2`. Every '$' is expanded once, left to
// right; what a replacement brings in (a device named "$u") is copied as it is.
void Expand(TextOut& out, const char* text1, const char* text2, const ErrorDefinition& occ,
            const char* idText, bool dump) {
    std::string text = text1 ? text1 : "";
    if (text2) text += text2;
    const size_t total = text.size();
    for (size_t i = 0; i < total; ++i) {
        char c = text[i];
        if (c != '$') {
            out.PutChar(c);
            continue;
        }
        if (i + 1 == total) break;   // a '$' that ends the message goes alone
        char p = text[++i];
        switch (p) {
        case '1': out.PutInt(occ.sub1); break;
        case '2': out.PutInt(occ.sub2); break;
        case '3': out.PutInt(occ.sub3); break;
        case 'c': out.PutInt(occ.code); break;
        case 'a':
            if (occ.axisName) {
                out.Put("<");
                out.Put(occ.axisName);
                out.Put(" axis>");
            } else if (dump) {
                out.Put("[Axis]");
            }
            break;
        case 'u':
            if (occ.unitName) PutUnit(out, occ.unitName);
            else if (dump) out.Put("[Unit]");
            break;
        case 'd': PutDevice(out, occ, dump); break;
        case 'e':
        case 'i': out.Put(idText); break;
        default: {
            // No placeholder: both go, the whole character after the '$' (never half of one).
            size_t next = i;
            plat::NextCodePoint(text, next);
            i = next - 1;
            break;
        }
        }
    }
}

// Records go to the receiver one at a time, in the order they were posted, and the receiver runs
// without the lock: it may post again (that record waits in the queue until it returns), and a
// raiser never waits for another thread's receiver while holding anything. One thread at a time
// is the deliverer; records posted meanwhile by others are queued and handed on by it.
struct PostState {
    std::mutex mutex;
    std::condition_variable callEnded;
    std::deque<ErrorRecord*> queue;
    ErrorReceiver receiver = nullptr;
    void* context = nullptr;
    bool delivering = false;
    std::thread::id deliverer;
    uint64_t callsStarted = 0, callsEnded = 0;
};

PostState& Posting() {
    static auto* state = new PostState;   // never destroyed: records may be posted until the end
    return *state;
}

} // namespace

void FreeErrorRecord(ErrorRecord* record) { delete record; }

// ---- registration ----------------------------------------------------------------------------

void RegisterError(const ErrorUnitInfo* device, int axis, int code, int sub1, int sub2, int sub3,
                   const char* text, int flags) {
    KXFapp* app = theKXFapp;
    if (!app) return;
    ErrorDefinition d;
    const bool realDevice = device != nullptr && device != ANY_DEVICE;
    d.unit = device == ANY_DEVICE ? -1 : realDevice ? device->ErrorUnitNumber() : 0;
    d.axis = axis;
    d.code = code;
    d.sub1 = sub1;
    d.sub2 = sub2;
    d.sub3 = sub3;
    d.text = text;
    d.flags = flags;
    const char* unitName = realDevice ? device->ErrorUnitName() : nullptr;
    const char* axisName = realDevice && axis >= 0 ? device->ErrorAxisName(axis) : nullptr;

    std::unique_lock lock(RegistryMutex());
    d.unitName = KeepName(unitName);
    d.axisName = KeepName(axisName);
    int32_t count = app->m_ErrorCount;
    if (count % GROW_BY == 0) {
        auto* grown = new ErrorDefinition[size_t(count) + GROW_BY];
        if (count > 0) std::copy(app->m_ErrorDefs, app->m_ErrorDefs + count, grown);
        delete[] app->m_ErrorDefs;
        app->m_ErrorDefs = grown;
    }
    app->m_ErrorDefs[count] = d;
    app->m_ErrorCount = count + 1;
}

void RegisterGlobalError(int code, const char* text, int flags) {
    RegisterError(nullptr, -1, code, 0, 0, 0, text, flags);
}

void RegisterGlobalSubError(int code, int sub1, const char* text, int flags) {
    RegisterError(nullptr, -1, code, sub1, 0, 0, text, flags);
}

void RegisterDeviceError(const ErrorUnitInfo* device, int code, const char* text, int flags) {
    RegisterError(device, -1, code, 0, 0, 0, text, flags);
}

void RegisterDeviceSubError(const ErrorUnitInfo* device, int code, int sub1, const char* text,
                            int flags) {
    RegisterError(device, -1, code, sub1, 0, 0, text, flags);
}

void RegisterAxisError(const ErrorUnitInfo* device, int axis, int code, const char* text,
                       int flags) {
    RegisterError(device, axis, code, 0, 0, 0, text, flags);
}

void RegisterAxisSubError(const ErrorUnitInfo* device, int axis, int code, int sub1,
                          const char* text, int flags) {
    RegisterError(device, axis, code, sub1, 0, 0, text, flags);
}

void ClearErrorRegistry() {
    KXFapp* app = theKXFapp;
    if (!app) return;
    std::unique_lock lock(RegistryMutex());
    delete[] app->m_ErrorDefs;
    app->m_ErrorDefs = nullptr;
    app->m_ErrorCount = 0;
}

// ---- composition -----------------------------------------------------------------------------

namespace {

// Builds the record of an occurrence; `found` tells whether `def` is the chosen definition.
ErrorRecord* BuildRecord(const ErrorDefinition& occ, bool found, const ErrorDefinition& def,
                         bool dump) {
    auto* record = new ErrorRecord;
    record->head = occ;
    record->head.text = record->message;
    record->head.id = record->idText;

    TextOut id(record->idText, sizeof record->idText);
    id.PutChar('#');
    id.PutInt(occ.code);
    if (occ.unit > 0) {
        id.Put(",U");
        id.PutInt(occ.unit);
    }
    if (occ.axis >= 0) {
        id.PutChar(':');
        id.PutInt(occ.axis);
    }
    PutSubCodes(id, occ, ((occ.flags | (found ? def.flags : 0)) & ERR_HEX) != 0);

    TextOut message(record->message, sizeof record->message);
    if (found) {
        Expand(message, def.text, dump ? nullptr : occ.text, occ, record->idText, dump);
        record->head.flags = def.flags;
    } else {
        if (PutDevice(message, occ, false)) message.PutChar('|');
        message.Put("Error #");
        message.PutInt(occ.code);
        PutSubCodes(message, occ, false);
        if (occ.text) {
            message.PutChar('|');
            message.Put(occ.text);
        }
        record->head.flags = 0;
    }
    return record;
}

} // namespace

ErrorRecord* KXFapp::ComposeError(const ErrorDefinition* occurrence, bool dump) {
    ErrorDefinition def;
    bool found;
    {
        std::shared_lock lock(RegistryMutex());
        found = ChooseDefinition(m_ErrorDefs, m_ErrorCount, *occurrence, &def);
    }
    return BuildRecord(*occurrence, found, def, dump);
}

void KXFapp::RaiseError(int code, int sub1, int sub2, int sub3, const char* info) {
    ErrorDefinition occ;
    occ.unit = 0;
    occ.axis = -1;
    occ.code = code;
    occ.sub1 = sub1;
    occ.sub2 = sub2;
    occ.sub3 = sub3;
    occ.text = info ? info : "";
    occ.flags = 0;
    ErrorRecord* record = ComposeError(&occ, false);
    if (SetError(record)) PostErrorRecord(record);
    else FreeErrorRecord(record);
}

// ---- the error-list dump ---------------------------------------------------------------------

bool KXFapp::dump_errors() {
    // A sorted copy: the registry keeps its order for the compositions of other threads.
    std::vector<ErrorDefinition> defs;
    {
        std::shared_lock lock(RegistryMutex());
        if (m_ErrorCount > 0) defs.assign(m_ErrorDefs, m_ErrorDefs + m_ErrorCount);
    }
    theLog.Printf(0, "dump_errors(%d entries)", int(defs.size()));
    std::sort(defs.begin(), defs.end(), [](const ErrorDefinition& a, const ErrorDefinition& b) {
        if (a.code != b.code) return a.code < b.code;
        if (a.unit != b.unit) return a.unit < b.unit;
        if (a.sub1 != b.sub1) return a.sub1 < b.sub1;
        if (a.sub2 != b.sub2) return a.sub2 < b.sub2;
        return a.sub3 < b.sub3;
    });
    FILE* f = fopen("errors.txt", "w");
    if (!f) return false;
    std::vector<wchar_t> wide(2048);
    for (const ErrorDefinition& d : defs) {
        // Each definition is composed against the sorted list, as if the registry were sorted.
        ErrorDefinition def;
        bool found = ChooseDefinition(defs.data(), int32_t(defs.size()), d, &def);
        ErrorRecord* record = BuildRecord(d, found, def, true);
        fprintf(f, "%-24s", record->idText);
        Translate(record->message, wide.data(), wide.size());
        fprintf(f, "%s\n", plat::EncodeUtf8(wide.data()).c_str());
        FreeErrorRecord(record);
    }
    fclose(f);
    return true;
}

// ---- posting ---------------------------------------------------------------------------------

namespace {

// Hands `first` (when given) and then every queued record to the receiver until the queue is
// empty or the receiver is removed, the lock released around each call. Called with the lock
// held, a receiver installed and no other thread delivering.
void Deliver(PostState& s, std::unique_lock<std::mutex>& lock, ErrorRecord* first) {
    s.delivering = true;
    s.deliverer = std::this_thread::get_id();
    ErrorRecord* record = first;
    while (s.receiver && (record || !s.queue.empty())) {
        if (!record) {
            record = s.queue.front();
            s.queue.pop_front();
        }
        const ErrorReceiver receiver = s.receiver;
        void* const context = s.context;
        ++s.callsStarted;
        lock.unlock();
        receiver(KXF_ERROR_TAG, record, context);
        lock.lock();
        ++s.callsEnded;
        s.callEnded.notify_all();
        record = nullptr;
    }
    s.delivering = false;
    s.deliverer = std::thread::id();
}

} // namespace

void InstallErrorReceiver(ErrorReceiver receiver, void* context) {
    PostState& s = Posting();
    std::unique_lock lock(s.mutex);
    s.receiver = receiver;
    s.context = context;
    if (s.delivering) {
        // Another thread is handing records on; it takes the new receiver for the next one. The
        // receiver replaced may be running there: wait until that call has returned, so its
        // context may go once this returns (on the delivering thread itself that call is ours).
        if (s.deliverer != std::this_thread::get_id()) {
            const uint64_t started = s.callsStarted;
            s.callEnded.wait(lock, [&] { return s.callsEnded >= started; });
        }
        return;
    }
    if (receiver) Deliver(s, lock, nullptr);
}

void PostErrorRecord(ErrorRecord* record) {
    if (!record) return;
    PostState& s = Posting();
    std::unique_lock lock(s.mutex);
    if (!s.receiver || s.delivering || !s.queue.empty()) {
        s.queue.push_back(record);
        if (s.receiver && !s.delivering) Deliver(s, lock, nullptr);
        return;
    }
    Deliver(s, lock, record);   // the usual case: straight to the receiver, nothing queued
}

ErrorRecord* TakeQueuedErrorRecord() {
    PostState& s = Posting();
    std::lock_guard lock(s.mutex);
    if (s.queue.empty()) return nullptr;
    ErrorRecord* record = s.queue.front();
    s.queue.pop_front();
    return record;
}
