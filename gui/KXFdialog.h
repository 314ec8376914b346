#pragma once
// The common opening and closing of the panel's modal dialogs (the keyboard, the message and
// fault boxes, the list pop-up): each is a KXFwnd created as a child window that covers the whole
// panel, on top of its siblings and shown; the press that opened it is ended on the parent by a
// posted button release, so a hold-to-run control under the finger never stays held while the
// dialog is up. The caller runs the dialog's modal loop, deletes the dialog and, for the boxes
// and the keyboard, has its own window redrawn at once. UI thread only.
#include "gui/KXFwnd.h"

// Creates the dialog's window over `parent` (0, 0 to the panel's size) with the window style
// (plat::WINDOW_DBLCLKS where double clicks are wanted), brings it to the top, shows it and posts
// the release to the parent. False when the window system refuses the window.
bool OpenDialogWindow(KXFwnd& dialog, KXFwnd& parent, unsigned style);
// Runs the dialog's modal loop; its result, or -1 when the program is quitting.
int RunDialogLoop(KXFwnd& dialog);
// Ends the dialog's modal loop with the result (hidden first when asked).
void EndDialogLoop(KXFwnd& dialog, int result, bool hide);
// The cells of the panel's grid along one side: the size less the two margins, in whole cells.
int GridCells(int size, int origin, int unit);
