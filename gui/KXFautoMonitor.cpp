// The automation monitor: its rows, values and the clicks that open the PID and drive monitors.
#include "gui/KXFautoMonitor.h"

#include <cstdio>

#include "automation/KXFauto.h"
#include "automation/Pid.h"
#include "framework/KXFapp.h"
#include "gui/DebugCommon.h"
#include "gui/KXFdrvMonitor.h"
#include "gui/KXFpidMonitor.h"
#include "platform/Clock.h"
#include "platform/InitOrder.h"
#include "platform/Utf8.h"

// Shows the control loop's timing and bus traffic as a table and opens further monitors from its
// rows. The layout is six fixed rows, one per PID, two totals, then one per bus node. DrawLabels,
// DrawValues and OnClick each work out this layout for themselves from the same two counts, so a
// row added or moved in one must be changed in the others too.
KXFautoMonitor theAutoMonitor DRYER_INIT(INIT_MONITORS);

namespace {

constexpr const char* kFixedLabels[] = {
    "Slow Counter Threshold:", "Slow Cycles Counter:",    "Fast Cycles Counter:",
    "Average Cycle Time:",     "Max Average Cycle Time:", "Max Absolute Cycle Time:",
};

// Performance-counter ticks as ms; 0 while the frequency is unknown.
double TicksMs(int64_t ticks) {
    const int64_t f = thePerfFrequency > 0 ? thePerfFrequency : plat::PerfFrequency();
    // For example, 5000 ticks at 1000000 per second give 5 ms.
    return f > 0 ? double(ticks) * 1000.0 / double(f) : 0.0;
}

int NodeCount() {
    // Read once into a local, so the range checks and the result use the same number; the clamp
    // bounds the loops that index m_Nodes.
    const int32_t n = theFieldBus.m_NodeCount;
    return n < 0 ? 0 : n > FieldBus::MAX_NODES ? FieldBus::MAX_NODES : n;
}

} // namespace

void KXFautoMonitor::Toggle() {
    if (theAutoMonitor.IsOpen()) {
        theAutoMonitor.Close();
        return;
    }
    // Just the PID and node rows vary; the six fixed rows and the two totals are covered by the
    // constant part of the height.
    const int rows = thePidList.Count() + NodeCount();
    theAutoMonitor.Open(-10, 10, 250, rows * ROW_HEIGHT + 137, "KXFauto Monitor");
}

void KXFautoMonitor::DrawRow(KXFdc& dc, int row, const char* text, bool value) {
    const int top = 20 + ROW_HEIGHT * row;
    // In a window 250 wide, labels fill x 10 to 170 and values 170 to 240, so redrawing a value
    // leaves its label alone.
    plat::Rect r = value ? plat::Rect{m_Width - 80, top, 70, ROW_HEIGHT} : plat::Rect{10, top, m_Width - 90, ROW_HEIGHT};
    dc.DrawTextW(plat::DecodeUtf8(text), r, plat::TEXT_RIGHT | plat::TEXT_SINGLELINE);
}

void KXFautoMonitor::DrawLabels(KXFdc& dc) {
    int row = 0;
    for (const char* label : kFixedLabels) DrawRow(dc, row++, label, false);
    char text[96];
    const int32_t pids = thePidList.Count();
    for (int32_t i = 0; i < pids; ++i) {
        const Pid* pid = thePidList.At(i);
        // A missing PID still takes its row with an empty name; skipping it would shift the later
        // labels away from their values.
        snprintf(text, sizeof text, "%s PID:", pid ? pid->name : "");
        DrawRow(dc, row++, text, false);
    }
    DrawRow(dc, row++, "Total SDO/s (Tx/Rx):", false);
    DrawRow(dc, row++, "Total PDO/s (Tx/Rx):", false);
    const int nodes = NodeCount();
    for (int k = 0; k < nodes; ++k) {
        const ACC_DEV* node = theFieldBus.m_Nodes[k];
        snprintf(text, sizeof text, "%s PDO/s (Tx/Rx):", node ? node->m_Name : "");
        DrawRow(dc, row++, text, false);
    }
}

