// The dialogs' common opening (child window over the panel, the posted release) and the running,
// ending and closing redraw of their modal loops.
#include "gui/KXFdialog.h"

#include "platform/ui/WindowTree.h"

bool OpenDialogWindow(KXFwnd& dialog, KXFwnd& parent, unsigned style) {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree) return false;
    const KXFpanelLink& panel = ThePanelLink();
    if (!dialog.CreateWindow(&parent, {0, 0, panel.m_PanelWidth, panel.m_PanelHeight}, style, false)) return false;
    tree->BringToTop(dialog);
    tree->Show(dialog, true);
    // The press that opened the dialog ends on the parent (no key flags, point 0, 0).
    tree->Post(parent.Id(), plat::MSG_LBUTTONUP);
    return true;
}

int RunDialogLoop(KXFwnd& dialog) {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree || !dialog.Exists()) return -1;
    return tree->RunModalLoop(dialog);
}

void EndDialogLoop(KXFwnd& dialog, int result, bool hide) {
    plat::WindowTree* tree = plat::TheWindowTree();
    if (!tree) return;
    if (hide) tree->Show(dialog, false);
    tree->EndModalLoop(dialog, result);
}

int GridCells(int size, int origin, int unit) {
    if (unit <= 0) return 0;
    return (size - 2 * origin + unit / 2) / unit;
}
