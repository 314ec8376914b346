// PLACEHOLDER start and main pages, so that the panel comes up, boots to "Ready!", initialises
// the axes and hands over to a main page. The operator screens replace this file whole with
// their own "StartupPage" and "MainPage" (and register the other eleven pages).
#include <cstdint>

#include "app/Ids.h"
#include "app/QezApp.h"
#include "app/QezPanel.h"
#include "gui/KXFpage.h"
#include "gui/KXFwidget.h"
#include "gui/KXFwnd.h"
#include "machine/Machine.h"
#include "platform/InitOrder.h"

namespace {

// Null without an application object or before the panel exists, so each caller tests the result
// before using it.
QezPanel* Panel() {
    QezApp* app = TheQezApp();
    return app ? app->m_pPanel : nullptr;
}

MACHINE& M() {
    QezApp* app = TheQezApp();
    return app ? app->Machine() : theMachine;
}

// The index goes straight into the panel's background array and must be within it; the start page
// uses 0 and the main page 1. A missing image is skipped, while the frame is restored in either
// case.
void PaintBackgroundNumber(KXFwnd* host, int index) {
    QezPanel* panel = Panel();
    if (panel && panel->m_Backgrounds[index]) host->DrawBackgroundImage(panel->m_Backgrounds[index].get());
    host->RestoreFrame();
}

// Both inputs must be on. The start page uses this one test for the buttons, the automatic start
// and the manual start, so they agree on when the axes may be initialised.
bool ChainsClosed() {
    MACHINE& m = M();
    return m.In(IN_EMERGENCY) && m.In(IN_EMCY_PLOTTER);
}

// PLACEHOLDER: the start page's status line, its buttons and its automatic axis initialisation.
class PlaceholderStartupPage final : public KXFpage {
public:
    PlaceholderStartupPage() { Register(this, "StartupPage"); }
    void PaintBackground(KXFwnd* host) override { PaintBackgroundNumber(host, 0); }
    void Build(KXFpage* target) override {
        ClearDescriptors();
        AddDescriptors(target, 1, 0, 0, 1, 4, 0, 0, "Initialize", 0, ID_INITIALIZE, "ID_INITIALIZE", "", nullptr);
        AddDescriptors(target, 1, 0, 0, 7, 1, 0, 0, "Maintenance", 0, ID_ENTER_MAINTENANCE, "ID_ENTER_MAINTENANCE", "",
                       nullptr);
        AddDescriptors(target, 1, 0, 0, 4, 0.1, 0, 0, "Emergency", 0, ID_EMERGENCY, "ID_EMERGENCY", "", nullptr);
        AddDescriptors(target, 1, 0, 0, 0.5, 7, 5, 0.55, nullptr, UI_FONT_BOOT, ID_INIT_STATUS, "ID_INIT_STATUS", "",
                       nullptr);
    }
    // Handles the same three buttons whose visibility Update then decides from the state at every
    // refresh.
    void OnEnter() override {
        if (QezPanel* p = Panel()) p->ShowWidgets(0, ID_INITIALIZE, ID_ENTER_MAINTENANCE, ID_EMERGENCY, 0);
    }
    void Update(uint8_t) override {
        QezPanel* p = Panel();
        if (!p) return;
        MACHINE& m = M();
        // Loaded once, so the buttons and the page change in this pass are decided from the same
        // state.
        const int32_t state = theKXFapp->m_AppState.load();
        const bool closed = ChainsClosed();
        (*p)[ID_INITIALIZE].Show(state == APP_READY && closed && m.m_Ready.load());
        (*p)[ID_ENTER_MAINTENANCE].Show(state == APP_READY);
        (*p)[ID_EMERGENCY].Show(!closed);
        (*p)[ID_INIT_STATUS].SetTextColor(255, 255, 255);
        (*p)[ID_INIT_STATUS].SetText(m.StatusText().c_str());
        if (state == APP_RUNNING) {
            // Set before the page change because the main page shows this same status text.
            m.SetStatusText("Stop");
            p->ShowPage("MainPage");
        }
        if (closed && m.m_Ready.load()) {
            // The chains must be closed and the machine ready for 16 refreshes in a row; the
            // sixteenth starts the axis reset. A single refresh without either condition puts the
            // count back to 0.
            if (++m.m_StartupTicks >= 16) {
                m.SetStatusText("Self Initializing Axis...");
                m.StartAxisReset();
                // Counting begins again from zero, so another automatic start needs 16 more
                // refreshes.
                m.m_StartupTicks = 0;
            }
        } else {
            m.m_StartupTicks = 0;
        }
    }
    bool OnCommand(int id, bool asynchronous) override {
        if (id != ID_INITIALIZE) return DefaultCommand(id, asynchronous);
        MACHINE& m = M();
        // The machine is put into stop even when a chain is open; only the axis reset depends on
        // the chains. The command counts as handled either way.
        m.SetState(MS_STOP);
        if (ChainsClosed()) {
            m.SetStatusText("Initializing Axis...");
            m.StartAxisReset();
        }
        return true;
    }
};

// PLACEHOLDER: the main page shows only its background and the status line.
class PlaceholderMainPage final : public KXFpage {
public:
    PlaceholderMainPage() { Register(this, "MainPage"); }
    void PaintBackground(KXFwnd* host) override { PaintBackgroundNumber(host, 1); }
    void Build(KXFpage* target) override {
        ClearDescriptors();
        AddDescriptors(target, 1, 0, 0, 0.5, 1, 5, 0.95, nullptr, UI_SHADOW | UI_LEFT_SHRINK | UI_FONT_HUGE, ID_STATUS,
                       "ID_STATUS", "", nullptr);
    }
    // Polls the text at every refresh, so a status change needs no message to this page.
    void Update(uint8_t) override {
        if (QezPanel* p = Panel()) (*p)[ID_STATUS].SetText(M().StatusText().c_str());
    }
};

// Constructing the two objects registers "StartupPage" and "MainPage", the names other pages pass
// when they change page.
PlaceholderStartupPage theStartupPage DRYER_INIT(INIT_PAGE_STARTUP);
PlaceholderMainPage theMainPage DRYER_INIT(INIT_PAGE_MAIN);

} // namespace
