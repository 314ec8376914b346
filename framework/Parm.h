#pragma once
// Operator-settable parameters: typed values bound to program variables, their text forms for
// the screens and for the parameter files, the edit protocol of the keyboard, and the registry
// that loads and saves them one group file per group ("Settings.par", "Motion.par", ...).
//
// Threads: parameters are declared and edited on the UI thread, loaded by the boot thread and
// saved by a low-priority saver thread. Every operation of Parm and Parms that touches a value,
// a text or the registry's tables takes the registry's value lock (a recursive mutex, held only
// for microseconds, never while a file is written). CurrentValue() takes no lock: it may be read
// from any thread, the automation loop included. Program code on other threads reads a value
// with CurrentValue() rather than the fields.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

// Type codes (Parm::m_Type).
enum : int8_t {
    PARM_INT8 = 0,
    PARM_UINT8 = 1,
    PARM_INT16 = 2,
    PARM_UINT16 = 3,
    PARM_INT32 = 4,
    PARM_UINT32 = 5,
    PARM_FLOAT = 6,
    PARM_DOUBLE = 7,
    PARM_STRING = 8,   // the text types: their content is the text field
    PARM_IP = 9,
    PARM_TIME = 10,    // value: seconds of the day
    PARM_DATE = 11,    // value: Unix seconds of local midnight
};

class Parms;

class Parm {
public:
    static constexpr int TEXT_SIZE = 64;   // every text field: 63 characters and the terminator

    // Numeric forms: name (key "Group.Name", empty or null for an unnamed parameter), range and
    // default, the bound variable (may be null), widget id (0 for none), display format (a printf
    // format taking a double, e.g. "%.1lf mm"; not copied). Only the 8-bit unsigned form takes
    // option texts (a null-terminated array, not copied; the value is the chosen text's index).
    // `registry` null means theParms.
    Parm(const char* name, uint8_t min, uint8_t def, uint8_t max, uint8_t* variable, int id = 0,
         const char* const* options = nullptr, const char* format = nullptr, Parms* registry = nullptr);
    Parm(const char* name, int8_t min, int8_t def, int8_t max, int8_t* variable, int id = 0,
         const char* format = nullptr, Parms* registry = nullptr);
    Parm(const char* name, int16_t min, int16_t def, int16_t max, int16_t* variable, int id = 0,
         const char* format = nullptr, Parms* registry = nullptr);
    Parm(const char* name, uint16_t min, uint16_t def, uint16_t max, uint16_t* variable, int id = 0,
         const char* format = nullptr, Parms* registry = nullptr);
    Parm(const char* name, int32_t min, int32_t def, int32_t max, int32_t* variable, int id = 0,
         const char* format = nullptr, Parms* registry = nullptr);
    Parm(const char* name, uint32_t min, uint32_t def, uint32_t max, uint32_t* variable, int id = 0,
         const char* format = nullptr, Parms* registry = nullptr);
    Parm(const char* name, float min, float def, float max, float* variable, int id = 0,
         const char* format = nullptr, Parms* registry = nullptr);
    Parm(const char* name, double min, double def, double max, double* variable, int id = 0,
         const char* format = nullptr, Parms* registry = nullptr);
    // Text form: the format chooses the type: exactly "%N" an IP address, "%T" a time of day,
    // "%D" a date, anything else a free text (displayed through the format, e.g. "%s").
    Parm(const char* name, const char* defaultText, int id = 0, const char* format = nullptr,
         const char* refused = nullptr, Parms* registry = nullptr);

    // An empty text parameter registered nowhere (theNullParm).
    struct NullTag {};
    explicit Parm(NullTag);

    // Unregisters from its registry (a temporary parameter, e.g. a dialog's own field).
    ~Parm();
    Parm(const Parm&) = delete;
    Parm& operator=(const Parm&) = delete;

    void Init(int8_t type);
    void ReadVariable();
    void WriteVariable();
    bool VariableChanged() const;
    void MarkModified();
    bool SetValue(int value);
    void RestoreDefault();
    const char* BeginEdit();
    void Commit();
    void CancelEdit();
    bool SetFromText(const char* text, bool quiet = false);
    // The display form (display true) or the file form, in the parameter's text-form buffer
    // (an enumerated parameter's display form is its option text itself).
    const char* GetText(bool display = true);
    bool IsRefused(char c) const;
    bool IsZero() const;
    bool IsTrue(bool flag = true) const;
    int Scale(int factor) const;
    bool DiffersFrom(int value) const;
    // The value program code reads: the pre-edit value while the keyboard edits, else the value.
    // Lock-free, any thread.
    double CurrentValue() const;

