// The program's entry: the global objects exist already.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "platform/Files.h"
#include "platform/InitOrder.h"
#include "platform/Process.h"

namespace {

// The application object until the operator panel exists. Its run opens the log file where the
// panel's start-up will, in the same order, and ends with code 0; the start-up before it and the
// end after it (log closed, parameters saved, process exit) are the framework's.
class PanelApp final : public KXFapp {
public:
    int RunApp() override {
        theLog.CleanLog();
        if (!plat::HasOption("-no_logs")) {
            // The log never creates its folder; a fresh program folder has none yet. Without a
            // file the log stays in memory: say so where whoever started the program sees it.
            if (!plat::MakeDirectories("Logs"))
                fprintf(stderr, "dryer-panel: cannot make the folder \"Logs\" (%s): the log stays in memory\n",
                        strerror(errno));
            else if (!theLog.OpenFile(false))
                fprintf(stderr, "dryer-panel: cannot open a log file in \"Logs\" (%s): the log stays in memory\n",
                        strerror(errno));
        }
        return 0;
    }
};

PanelApp theApp DRYER_INIT(INIT_APP);

} // namespace

int main(int argc, char** argv) {
    plat::SetCommandLine(argc, const_cast<const char* const*>(argv));
    std::string drives = plat::OptionValue("-drives=");
    if (!drives.empty()) plat::SetDrivesRoot(drives);
    theApp.InitInstance();   // never returns
}
