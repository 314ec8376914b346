// The PID monitor: values, gains, the chart and its buttons.
#include "gui/KXFpidMonitor.h"

#include <cmath>
#include <cstdio>

#include "automation/Pid.h"
#include "gui/DebugCommon.h"
#include "platform/InitOrder.h"
#include "platform/Utf8.h"

// Follows one listed controller in a window of numbers and a trend chart. Open binds the
// controller and allocates two surfaces. DrawLabels, run on a full paint, draws the grid into
// m_Chart, sets m_Scale and hands the sampling period to the controller; DrawValues then copies
// that grid to m_Back, adds the traces and copies the result into the window's buffer. The button
// and click handlers only change settings and call PaintAll, so their effect comes through
// DrawLabels.
KXFpidMonitor thePidMonitors[MONITOR_OBJECTS] DRYER_INIT(INIT_MONITORS);

namespace {

// The order is fixed by DrawLabels and OnButton: index 1 is RUN, 2 to 5 pick from kZooms and 6 to
// 11 from kPeriods.
constexpr const char* kButtons[] = {"LOG", "RUN", "x1", "x2", "x4", "x8", "10ms", "50ms", "100ms", "200ms", "500ms", "1s"};
constexpr int kButtonCount = int(sizeof kButtons / sizeof kButtons[0]);
constexpr int kZooms[] = {100, 50, 25, 12};
constexpr int kPeriods[] = {10, 50, 100, 200, 500, 1000};
// The first nine titles match values[] in DrawValues and the last four match gains[]. Rows 1 to 8
// also stand for traces 0 to 7, so a reordering must be made in all of these places.
constexpr const char* kRows[] = {"SET:", "IN:", "FFREF:", "ERR:", "OUT:", "P:", "I:", "D:", "FF:", "Kp:", "Ki:", "Kd:", "Kff:"};
constexpr uint32_t kTraceColours[KXFpidMonitor::TRACES] = {
    plat::Rgb(170, 130, 74), plat::Rgb(255, 128, 0), plat::Rgb(255, 0, 0),   plat::Rgb(0, 0, 255),
    plat::Rgb(0, 255, 0),    plat::Rgb(255, 255, 0), plat::Rgb(255, 0, 255), plat::Rgb(0, 255, 255),
};
const uint32_t kGrid = plat::Rgb(128, 128, 128);

void Text(KXFdc& dc, const char* s, plat::Rect r, unsigned format) {
    dc.DrawTextW(plat::DecodeUtf8(s), r, format | plat::TEXT_SINGLELINE);
}

} // namespace

KXFpidMonitor::KXFpidMonitor() {
    for (int t = 0; t < TRACES; ++t) m_Pens[t] = {kTraceColours[t], 1};
}

// Only the address is looked up in the list, so m_Pid is not dereferenced once its controller has
// left.
Pid* KXFpidMonitor::Controller() const { return m_Pid && thePidList.Contains(m_Pid) ? m_Pid : nullptr; }

bool KXFpidMonitor::Open(int x, int y, Pid* pid) {
    if (IsOpen()) {
        Close();
        return false;
    }
    if (!pid || !thePidList.Contains(pid)) return false;
    m_Pid = pid;
    m_Run = 1;
    char caption[64];
    snprintf(caption, sizeof caption, "%s PID Monitor", pid->name);
    m_CaptionFormat = plat::TEXT_LEFT;
    if (!HUDwnd::Open(x, y, 520, 207, caption)) return false;
    SetRefresh(100);
    m_ChartWidth = CHART_WIDTH;
    m_ChartHeight = CHART_HEIGHT;
    m_Zoom = 25;
    // Until this allocation HasChart is false, and both draw methods stop after the texts.
    m_Chart.Allocate(m_ChartWidth, m_ChartHeight);
    m_Back.Allocate(m_ChartWidth, m_ChartHeight);
    for (uint8_t& v : m_Visible) v = 0;
    m_Visible[Pid::TREND_ERROR] = m_Visible[Pid::TREND_OUTPUT] = 1;
    m_PeriodMs = 100;
    return true;
}

void KXFpidMonitor::OnClose() {
    // The chart's surfaces go with the window; the next opening makes them afresh.
    m_Chart = {};
    m_Back = {};
}

// Zero lies at mid-height. At zoom 25 the scale is 182 * 100 / 25 = 728, so 25 maps to 91 - 91 =
// 0, the top edge, and -25 to 182. NaN fails the first comparison and becomes -1000000. m_Scale
// must have been set by DrawLabels.
int KXFpidMonitor::ValueY(double value) const {
    const double y = m_ChartHeight / 2 - double(m_Scale) * value / 200.0;
    // Far-off or undefined values are held at the chart's edges (a truncation stays defined).
    if (!(y > -1e6)) return -1000000;
    if (y > 1e6) return 1000000;
    return int(y);
}

