// The start page: its widgets, their visibility by application state, the hand-over to the main
// page and the automatic start of the axis initialisation.
#include "app/pages/StartupPage.h"

#include "app/Ids.h"
#include "app/pages/PageSupport.h"
#include "gui/KXFwidget.h"
#include "machine/Machine.h"
#include "platform/InitOrder.h"

UI_PAGE_StartupPage theStartupPage DRYER_INIT(INIT_PAGE_STARTUP);

namespace {

const PageRow kStartRows[] = {
    {ID_INITIALIZE, "ID_INITIALIZE", "Initialize", 0, 1, 4, 0, 0, ""},
    {ID_ENTER_MAINTENANCE, "ID_ENTER_MAINTENANCE", "Maintenance", 0, 7, 1, 0, 0, ""},
    {ID_EMERGENCY, "ID_EMERGENCY", "Emergency", 0, 4, 0.1, 0, 0, ""},
    {ID_INIT_STATUS, "ID_INIT_STATUS", nullptr, UI_FONT_BOOT, 0.5, 7, 5, 0.55, ""},
};

// Both emergency chains closed: the dryer's own and the printer's.
bool ChainsClosed() { return !AppMachine().ChainOpen(); }

} // namespace

UI_PAGE_StartupPage::UI_PAGE_StartupPage() { Register(this, "StartupPage"); }

void UI_PAGE_StartupPage::Build(KXFpage* target) {
    target->ClearDescriptors();
    AddRows(target, kStartRows);
}

void UI_PAGE_StartupPage::PaintBackground(KXFwnd* host) {
    if (!host) return;
    QezPanel* panel = AppPanel();
    host->DrawBackgroundImage(panel ? panel->m_Backgrounds[0].get() : nullptr);
    host->RestoreFrame(0, 0, 0, 0);
}

void UI_PAGE_StartupPage::OnEnter() {
    if (QezPanel* panel = AppPanel()) panel->ShowWidgets(false, ID_INITIALIZE, ID_ENTER_MAINTENANCE, ID_EMERGENCY, 0);
}

void UI_PAGE_StartupPage::Update(uint8_t /*periodic*/) {
    MACHINE& m = AppMachine();
    QezPanel* host = AppPanel();
    if (!host) return;
    KXFpanel& panel = *host;
    const int32_t state = theKXFapp ? theKXFapp->m_AppState.load() : APP_STARTING;
    const bool closed = ChainsClosed();
    const bool ready = m.m_Ready.load() != 0;

    panel[ID_INITIALIZE].Show(state == APP_READY && closed && ready);
    panel[ID_ENTER_MAINTENANCE].Show(state == APP_READY);
    panel[ID_EMERGENCY].Show(!closed);
    KXFwidget& status = panel[ID_INIT_STATUS];
    status.SetTextColor(255, 255, 255);
    status.SetText(m.StatusText().c_str());

    if (state == APP_RUNNING) {
        m.SetStatusText("Stop");
        panel.ShowPage("MainPage");
    }

    // The application state is not part of this count: the fault box's restart and the panel
    // reset it, and an initialisation already running refuses a second one.
    if (closed && ready) {
        const int16_t ticks = int16_t(m.m_StartupTicks.load() + 1);
        m.m_StartupTicks.store(ticks);
        if (ticks >= AUTO_START_TICKS) {
            m.m_StartupTicks.store(0);
            StartAxisInitialisation("Self Initializing Axis...");
        }
    } else {
        m.m_StartupTicks.store(0);
    }
}

bool UI_PAGE_StartupPage::OnCommand(int id, bool asynchronous) {
    MACHINE& m = AppMachine();
    if (id != ID_INITIALIZE) return DefaultCommand(id, asynchronous);
    m.m_State.store(MS_STOP);
    if (ChainsClosed()) StartAxisInitialisation("Initializing Axis...");
    return true;
}

void UI_PAGE_StartupPage::StartAxisInitialisation(const char* status) {
    MACHINE& m = AppMachine();
    // A second initialisation thread must not start while the first holds the axes.
    if (m.AxisResetRunning()) return;
    m.SetStatusText(status);
    if (QezPanel* panel = AppPanel()) {
        (*panel)[ID_INIT_STATUS].SetText(status);
        panel->RedrawNow();
    }
    if (m.StartAxisReset()) m.Beep(3);
}
