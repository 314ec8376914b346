#pragma once
// What the operator screens share: the application's panel, machine and parameters as the pages
// reach them,
// and PageRow, one widget declaration as a constant row (id, name, image spec, style, grid
// position and size, text key), with AddRows, which declares a table of them on a page in order.
// Screens keep their layout in such tables and choose whole groups by condition. UI thread.
#include <cstddef>
#include <cstdint>

#include "app/QezApp.h"
#include "app/QezPanel.h"
#include "framework/Parm.h"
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
// The parameters the application declared and loaded (the program's theParms).
inline Parms& AppParameters() {
    QezApp* app = TheQezApp();
    return app ? app->Parameters() : theParms;
}

struct PageRow {
    int32_t id;
    const char* name;
    const char* image;   // image spec, null for none
    uint32_t style;
    double x, y, w, h;   // grid units; 0 size fits the picture or the text
    const char* text;    // text key, "" for none
};

// Declares one row (repeat count 1) on the target page.
inline void AddRow(KXFpage* target, const PageRow& r) {
    KXFpage::AddDescriptors(target, 1, 0, 0, r.x, r.y, r.w, r.h, r.image, r.style, r.id, r.name, r.text, nullptr);
}

template <size_t N>
inline void AddRows(KXFpage* target, const PageRow (&rows)[N]) {
    for (const PageRow& r : rows) AddRow(target, r);
}
