// KXFwnd, the page part: the widget list, heap widgets, widget building from descriptor rows
// (group frames painted into the background) and the page switch.
#include <cstdio>

#include "framework/Log.h"
#include "framework/Parm.h"
#include "gui/KXFpage.h"
#include "gui/KXFwidget.h"
#include "gui/KXFwnd.h"
#include "platform/Utf8.h"

namespace {

constexpr size_t LIST_STEP = 50;   // the widget list grows by this many entries

// A frame row's position or size in pixels: low 12 bits at 4096 and above, else the grid's.
int FramePixels(double v, int unit, double add, int adjust) {
    if (v >= 4096) return int(v) & 0xFFF;
    return int(unit * v + add) + adjust;
}

} // namespace

void KXFwnd::AddToList(KXFwidget* widget) {
    if (m_WidgetList.size() == m_WidgetList.capacity()) m_WidgetList.reserve(m_WidgetList.size() + LIST_STEP);
    m_WidgetList.push_back(widget);
    widget->m_Listed = 1;
}

KXFwidget* KXFwnd::AddWidget(double x, double y, double w, double h, const char* textKey, const char* imageSpec, int id,
                             const char* /*name: heap widgets have none*/, uint32_t style, bool visible) {
    m_HeapWidgets.push_back(std::make_unique<KXFwidget>());
    KXFwidget* widget = m_HeapWidgets.back().get();
    widget->Create(this, x, y, w, h, textKey, imageSpec, id, "", style, WidgetParm(id));
    widget->m_Visible = visible ? 1 : 0;
    AddToList(widget);
    return widget;
}

KXFwidget& KXFwnd::GetWidget(int id) {
    for (KXFwidget* w : m_WidgetList)
        if (w->m_Id == id) return *w;
    return TheNullWidget();
}

bool KXFwnd::PushPage(KXFpage* page) {
    if (!page || m_PageCount >= MAX_PAGES) return false;
    m_PageStack[m_PageCount++] = page;
    return true;
}

void KXFwnd::PaintFrameRow(const WidgetDescriptor& row) {
    const KXFpanelLink& g = ThePanelLink();
    const int X = FramePixels(row.x, g.m_GridUnitX, g.m_GridOriginX, -10);
    const int Y = FramePixels(row.y, g.m_GridUnitY, g.m_GridOriginY, -10);
    const int W = FramePixels(row.w, g.m_GridUnitX, -2.0, 20);
    const int H = FramePixels(row.h, g.m_GridUnitY, -2.0, 18);
    wchar_t title[160] = {};
    uint32_t colour = TranslateText(row.text, title, 160);
    plat::Rect titleRect;
    m_Background.SelectFont(int(row.style));
    m_Background.SetTextBackground(false);
    if (title[0]) {
        plat::Size ext = m_Background.GetTextExtentW(title);
        titleRect = {X + 20, Y - ext.h / 2, ext.w + 10, ext.h};
        m_Background.SetClip(titleRect.x, titleRect.y, titleRect.w, titleRect.h, CLIP_SUBTRACT);
    }
    char spec[40];
    std::snprintf(spec, sizeof spec, "KXF/Rect%d_%s", (row.style & UI_ALTERNATE_SKIN) ? 2 : 1,
                  (row.style & UI_FILLED) ? "filled" : "empty");
    m_Background.DrawNineSlice(X - 3, Y - 3, W + 6, H + 6, theStockImages.Find(spec), 255);
    m_Background.SetClip(0, 0, 0, 0, CLIP_REPLACE);
    if (title[0]) {
        m_Background.SetTextColor(uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16));
        m_Background.DrawTextW(title, -1, titleRect, plat::TEXT_CENTER | plat::TEXT_SINGLELINE | plat::TEXT_VCENTER);
    }
}

void KXFwnd::BuildWidgets(KXFwidget* pool, WidgetDescriptor* list, int selectedId, bool visible) {
    if (!list) return;
    bool framed = false;
    KXFwidget* previous = nullptr;
    for (WidgetDescriptor* row = list; row->text; ++row) {
        if ((row->style & UI_KIND_MASK) == UI_KIND_FRAME) {
            PaintFrameRow(*row);
            framed = true;
            continue;
        }
        KXFwidget* widget = nullptr;
        if (pool) {
            // Bounded: a row whose id has no pool place makes no widget.
            if (row->id < 0 || row->id >= KXFpanelLink::POOL_SIZE) {
                theLog.Printf(0, "Widget %s: id %d outside the pool, not built", row->name ? row->name : "",
                              row->id);
                continue;
            }
            widget = &pool[row->id];
            // Listed already (two rows with one id): the first keeps its place in the list.
            bool listed = widget->m_Listed;
            widget->Create(this, row->x, row->y, row->w, row->h, row->text, row->image, row->id, row->name,
                           row->style, WidgetParm(row->id));
            widget->m_Visible = visible ? 1 : 0;
            if (!listed) AddToList(widget);
        } else {
            widget = AddWidget(row->x, row->y, row->w, row->h, row->text, row->image, row->id, row->name, row->style,
                               visible);
        }
        widget->m_Row = row;
        if (selectedId != 0 && selectedId == row->id) widget->SetState(1);
        if ((row->style & UI_OVERLAY) && previous && previous != widget) previous->m_Overlay = widget;
        previous = widget;
    }
    if (framed) plat::Copy(m_FrameBitmap, nullptr, m_BackgroundBitmap, {0, 0});
}

void KXFwnd::SetPage(KXFpage* page) {
    m_Ready = 0;
    if (m_PageCount > 0) {
        // A press held over the switch (a jog while a page switch comes from the machine) is
        // let go first, so that its release notification reaches the pages that handle it.
        if (m_ButtonDown || m_Pressed) EndPress(m_PressX, m_PressY);
        for (int i = 0; i < m_PageCount; ++i) m_PageStack[i]->OnLeave();
        for (KXFwidget* w : m_WidgetList) w->m_Listed = 0;
        m_WidgetList.clear();
        // Heap widgets are all in the list: dropped with it, none is reachable any more.
        m_HeapWidgets.clear();
        m_BusyWidget = nullptr;
        m_PageCount = 0;
    }
    if (page) {
        m_PageStack[0] = page;
        m_PageCount = 1;
        page->m_Host = this;
        page->Build(page);
        page->Load();
        page->PaintBackground(this);
        BuildWidgets(ThePanelLink().Pool(), page->m_Descriptors, page->m_SelectedId, true);
        page->OnEnter();
        for (int i = 0; i < m_PageCount; ++i) m_PageStack[i]->OnEnter();
    }
    PeriodicUpdate(0);
    for (size_t i = 0; i < m_WidgetList.size(); ++i)
        if (m_WidgetList[i]->m_Visible) m_WidgetList[i]->Draw();
    m_Ready = 1;
    Present();
}
