// The PID monitor: the sampling period it gives the controller, the chart's columns (fewer
// samples than columns start at the right), the second ticks, the zoom, trace toggles, and its
// chart surfaces freed on closing and made again on reopening.
#include "gui/KXFpidMonitor.h"

#include <gtest/gtest.h>

#include "DebugRig.h"
#include "automation/Pid.h"

namespace {

class PidMonitor : public DebugRig {
protected:
    void SetUp() override {
        Level(4);
        ASSERT_TRUE(mon.Open(20, 20, &pid));
        Step(1);
    }
    // A pixel of the chart as the window shows it (chart coordinates).
    uint32_t Chart(int x, int y) const {
        return mon.Picture().At(KXFpidMonitor::CHART_X + x, KXFpidMonitor::CHART_Y + y);
    }
    // Samples 0..count-1 with the error at `error`; sample 0 on a whole second.
    void Samples(int count, double error) {
        for (int s = 0; s < count && s < Pid::TREND_SIZE; ++s) {
            pid.trend[s][Pid::TREND_ERROR] = error;
            pid.trend[s][Pid::TREND_OUTPUT] = -200;   // off the chart
            pid.trendTicks[s] = s == 0;
        }
        pid.trendCount = count;
    }

    Pid pid{"Stacco"};
    KXFpidMonitor& mon = thePidMonitors[6];
};

const uint32_t kRed = plat::Rgb(255, 0, 0), kGround = plat::Rgb(100, 100, 100), kGrid = plat::Rgb(128, 128, 128);

} // namespace

TEST_F(PidMonitor, OpeningSamplesAt100MsRunPausesAndThePeriodButtonsSetIt) {
    EXPECT_STREQ(mon.Caption(), "Stacco PID Monitor");
    EXPECT_EQ(mon.GetRect().w, 520);
    EXPECT_EQ(mon.GetRect().h, 207);
    EXPECT_EQ(mon.ButtonCount(), 12);
    EXPECT_EQ(pid.trendPeriodMs.load(), 100);
    PressButton(mon, 1);    // "RUN": paused
    EXPECT_EQ(pid.trendPeriodMs.load(), 0);
    PressButton(mon, 11);   // "1s" while paused
    EXPECT_EQ(pid.trendPeriodMs.load(), 0);
    PressButton(mon, 1);
    EXPECT_EQ(pid.trendPeriodMs.load(), 1000);
    PressButton(mon, 6);    // "10ms"
    EXPECT_EQ(pid.trendPeriodMs.load(), 10);
    PressButton(mon, 0);    // "LOG" does nothing
    EXPECT_EQ(pid.trendPeriodMs.load(), 10);
    mon.Close();
    EXPECT_EQ(pid.trendPeriodMs.load(), 10);   // closing leaves it as it was

    Level(0);
    ASSERT_TRUE(mon.Open(20, 20, &pid));
    Step(1);
    PressButton(mon, 1);    // below the level: no change
    EXPECT_EQ(mon.m_Run, 1);
}

TEST_F(PidMonitor, FewerSamplesThanColumnsStartAtTheRightAndTicksDrawLines) {
    PressButton(mon, 2);    // "x1": the top edge is 100
    ASSERT_EQ(mon.m_Scale, KXFpidMonitor::CHART_HEIGHT);
    Samples(10, 50);
    Step(100);
    const int y = mon.ValueY(50);
    EXPECT_EQ(y, 45);       // 91 - 182 x 50 / 200 = 45.5, truncated
    for (int i = 341; i < KXFpidMonitor::COLUMNS; ++i) EXPECT_EQ(Chart(KXFpidMonitor::ColumnX(i), y), kRed) << i;
    EXPECT_EQ(Chart(KXFpidMonitor::ColumnX(338), y), kGround);
    // Sample 0 stands in column 340 and carries the second tick: a grid line over the height.
    EXPECT_EQ(Chart(KXFpidMonitor::ColumnX(340), 95), kGrid);
    EXPECT_EQ(Chart(KXFpidMonitor::ColumnX(342), 95), kGround);

    Samples(Pid::TREND_SIZE, 50);
    pid.trendCount = Pid::TREND_SIZE + 5;   // the newest sample at place 4: sample 0 in column 345
    Step(100);
    EXPECT_EQ(Chart(KXFpidMonitor::ColumnX(0), y), kRed);
    EXPECT_EQ(Chart(KXFpidMonitor::ColumnX(345), 95), kGrid);
}

TEST_F(PidMonitor, TraceSquaresToggleTheTraces) {
    Samples(20, 0);
    PressButton(mon, 2);
    Step(100);
    const int y = mon.ValueY(0);
    EXPECT_EQ(Chart(KXFpidMonitor::ColumnX(345), y), kRed);
    ClickIn(mon, 10, 20 + 14 * 3 + 5);   // row 3: the error trace
    Step(100);
    EXPECT_EQ(mon.m_Visible[Pid::TREND_ERROR], 0);
    EXPECT_NE(Chart(KXFpidMonitor::ColumnX(345), y), kRed);
    EXPECT_EQ(mon.Picture().At(8, 22 + 14 * 3 + 3), plat::Rgb(55, 55, 55));
    ClickIn(mon, 10, 20 + 14 * 1 + 5);   // row 1: the process value
    EXPECT_EQ(mon.m_Visible[Pid::TREND_PV], 1);
    EXPECT_EQ(mon.Picture().At(8, 22 + 14 * 1 + 3), plat::Rgb(170, 130, 74));
}

TEST_F(PidMonitor, ChartSurfacesGoWithTheWindowAndComeBackOnReopening) {
    EXPECT_TRUE(mon.HasChart());
    ClickIn(mon, 10, 8);   // the close spot
    EXPECT_FALSE(mon.IsOpen());
    EXPECT_FALSE(mon.HasChart());
    ASSERT_TRUE(mon.Open(20, 20, &pid));
    Step(1);
    EXPECT_TRUE(mon.HasChart());
    EXPECT_EQ(mon.m_Zoom, 25);
    EXPECT_EQ(Chart(300, 95), kGround);
    EXPECT_FALSE(mon.Open(20, 20, &pid));   // open: closes
    EXPECT_FALSE(mon.HasChart());
}

TEST_F(PidMonitor, AControllerThatLeavesTheListClosesTheMonitor) {
    pid.Unregister();
    Step(100);
    EXPECT_FALSE(mon.IsOpen());
    EXPECT_FALSE(mon.Open(20, 20, &pid));
}
