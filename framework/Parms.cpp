// The parameter registry: the id table, the sorted named index, the groups and their files, and
// the saver thread.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "framework/Parm.h"
#include "framework/WriteFilter.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace {
// The framework's exit saves every modified group once more: the saver finishes its pass and
// ends first, so the two never write at the same time and no pass is cut by the process end.
void saveParmsAtExit() { theParms.SaveAtExit(); }
struct InstallSaveHook {
    InstallSaveHook() { theSaveParmsHook = saveParmsAtExit; }
} installSaveHook;

// Adds to a group's count of changes, saturating at its largest value. The saver clears the
// count with one exchange, so a raise between its read and its clear is never lost.
void addModified(std::atomic<int16_t>& count, int n) {
    int16_t c = count.load(std::memory_order_relaxed);
    while (!count.compare_exchange_weak(c, int16_t(std::min<int>(INT16_MAX, c + n)), std::memory_order_relaxed)) {
    }
}
} // namespace

Parms::Parms(plat::Event* saveEvent, bool startSaver) : m_SaveEvent(saveEvent), m_StartSaver(startSaver) {
    if (!m_SaveEvent) {
        m_OwnEvent = std::make_unique<plat::Event>(false, false);
        m_SaveEvent = m_OwnEvent.get();
    }
}

Parms::~Parms() {
    StopSaver();
    std::lock_guard<std::recursive_mutex> l(m_Mutex);
    for (Parm* p : m_IdTable)
        if (p) p->m_Registry = nullptr;
    for (Parm* p : m_Unnamed) p->m_Registry = nullptr;
    for (Parm* p : m_Shadowed) p->m_Registry = nullptr;
    for (Parm* p : m_Index) p->m_Registry = nullptr;
}

// ---- the tables -------------------------------------------------------------------------------

void Parms::add(Parm* parm) {
    std::lock_guard<std::recursive_mutex> l(m_Mutex);
    // Refused before it enters any table, so that nothing points at a parameter whose
    // construction failed.
    if (parm->IsNamed() && IsLoaded()) {
        parm->m_Registry = nullptr;
        throw std::logic_error("Cannot create new named parms after 'Load()'");
    }
    if (parm->m_Id > 0) {
        size_t id = size_t(parm->m_Id);
        if (id >= m_IdTable.size()) m_IdTable.resize(id + 16, nullptr);
        // The one it takes the place from stays known, so that it can still be dropped and
        // detached.
        if (m_IdTable[id] && m_IdTable[id] != parm) m_Shadowed.push_back(m_IdTable[id]);
        m_IdTable[id] = parm;
    } else {
        m_Unnamed.push_back(parm);
    }
    if (parm->IsNamed()) ++m_NamedCount;
}

void Parms::Remove(Parm* parm) {
    if (!parm) return;
    std::lock_guard<std::recursive_mutex> l(m_Mutex);
    if (parm->m_Registry != this) return;
    if (parm->m_Id > 0 && size_t(parm->m_Id) < m_IdTable.size() && m_IdTable[parm->m_Id] == parm)
        m_IdTable[parm->m_Id] = nullptr;
    auto u = std::find(m_Unnamed.begin(), m_Unnamed.end(), parm);
    if (u != m_Unnamed.end()) m_Unnamed.erase(u);
    auto s = std::find(m_Shadowed.begin(), m_Shadowed.end(), parm);
    if (s != m_Shadowed.end()) m_Shadowed.erase(s);
    auto x = std::find(m_Index.begin(), m_Index.end(), parm);
    if (x != m_Index.end()) {
        const int at = int(x - m_Index.begin());
        m_Index.erase(x);
        for (int g = 0; g < m_GroupCount; ++g) {
            ParmGroup& group = m_Groups[g];
            if (at < group.m_First) --group.m_First;
            else if (at < group.m_First + group.m_Count) --group.m_Count;
        }
    }
    // Every parameter that reaches here was counted by add(), also one whose id place a later
    // parameter took over.
    if (parm->IsNamed()) --m_NamedCount;
    parm->m_Registry = nullptr;
}

Parm* Parms::ById(int id) { return theParms.FindById(id); }