    bool IsNamed() const { return m_Name[0] != 0; }
    bool IsTextType() const { return m_Type >= PARM_STRING; }
    bool IsEnumerated() const { return m_Options != nullptr; }
    Parms* Registry() const { return m_Registry; }
    // The file form into a caller's buffer of TEXT_SIZE characters (the saver uses it so that it
    // never overwrites the text-form buffer a screen is drawing from).
    void FormatFileText(char* out);

    // ---- fields --------------------------------------------------------------------------
    char m_Name[TEXT_SIZE] = {};
    const char* const* m_Options = nullptr;
    int32_t m_Id = 0;
    bool m_Editing = false;            // read lock-free by CurrentValue (through atomic_ref)
    bool m_Numeric = false;
    int32_t m_MaxLength = 0;
    char m_DefaultText[TEXT_SIZE] = {};
    char m_Text[TEXT_SIZE] = {};
    char m_BackupText[TEXT_SIZE] = {};
    double m_Min = 0, m_Max = 0, m_Default = 0, m_Value = 0, m_Offset = 0, m_Backup = 0;
    int8_t m_Type = PARM_STRING;
    int8_t m_Sign = 0;
    const char* m_Format = "";
    const char* m_Refused = nullptr;
    char m_TextForm[TEXT_SIZE] = {};
    int8_t m_Group = -1;               // index of its group once the files were loaded
    void* m_Variable = nullptr;        // of the type's width; a text type: char[TEXT_SIZE]

private:
    friend class Parms;
    void initNumeric(const char* name, double min, double def, double max, void* variable, int id,
                     const char* format, int8_t type, Parms* registry);   // ends in Init(type)
    std::unique_lock<std::recursive_mutex> lock() const;
    void formatText(bool display, char* out);
    enum class NumberRead { Accepted, OutOfRange, NotANumber };
    NumberRead parseNumber(const char* text);
    bool parseClock(const char* text);     // PARM_TIME and PARM_DATE
    void setEditing(bool on);
    void setValue(double v);
    void setBackup(double v);

    Parms* m_Registry = nullptr;
};

// One group of named parameters, one file.
struct ParmGroup {
    char m_Name[40] = {};                  // the group name and then ".par" (the file name)
    std::atomic<int16_t> m_Modified{0};    // changes since the group was last written
    int16_t m_First = 0;                   // index of its first parameter in the sorted index
    int16_t m_Count = 0;                   // its parameters (they lie together in the index)
};

class Parms {
public:
    static constexpr int MAX_GROUPS = 127;
    static constexpr int MAX_GROUP_NAME = 35;
    static constexpr int MAX_LINE = 255;
    static constexpr int SAVER_PERIOD_MS = 10000;   // the periodic pass with the variable check
    static constexpr int SAVER_BATCH_MS = 1000;     // pause after a change before saving

    // `saveEvent` null: the registry owns an auto-reset event of its own. `startSaver` false keeps
    // Load() from starting the saver thread (the caller drives the saver's steps itself).
    explicit Parms(plat::Event* saveEvent = nullptr, bool startSaver = true);
    // Stops the saver and detaches every parameter still registered.
    ~Parms();
    Parms(const Parms&) = delete;
    Parms& operator=(const Parms&) = delete;

    // Reads every group file. True when every group file was found.
    bool Load();
    // Writes every modified group; with `checkVariables` first takes over bound variables changed
    // directly. True when every file that had to be written was written. One pass at a time: a
    // pass started while another runs waits for it.
    bool SaveModified(bool checkVariables);
    // Byte order of the names (unsigned bytes): <0, 0, >0.
    static int CompareNames(const Parm* a, const Parm* b);

    // The parameter of a widget id in theParms: beyond the id table theNullParm; inside it the
    // table's entry (null when no parameter holds the id, and for id 0).
    static Parm* ById(int id);
    // The same on this registry.
    Parm* FindById(int id) const;
    // A named parameter by its full key once loaded (binary search), else by a scan; null if none.
    Parm* FindByName(const char* key) const;
    // Drops a parameter from the registry (its destructor does this).
    void Remove(Parm* parm);

