// The exit motion page: plaiter pull, pendulum and winder groups, the pendulum test, the LEDs.
#include "app/pages/MotionExit.h"

#include <iterator>

#include "app/Ids.h"
#include "app/pages/PageAccess.h"
#include "platform/InitOrder.h"

namespace {

// GroupCommand picks out this base id and jogs the group at m_VelJogFaldatore * 30 instead of
// JOG_SPEED; a setting of 20 gives the same 600.
const MotionGroup kPlaiterPull = {ID_DEBUG_FALDATORE, MOTION_ITEM_NAMES("ID_DEBUG_FALDATORE"), "Plaiter",
                                  &MACHINE::m_pPlaiterPull, GroupKind::Jog, 0};
// The Pendulum kind adds Home to the jog buttons of a ready drive, and the test button from access
// level 5 up.
const MotionGroup kPendulum = {ID_DEBUG_PENDOLO, MOTION_ITEM_NAMES("ID_DEBUG_PENDOLO"), "Pendulum",
                               &MACHINE::m_pPlaiter, GroupKind::Pendulum, 0};
const MotionGroup kWinder = {ID_DEBUG_AVVOLGITORE, MOTION_ITEM_NAMES("ID_DEBUG_AVVOLGITORE"), "Winder",
                             &MACHINE::m_pWinder, GroupKind::Jog, 0};

const InputLed kLeds[] = {
    {ID_FINE_CORSA_BALL, "ID_FINE_CORSA_BALL", "Exit compens. up limit sw.", IN_FC_OUT_COMP_UP, false},
    {ID_FINE_CORSA_BALLBASSO, "ID_FINE_CORSA_BALLBASSO", "Exit compens. down limit sw.", IN_FC_OUT_COMP_DN, false},
    {ID_FTC_MAX_DIAM, "ID_FTC_MAX_DIAM", "Max winder diameter sensor", IN_FTC_MAX_DIAM, true},
    {ID_PRX_POS_WINDER, "ID_PRX_POS_WINDER", "Winder proximity sensor", IN_PRX_POS_WINDER, true},
    {ID_DEBUG_PID_BALLERINO_IN, "ID_DEBUG_PID_BALLERINO_IN", "Exit compensator [12345]", -1, true},
};

} // namespace

UI_PAGE_MotionExit theMotionExitPage DRYER_INIT(INIT_PAGE_MOTION_EXIT);

UI_PAGE_MotionExit::UI_PAGE_MotionExit() : MotionPage("MotionExit", ID_MOTION_EXIT, kLeds, int(std::size(kLeds))) {}

void UI_PAGE_MotionExit::Build(KXFpage* /*target*/) {
    const MACHINE& m = PageMachine();
    // MAX_GROUPS is 3, just enough for the pull, the pendulum and the winder together.
    Placed groups[MAX_GROUPS];
    int n = 0;
    double y = 0.3;
    if (m.m_pPlaiterPull) {
        groups[n++] = {&kPlaiterPull, 0.3};
        y = 1.44;
        // The pendulum is considered only inside the plaiter pull's branch: without the pull drive
        // it gets no group, whatever m_Release2 says.
        if (m.m_Release2.load()) {
            groups[n++] = {&kPendulum, 1.44};
            y = 2.58;
        }
    }
    // The winder takes the first free height: 0.3 alone, 1.44 below the pull, 2.58 below both. It
    // is placed even when its drive is null; AddGroup then treats it as not ready and GroupCommand
    // refuses its buttons.
    groups[n++] = {&kWinder, y};
    BuildPage(groups, n);
}

uint32_t UI_PAGE_MotionExit::ReadyMaskNow() const {
    const MACHINE& m = PageMachine();
    return ReadyMask(m.m_pPlaiterPull, m.m_pPlaiter, m.m_pWinder);
}

void UI_PAGE_MotionExit::UpdateExtra() {
    const MACHINE& m = PageMachine();
    // The button takes its state from the machine's flag at each refresh, so it also follows a
    // change made elsewhere.
    PageWidget(ID_PROFILE).SetState(m.m_PendulumRun.load());
    PageWidget(ID_DEBUG_PID_BALLERINO_IN).Printf("Exit compensator [%05d]", int(uint16_t(m.m_Analog[3].raw.load())));
}

// The test button belongs to no group's id range, so it is handled here, and the other ids go to
// the shared page.
bool UI_PAGE_MotionExit::OnCommand(int id, bool asynchronous) {
    if (id != ID_PROFILE) return MotionPage::OnCommand(id, asynchronous);
    MACHINE& m = PageMachine();
    const bool run = !m.m_PendulumRun.load();
    // Stopping the test is always allowed; starting it only where a drive may be moved by hand.
    if (run && (!MotionAllowed(m) || !m.m_pPlaiter)) {
        // A refused start beeps and leaves the flag as it was; true is returned because the
        // command has been dealt with.
        m.Beep(1);
        return true;
    }
    m.m_PendulumRun.store(run);
    return true;
}