Parm* Parms::FindById(int id) const {
    std::lock_guard<std::recursive_mutex> l(m_Mutex);
    if (id < 0) return nullptr;
    if (size_t(id) >= m_IdTable.size()) return &theNullParm;
    return m_IdTable[size_t(id)];
}

int Parms::CompareNames(const Parm* a, const Parm* b) {
    return strcmp(a->m_Name, b->m_Name);   // strcmp compares as unsigned bytes
}

Parm* Parms::findIndexed(const char* key) const {
    auto it = std::lower_bound(m_Index.begin(), m_Index.end(), key,
                               [](const Parm* p, const char* k) { return strcmp(p->m_Name, k) < 0; });
    return it != m_Index.end() && strcmp((*it)->m_Name, key) == 0 ? *it : nullptr;
}

Parm* Parms::FindByName(const char* key) const {
    if (!key || !key[0]) return nullptr;
    std::lock_guard<std::recursive_mutex> l(m_Mutex);
    if (IsLoaded()) return findIndexed(key);
    for (Parm* p : m_IdTable)
        if (p && strcmp(p->m_Name, key) == 0) return p;
    for (Parm* p : m_Unnamed)
        if (strcmp(p->m_Name, key) == 0) return p;
    return nullptr;
}

int Parms::IdTableSize() const {
    std::lock_guard<std::recursive_mutex> l(m_Mutex);
    return int(m_IdTable.size());
}

int Parms::NamedCount() const {
    std::lock_guard<std::recursive_mutex> l(m_Mutex);
    return m_NamedCount;
}

int Parms::UnnamedCount() const {
    std::lock_guard<std::recursive_mutex> l(m_Mutex);
    return int(m_Unnamed.size());
}

std::string Parms::GroupPath(int group) const {
    std::lock_guard<std::recursive_mutex> l(m_Mutex);
    if (group < 0 || group >= m_GroupCount) return {};
    if (m_Folder.empty()) return m_Groups[group].m_Name;
    return m_Folder + "/" + m_Groups[group].m_Name;
}

void Parms::SetFolder(std::string folder) {
    std::lock_guard<std::recursive_mutex> l(m_Mutex);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    m_Folder = std::move(folder);
}

void Parms::SetFileWriter(FileWriter writer) {
    std::lock_guard<std::recursive_mutex> l(m_Mutex);
    m_Writer = std::move(writer);
}

void Parms::raiseModified(int group) {
    if (group < 0 || group >= m_GroupCount) return;   // nothing before the groups exist
    addModified(m_Groups[group].m_Modified, 1);
    m_SaveEvent->Set();
}

// ---- loading ----------------------------------------------------------------------------------

bool Parms::Load() {
    m_LogChannel = theLog.RegisterChannel("Parms");
    bool first = false;
    {
        std::lock_guard<std::recursive_mutex> l(m_Mutex);
        if (!IsLoaded()) {
            m_Index.clear();
            for (size_t id = 1; id < m_IdTable.size(); ++id)
                if (m_IdTable[id] && m_IdTable[id]->IsNamed()) m_Index.push_back(m_IdTable[id]);
            for (Parm* p : m_Unnamed)
                if (p->IsNamed()) m_Index.push_back(p);
            std::stable_sort(m_Index.begin(), m_Index.end(),
                             [](const Parm* a, const Parm* b) { return CompareNames(a, b) < 0; });
            m_Loaded.store(true, std::memory_order_release);
            first = true;
        }
        if (!m_Groups) {
            // Group names in order of appearance in the index.
            std::vector<std::string> names;
            std::vector<int> starts, count;
            bool tooMany = false;
            for (size_t i = 0; i < m_Index.size(); ++i) {
                Parm* p = m_Index[i];
                const char* dot = strchr(p->m_Name, '.');
                std::string name(p->m_Name, dot ? size_t(dot - p->m_Name) : strlen(p->m_Name));
                if (name.size() > size_t(MAX_GROUP_NAME)) {
                    theLog.Printf(m_LogChannel, "group name too long: %s", name.c_str());
                    name.resize(MAX_GROUP_NAME);
                }
                auto it = std::find(names.begin(), names.end(), name);
                int g = int(it - names.begin());
                if (it == names.end()) {
                    if (int(names.size()) >= MAX_GROUPS) {
                        if (!tooMany) theLog.Printf(m_LogChannel, "too many groups: %s not kept", p->m_Name);
                        tooMany = true;
                        p->m_Group = -1;
                        continue;
                    }
                    names.push_back(name);
                    starts.push_back(int(i));
                    count.push_back(0);
                }
                ++count[g];
                p->m_Group = int8_t(g);
            }
            m_GroupCount = int(names.size());
            m_Groups.reset(new ParmGroup[m_GroupCount + 1]);
            for (int g = 0; g < m_GroupCount; ++g) {
                std::string file = names[g];
                if (file.find(".par") == std::string::npos) file += ".par";
                snprintf(m_Groups[g].m_Name, sizeof m_Groups[g].m_Name, "%s", file.c_str());
                m_Groups[g].m_First = int16_t(starts[g]);
                m_Groups[g].m_Count = int16_t(count[g]);
            }
        }
    }
    bool all = true;
    for (int g = 0; g < m_GroupCount; ++g)
        if (!loadGroup(g)) all = false;
    if (first && m_StartSaver && !m_Saver.Joinable()) {
        m_Stopping = false;
        m_StopEvent.Reset();
        {
            std::lock_guard<std::mutex> l(m_PhaseMutex);
            m_SaverEnded = false;
        }
        bool prioritySet = true;
        if (!m_Saver.Start([this] { SaverThread(); }, m_SaverPriority, "ParmSaver", &prioritySet))
            theLog.Printf(m_LogChannel, "saver thread could not be started: changes are saved at exit");
        else if (!prioritySet) theLog.Printf(m_LogChannel, "saver runs at normal priority (lowest refused)");
    }
    return all;
}

