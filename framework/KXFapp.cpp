// The application object's construction, information lines, start-up and end of the process.
#include "framework/KXFapp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/SysUtil.h"
#include "framework/WriteFilter.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Thread.h"

KXFapp* theKXFapp = nullptr;
int64_t thePerfFrequency = 0;
void (*theRegisterAxisAlarmsHook)() = nullptr;
void (*theSaveParmsHook)() = nullptr;

namespace {

constexpr int NET_NOT_READY = 10091;       // network subsystem not ready
constexpr int NET_IN_PROGRESS = 10036;     // a blocking operation in progress
constexpr unsigned NET_RETRY_MS = 500;
constexpr unsigned UPGRADE_WAIT_MS = 5000;

// Copies a file without overwriting: false when the target exists or the copy failed (a partial
// target is removed).
bool CopyNewFile(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!plat::WriteAll(out, buf, size_t(n))) {
            ok = false;
            break;
        }
    }
    close(in);
    if (close(out) != 0) ok = false;
    if (!ok) unlink(to.c_str());
    return ok;
}

// The target only: the fonts of the program's "Fonts" folder go into the system's font folder.
// Returns whether at least one was new there.
bool InstallFonts() {
    int copied = 0;
    for (const plat::FileEntry& font : plat::ListFiles("Fonts/*")) {
        std::string target = "C:\\Windows\\Fonts\\" + font.name;
        if (!CopyNewFile("Fonts/" + font.name, plat::NativePath(target))) continue;
        CommitFile(target.c_str());
        ++copied;
    }
    return copied > 0;
}

// Starts the network library, retrying until it succeeds. "Not ready" and "in progress" are
// retried every 500 ms, and the fifth of them is logged once and retried at once; any other
// failure is logged and retried after 500 ms, so that a lasting fault never spins the processor.
void StartNetwork(const NetworkStartFn& start) {
    int transient = 0;
    for (;;) {
        int code = start ? start() : 0;
        if (code == 0) return;
        if (code == NET_NOT_READY || code == NET_IN_PROGRESS) {
            if (++transient == 5) {
                theLog.Printf(0, "Network interface error: %d", code);
                continue;
            }
        } else {
            theLog.Printf(0, "Network interface error: %d", code);
        }
        plat::SleepMs(NET_RETRY_MS);
    }
}

} // namespace

int AppLogChannel() {
    static const int channel = theLog.RegisterChannel("App");
    return channel;
}

KXFapp::KXFapp() {
    theKXFapp = this;
    thePerfFrequency = plat::PerfFrequency();
}

KXFapp::~KXFapp() {
    if (theKXFapp == this) theKXFapp = nullptr;
    FreeLanguages();
    FreeUsers();
    delete[] m_ErrorDefs;
    m_ErrorDefs = nullptr;
    m_ErrorCount = 0;
}

void KXFapp::SetInfoLine(const char* key, const char* value) {
    if (!key) return;
    size_t keyLength = strlen(key);
    for (char* line : m_InfoLines) {
        if (line[0] == 0 || strncmp(line, key, keyLength) == 0) {
            snprintf(line, sizeof m_InfoLines[0], "%s: %s", key, value ? value : "");
            return;
        }
    }
}

void KXFapp::StartApplication() {
    DeclareParameters();
    if (!plat::StartDetached([this] { BootThread(this); }, plat::ThreadPriority::Normal, "Boot"))
        theLog.Printf(0, "Boot thread could not be started");
}

void KXFapp::BootThread(KXFapp* app) { app->Boot(); }

void KXFapp::InitInstance() { EndProcess(RunStartup()); }

int KXFapp::RunStartup() {
    SetInfoLine("KX Framework", KXF_VERSION);

    // The system's screen saver: Linux has no such system setting to switch off.

    // Every data file is addressed relative to the program's folder.
    std::string folder = m_ProgramFolder.empty() ? plat::ProgramFolder() : m_ProgramFolder;
    if (!folder.empty()) (void)!chdir(folder.c_str());

    if (theEmbeddedFlag && InstallFonts()) {
        RebootSystem();
        plat::ExitNormally(0);
    }

    StartNetwork(m_NetworkStart);

    if (plat::HasOption("-check_localization")) m_CheckLocalization = true;
    LoadUsers("admins.dat", "users.dat");
    LoadLanguages();
    if (theRegisterAxisAlarmsHook) theRegisterAxisAlarmsHook();

    int code = RunApp();

    theLog.Close();
    if (theSaveParmsHook) theSaveParmsHook();
    return code;
}

void KXFapp::EndProcess(int code) {
    if (code == EXIT_REEXECUTE) {
        // The same program with the same arguments, each one passed on as it came (a blank inside
        // an argument stays inside it). A failed start still ends this process with -1.
        std::vector<std::string> argv{plat::ProgramPath()};
        const std::vector<std::string>& args = plat::CommandArgs();
        if (args.size() > 1) argv.insert(argv.end(), args.begin() + 1, args.end());
        plat::TheProcessRunner().Spawn(argv);
    } else if (code == EXIT_UPGRADE) {
        plat::SleepMs(UPGRADE_WAIT_MS);   // let whatever installs the update take over
    }
    plat::ExitProcess(code);
}
