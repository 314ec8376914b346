#pragma once
// What the operator screens share: the application's panel, machine and parameters as the pages
// reach them, and the constant widget rows of app/pages/PageRows.h. UI thread.

#include "app/QezApp.h"
#include "app/QezPanel.h"
#include "framework/Parm.h"
#include "app/pages/PageRows.h"
#include "gui/KXFpage.h"
#include "machine/Machine.h"

// The application's panel, none before it runs (or without an application object).
inline QezPanel* AppPanel() {
    QezApp* app = TheQezApp();
    return app ? app->m_pPanel : nullptr;
}
// The machine the application runs (the program's theMachine unless a test gives its own).
inline MACHINE& AppMachine() {
    QezApp* app = TheQezApp();
    return app ? app->Machine() : theMachine;
}
// The same machine, by the name the settings and maintenance screens use.
inline MACHINE& PageMachine() { return AppMachine(); }
// The parameters the application declared and loaded (the program's theParms).
inline Parms& AppParameters() {
    QezApp* app = TheQezApp();
    return app ? app->Parameters() : theParms;
}
