#pragma once
// KXFautoMonitor: the automation monitor (F1, the log viewer's "KXFauto Monitor"). Rows of the
// loop's statistics, each PID controller's step time, the SDO and PDO rates and one row per
// access node; its PID and node rows open the PID and drive monitors. UI thread.
#include "gui/HUDwnd.h"

class KXFautoMonitor : public HUDwnd {
public:
    static constexpr int ROW_HEIGHT = 14;
    // Opens theAutoMonitor at the screen's top right, or closes it when open.
    static void Toggle();

    void DrawLabels(KXFdc& dc) override;
    void DrawValues(KXFdc& dc) override;
    void OnClick(unsigned flags, plat::Point p) override;

private:
    void DrawRow(KXFdc& dc, int row, const char* text, bool value);
};

// The one automation monitor: UI thread, built at INIT_MONITORS, destroyed only by the process's end.
extern KXFautoMonitor theAutoMonitor;