void KXFpidMonitor::DrawLabels(KXFdc& dc) {
    Pid* pid = Controller();
    bool lit[kButtonCount] = {};
    lit[1] = m_Run != 0;
    for (int i = 0; i < 4; ++i) lit[2 + i] = m_Zoom == kZooms[i];
    for (int i = 0; i < 6; ++i) lit[6 + i] = m_PeriodMs == kPeriods[i];
    DrawTitleButtons(dc, kButtons, lit, kButtonCount);
    for (int r = 0; r < int(sizeof kRows / sizeof kRows[0]); ++r) {
        const int top = 20 + ROW_HEIGHT * r;
        Text(dc, kRows[r], {20, top, 35, ROW_HEIGHT}, plat::TEXT_RIGHT);
        if (r >= 1 && r <= TRACES) {
            const uint32_t colour = m_Visible[r - 1] ? kTraceColours[r - 1] : plat::Rgb(55, 55, 55);
            dc.FillRect({5, 22 + ROW_HEIGHT * r, 10, 10}, colour);
        }
    }
    if (!HasChart()) return;
    KXFdc chart(&m_Chart);
    chart.SetFont(m_SmallFont);
    chart.SetTextColor(192, 192, 192);
    chart.FillRect(m_Chart.Bounds(), plat::Rgb(100, 100, 100));
    m_Scale = m_ChartHeight * 100 / (m_Zoom > 0 ? m_Zoom : 25);
    const plat::Pen grid{kGrid, 1};
    char text[16];
    for (int n = 100; n >= -100; n -= 10) {
        // The same mapping as ValueY in whole numbers, so lines and traces agree. At zoom 25 only
        // the lines from 20 to -20 fall inside the chart.
        const int y = m_ChartHeight / 2 - n * m_Scale / 200;
        chart.DrawLine({20, y}, {m_ChartWidth, y}, grid);
        snprintf(text, sizeof text, "%d", n);
        Text(chart, text, {0, y - 6, 15, 12}, plat::TEXT_RIGHT | plat::TEXT_VCENTER);
    }
    // Reached only when there is a chart. RUN switched off stores 0 in place of the chosen period.
    if (pid) pid->trendPeriodMs.store(m_Run ? m_PeriodMs : 0);
}

void KXFpidMonitor::DrawValues(KXFdc& dc) {
    if (!IsOpen()) return;
    Pid* pid = Controller();
    if (!pid) {
        // Close also empties the surfaces, so nothing below may run after it.
        Close();   // the controller left the list
        return;
    }
    const double values[] = {pid->setPoint.load(), pid->pv.load(),       pid->ff.load(),
                             pid->error.load(),    pid->output.load(),   pid->pTerm.load(),
                             pid->integral.load(), pid->dTerm.load(),    pid->ffTerm.load()};
    const double gains[] = {pid->kp, pid->ki, pid->kd.load(), pid->kff.load()};
    char text[64];
    // The row number runs on through both loops, which puts the gains directly below the values.
    int row = 0;
    for (double v : values) {
        snprintf(text, sizeof text, "     %.3lf %%", v);
        Text(dc, text, {55, 20 + ROW_HEIGHT * row++, 75, ROW_HEIGHT}, plat::TEXT_RIGHT);
    }
    for (double g : gains) {
        snprintf(text, sizeof text, "     %.5f", g);
        Text(dc, text, {55, 20 + ROW_HEIGHT * row++, 75, ROW_HEIGHT}, plat::TEXT_RIGHT);
    }
    if (!HasChart()) return;
    // Starting from the clean grid removes the traces of the last refresh without drawing the grid
    // again.
    plat::Copy(m_Back, nullptr, m_Chart, {0, 0});
    KXFdc back(&m_Back);
    // Read once, so that tick lines and traces use the same count. Before 350 samples exist, the
    // chart fills from the right: 100 samples start at column 250.
    const int32_t c = pid->trendCount.load();
    const int i0 = c < COLUMNS ? COLUMNS - c : 0;
    const plat::Pen grid{kGrid, 1};
    for (int i = i0; i < COLUMNS; ++i) {
        // Maps a column to its slot in the ring of 350 samples. With a count of 1000, column 0 is
        // sample 650 in slot 300, and column 349 is the newest, sample 999 in slot 299. The 64-bit
        // sum cannot overflow, and adding COLUMNS keeps a negative remainder in range.
        const int s = int(((int64_t(i) + c - COLUMNS) % COLUMNS + COLUMNS) % COLUMNS);
        if (pid->trendTicks[s].load()) back.DrawLine({ColumnX(i), 0}, {ColumnX(i), m_ChartHeight}, grid);
    }
    plat::Point points[COLUMNS];
    for (int t = 0; t < TRACES; ++t) {
        if (!m_Visible[t]) continue;
        int count = 0;
        for (int i = i0; i < COLUMNS; ++i) {
            const int s = int(((int64_t(i) + c - COLUMNS) % COLUMNS + COLUMNS) % COLUMNS);
            points[count++] = {ColumnX(i), ValueY(pid->trend[s][t].load())};
        }
        back.DrawPolyline(points, count, m_Pens[t]);
    }
    plat::Copy(m_Buffer, nullptr, m_Back, {CHART_X, CHART_Y});
}

void KXFpidMonitor::OnButton(int index) {
    if (!HasAccessLevel(DEBUG_ACCESS_LEVEL)) return;
    if (index == 1) m_Run = m_Run ? 0 : 1;
    else if (index >= 2 && index <= 5) m_Zoom = kZooms[index - 2];
    else if (index >= 6 && index <= 11) m_PeriodMs = kPeriods[index - 6];
    else return;   // "LOG" has no action
    PaintAll();    // which applies the period to the controller
}

void KXFpidMonitor::OnClick(unsigned, plat::Point p) {
    if (!HasAccessLevel(DEBUG_ACCESS_LEVEL) || p.x >= 50 || p.y < 20) return;
    // A click at y = 65 gives row 3, "ERR:", which switches trace 2. Row 0 and the gain rows have
    // no trace and are ignored.
    const int row = (p.y - 20) / ROW_HEIGHT;
    if (row < 1 || row > TRACES) return;
    m_Visible[row - 1] = m_Visible[row - 1] ? 0 : 1;
    PaintAll();
}
