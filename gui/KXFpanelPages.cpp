// KXFpanel, the page part: switching to a page by name (from any thread through the UI thread),
// showing the current page again, and the widget groups shown or enabled together.
#include <cstdarg>

#include "gui/KXFpanel.h"

void KXFpanel::ShowPage(const char* name) {
    if (!OnUiThread()) {
        RequestPage(name);
        return;
    }
    if (name) {
        if (KXFpage* page = KXFpage::Find(name)) SetPage(page);
        return;
    }
    if (m_PageCount > 0) SetPage(m_PageStack[0]);
}

KXFwidget& KXFpanel::operator[](int id) {
    if (id < 0 || id >= POOL_SIZE || !m_Widgets) return TheNullWidget();
    return m_Widgets[id];
}

namespace {

// Calls `apply` on the pool widget of every id of the list (first, then the rest up to a 0).
template <typename Apply>
void ForEachId(KXFpanel& panel, int first, va_list args, Apply apply) {
    for (int id = first; id != 0; id = va_arg(args, int)) apply((panel)[id]);
}

} // namespace

void KXFpanel::ShowWidgets(int show, int id, ...) {
    va_list args;
    va_start(args, id);
    ForEachId(*this, id, args, [show](KXFwidget& w) { w.Show(show); });
    va_end(args);
}

void KXFpanel::EnableWidgets(int enable, int id, ...) {
    va_list args;
    va_start(args, id);
    ForEachId(*this, id, args, [enable](KXFwidget& w) { w.Enable(enable); });
    va_end(args);
}
