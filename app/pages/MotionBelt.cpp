// The belt motion page: its two groups, its LEDs and the two raw readings.
#include "app/pages/MotionBelt.h"

#include <iterator>

#include "app/Ids.h"
#include "app/pages/PageAccess.h"
#include "platform/InitOrder.h"

namespace {

// The drive is named by a pointer to a MACHINE member, not by its address. The table can therefore
// be constant, and MotionPage looks the drive up at each use, when it may still be null.
const MotionGroup kBelt = {ID_DEBUG_TAPPETO, MOTION_ITEM_NAMES("ID_DEBUG_TAPPETO"), "<Belt>", &MACHINE::m_pBelt,
                           GroupKind::Jog, 0};
const MotionGroup kThirdPass = {ID_DEBUG_3PASS, MOTION_ITEM_NAMES("ID_DEBUG_3PASS"), "<3rd pass>",
                                &MACHINE::m_pThirdPass, GroupKind::Jog, 0};

// The order here is the order on the screen: entry k stands 20 + 17 * k pixels down, so the first
// is at 20 and the last, k = 12, at 224. The refresh skips the two entries with point -1 and
// leaves them to UpdateExtra.
const InputLed kLeds[] = {
    {ID_PULS_MARCIA, "ID_PULS_MARCIA", "Start key", IN_AUTOM_KEY, true},
    {ID_PULS_ARRESTO, "ID_PULS_ARRESTO", "Stop key", IN_PAUSE_KEY, false},
    {ID_PULS_PAUSA, "ID_PULS_PAUSA", "Pause key", IN_MANUAL_KEY, true},
    {ID_PULS_EMERG, "ID_PULS_EMERG", "Emergency", IN_EMERGENCY, false},
    {ID_FTC_CENTR_TAP_SX, "ID_FTC_CENTR_TAP_SX", "Belt centering sensor SX", IN_FTC_CENT_SX, true},
    {ID_FTC_CENTR_TAP_DX, "ID_FTC_CENTR_TAP_DX", "Belt centering sensor DX", IN_FTC_CENT_DX, true},
    {ID_FC_CENTR_TAP_SX, "ID_FC_CENTR_TAP_SX", "Belt centering limit sw. SX", IN_FC_CENT_SX, true},
    {ID_FC_CENTR_TAP_DX, "ID_FC_CENTR_TAP_DX", "Belt centering limit sw. DX", IN_FC_CENT_DX, true},
    {ID_FAULT_MOD_SICUR, "ID_FAULT_MOD_SICUR", "Security module fault", IN_FAULT_SECMOD, false},
    {ID_FTC_STACCO, "ID_FTC_STACCO", "Stop from belt", IN_FTC_STOP_PLOTTER, true},
    {ID_EMCY_PLOTTER, "ID_EMCY_PLOTTER", "Emergency from Plotter", IN_EMCY_PLOTTER, false},
    {ID_DEBUG_PID_STACCO_IN, "ID_DEBUG_PID_STACCO_IN", "Media distance [12345]", -1, true},
    {ID_DEBUG_PID_TAPPETO_VELOCITA, "ID_DEBUG_PID_TAPPETO_VELOCITA", "Printer belt speed [12345]", -1, true},
};

} // namespace

UI_PAGE_MotionBelt theMotionBeltPage DRYER_INIT(INIT_PAGE_MOTION_BELT);

// MotionPage keeps the pointer to kLeds and makes no copy, so the table must live as long as the
// page.
UI_PAGE_MotionBelt::UI_PAGE_MotionBelt() : MotionPage("MotionBelt", ID_MOTION_BELT, kLeds, int(std::size(kLeds))) {}

void UI_PAGE_MotionBelt::Build(KXFpage* /*target*/) {
    // BuildPage copies these entries, so the array may be local, but the groups they point to must
    // outlive the page. A group's frame is 0.75 high: the first ends at 1.05, which leaves 0.39
    // before the second.
    const Placed groups[] = {{&kBelt, 0.3}, {&kThirdPass, 1.44}};
    BuildPage(groups, 2);
}

// Update compares this with the mask of the last refresh. On a difference it shows the page again,
// so that each group gets the layout for its drive's new readiness.
uint32_t UI_PAGE_MotionBelt::ReadyMaskNow() const {
    const MACHINE& m = PageMachine();
    return ReadyMask(m.m_pBelt, m.m_pThirdPass);
}

void UI_PAGE_MotionBelt::UpdateExtra() {
    const MACHINE& m = PageMachine();
    // The cast keeps the low 16 bits, so the number lies between 0 and 65535 and fits the five
    // digits: 42 is shown as [00042].
    PageWidget(ID_DEBUG_PID_STACCO_IN).Printf("Media distance [%05d]", int(uint16_t(m.m_Analog[1].raw.load())));
    PageWidget(ID_DEBUG_PID_TAPPETO_VELOCITA).Printf("Printer belt speed [%05d]", int(uint16_t(m.m_Analog[0].raw.load())));
}
