#pragma once
// QezApp: the dryer program's application object. It runs the operator panel and turns the
// panel's result into the process exit code, boots the machine on the boot thread, declares the
// parameters, logs every error before it reaches the panel, and offers the update-package search,
// the parameter backup and the parameter restore of the information page.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "framework/Archive.h"
#include "framework/KXFapp.h"
#include "gui/KXFpanel.h"
#include "machine/MachineHost.h"

class MACHINE;
class Parms;
class QezPanel;

// The application's version: the information key "Software version" and the boot's log line.
inline constexpr const char* APP_VERSION = "1.20";

// Process exit codes (EXIT_UPGRADE, 1, is the framework's).
enum : int {
    EXIT_TO_SHELL = 0,
    EXIT_POWER_OFF = 2,
    EXIT_RESTART = 3,   // also the crash window's
};

// The exit code for a result of the panel's modal loop: 0 -> 2, 3 and 7 -> 3, 5 -> 1, any other -> 0.
int ExitCodeForResult(int result);

// The panel's geometry and its six background pictures, in the order the pages index them.
inline constexpr int PANEL_WIDTH = 800, PANEL_HEIGHT = 480, PANEL_COLUMNS = 8, PANEL_ROWS = 8;
inline constexpr int BACKGROUND_COUNT = 6;
extern const char* const theBackgroundNames[BACKGROUND_COUNT];

// What a parameter backup holds, ended by a row with an empty file name.
extern const ArchiveEntry theBackupList[5];

class QezApp : public KXFapp, public MachineHost {
public:
    // machine null: theMachine; parms null: theParms (tests give their own).
    explicit QezApp(MACHINE* machine = nullptr, Parms* parms = nullptr);
    ~QezApp() override;

    int RunApp() override;
    void Boot() override;
    void DeclareParameters() override;
    bool SetError(ErrorRecord* record) override;

    // The crash filter's hook: nothing to do before the crash is reported.
    static void OnCrash();
    // The highest number N of the files "<folder>/<prefix>-N.<extension>", 0 for none; the name
    // (without the folder) of the first file with that number into *name when given.
    static int FindNewestPackage(const char* folder, const char* prefix, const char* extension,
                                 std::string* name);
    // A backup archive titled "VQ" of the backup list; none when it cannot be built.
    std::unique_ptr<ArchiveImage> MakeBackup();
    // True when the archive was read and every file in it written back and committed.
    bool RestoreBackup(const char* path);

    // ---- the machine's host (MachineHost) ----------------------------------------------------
    void ShowPage(const char* pageName) override;   // any thread: handed to the UI thread
    void CopySetPoints(MACHINE& machine) override;
    int32_t GetAppState() override { return m_AppState.load(); }
    void SetAppState(int32_t state) override { m_AppState.store(state); }

    MACHINE& Machine() { return *m_Machine; }

    QezPanel* m_pPanel = nullptr;   // created by RunApp, never deleted in the program
    int32_t m_LogChannel = 0;       // "App"
    // Called right after the panel's modal loop ended, before the closing (the headless run's
    // screenshot); none in a normal run.
    std::function<void()> m_OnPanelEnd;
    std::atomic<bool> m_BootPending{false};   // the boot thread is started (or about to be)
    std::atomic<bool> m_BootDone{false};      // Boot has returned

private:
    MACHINE* m_Machine;
    Parms* m_Parms;
    // The records the runtime's start raised on the boot thread (one failure, one record).
    std::thread::id m_BootThread;
    std::atomic<bool> m_Starting{false};
    std::atomic<int> m_BootRecords{0};
};

// The application object (the program's theApp), or none.
QezApp* TheQezApp();
