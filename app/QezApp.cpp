// QezApp: the application object's run, boot, error hook, package search, backup and restore.
#include "app/QezApp.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/ParameterDeclarations.h"
#include "app/QezPanel.h"
#include "automation/FieldBus.h"
#include "framework/Crash.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/Parm.h"
#include "framework/WriteFilter.h"
#include "gui/KXFsod.h"
#include "machine/Machine.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Clock.h"
#include "platform/ui/WindowTree.h"

const char* const theBackgroundNames[BACKGROUND_COUNT] = {
    "BootGround-800x480", "BKGIncorsatura1", "BKGIncorsatura2",
    "BKGIncorsatura3",    "BKGIncorsatura4", "BKGSoloCarta",
};

namespace {

ArchiveEntry BackupRow(const char* file, const char* description) {
    ArchiveEntry e;
    SetArchiveText(e.file, file);
    SetArchiveText(e.description, description);
    return e;
}

QezApp* g_App = nullptr;

} // namespace

const ArchiveEntry theBackupList[5] = {
    BackupRow("[TITLE]", "Parameters and settings"),
    BackupRow("Settings.par", "Machine Settings"),
    BackupRow("Motion.par", "Motion Settings"),
    BackupRow("PID.par", "Pid Settings"),
    BackupRow("", ""),
};

int ExitCodeForResult(int result) {
    switch (result) {
    case RESULT_POWER_OFF: return EXIT_POWER_OFF;
    case RESULT_RESTART:
    case RESULT_RESTORED: return EXIT_RESTART;
    case RESULT_UPGRADE: return EXIT_UPGRADE;
    default: return EXIT_TO_SHELL;
    }
}

QezApp* TheQezApp() { return g_App; }

QezApp::QezApp(MACHINE* machine, Parms* parms)
    : m_Machine(machine ? machine : &theMachine), m_Parms(parms ? parms : &theParms) {
    m_AppState = APP_STARTING;
    SetInfoLine("Software version", APP_VERSION);
    g_App = this;
}

QezApp::~QezApp() {
    if (g_App == this) g_App = nullptr;
}

int QezApp::RunApp() {
    InstallCrashFilter(true, &QezApp::OnCrash);
    theCrashWindow = &KXFsod::ShowCrashWindow;
    m_LogChannel = theLog.RegisterChannel("App");

    // The log never makes its folder; a fresh program folder has none yet. Without it the log
    // stays in memory: say so where whoever started the program sees it.
    // (The panel's run opens the file too; one that is open already is kept.)
    theLog.CleanLog();
    if (!plat::HasOption("-no_logs")) {
        if (!plat::MakeDirectories("Logs"))
            fprintf(stderr, "dryer-panel: cannot make the folder \"Logs\" (%s): the log stays in memory\n",
                    strerror(errno));
        else if (!theLog.OpenFile(false))
            fprintf(stderr, "dryer-panel: cannot open a log file in \"Logs\" (%s): the log stays in memory\n",
                    strerror(errno));
    }

    auto* panel = new QezPanel();
    m_pPanel = panel;
    InstallMachineHost(this);
    panel->SetGeometry(PANEL_WIDTH, PANEL_HEIGHT, PANEL_COLUMNS, PANEL_ROWS);
    for (int i = 0; i < BACKGROUND_COUNT; ++i) panel->m_BackgroundNames[i] = theBackgroundNames[i];

    const int result = panel->Run();
    if (m_OnPanelEnd) m_OnPanelEnd();

    m_AppState = APP_CLOSING;
    panel->ShowPage("StartupPage");
    panel->RedrawNow();
    // A boot still under way (the loop ended early) finishes first: the runtime is never stopped
    // while it starts. Its waits are bounded by the link's time-outs.
    while (m_BootPending.load() && !m_BootDone.load()) plat::SleepMs(10);
    m_Machine->WaitAxisReset();
    m_Machine->Stop();
    theLog.Close();
    return ExitCodeForResult(result);
}

void QezApp::DeclareParameters() {
    DeclareDryerParameters(*m_Machine, m_Parms);
    m_BootPending = true;   // the framework starts the boot thread right after
}

void QezApp::Boot() {
    m_BootThread = std::this_thread::get_id();
    theLog.Printf(m_LogChannel, "Booting Version %s", APP_VERSION);
    CommitTree("\\Firmware");
    theLog.Printf(m_LogChannel, "Loading parms...");
    m_Parms->Load();
    if (Parm* language = m_Parms->FindById(1); language && int(language->CurrentValue()) == -1)
        language->RestoreDefault();
    SelectLanguage(m_Machine->m_Language);

    m_Machine->Configure();
    m_Machine->InitControl();
    m_BootRecords = 0;
    m_Starting = true;
    const bool started = m_Machine->Start();
    m_Starting = false;
    if (started) {
        m_AppState = APP_READY;
        m_Machine->m_Ready = 1;
        m_Machine->SetStatusText("Ready!");
    } else {
        // The runtime's start raises the stored fault itself (and may clear it); the operator
        // sees one record of the failure: the first-fault record only when the start raised none.
        const FieldBusError e = theFieldBus.GetError();
        if (m_BootRecords.load() == 0) {
            if (e.code != 0) RaiseError(e.code, e.sub, e.value, 0, nullptr);
            else theLog.Printf(m_LogChannel, "Initialization failed without a fieldbus fault");
        }
        m_Machine->SetStatusText("Initialization failed!");
    }
    m_BootDone = true;
}

bool QezApp::SetError(ErrorRecord* record) {
    if (!record) return true;
    if (m_Starting.load() && std::this_thread::get_id() == m_BootThread && record->head.code != 0) ++m_BootRecords;
    if (!(record->head.flags & ERR_NO_LOG))
        theLog.Printf(m_LogChannel, "SetError: %s = %s", record->idText, record->message);
    return true;
}

void QezApp::OnCrash() {}

int QezApp::FindNewestPackage(const char* folder, const char* prefix, const char* extension, std::string* name) {
    char pattern[512];
    snprintf(pattern, sizeof pattern, "%s\\%s-*.%s", folder, prefix, extension);
    const size_t prefixLength = strlen(prefix);
    int newest = 0;
    for (const plat::FileEntry& f : plat::ListFiles(pattern)) {
        const char* digits = f.name.c_str() + prefixLength + 1;   // after the prefix and its dash
        if (f.name.size() <= prefixLength + 1 || *digits < '0' || *digits > '9') continue;
        const long n = strtol(digits, nullptr, 10);
        if (n > newest && n <= 0x7FFFFFFF) {
            newest = int(n);
            if (name) *name = f.name;
        }
    }
    return newest;
}

std::unique_ptr<ArchiveImage> QezApp::MakeBackup() { return BuildArchive("VQ", theBackupList); }

bool QezApp::RestoreBackup(const char* path) {
    std::unique_ptr<ArchiveImage> archive = ReadArchive(path);
    if (!archive) return false;
    return RestoreArchive(*archive);
}

void QezApp::ShowPage(const char* pageName) {
    if (m_pPanel) m_pPanel->ShowPage(pageName);
}

void QezApp::CopySetPoints(MACHINE& machine) {
    if (m_pPanel) m_pPanel->CopySetPoints(machine);
    else QezPanel::CopySetPointsOf(machine);
}
