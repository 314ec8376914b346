// The maintenance menu: its buttons and the page each one shows.
#include "app/pages/MenuParms.h"

#include "app/Ids.h"
#include "app/pages/PageAccess.h"
#include "app/pages/PageRows.h"
#include "platform/InitOrder.h"

namespace {

constexpr uint32_t BUTTON = 0x400;   // UI_KIND_BUTTON

// The motion buttons stand at y n, n + 1, n + 2: n is 3, or 2 without the PID button.
const PageRow kMotionRows[] = {
    {ID_MOTION_BELT, "ID_MOTION_BELT", nullptr, BUTTON, 0, 0, 1, 1, "Belt Motion\ndiagnostic"},
    {ID_MOTION_EXIT, "ID_MOTION_EXIT", nullptr, BUTTON, 0, 1, 1, 1, "Exit Motion\ndiagnostic"},
    {ID_MOTION_FANS, "ID_MOTION_FANS", nullptr, BUTTON, 0, 2, 1, 1, "Fans Motion\ndiagnostic"},
};

struct MenuTarget {
    int32_t id;
    const char* page;
};
// Back has no entry here, so OnCommand hands it to DefaultCommand. The motion pages that include
// this menu answer Back themselves and show "MainPage".
const MenuTarget kTargets[] = {
    {ID_DEBUG, "Diagnostics"},       {ID_PARAMETERS, "Parameters"}, {ID_PIDS, "Pids"},
    {ID_MOTION_BELT, "MotionBelt"}, {ID_MOTION_EXIT, "MotionExit"}, {ID_MOTION_FANS, "MotionFans"},
};

} // namespace

UI_PAGE_MenuParms theMenuParmsPage DRYER_INIT(INIT_PAGE_MENU_PARMS);

UI_PAGE_MenuParms::UI_PAGE_MenuParms() { Register(this, "MenuParms"); }

// The rows are added to target, the page that receives the column, and whatever it already holds
// is left in place.
void UI_PAGE_MenuParms::Build(KXFpage* target) {
    // Read once per build, so a change of the flag shows only after the next build.
    const bool paperOnly = PageMachine().m_PaperOnly.load() != 0;
    AddRow(target, {ID_DEBUG, "ID_DEBUG", nullptr, BUTTON, 0, 0, 1, 1, "Tools"});
    AddRow(target, {ID_PARAMETERS, "ID_PARAMETERS", nullptr, BUTTON, 0, 1, 1, 1, "Parameters"});
    if (!paperOnly) AddRow(target, {ID_PIDS, "ID_PIDS", nullptr, BUTTON, 0, 2, 1, 1, "PIDs\ndiagnostic"});
    const double n = paperOnly ? 2 : 3;
    // Each row is a copy, so the shift never reaches the constant table and cannot add up over
    // repeated builds. With the PIDs button the three stand at y 3, 4 and 5, without it at 2, 3
    // and 4; Back stays at 7.
    for (PageRow row : kMotionRows) {
        row.y += n;
        AddRow(target, row);
    }
    AddRow(target, {ID_BACK, "ID_BACK", "Icon_Back", BUTTON, 0, 7, 1, 1, ""});
}

bool UI_PAGE_MenuParms::OnCommand(int id, bool asynchronous) {
    for (const MenuTarget& t : kTargets) {
        if (t.id != id) continue;
        PageShow(t.page);
        return true;
    }
    return DefaultCommand(id, asynchronous);
}
