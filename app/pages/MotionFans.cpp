// The fans motion page: the fan and the exhauster groups and the heating and air LEDs.
#include "app/pages/MotionFans.h"

#include <iterator>

#include "app/Ids.h"
#include "app/pages/PageAccess.h"
#include "platform/InitOrder.h"

namespace {

// The last field is the id of the group's own Speed field. On Run, GroupCommand reads that
// parameter and passes Scale(1500) / 100 to the drive as its speed. A group of the Fan kind shows
// this field in place of the position and has no jog buttons.
const MotionGroup kFan = {ID_DEBUG_VENTOLE, MOTION_ITEM_NAMES("ID_DEBUG_VENTOLE"), "<Fan>", &MACHINE::m_pFan1,
                          GroupKind::Fan, ID_DEBUG_VENTOLE + ITEM_SPEED};
const MotionGroup kExhauster = {ID_DEBUG_ESAUSTORE, MOTION_ITEM_NAMES("ID_DEBUG_ESAUSTORE"), "<Exhauster>",
                                &MACHINE::m_pExauster, GroupKind::Fan, ID_DEBUG_ESAUSTORE + ITEM_SPEED};

// Each entry has a real input point, so the shared refresh sets them all and this page needs no
// UpdateExtra. "Max Temperature" has whenSet false: it lights when its input reads 0.
const InputLed kLeds[] = {
    {ID_FAULTRESIS, "ID_FAULTRESIS", "Resistor fault", IN_FAULT_RESIS, true},
    {ID_FAULTBRUCIAT, "ID_FAULTBRUCIAT", "Burner fault", IN_FAULT_BURNER, true},
    {ID_MAXTEMPER, "ID_MAXTEMPER", "Max Temperature", IN_MAX_TEMP, false},
    {ID_BRUCIATOREON, "ID_BRUCIATOREON", "Burner ON", IN_BURNER_ON, true},
    {ID_SOVRAC_VENT, "ID_SOVRAC_VENT", "Fan overcurrent", IN_FAN_OVERC, true},
    {ID_PRESS_1, "ID_PRESS_1", "Exhauster pressure switch", IN_PRESS1_EXHAUST, true},
    {ID_PRESS_2, "ID_PRESS_2", "Fan dx pressure switch", IN_PRESS2_FAN_DX, true},
    {ID_PRESS_3, "ID_PRESS_3", "Fan sx pressure switch", IN_PRESS3_FAN_SX, true},
};

} // namespace

UI_PAGE_MotionFans theMotionFansPage DRYER_INIT(INIT_PAGE_MOTION_FANS);

UI_PAGE_MotionFans::UI_PAGE_MotionFans() : MotionPage("MotionFans", ID_MOTION_FANS, kLeds, int(std::size(kLeds))) {}

void UI_PAGE_MotionFans::Build(KXFpage* /*target*/) {
    const Placed groups[] = {{&kFan, 0.3}, {&kExhauster, 1.44}};
    BuildPage(groups, 2);
}

// Update only asks whether this mask has changed. Which layout a group gets is decided in
// AddGroup, from the drive itself.
uint32_t UI_PAGE_MotionFans::ReadyMaskNow() const {
    const MACHINE& m = PageMachine();
    return ReadyMask(m.m_pExauster, m.m_pFan1);
}