    bool IsLoaded() const { return m_Loaded.load(std::memory_order_acquire); }
    int IdTableSize() const;
    int NamedCount() const;
    int UnnamedCount() const;
    // The sorted named index (empty before Load) and the groups (ended by an entry with an empty
    // name; null before Load). Read them under Mutex() while parameters may come and go.
    const std::vector<Parm*>& Index() const { return m_Index; }
    const ParmGroup* Groups() const { return m_Groups.get(); }
    int GroupCount() const { return m_GroupCount; }
    // The path of a group's file: the folder (empty: the working directory) and its file name.
    std::string GroupPath(int group) const;

    // ---- the saver -----------------------------------------------------------------------
    // The thread body: rounds until StopSaver().
    void SaverThread();
    // One round: wait for the save event at most 10 s; when it came, pause 1 s so that changes
    // that follow are saved together and save; when it did not, save with the variable check.
    // Waits on the installed clock (a virtual clock must be advanced by someone else). False when
    // the saver is being stopped.
    bool SaverRound();
    // Ends the saver thread (waits for a running pass). Safe to call more than once.
    void StopSaver();
    // The exit's save: ends the saver (it finishes a pass it has begun), then saves every
    // modified group with the variable check. The framework's exit calls it on theParms.
    bool SaveAtExit();
    bool SaverRunning() const { return m_Saver.Joinable(); }
    // The saver's priority (lowest unless changed before Load; tests on a busy machine use
    // normal, because a lowest-priority thread may get no time at all there).
    void SetSaverPriority(plat::ThreadPriority priority) { m_SaverPriority = priority; }

    enum class SaverPhase { Idle, Waiting, Pausing, Saving };
    SaverPhase Phase() const;
    uint64_t SaverRounds() const;   // rounds completed
    // Waits (real time, at most timeoutMs) until the saver has reached `phase` of the round that
    // follows `rounds` completed rounds, or gone beyond it, or ended. A round goes Waiting,
    // Pausing (only after the event), Saving. For watching the saver from tests and tools.
    bool WaitForSaver(SaverPhase phase, uint64_t rounds, int timeoutMs) const;

    // ---- files -----------------------------------------------------------------------------
    // The folder of the group files (empty: the working directory).
    void SetFolder(std::string folder);
    // Writes one whole file; true on success. The default writes a temporary file in the same
    // folder and renames it over the old one, so a crash leaves the old file or the new one.
    using FileWriter = std::function<bool(const std::string& path, const std::string& data)>;
    void SetFileWriter(FileWriter writer);

    plat::Event& SaveEvent() { return *m_SaveEvent; }
    std::recursive_mutex& Mutex() const { return m_Mutex; }
    int LogChannel() const { return m_LogChannel; }

private:
    friend class Parm;
    void add(Parm* parm);                    // from Parm::Init
    void raiseModified(int group);           // from Parm::MarkModified
    bool waitOnClock(plat::Event* event, int ms, plat::Clock* clock, int64_t start);
    void setPhase(SaverPhase phase, bool roundDone = false);
    Parm* findIndexed(const char* key) const;
    bool loadGroup(int group);

    mutable std::recursive_mutex m_Mutex;    // values, texts and the tables
    std::mutex m_SaveMutex;                  // one save pass at a time
    std::unique_ptr<plat::Event> m_OwnEvent;
    plat::Event* m_SaveEvent;
    bool m_StartSaver;

    std::vector<Parm*> m_IdTable;
    std::vector<Parm*> m_Unnamed;            // the parameters without id
    std::vector<Parm*> m_Shadowed;           // those whose id place a later one took over
    int32_t m_NamedCount = 0;
    std::vector<Parm*> m_Index;              // sorted by name
    std::unique_ptr<ParmGroup[]> m_Groups;
    int m_GroupCount = 0;
    std::atomic<bool> m_Loaded{false};
    int m_LogChannel = 0;

    std::string m_Folder;
    FileWriter m_Writer;

    plat::Thread m_Saver;
    plat::ThreadPriority m_SaverPriority = plat::ThreadPriority::Lowest;
    std::atomic<bool> m_Stopping{false};
    plat::Event m_StopEvent{true, false};
    mutable std::mutex m_PhaseMutex;
    mutable std::condition_variable m_PhaseChanged;
    SaverPhase m_Phase = SaverPhase::Idle;
    uint64_t m_Rounds = 0;
    bool m_SaverEnded = false;
};

extern Parm theNullParm;
extern plat::Event theParmSaveEvent;
extern Parms theParms;
