#pragma once
// What the operator screens reach: the machine the application runs (theMachine without an
// application object, as in tests of a page alone) and the panel that shows them. UI thread.
#include "app/QezApp.h"
#include "gui/KXFpanel.h"
#include "machine/Machine.h"

inline MACHINE& PageMachine() {
    QezApp* app = TheQezApp();
    return app ? app->Machine() : theMachine;
}

// The pool widget of the id on the panel; the null widget without a panel.
inline KXFwidget& PageWidget(int id) {
    static KXFwidget none;
    return thePanel ? (*thePanel)[id] : none;
}

inline void PageShow(const char* name) {
    if (thePanel) thePanel->ShowPage(name);
}
