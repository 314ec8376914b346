// "MenuSettings": the three buttons and where they lead.
#include "app/pages/MenuSettings.h"

#include "app/Ids.h"
#include "app/pages/PageContext.h"
#include "app/pages/PageRows.h"
#include "gui/KXFwidget.h"
#include "platform/InitOrder.h"

namespace {

// Back stands at y 7, as in the maintenance menu, so it keeps its place when the user moves
// between the two.
const PageRow kMenuRows[] = {
    {ID_SETUP, "ID_SETUP", "Icon_Settings", UI_KIND_BUTTON, 0, 0, 1, 1, ""},
    {ID_SYSTEM_SETTINGS, "ID_SYSTEM_SETTINGS", "Icon_Parameters", UI_KIND_BUTTON, 0, 1, 1, 1, ""},
    {ID_BACK, "ID_BACK", "Icon_Back", UI_KIND_BUTTON, 0, 7, 1, 1, ""},
};

} // namespace

UI_PAGE_MenuSettings theMenuSettingsPage DRYER_INIT(INIT_PAGE_MENU_SETTINGS);

UI_PAGE_MenuSettings::UI_PAGE_MenuSettings() { Register(this, "MenuSettings"); }

void UI_PAGE_MenuSettings::Build(KXFpage* target) {
    ClearDescriptors();
    AddRows(target, kMenuRows);
}

bool UI_PAGE_MenuSettings::OnCommand(int id, bool asynchronous) {
    // An id outside the three leaves next null, which is what sends it on to DefaultCommand.
    const char* next = id == ID_SETUP             ? "Setup"
                       : id == ID_SYSTEM_SETTINGS ? "SystemSettings"
                       : id == ID_BACK            ? "MainPage"
                                                  : nullptr;
    if (!next) return DefaultCommand(id, asynchronous);
    // Without a panel nothing is shown, yet the command still counts as handled and DefaultCommand
    // is not tried.
    if (KXFpanel* panel = PagePanel()) panel->ShowPage(next);
    return true;
}
