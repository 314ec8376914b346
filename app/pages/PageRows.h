#pragma once
// PageRow: one widget declaration of an operator screen as a constant row (id, name, image spec,
// style, grid position and size, text key), and AddRows, which declares a table of them on a page
// in order. Screens keep their layout in such tables and choose whole groups by condition.
#include <cstddef>
#include <cstdint>

#include "gui/KXFpage.h"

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
