#pragma once
// The framework's application object: start-up and end of the process, information lines,
// login state, users, languages and the error registry.
//
// Sections below belong to different pieces of the framework; each piece defines its members in
// its own source file (KXFapp.cpp, Errors.cpp, Localisation.cpp, Users.cpp).
#include <atomic>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <string>

struct ErrorDefinition;
struct ErrorRecord;
struct UserRecord;
struct TranslationItem;

// Exit codes that the framework acts on.
enum : int {
    EXIT_REEXECUTE = -1,   // start the program again with the same command line
    EXIT_UPGRADE = 1,      // wait 5 s before the end, so the update can take over
};

// The network library start of the start-up: returns 0 on success or a failure code
// (10091 network subsystem not ready, 10036 blocking operation in progress, others).
// Linux needs no such start; tests script it to check the retry policy.
using NetworkStartFn = std::function<int()>;

// Two calls of the start-up that other pieces install (nothing is called while they are empty):
// the automation layer's registration of the axis alarm texts, made before RunApp, and the
// parameter store's save of every modified group (changed bound variables adopted first), made
// after the log is closed.
extern void (*theRegisterAxisAlarmsHook)();
extern void (*theSaveParmsHook)();

class KXFapp {
public:
    KXFapp();
    virtual ~KXFapp();
    KXFapp(const KXFapp&) = delete;
    KXFapp& operator=(const KXFapp&) = delete;

    // ---- start-up and exit ------------------------------------------------------------
    // The whole start-up and end of the process; never returns.
    [[noreturn]] void InitInstance();
    // The start-up up to and including RunApp and the final save; returns the exit code instead
    // of ending the process (InitInstance = this + the process end). Tests use it directly.
    int RunStartup();
    // Acts on the exit code (restart, the 5 s wait of an upgrade) and ends the process.
    [[noreturn]] void EndProcess(int code);
    void StartApplication();
    static void BootThread(KXFapp* app);
    void SetInfoLine(const char* key, const char* value);

    virtual int RunApp() { return 0; }
    virtual void Boot() {}
    virtual void DeclareParameters() {}
    virtual bool SetError(ErrorRecord* /*record*/) { return true; }

    NetworkStartFn m_NetworkStart;   // empty: the system's (always succeeds on Linux)
    std::string m_ProgramFolder;     // the start-up's working directory; empty: the program's folder

    // ---- error registry --------------------------------------------------------------------
    ErrorRecord* ComposeError(const ErrorDefinition* occurrence, bool dump = false);
    void RaiseError(int code, int sub1 = 0, int sub2 = 0, int sub3 = 0, const char* info = nullptr);
    bool dump_errors();

    // ---- localisation ----------------------------------------------------------------------
    // Reads "Languages.csv" of the working directory; false when there is no usable table
    // (then every key shows as itself).
    bool LoadLanguages();
    void SelectLanguage(int index);
    // Writes the translated wide text (at most outSize - 1 characters and a terminating zero);
    // returns the check colour (0 unless check mode is on).
    uint32_t Translate(const char* text, wchar_t* out, size_t outSize);

    // ---- users and access levels -----------------------------------------------------------
    bool LoadUsers(const char* adminsFile, const char* usersFile);
    bool SaveUsers();
    int CheckPassword(char* name /* in/out, room for 31 */, const char* password);
    // The files that LoadUsers found but could not read: SaveUsers leaves them untouched.
    bool m_AdminsUnread = false;
    bool m_UsersUnread = false;

    // ---- fields, in the framework's order --------------------------------------------------
    char** m_LanguageCodes = nullptr;
    char m_InfoLines[32][80] = {};
    std::atomic<int32_t> m_AppState{0};          // the application's AppState
    char m_UserName[31] = {};
    std::atomic<int8_t> m_AccessLevel{0};
    int16_t m_AdminCount = 0;
    int16_t m_UserCount = 0;
    UserRecord* m_Admins = nullptr;
    UserRecord* m_Users = nullptr;
    ErrorDefinition* m_ErrorDefs = nullptr;
    int32_t m_ErrorCount = 0;
    wchar_t** m_LanguageNames = nullptr;
    int8_t m_LanguageCount = 0;
    std::atomic<int8_t> m_CurrentLanguage{0};
    int32_t m_ItemCount = 0;
    bool m_CheckLocalization = false;
    TranslationItem* m_Items = nullptr;

private:
    void FreeLanguages();   // the language tables, before a new load and at the end
    void FreeUsers();       // both user tables, at the end
};

extern KXFapp* theKXFapp;
extern int64_t thePerfFrequency;

// The log channel "App" of the application object's own files (languages, users).
int AppLogChannel();

// The framework's version, shown under the information key "KX Framework".
inline constexpr const char* KXF_VERSION = "1.18";