bool Parms::loadGroup(int g) {
    const std::string path = GroupPath(g);
    std::string data;
    if (!plat::ReadWholeFile(path, data)) {
        std::lock_guard<std::recursive_mutex> l(m_Mutex);
        m_Groups[g].m_Modified = m_Groups[g].m_Count;   // the whole group is written at the next save
        return false;
    }
    std::lock_guard<std::recursive_mutex> l(m_Mutex);
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos) end = data.size();
        std::string line = data.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();   // a file saved with CR LF
        if (line.size() > size_t(MAX_LINE)) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        line[eq] = 0;
        Parm* p = findIndexed(line.c_str());
        if (!p) continue;   // no such parameter
        const char* value = line.c_str() + eq + 1;
        // A refused value leaves the parameter as it was, and its group is written again so
        // that the file gets a valid value back, unless the file already holds that value (a
        // default outside its own range is refused at every load but needs no rewrite).
        const double value0 = p->m_Value;
        const int8_t sign0 = p->m_Sign;
        char text0[Parm::TEXT_SIZE];
        memcpy(text0, p->m_Text, sizeof text0);
        if (p->SetFromText(value, true)) {
            p->setBackup(p->m_Value);
            memcpy(p->m_BackupText, p->m_Text, sizeof p->m_BackupText);
        } else {
            p->setValue(value0);
            p->m_Sign = sign0;
            memcpy(p->m_Text, text0, sizeof text0);
            char kept[Parm::TEXT_SIZE];
            p->FormatFileText(kept);
            if (strcmp(kept, value) != 0 && p->m_Group >= 0 && p->m_Group < m_GroupCount)
                addModified(m_Groups[p->m_Group].m_Modified, 1);
        }
    }
    return true;
}

// ---- saving -----------------------------------------------------------------------------------

bool Parms::SaveModified(bool checkVariables) {
    std::lock_guard<std::mutex> pass(m_SaveMutex);
    if (!IsLoaded()) return true;
    if (checkVariables) {
        std::lock_guard<std::recursive_mutex> l(m_Mutex);
        for (Parm* p : m_Index) {
            if (p->VariableChanged()) {
                p->ReadVariable();
                p->MarkModified();
            }
        }
    }
    bool ok = true;
    for (int g = 0;; ++g) {
        std::string path, data, name;
        int n = 0;
        FileWriter writer;
        {
            std::lock_guard<std::recursive_mutex> l(m_Mutex);
            if (g >= m_GroupCount) break;
            ParmGroup& group = m_Groups[g];
            n = group.m_Modified.exchange(0);
            if (n == 0) continue;
            name = group.m_Name;
            path = GroupPath(g);
            writer = m_Writer;
            for (Parm* p : m_Index) {
                if (p->m_Group != g) continue;
                char text[Parm::TEXT_SIZE];
                p->FormatFileText(text);
                data += p->m_Name;
                data += '=';
                data += text;
                data += '\n';
            }
        }
        theLog.Printf(m_LogChannel, "saving %s (%d items modified)", name.c_str(), n);
        // A temporary file renamed over the old one: a power cut leaves one of them whole.
        const bool written = writer ? writer(path, data) : plat::WriteFileAtomic(path, data);
        if (written) {
            CommitFile(path.c_str());
        } else {
            ok = false;
            theLog.Printf(m_LogChannel, "cannot write %s", path.c_str());
            // The changes stay pending for the next save.
            addModified(m_Groups[g].m_Modified, n);
        }
    }
    return ok;
}

