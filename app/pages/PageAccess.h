#pragma once
// What the maintenance screens reach besides app/pages/PageSupport.h (the machine): the pool
// widgets of the panel that shows them and its page switch. UI thread.
#include "app/pages/PageSupport.h"
#include "gui/KXFpanel.h"
#include "machine/Machine.h"

// The pool widget of the id on the panel; the null widget without a panel.
inline KXFwidget& PageWidget(int id) {
    static KXFwidget none;
    return thePanel ? (*thePanel)[id] : none;
}

inline void PageShow(const char* name) {
    if (thePanel) thePanel->ShowPage(name);
}
