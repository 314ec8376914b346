#pragma once
// KXFphaseMonitor: the phase monitor (F2, the log viewer's "KXFphase Monitor"). Every phase of
// thePhaseList with its state text and a "LOG" toggle of its trace flag, in 250-px columns that
// are laid out again whenever the number of phases changes. Refreshes every 100 ms. UI thread.
#include "gui/HUDwnd.h"

class KXFphaseMonitor : public HUDwnd {
public:
    static constexpr int ROW_HEIGHT = 14;
    static constexpr int COLUMN_WIDTH = 250;

    // Lays out and opens thePhaseMonitor at (10, 10), or closes it when open.
    static void Toggle();

    // The layout for n phases on a screen of the height: rows per column, columns and the
    // window size. With no phases the window is one empty column wide.
    struct Layout {
        int32_t maxRows = 0, rows = 0, columns = 0, width = 0, height = 0;
    };
    static Layout LayoutFor(int32_t phases, int screenHeight);

    void DrawLabels(KXFdc& dc) override;
    void DrawValues(KXFdc& dc) override;
    void OnClick(unsigned flags, plat::Point p) override;

    int32_t m_PhaseCount = 0;   // phases at the last layout
    int32_t m_MaxRows = 0;      // rows that fit the screen
    int32_t m_Rows = 0;         // rows per column
    int32_t m_Columns = 0;

private:
    void ApplyLayout(int32_t phases);
    plat::Rect Cell(int32_t i) const;
};

// The one phase monitor: UI thread, built at INIT_MONITORS, destroyed only by the process's end.
extern KXFphaseMonitor thePhaseMonitor;