// ---- the saver --------------------------------------------------------------------------------

void Parms::setPhase(SaverPhase phase, bool roundDone) {
    {
        std::lock_guard<std::mutex> l(m_PhaseMutex);
        m_Phase = phase;
        if (roundDone) ++m_Rounds;
    }
    m_PhaseChanged.notify_all();
}

Parms::SaverPhase Parms::Phase() const {
    std::lock_guard<std::mutex> l(m_PhaseMutex);
    return m_Phase;
}

uint64_t Parms::SaverRounds() const {
    std::lock_guard<std::mutex> l(m_PhaseMutex);
    return m_Rounds;
}

bool Parms::WaitForSaver(SaverPhase phase, uint64_t rounds, int timeoutMs) const {
    std::unique_lock<std::mutex> l(m_PhaseMutex);
    auto order = [](SaverPhase p) { return p == SaverPhase::Idle ? -1 : int(p); };
    return m_PhaseChanged.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
        if (m_SaverEnded) return true;
        return m_Rounds > rounds || (m_Rounds == rounds && order(m_Phase) >= order(phase));
    });
}

// Waits on the installed clock: for the event (true when it came), or, without an event, for the
// pause (true when the saver is being stopped). The wait began at `start` on `clock`. On a
// virtual clock the time passes only when someone advances it; a change of clock ends the wait.
bool Parms::waitOnClock(plat::Event* event, int ms, plat::Clock* clock, int64_t start) {
    if (!clock->IsVirtual()) return event ? event->Wait(ms) : m_StopEvent.Wait(ms);
    const int64_t span = int64_t(ms) * plat::PerfFrequency() / 1000;
    for (;;) {
        if (m_Stopping) return event == nullptr;
        if (event && event->TryConsume()) return true;
        if (&plat::TheClock() != clock) return false;
        if (plat::PerfCounter() - start >= span) return false;
        if ((event ? event : &m_StopEvent)->Wait(1) && event) return true;
    }
}

bool Parms::SaverRound() {
    if (m_Stopping) return false;
    // The wait's start is taken before the phase shows, so whoever watches the phase and then
    // moves a virtual clock moves it within this wait.
    plat::Clock* clock = &plat::TheClock();
    int64_t start = plat::PerfCounter();
    setPhase(SaverPhase::Waiting);
    const bool signalled = waitOnClock(m_SaveEvent, SAVER_PERIOD_MS, clock, start);
    if (m_Stopping) return false;
    if (signalled) {
        clock = &plat::TheClock();
        start = plat::PerfCounter();
        setPhase(SaverPhase::Pausing);
        const bool stopping = waitOnClock(nullptr, SAVER_BATCH_MS, clock, start);
        setPhase(SaverPhase::Saving);
        SaveModified(false);
        if (stopping) return false;
    } else {
        setPhase(SaverPhase::Saving);
        SaveModified(true);
    }
    setPhase(SaverPhase::Waiting, true);
    return true;
}

void Parms::SaverThread() {
    while (SaverRound()) {
    }
    {
        std::lock_guard<std::mutex> l(m_PhaseMutex);
        m_SaverEnded = true;
    }
    setPhase(SaverPhase::Idle);
}

bool Parms::SaveAtExit() {
    StopSaver();
    return SaveModified(true);
}

void Parms::StopSaver() {
    m_Stopping = true;
    m_StopEvent.Set();
    m_SaveEvent->Set();
    m_Saver.Join();
}
