// The program's entry: the global objects exist already. The window system is made here: SDL
// on a display, or with "-headless" the in-memory back-end ("-run_ms=N" ends the run after N ms
// as if the input ended; "-screenshot=FILE" writes the screen as PNG when the panel's loop ends).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/QezApp.h"
#include "app/QezPanel.h"
#include "machine/Machine.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/InitOrder.h"
#include "platform/Process.h"
#include "platform/ui/HeadlessBackend.h"
#include "platform/ui/SdlBackend.h"
#include "platform/ui/WindowTree.h"

QezApp theApp DRYER_INIT(INIT_APP);

int main(int argc, char** argv) {
    plat::SetCommandLine(argc, const_cast<const char* const*>(argv));
    std::string drives = plat::OptionValue("-drives=");
    if (!drives.empty()) plat::SetDrivesRoot(drives);

    std::unique_ptr<plat::Backend> backend;
    if (plat::HasOption("-headless")) {
        auto headless = std::make_unique<plat::HeadlessBackend>(PANEL_WIDTH, PANEL_HEIGHT);
        const std::string runMs = plat::OptionValue("-run_ms=");
        if (!runMs.empty()) {
            plat::InputEvent end;
            end.type = plat::InputEvent::END;
            headless->Script(plat::PerfCounter() * 1000 / plat::PerfFrequency() + atol(runMs.c_str()), end);
        }
        // At the loop's end: the page on the screen (for whoever runs it without seeing it), and
        // the screen itself when asked for.
        const std::string shot = plat::OptionValue("-screenshot=");
        plat::HeadlessBackend* h = headless.get();
        theApp.m_OnPanelEnd = [h, shot] {
            const KXFpanel* p = theApp.m_pPanel;
            printf("dryer-panel: headless run ended on \"%s\", status \"%s\"\n",
                   p && p->m_PageCount > 0 && p->m_PageStack[0] ? p->m_PageStack[0]->m_Name : "",
                   theApp.Machine().StatusText().c_str());
            fflush(stdout);
            if (!shot.empty() && !h->DumpPng(shot))
                fprintf(stderr, "dryer-panel: cannot write the screenshot \"%s\"\n", shot.c_str());
        };
        backend = std::move(headless);
    } else {
        // A signal from outside (Ctrl-C, a time-out) ends the program, not a request to close the
        // window that would ask for a login.
        setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);
        auto sdl = std::make_unique<plat::SdlBackend>();
        plat::SdlBackend::Options o;
        o.width = PANEL_WIDTH;
        o.height = PANEL_HEIGHT;
        o.title = "dryer-panel";
        if (!sdl->Open(o)) {
            fprintf(stderr, "dryer-panel: no display (%s); run it with -headless, or under Xvfb: xvfb-run -s '-screen 0 800x480x24' ./dryer-panel\n",
                    sdl->Error().c_str());
            return 1;
        }
        backend = std::move(sdl);
    }
    // Never destroyed: the process ends inside InitInstance.
    auto* tree = new plat::WindowTree(*backend.release(), PANEL_WIDTH, PANEL_HEIGHT);
    plat::InstallWindowTree(tree);
    theApp.InitInstance();   // never returns
}
