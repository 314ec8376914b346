#pragma once
// KXFpidMonitor: one PID controller's live values and gains, and a 370 x 182 chart of its trend
// with up to eight traces (process value, feed-forward input, error, output, P, I, D and
// feed-forward terms), a zoom and the sampling period that it sets in the controller. Opened from
// the automation monitor's PID rows. UI thread, refresh every 100 ms.
//
// The chart's surfaces live only while the monitor is open, however it is closed. The controller
// is checked to be still listed at every use.
#include <cstdint>

#include "gui/HUDwnd.h"

class Pid;

class KXFpidMonitor : public HUDwnd {
public:
    static constexpr int CHART_WIDTH = 370, CHART_HEIGHT = 182;
    static constexpr int CHART_X = 140, CHART_Y = 20;
    static constexpr int COLUMNS = 350;        // trend samples across the chart
    static constexpr int TRACES = 8;
    static constexpr int ROW_HEIGHT = 14;

    KXFpidMonitor();

    // Closes the monitor when open; otherwise opens it for a listed controller and starts its
    // trend sampling at 100 ms (applied at the first paint). False when nothing opened.
    bool Open(int x, int y, Pid* pid);

    void DrawLabels(KXFdc& dc) override;
    void DrawValues(KXFdc& dc) override;
    void OnClick(unsigned flags, plat::Point p) override;
    void OnButton(int index) override;

    Pid* Controller() const;                   // null once it left thePidList
    bool HasChart() const { return !m_Chart.Empty(); }
    // The chart's x of trend column i and the y of a value at the current zoom.
    static int ColumnX(int i) { return i + 20; }
    int ValueY(double value) const;

    // ---- fields ----
    Pid* m_Pid = nullptr;                      // compared with thePidList's entries only
    uint8_t m_Run = 0;
    int32_t m_PeriodMs = 100;                  // 10, 50, 100, 200, 500 or 1000
    uint8_t m_Visible[TRACES] = {};
    plat::Surface m_Chart, m_Back;             // the grid, and the grid with the traces
    int32_t m_ChartWidth = CHART_WIDTH, m_ChartHeight = CHART_HEIGHT;
    int32_t m_Scale = 0;                       // pixels per 200 units of the value axis
    int32_t m_Zoom = 25;                       // 100, 50, 25 or 12: the value at the top edge
    plat::Pen m_Pens[TRACES];

protected:
    void OnClose() override;
};

// By the automation monitor's row number: UI thread, built at INIT_MONITORS, destroyed only by the process's end.
extern KXFpidMonitor thePidMonitors[MONITOR_OBJECTS];
