// The program's entry: the global objects exist already.
#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "platform/Files.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
    plat::SetCommandLine(argc, const_cast<const char* const*>(argv));
    std::string drives = plat::OptionValue("-drives=");
    if (!drives.empty()) plat::SetDrivesRoot(drives);

    // The log file opens where the main panel's start-up will open it, in the same order.
    theLog.CleanLog();
    if (!plat::HasOption("-no_logs")) {
        if (!plat::IsDirectory("Logs")) plat::MakeDirectories("Logs");
        theLog.OpenFile(false);
    }
    theLog.Printf(0, "dryer-panel started");
    theLog.Close();
    plat::ExitProcess(0);
}
