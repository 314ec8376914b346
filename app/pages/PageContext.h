#pragma once
// What the settings screens reach besides app/pages/PageSupport.h (the machine): the panel that
// shows them (QezApp's, or the program's main panel when no application object runs it). UI thread.
#include "app/pages/PageSupport.h"
#include "app/QezPanel.h"
#include "gui/KXFpanel.h"
#include "machine/Machine.h"

// The panel that shows the pages, or none before one exists.
inline KXFpanel* PagePanel() {
    QezApp* app = TheQezApp();
    if (app && app->m_pPanel) return app->m_pPanel;
    return thePanel;
}
