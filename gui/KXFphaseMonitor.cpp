// The phase monitor: layout, state texts, trace toggles.
#include "gui/KXFphaseMonitor.h"

#include <algorithm>
#include <cstdio>

#include "automation/Phase.h"
#include "framework/Log.h"
#include "gui/DebugCommon.h"
#include "platform/InitOrder.h"
#include "platform/Utf8.h"

// Shows the phases of thePhaseList in a grid of cells and lets an operator switch the trace flag
// of each. Toggle computes the layout first, because Open takes the window size from it.
// DrawLabels paints names, separators and LOG boxes, while DrawValues rewrites the state texts and
// lays the window out again when the phase count has changed. Drawing and OnClick share m_Rows, so
// a click finds the cell that Cell placed.
KXFphaseMonitor thePhaseMonitor DRYER_INIT(INIT_MONITORS);

namespace {
int ScreenHeight() {
    plat::WindowTree* tree = plat::TheWindowTree();
    return tree ? tree->Screen().Height() : 480;
}
} // namespace

// Rows are first limited by the screen, then spread evenly over the columns. Height 480 gives (480
// - 50) / 14 = 30 rows at most; 45 phases need 2 columns of (45 + 2) / 2 = 23 rows, in a window of
// 510 x 347. A negative count is treated as 0.
KXFphaseMonitor::Layout KXFphaseMonitor::LayoutFor(int32_t phases, int screenHeight) {
    Layout l;
    l.maxRows = std::max(1, (screenHeight - 50) / ROW_HEIGHT);
    const int32_t n = std::max<int32_t>(phases, 0);
    l.rows = std::min(l.maxRows, n);
    l.columns = (n + l.maxRows - 1) / l.maxRows;
    if (l.columns > 1) l.rows = (n + l.columns) / l.columns;
    l.width = std::max<int32_t>(l.columns, 1) * COLUMN_WIDTH + 10;
    l.height = l.rows * ROW_HEIGHT + 25;
    return l;
}

void KXFphaseMonitor::ApplyLayout(int32_t phases) {
    const Layout l = LayoutFor(phases, ScreenHeight());
    m_PhaseCount = phases;
    m_MaxRows = l.maxRows;
    m_Rows = l.rows;
    m_Columns = l.columns;
    m_Width = l.width;
    m_Height = l.height;
}

void KXFphaseMonitor::Toggle() {
    KXFphaseMonitor& m = thePhaseMonitor;
    if (m.IsOpen()) {
        m.Close();
        return;
    }
    m.ApplyLayout(thePhaseList.Count());
    if (m.Open(10, 10, m.m_Width, m.m_Height, "KXFphase Monitor")) m.SetRefresh(100);
}

// Cells fill column by column: with 23 rows, phase 25 is in column 1, row 2, at (250, 48).
plat::Rect KXFphaseMonitor::Cell(int32_t i) const {
    const int32_t rows = std::max<int32_t>(m_Rows, 1);   // no phases yet: never a division by 0
    return {COLUMN_WIDTH * (i / rows), 20 + ROW_HEIGHT * (i % rows), COLUMN_WIDTH, ROW_HEIGHT};
}

void KXFphaseMonitor::DrawLabels(KXFdc& dc) {
    // The list may have changed since the last layout, so only phases that have both an entry and
    // a cell are drawn.
    const int32_t n = std::min(thePhaseList.Count(), m_PhaseCount);
    for (int32_t i = 0; i < n; ++i) {
        const Phase* phase = thePhaseList.At(i);
        if (!phase) continue;
        const plat::Rect c = Cell(i);
        char name[sizeof phase->name];
        snprintf(name, sizeof name, "%s", phase->name);
        plat::Rect r{c.x + 5, c.y, 95, ROW_HEIGHT};
        dc.DrawTextW(plat::DecodeUtf8(name), r, plat::TEXT_RIGHT | plat::TEXT_SINGLELINE);
    }
    const plat::Pen line{plat::Rgb(255, 255, 255), 1};
    for (int32_t k = 1; k < m_Columns; ++k) dc.DrawLine({COLUMN_WIDTH * k, 22}, {COLUMN_WIDTH * k, m_Height - 5}, line);
    // The trace toggles, small font, transparent background.
    const plat::Font keep = dc.GetFont();
    dc.SetFont(m_SmallFont);
    dc.SetTextBackground(false);
    const int logWidth = dc.GetTextExtent("LOG").w;
    for (int32_t i = 0; i < n; ++i) {
        const Phase* phase = thePhaseList.At(i);
        if (!phase) continue;
        const plat::Rect c = Cell(i);
        const plat::Rect box{c.x + 220, c.y + 2, 8 + logWidth, 12};
        if (phase->Tracing()) {
            dc.FillRect(box, plat::Rgb(200, 200, 200));
            dc.SetTextColor(1, 1, 1);
        } else {
            const plat::Pen white{m_WhiteBrush, 1};
            dc.DrawRectangle(box, &white, nullptr);
            dc.SetTextColor(255, 255, 255);
        }
        plat::Rect text = box;
        dc.DrawTextW(L"LOG", text, plat::TEXT_CENTER | plat::TEXT_VCENTER | plat::TEXT_SINGLELINE);
    }
    // The toggles changed font, colour and background mode. DrawValues sets none of these itself,
    // and its padded texts need the opaque background to cover older ones.
    dc.SetFont(keep);
    dc.SetTextColor(255, 255, 255);
    dc.SetTextBackground(true, m_GreyBrush);
}

void KXFphaseMonitor::DrawValues(KXFdc& dc) {
    if (!IsOpen()) return;
    const int32_t count = thePhaseList.Count();
    if (count != m_PhaseCount) {
        // A phase came or went: the window is laid out again and repainted whole.
        ApplyLayout(count);
        // Nothing is drawn in this pass, since the cells have just moved.
        Resize(m_Width, m_Height);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const Phase* phase = thePhaseList.At(i);
        if (!phase) continue;
        char state[12];
        char text[64];
        // Padding to 48 characters lets a short state text overwrite the rest of a longer one.
        snprintf(text, sizeof text, "%-48s", phase->StateText(state));
        const plat::Rect c = Cell(i);
        // Ends at x + 220, where the LOG box begins, so a refresh leaves the toggle alone.
        plat::Rect r{c.x + 105, c.y, 115, ROW_HEIGHT};
        dc.DrawTextW(plat::DecodeUtf8(text), r, plat::TEXT_SINGLELINE);
    }
}

void KXFphaseMonitor::OnClick(unsigned, plat::Point p) {
    if (!HasAccessLevel(DEBUG_ACCESS_LEVEL) || m_Rows <= 0 || p.x < 0 || p.y < 20) return;
    const int32_t row = (p.y - 20) / ROW_HEIGHT;
    if (row >= m_Rows) return;   // the margin below a column's last row belongs to no phase
    // The inverse of Cell: with 23 rows, a click at (300, 50) gives row 2 of column 1, so index
    // 25. The whole cell reacts, not just the LOG box.
    const int32_t index = m_Rows * (p.x / COLUMN_WIDTH) + row;
    if (index >= thePhaseList.Count()) return;
    Phase* phase = thePhaseList.At(index);
    if (!phase) return;
    phase->trace.store(phase->Tracing() ? 0 : 1);
    // The toggle's look is drawn by DrawLabels, so a new state text alone would not show the
    // change.
    PaintAll();
}