void KXFautoMonitor::DrawValues(KXFdc& dc) {
    if (!IsOpen() || !theAutomation) return;
    const KXFautoStats& s = theAutomation->m_Stats;
    if (s.Cycles.load() == 0) return;   // nothing to show before the loop's first cycle
    char text[64];
    int row = 0;
    snprintf(text, sizeof text, "%d ms", int(theAutomation->m_NominalCycleMs.load()));
    DrawRow(dc, row++, text, true);
    snprintf(text, sizeof text, "%d (%d%%)", int(s.Overruns.load()), int(s.OverrunPercent.load()));
    DrawRow(dc, row++, text, true);
    snprintf(text, sizeof text, "%d (%d%%)", int(s.EventWakes.load()), int(s.EventPercent.load()));
    DrawRow(dc, row++, text, true);
    // The leading spaces widen the right-aligned text, so its grey background also covers the left
    // end of a longer value drawn before.
    snprintf(text, sizeof text, "   %.2f ms", double(s.AvgCycle.load()));
    DrawRow(dc, row++, text, true);
    snprintf(text, sizeof text, "   %.2f ms", double(s.MaxAvg.load()));
    DrawRow(dc, row++, text, true);
    snprintf(text, sizeof text, "   %.2lf ms", TicksMs(s.MaxCycle.load()));
    DrawRow(dc, row++, text, true);
    const int32_t pids = thePidList.Count();
    for (int32_t i = 0; i < pids; ++i) {
        const Pid* pid = thePidList.At(i);
        snprintf(text, sizeof text, "   %.2lf ms", pid ? TicksMs(pid->stepTicks.load()) : 0.0);
        DrawRow(dc, row++, text, true);
    }
    snprintf(text, sizeof text, "     %d / %d", int(s.TxSdoWindow.load()), int(s.RxSdoWindow.load()));
    DrawRow(dc, row++, text, true);
    snprintf(text, sizeof text, "     %d / %d", int(s.TxPdoWindow.load()), int(s.RxPdoWindow.load()));
    DrawRow(dc, row++, text, true);
    const int nodes = NodeCount();
    // The per-device counters have their own limit, so a node beyond it keeps its label but gets
    // no figures.
    for (int k = 0; k < nodes && k < KXFautoStats::MAX_DEVICES; ++k) {
        snprintf(text, sizeof text, "     %d / %d", int(s.TxPdoPerDevice[k].load()), int(s.RxPdoPerDevice[k].load()));
        DrawRow(dc, row++, text, true);
    }
}

void KXFautoMonitor::OnClick(unsigned, plat::Point p) {
    if (!HasAccessLevel(DEBUG_ACCESS_LEVEL)) return;
    // Inverse of the top computed in DrawRow. The base passes on presses from y = 20 down, so the
    // row is not negative; x plays no part.
    const int row = (p.y - 20) / ROW_HEIGHT;
    const int pids = thePidList.Count();
    const int nodes = NodeCount();
    // Row 5 is the maximum absolute cycle time, and a click on it clears the recorded maximum.
    if (row == 5) {
        if (theAutomation) theAutomation->m_Stats.MaxCycle.store(0);
    } else if (row >= 6 && row < 6 + pids) {
        // No monitor object past the 32nd row: such a row opens nothing.
        if (row < MONITOR_OBJECTS)
            thePidMonitors[row].Open(20 * row - 100, 20 * row - 100, thePidList.At(row - 6));
    } else if (row >= 8 + pids && row < 8 + pids + nodes) {
        if (row < MONITOR_OBJECTS && theAutomation)
            theDrvMonitors[row].Open(20 * (row - pids) - 140, 20 * (row - pids) - 140,
                                     theAutomation->GetDrive(row - pids - 8));
    }
}
