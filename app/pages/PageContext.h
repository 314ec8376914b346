#pragma once
// What the operator screens reach from their handlers: the application's panel (QezApp's, or
// the program's main panel when no application object runs it) and the machine object. UI thread.
#include "app/QezApp.h"
#include "app/QezPanel.h"
#include "gui/KXFpanel.h"
#include "machine/Machine.h"

// The panel that shows the pages, or none before one exists.
inline KXFpanel* PagePanel() {
    QezApp* app = TheQezApp();
    if (app && app->m_pPanel) return app->m_pPanel;
    return thePanel;
}

// The application's machine (theMachine without an application object).
inline MACHINE& PageMachine() {
    QezApp* app = TheQezApp();
    return app ? app->Machine() : theMachine;
}
